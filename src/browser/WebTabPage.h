#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <optional>

class QWebEngineProfile;

namespace browser {

// The page of a web page tab. It stays on the tab's page: link clicks and other navigations that
// would leave it are refused; reloads, back/forward and form submissions are allowed, and only on
// the service's web host. It also hears the friendship answers the page receives (a script of the
// tab reports them on the console) and tells which user's relation the page changed.
class WebTabPage : public QWebEnginePage {
    Q_OBJECT
public:
    // The fixed start of the console line the friendship script writes: "<prefix> <status> <address>".
    static constexpr const char* kFriendshipAnswerPrefix = "vistrel-friendship-answer";

    explicit WebTabPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    // The address of the tab's page ("" while it shows none).
    QString urlString() const { return urlString_; }
    void setUrlString(const QString& urlString) { urlString_ = urlString; }

    static bool decideNavigation(const QUrl& url, NavigationType type, bool isMainFrame, const QString& urlString);
    // The id of the user whose relation a console line reports changed (status 200, an address of
    // the friendship endpoint on the service's web host); none for any other line.
    static std::optional<QString> friendshipUserId(const QString& consoleMessage);
    // Whether the address is on the service's web host (its scheme, host and port).
    static bool isOnWebHost(const QUrl& url);

signals:
    // Queued: emitted from the event loop after the console line.
    void friendshipAnswered(const QString& userId);
    // A navigation the page was kept from.
    void navigationRefused(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;

private:
    QString urlString_;
};

} // namespace browser
