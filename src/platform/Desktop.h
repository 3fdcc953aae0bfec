#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// What needs a desktop session: the web browser, the file manager, the clipboard. The core calls
// it through Desktop::shared(); the application registers QtDesktop at launch, tests a
// RecordingDesktop, so that nothing here needs a window system.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Opens an http or https address in the default browser; any other address is refused.
    // Answers whether it was handed to the browser.
    virtual bool openUrl(const QUrl& url) = 0;
    // Shows the file (or folder) in the file manager; answers false when there is no such path.
    virtual bool revealFile(const QString& path) = 0;
    // Puts the address on the clipboard (as an address and as text).
    virtual bool copyUrlToClipboard(const QUrl& url) = 0;

    // The registered desktop; until one is registered, one that does nothing and answers false.
    static std::shared_ptr<Desktop> shared();
    // nullptr goes back to the one that does nothing.
    static void setShared(std::shared_ptr<Desktop> desktop);

    // The only addresses openUrl opens: valid http or https with a host.
    static bool isOpenable(const QUrl& url);
};

// The real one: QDesktopServices and QClipboard. Needs a QGuiApplication (answers false without
// one); calls from other threads are carried over to the main thread.
class QtDesktop : public Desktop {
public:
    bool openUrl(const QUrl& url) override;
    bool revealFile(const QString& path) override;
    bool copyUrlToClipboard(const QUrl& url) override;
};

// Records every call for tests; answers as the real one would decide (openUrl: isOpenable;
// revealFile: the path exists) without touching the desktop.
class RecordingDesktop : public Desktop {
public:
    enum class Action { OpenUrl, RevealFile, CopyUrl };
    struct Call {
        Action action;
        QUrl url;     // OpenUrl, CopyUrl
        QString path; // RevealFile
        bool answered;
    };

    bool openUrl(const QUrl& url) override;
    bool revealFile(const QString& path) override;
    bool copyUrlToClipboard(const QUrl& url) override;

    std::vector<Call> calls() const;
    std::vector<QUrl> openedUrls() const; // accepted ones only
    std::vector<QString> revealedPaths() const;
    std::vector<QUrl> copiedUrls() const;
    void clear();

private:
    bool record(Call call);
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

} // namespace platform
