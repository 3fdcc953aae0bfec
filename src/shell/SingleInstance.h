#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>

// One running application per user: the first launch listens on a local socket in the user's
// runtime folder (owner-only, named after the bundle identifier), and a second launch only tells it
// to come forward and exits, before it touches the database or the secrets. Separate runtime folders
// (parallel test processes) never see each other. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kReopenWord = "reopen";
    static constexpr std::chrono::milliseconds kTimeout{2000};
    static constexpr qint64 kMaxMessage = 64;

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's full path.
    static QString socketPath();

    // Asks a running application to come forward; answers true when one took the word (then this
    // process should exit). Waits at most kTimeout.
    static bool handOverToRunning();

    // Listens for later launches; a name left over from a crashed process is removed first.
    // Answers false when it cannot listen (warned), or when another launch listens already.
    bool listen();
    bool isListening() const { return server_.isListening(); }

signals:
    // A later launch asked for the application.
    void reopenRequested();

private:
    void takeConnection();

    QLocalServer server_;
};
