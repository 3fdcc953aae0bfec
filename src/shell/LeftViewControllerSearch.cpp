// The source list's service search: the field's actions, the request, the spinner in the field and
// the answer's way into the outline.
#include "LeftViewController.h"

#include "Spinner.h"

#include "model/SearchResponse.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/ServiceHosts.h"

#include <QLineEdit>
#include <QStyle>
#include <QTimer>

// Passing null only detaches the pane. A later searchString then reads an empty text and leaves
// search mode.
void LeftViewController::setSearchField(QLineEdit* field) {
    if (searchField_)
        searchField_->disconnect(this);
    if (searchField_)
        searchField_->removeEventFilter(this);
    searchField_ = field;
    if (!field)
        return;
    field->installEventFilter(this); // the spinner follows the field's size
    // The timer is made once and reused for later fields, so its timeout is connected to
    // searchString a single time.
    if (!searchTimer_) {
        searchTimer_ = new QTimer(this);
        searchTimer_->setSingleShot(true);
        searchTimer_->setInterval(searchPauseMs);
        connect(searchTimer_, &QTimer::timeout, this, &LeftViewController::searchString);
    }
    connect(field, &QLineEdit::returnPressed, this, [this] {
        // Return searches now, so a pause still running is stopped; otherwise it would fire and
        // send the same text again.
        searchTimer_->stop();
        searchString();
    });
    // textEdited comes from the user's edits, not from setText. start() restarts a running timer:
    // keys at 0, 100 and 200 ms give one search at 450 ms.
    connect(field, &QLineEdit::textEdited, searchTimer_, qOverload<>(&QTimer::start));
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A clear (the clear button or a programmatic reset) leaves search mode at once.
        if (text.isEmpty()) {
            searchTimer_->stop();
            searchString();
        }
    });
    // The signal is looked up at run time because a plain QLineEdit does not have it, hence also
    // the string-based connect.
    if (field->metaObject()->indexOfSignal("searchRequested()") >= 0)
        connect(field, SIGNAL(searchRequested()), this, SLOT(searchString()));
}

// Cancels the previous request, then either leaves search mode or starts a new search. The text is
// trimmed, so a field with only blanks counts as empty.
void LeftViewController::searchString() {
    if (lastRequest_)
        lastRequest_->cancel();
    lastRequest_.reset();
    // Every search (and leaving search mode) makes the answers still on their way stale.
    const std::uint64_t generation = ++searchGeneration_;
    const QString text = searchField_ ? searchField_->text().trimmed() : QString();
    if (text.isEmpty()) {
        removeSpinner();
        model_->setSearchMode(false);
        reloadSourceList();
        return;
    }
    emit uncollapseRequested();
    // The empty pending response goes in before the mode is switched, so search mode does not open
    // on the rows of an earlier search.
    model_->setSearchResults(std::make_shared<SearchResponse>(), SourceListModel::SearchState::Pending);
    model_->setSearchMode(true);
    showSpinner();

    platform::HttpRequestOptions options;
    options.url = platform::ServiceHosts::webUrl(QStringLiteral("/web/search/topsearch/"));
    options.parameters = {{QStringLiteral("context"), QStringLiteral("blended")}, {QStringLiteral("query"), text}};
    QPointer<LeftViewController> self(this);
    lastRequest_ = platform::requestRecord<SearchResponse>(
        std::move(options), std::string(),
        [](const nlohmann::json& object) { return SearchResponse::jsonMapping().map(object); }, *serializationQueue_,
        [self, generation](const platform::Decoded<SearchResponse>& decoded) {
            // The pane may be touched on the main thread only, so the answer hops there first. The
            // QPointer is tested after the hop, since the pane may be gone by then.
            platform::DispatchQueue::main().async([self, generation, decoded] {
                if (self)
                    self->searchAnswered(generation, decoded);
            });
        });
    reloadSourceList();
}

// If generation 4 is answered after generation 5 has started, that answer is dropped here and
// leaves the newer search's request and spinner alone.
void LeftViewController::searchAnswered(std::uint64_t generation, const platform::Decoded<SearchResponse>& decoded) {
    // Answers are mapped concurrently: only the newest search's answer may touch the outline.
    if (generation != searchGeneration_ || !model_->searchMode())
        return;
    if (decoded.error.isCancelled())
        return;
    lastRequest_.reset();
    // The value is tested for null before its status is read. An HTTP 200 answer whose own status
    // is not "ok" fails too.
    const bool failed = decoded.error || !decoded.value || decoded.response.status >= 400 ||
                        decoded.value->status() != QLatin1String("ok");
    if (failed) {
        qWarning("Search for \"%s\" failed: %s (HTTP status %d).",
                 qUtf8Printable(searchField_ ? searchField_->text().trimmed() : QString()),
                 qUtf8Printable(decoded.error ? decoded.error.message : QStringLiteral("not a search answer")),
                 decoded.response.status);
        model_->setSearchResults(std::make_shared<SearchResponse>(), SourceListModel::SearchState::Failed);
    } else {
        model_->setSearchResults(decoded.value, SourceListModel::SearchState::Answered);
    }
    removeSpinner();
    reloadSourceList();
}

void LeftViewController::showSpinner() {
    // A search started while the spinner is up keeps it. Running on would save the already
    // disabled clear button as the field's original setting.
    if (!searchField_ || spinner_)
        return;
    // In place of the clear button, 3 px inside the trailing edge.
    fieldHadClearButton_ = searchField_->isClearButtonEnabled();
    searchField_->setClearButtonEnabled(false);
    spinner_ = new SpinnerWidget(searchField_);
    spinner_->setObjectName(QStringLiteral("searchSpinner"));
    placeSpinner();
    spinner_->show();
}

void LeftViewController::placeSpinner() {
    if (!spinner_ || !searchField_)
        return;
    const QSize size = spinner_->sizeHint();
    // A 16 by 16 spinner in a 200 by 24 field lands at x = 200 - 16 - 3 = 181 and y = 4; right to
    // left, x is 3.
    const int x = searchField_->layoutDirection() == Qt::RightToLeft ? 3 : searchField_->width() - size.width() - 3;
    spinner_->setGeometry(x, (searchField_->height() - size.height()) / 2, size.width(), size.height());
}

void LeftViewController::removeSpinner() {
    if (!spinner_)
        return;
    spinner_->deleteLater();
    // Deletion waits for the event loop, but the pointer is cleared now so that the next
    // showSpinner makes a new one.
    spinner_ = nullptr;
    if (searchField_)
        searchField_->setClearButtonEnabled(fieldHadClearButton_);
}
