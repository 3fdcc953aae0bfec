/*
 * Decides for a request of the page whether it is dropped and whether it stands for a source to
 * show. decide() looks at the host first, then the method, then the form of the address, from
 * which it cuts and decodes the name. interceptRequest() applies that decision and reports a found
 * source through a queued signal.
 */
#include "WebTabRequestFilter.h"

#include "platform/ServiceHosts.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <map>

namespace browser {

namespace {

using ResourceType = QWebEngineUrlRequestInfo::ResourceType;

// The scheme://host[:port] of the service's web host, as the page's addresses begin.
QString webRoot() { return platform::ServiceHosts::webBase().toString(QUrl::FullyEncoded); }

bool hostEndsWith(const QString& host, const QString& suffix) {
    // Every string ends with an empty suffix, so without the first test an empty domain setting
    // would block all hosts.
    return !suffix.isEmpty() && host.endsWith(suffix, Qt::CaseInsensitive);
}

// The loads of the page itself: what the mobile site's links ask for.
bool isPageLoad(ResourceType type) {
    return type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
           type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame || type == QWebEngineUrlRequestInfo::ResourceTypeXhr;
}

} // namespace

WebTabRequestFilter::WebTabRequestFilter(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

const QRegularExpression& WebTabRequestFilter::rootedPattern(const QString& pathPattern) {
    // Made once per pattern and web root; the root changes only in tests, between processes.
    struct Cached {
        QString root;
        QRegularExpression pattern;
    };
    // Each thread has its own cache, so no lock is needed. The map does not move its entries when
    // others are added, so a returned reference stays good on its thread, though its pattern is
    // replaced once the root differs.
    static thread_local std::map<QString, Cached> cache;
    const QString root = webRoot();
    Cached& cached = cache[pathPattern];
    // A new entry has an empty pattern and is filled here as well.
    if (cached.root != root || cached.pattern.pattern().isEmpty()) {
        cached.root = root;
        cached.pattern = QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(root) + pathPattern);
    }
    return cached.pattern;
}

std::optional<QString> WebTabRequestFilter::percentDecoded(const QString& text) {
    const auto hex = [](char16_t u) -> int {
        if (u >= '0' && u <= '9') return u - '0';
        if (u >= 'a' && u <= 'f') return u - 'a' + 10;
        if (u >= 'A' && u <= 'F') return u - 'A' + 10;
        return -1;
    };
    QByteArray bytes;
    qsizetype plainStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('%'))
            continue;
        // Escapes are gathered as raw bytes and decoded together at the end, since one character
        // may span several: "%C3%A9" becomes the bytes C3 A9 and then "é".
        bytes += QStringView(text).mid(plainStart, i - plainStart).toUtf8();
        // The bounds tests make a cut-off escape such as "%4" at the end of the text malformed
        // instead of reading past it.
        const int high = i + 1 < text.size() ? hex(text[i + 1].unicode()) : -1;
        const int low = i + 2 < text.size() ? hex(text[i + 2].unicode()) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        // Steps over both digits, so decoded output is not decoded again: "%2541" gives "%41", not
        // "A".
        i += 2;
        plainStart = i + 1;
    }
    bytes += QStringView(text).mid(plainStart).toUtf8();
    // Stateless makes an incomplete sequence at the end an error instead of keeping it for a next
    // call. The decoding happens on conversion to QString, so hasError() means something only
    // after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

WebTabRequestFilter::Decision WebTabRequestFilter::decide(const QUrl& url, const QByteArray& method, ResourceType type) {
    Decision decision;
    const QString host = url.host();
    // Tested before the method, so a POST to these hosts is dropped too.
    if (hostEndsWith(host, platform::ServiceHosts::loginProviderDomain()) ||
        hostEndsWith(host, platform::ServiceHosts::graphHost())) {
        decision.block = true;
        return decision;
    }
    if (url.isEmpty() || method != "GET")
        return decision;

    const QString root = webRoot();
    // Encoded in the same way as the root, so that prefixes compare as text and their sizes serve
    // as offsets into the address.
    const QString address = url.toString(QUrl::FullyEncoded);
    QString kind;
    qsizetype nameStart = -1;
    const QString hashtagPrefix = root + QStringLiteral("/explore/tags/");
    const QString placePrefix = root + QStringLiteral("/explore/locations/");
    if (rootedPattern(QStringLiteral("/[a-z0-9_.]+/[?|$]")).match(address).hasMatch()) {
        kind = QStringLiteral("User");
        nameStart = root.size() + 1;
    } else if (address.startsWith(hashtagPrefix)) {
        kind = QStringLiteral("Hashtag");
        nameStart = hashtagPrefix.size();
    } else if (address.startsWith(placePrefix)) {
        kind = QStringLiteral("Location");
        nameStart = placePrefix.size();
    } else {
        return decision;
    }
    // The name must be closed by a slash: after the web root, "/explore/tags/caf%C3%A9/" gives
    // "café", while "/explore/tags/caf" passes through. A name that cannot be decoded passes as
    // well.
    const qsizetype slash = address.indexOf(QLatin1Char('/'), nameStart);
    if (slash < 0)
        return decision;
    const auto name = percentDecoded(address.mid(nameStart, slash - nameStart));
    if (!name)
        return decision;
    decision.block = true;
    if (isPageLoad(type)) {
        decision.kindClassName = kind;
        decision.name = *name;
    }
    return decision;
}

void WebTabRequestFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const Decision decision = decide(info.requestUrl(), info.requestMethod(), info.resourceType());
    if (!decision.block)
        return;
    info.block(true);
    // Nothing to show: the host was a blocked one, or the load was not one of the page's own.
    if (decision.kindClassName.isEmpty())
        return;
    // The decision is captured by value because the local one is gone when the event loop runs
    // this.
    QMetaObject::invokeMethod(
        this, [this, decision] { emit showSourceNamedRequested(decision.kindClassName, decision.name); },
        Qt::QueuedConnection);
}

} // namespace browser
