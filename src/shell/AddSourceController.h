#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>

class ProgressSpinner;
class MediaSource;
class SourceKind;
class QLabel;
class QLineEdit;
class QPushButton;
namespace platform {
class HttpRequest;
}
namespace Ui {
class AddSourceWindow;
}

// The sheet that puts a user or a hashtag into the source list by name. While the user types, the
// name is looked up with an info update of a new record; OK (enabled only when found) adds the
// found source and makes it current, on a later turn of the main loop, after the sheet has ended.
// Main thread only. The sheet stores each looked-up record before the user decides, so the
// application delegate keeps the clean-up waiting while a sheet is open.
class AddSourceController : public QDialog {
    Q_OBJECT
public:
    enum class State { empty, loading, success, failure, private_ };

    ~AddSourceController() override;

    State state() const { return state_; }
    // The stored source of the last successful lookup, or none.
    std::shared_ptr<MediaSource> lastSource() const { return lastSource_; }

    QLineEdit* usernameField() const;
    QLabel* nameLabel() const;
    QLabel* successLabel() const;
    QLabel* failureLabel() const;
    QLabel* privateLabel() const;
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    ProgressSpinner* searchProgress() const { return searchProgress_; }

    // Cancel: ends the sheet with 0 and cancels a running lookup (also for Esc and a quit).
    void reject() override;

signals:
    // After OK, with the source that is being added (for tests and the window that waits for it).
    void sourceAdded(std::shared_ptr<MediaSource> source);

protected:
    AddSourceController(const SourceKind& sourceType, const QString& nameCaption, const QString& okTitle,
                        QWidget* parent);

    virtual void lookUpSource();
    virtual void applyState();

private:
    void setState(State state);
    void addAccount();

    std::unique_ptr<Ui::AddSourceWindow> ui_;
    ProgressSpinner* searchProgress_ = nullptr;
    const SourceKind& sourceType_;
    State state_ = State::empty;
    std::shared_ptr<platform::HttpRequest> lastRequest_;
    std::shared_ptr<MediaSource> lastSource_;
    // Each lookup's handlers act only while theirs is the newest: a cancelled request whose answer
    // was already being stored still calls its success handler.
    std::uint64_t lookup_ = 0;
};

class AddUserController : public AddSourceController {
    Q_OBJECT
public:
    explicit AddUserController(QWidget* parent = nullptr);
};

class AddHashtagController : public AddSourceController {
    Q_OBJECT
public:
    explicit AddHashtagController(QWidget* parent = nullptr);
};
