/*
 * Carries requests to open a web address, show a file or fill the clipboard to whichever desktop
 * is registered in one mutex-guarded slot. The Qt implementation checks its argument on the
 * calling thread, then passes the GUI call through onMain, which runs it directly or posts it to
 * the main queue. The recording implementation makes similar checks but only appends the call and
 * its answer to a locked list.
 */
#include "Desktop.h"

#include "DispatchQueue.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

namespace platform {

namespace {

class NoDesktop : public Desktop {
public:
    bool openUrl(const QUrl&) override { return false; }
    bool revealFile(const QString&) override { return false; }
    bool copyUrlToClipboard(const QUrl&) override { return false; }
};

// Function-local statics are built on first use, so shared() also works while other statics are
// still being initialised.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Desktop>& sharedSlot() {
    static std::shared_ptr<Desktop> slot;
    return slot;
}

// With no application object at all the cast gets null and gives null, so this answers false then
// too.
bool haveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// GUI services belong to the main thread; from elsewhere the work is posted there and the answer
// is what could be decided here.
template <class F> bool onMain(F work) {
    if (!haveGui())
        return false;
    if (DispatchQueue::isMainThread())
        return work();
    // The work may run after the caller has returned, so it must capture by value; its own result
    // is dropped, and true only means it was handed on.
    DispatchQueue::main().async([work] { work(); });
    return true;
}

} // namespace

std::shared_ptr<Desktop> Desktop::shared() {
    std::lock_guard lock(sharedMutex());
    if (!sharedSlot())
        sharedSlot() = std::make_shared<NoDesktop>();
    return sharedSlot();
}

// A previous desktop with no other owner is destroyed here under the lock, so its destructor must
// not call shared() or setShared().
void Desktop::setShared(std::shared_ptr<Desktop> desktop) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(desktop);
}

bool Desktop::isOpenable(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

bool QtDesktop::openUrl(const QUrl& url) {
    if (!isOpenable(url))
        return false;
    return onMain([url] { return QDesktopServices::openUrl(url); });
}

bool QtDesktop::revealFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    // No common "select this file" call exists across Linux file managers: open its folder.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // For /tmp/a/b.txt this opens /tmp/a; for the folder /tmp/a, that folder itself.
    return onMain([folder] { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

bool QtDesktop::copyUrlToClipboard(const QUrl& url) {
    if (!url.isValid())
        return false;
    return onMain([url] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        auto* mime = new QMimeData;
        mime->setUrls({url});
        mime->setText(url.toString(QUrl::FullyEncoded));
        // The clipboard takes ownership of the mime data, so it must not be deleted here.
        clipboard->setMimeData(mime);
        return true;
    });
}

// Refused calls are kept too, with answered false; the filtered lists below leave them out.
bool RecordingDesktop::record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    return call.answered;
}

bool RecordingDesktop::openUrl(const QUrl& url) { return record({Action::OpenUrl, url, {}, isOpenable(url)}); }

bool RecordingDesktop::revealFile(const QString& path) {
    return record({Action::RevealFile, {}, path, !path.isEmpty() && QFileInfo::exists(path)});
}

bool RecordingDesktop::copyUrlToClipboard(const QUrl& url) { return record({Action::CopyUrl, url, {}, url.isValid()}); }

std::vector<RecordingDesktop::Call> RecordingDesktop::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<QUrl> RecordingDesktop::openedUrls() const {
    std::lock_guard lock(mutex_);
    std::vector<QUrl> out;
    for (const auto& c : calls_)
        if (c.action == Action::OpenUrl && c.answered)
            out.push_back(c.url);
    return out;
}

std::vector<QString> RecordingDesktop::revealedPaths() const {
    std::lock_guard lock(mutex_);
    std::vector<QString> out;
    for (const auto& c : calls_)
        if (c.action == Action::RevealFile && c.answered)
            out.push_back(c.path);
    return out;
}

std::vector<QUrl> RecordingDesktop::copiedUrls() const {
    std::lock_guard lock(mutex_);
    std::vector<QUrl> out;
    for (const auto& c : calls_)
        if (c.action == Action::CopyUrl && c.answered)
            out.push_back(c.url);
    return out;
}

void RecordingDesktop::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

} // namespace platform
