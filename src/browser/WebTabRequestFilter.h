#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <optional>

namespace browser {

// What a web page tab lets its page load. Requests to the login provider's domain and to the
// service's graph host never leave. A GET of the page's own loads (the main frame, a frame, a fetch
// or an XMLHttpRequest) for a profile, hashtag or place address of the service is dropped and
// stands for "show that source": the mobile site asks for those addresses when the user follows
// one of its links. Images, scripts, style sheets and the like aimed at such an address are dropped
// as well, but open nothing. The filter only reads the request; the tab is asked later, on the main
// queue, since switching tabs reloads this very page.
class WebTabRequestFilter : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    struct Decision {
        bool block = false;
        // Set when the request stands for a source to show: "User", "Hashtag" or "Location".
        QString kindClassName;
        QString name;
    };

    explicit WebTabRequestFilter(QObject* parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // The rule, for the service's current web root.
    static Decision decide(const QUrl& url, const QByteArray& method, QWebEngineUrlRequestInfo::ResourceType type);

    // "^", the service's web root (as text, not as a pattern) and the path pattern.
    static const QRegularExpression& rootedPattern(const QString& pathPattern);

    // The text percent-decoded as UTF-8; none for a malformed escape or bytes that are no UTF-8.
    static std::optional<QString> percentDecoded(const QString& text);

signals:
    // Queued: emitted from the event loop after the request was dropped.
    void showSourceNamedRequested(const QString& kindClassName, const QString& name);
};

} // namespace browser
