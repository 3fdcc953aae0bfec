#include "WebTabPage.h"

#include "WebTabRequestFilter.h"

#include "platform/ServiceHosts.h"

#include <QRegularExpression>

namespace browser {

WebTabPage::WebTabPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool WebTabPage::isOnWebHost(const QUrl& url) {
    const QUrl base = platform::ServiceHosts::webBase();
    return url.isValid() && platform::ServiceHosts::isAllowedServiceUrl(url) &&
           url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
           url.port(url.scheme() == QLatin1String("https") ? 443 : 80) ==
               base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
}

bool WebTabPage::decideNavigation(const QUrl& url, NavigationType type, bool isMainFrame, const QString& urlString) {
    if (url == QUrl(QStringLiteral("about:blank")))
        return true;
    // Whatever kind of navigation it is, the page and its frames stay on the service's web host.
    if (!isOnWebHost(url))
        return false;
    // A form submission stands for a request that is not a GET; reloads and history moves return
    // to pages the tab already showed.
    if (type == NavigationTypeFormSubmitted || type == NavigationTypeBackForward || type == NavigationTypeReload)
        return true;
    if (!urlString.isEmpty() && url.toString(QUrl::FullyEncoded).startsWith(urlString))
        return true;
    // A frame's own load goes ahead: the request filter turns source addresses into tabs.
    if (!isMainFrame && type != NavigationTypeLinkClicked)
        return true;
    return false;
}

bool WebTabPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (decideNavigation(url, type, isMainFrame, urlString_))
        return true;
    emit navigationRefused(url);
    return false;
}

std::optional<QString> WebTabPage::friendshipUserId(const QString& consoleMessage) {
    const QStringList parts = consoleMessage.split(QLatin1Char(' '));
    if (parts.size() != 3 || parts[0] != QLatin1String(kFriendshipAnswerPrefix) || parts[1] != QLatin1String("200"))
        return std::nullopt;
    const QRegularExpressionMatch match =
        WebTabRequestFilter::rootedPattern(QStringLiteral("/web/friendships/([0-9]+)/(?:follow|unfollow|block|unblock)/$"))
            .match(parts[2]);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

void WebTabPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) {
    const auto userId = friendshipUserId(message);
    if (!userId)
        return;
    QMetaObject::invokeMethod(this, [this, id = *userId] { emit friendshipAnswered(id); }, Qt::QueuedConnection);
}

} // namespace browser
