/*
 * Runs the dialog that finds a source by name while the user types and hands it over on OK. Each
 * edit cancels the running request, raises the lookup number and starts a new update; once that
 * has stored the source, the stored record is read back and kept for OK. Handlers compare their
 * own number with the current one, so a late answer can't overwrite a newer state. The widgets
 * follow a single state value, which is changed through one setter.
 */
#include "AddSourceController.h"

#include "ui_AddSourceWindow.h"

#include "browser/ProgressSpinner.h"

#include "model/DataManager.h"
#include "model/Hashtag.h"
#include "model/MediaSource.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"

#include <QPointer>

namespace {

// Spaces and tabs only: a newline typed into the field is part of what was typed.
QString trimmedName(const QString& text) {
    // For " ab" followed by a tab, begin stops at 1 and end at 3, so mid(1, 2) gives "ab". Text of
    // blanks alone moves begin up to end and gives an empty string.
    qsizetype begin = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

AddSourceController::AddSourceController(const SourceKind& sourceType, const QString& nameCaption,
                                         const QString& okTitle, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::AddSourceWindow>()), sourceType_(sourceType) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("AddSourceWindow"));
    searchProgress_ = new ProgressSpinner(ui_->searchProgressSlot);
    ui_->searchProgressLayout->addWidget(searchProgress_);
    ui_->nameLabel->setText(nameCaption);
    ui_->okButton->setText(okTitle);
    ui_->okButton->setEnabled(false);
    // textChanged also fires when code sets the text, so a prefilled name is looked up as well.
    connect(ui_->usernameField, &QLineEdit::textChanged, this, [this] { lookUpSource(); });
    connect(ui_->cancelButton, &QPushButton::clicked, this, &AddSourceController::reject);
    connect(ui_->okButton, &QPushButton::clicked, this, &AddSourceController::addAccount);
    applyState();
}

// Handlers hold a QPointer, so one that runs after the dialog is gone finds null and does nothing.
AddSourceController::~AddSourceController() {
    if (lastRequest_)
        lastRequest_->cancel();
}

QLineEdit* AddSourceController::usernameField() const { return ui_->usernameField; }
QLabel* AddSourceController::nameLabel() const { return ui_->nameLabel; }
QLabel* AddSourceController::successLabel() const { return ui_->successLabel; }
QLabel* AddSourceController::failureLabel() const { return ui_->failureLabel; }
QLabel* AddSourceController::privateLabel() const { return ui_->privateLabel; }
QPushButton* AddSourceController::okButton() const { return ui_->okButton; }
QPushButton* AddSourceController::cancelButton() const { return ui_->cancelButton; }

void AddSourceController::lookUpSource() {
    const QString name = trimmedName(ui_->usernameField->text());
    // The number rises before the old request is cancelled, so whatever that cancellation calls
    // already counts as outdated.
    const std::uint64_t lookup = ++lookup_;
    if (lastRequest_) {
        // Moving the pointer out first leaves lastRequest_ empty during cancel(), so code
        // re-entered from there finds no running request.
        auto running = std::move(lastRequest_);
        running->cancel();
    }
    lastSource_.reset();
    // A name already selected is treated like an empty field: no request, no label, and OK stays
    // disabled.
    if (name.isEmpty() || DataManager::shared().isUserSelected(name)) {
        setState(State::empty);
        return;
    }
    auto source = sourceType_.sourceWithName(name);
    if (!source) {
        setState(State::failure);
        return;
    }
    QPointer<AddSourceController> self(this);
    auto isCurrent = [self, lookup] { return self && self->lookup_ == lookup; };
    // Loading until a handler says otherwise; a refusal calls its handler before updateInfo returns.
    setState(State::loading);
    // The success handler holds `source`, which keeps the object alive until the answer arrives,
    // long after this function's own pointer is gone.
    auto request = source->updateInfo(
        [source, isCurrent, self](const QString& storedKey) {
            if (!isCurrent())
                return;
            // OK must hand over the stored record rather than the temporary object that ran the
            // update, so it is fetched by the key just written.
            source->findStored(
                storedKey,
                [isCurrent, self](std::shared_ptr<MediaSource> stored) {
                    if (!isCurrent())
                        return;
                    self->lastSource_ = stored;
                    // A restricted source is still a find: it shows a different label, but OK is
                    // enabled for it too.
                    self->setState(stored->isRestricted() ? State::private_ : State::success);
                },
                [isCurrent, self](bool) {
                    if (isCurrent())
                        self->setState(State::failure);
                });
        },
        [isCurrent, self](bool cancelled) {
            // A cancellation is no failure to show: a newer lookup or the closing dialog has taken
            // over.
            if (!cancelled && isCurrent())
                self->setState(State::failure);
        });
    if (!request) {
        // Refused: a refusal told as a cancellation (one already running) would leave the sheet
        // spinning with nothing pending.
        if (state_ == State::loading)
            setState(State::failure);
        return;
    }
    // Kept so that the next edit, reject() or the destructor can cancel it.
    lastRequest_ = std::move(request);
}

void AddSourceController::setState(State state) {
    state_ = state;
    applyState();
}

// Sets every state-dependent widget from state_ alone, so it can be repeated at will and no label
// is left over from the previous state.
void AddSourceController::applyState() {
    if (state_ == State::loading)
        searchProgress_->startAnimation();
    else
        searchProgress_->stopAnimation();
    ui_->successLabel->setVisible(state_ == State::success);
    ui_->failureLabel->setVisible(state_ == State::failure);
    ui_->privateLabel->setVisible(state_ == State::private_);
    ui_->okButton->setEnabled(state_ == State::success || state_ == State::private_);
}

void AddSourceController::reject() {
    QDialog::reject();
    // Closing doesn't destroy the dialog by itself, so the number is raised to make answers still
    // on their way outdated.
    ++lookup_;
    if (lastRequest_) {
        auto running = std::move(lastRequest_);
        running->cancel();
    }
}

void AddSourceController::addAccount() {
    // OK is enabled only with a found source, but a shortcut may press it anyway.
    if (!(state_ == State::success || state_ == State::private_) || !lastSource_)
        return;
    // This separate reference keeps the source alive for the signal and the queued selection,
    // whatever happens to lastSource_.
    auto source = lastSource_;
    accept();
    emit sourceAdded(source);
    // The sheet has ended by then; the source it found is all that is needed.
    platform::DispatchQueue::main().async([source] { DataManager::shared().selectSource(source, true); });
}

// The subclasses choose the source kind and the texts; the lookup and its states are the base
// class's.
AddUserController::AddUserController(QWidget* parent)
    : AddSourceController(User::sourceKind(), tr("Username"), tr("Add Account"), parent) {}

AddHashtagController::AddHashtagController(QWidget* parent)
    : AddSourceController(Hashtag::sourceKind(), tr("Hashtag"), tr("Add Hashtag"), parent) {}
