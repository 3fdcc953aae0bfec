#include "WebAddress.h"

#include "platform/ServiceHosts.h"

std::optional<QString> WebAddress::pathSegment(const QString& text) {
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

std::optional<QUrl> WebAddress::onWebHost(const QString& encodedPath) {
    QUrl base = platform::ServiceHosts::webBase();
    if (!base.isValid() || base.host().isEmpty())
        return std::nullopt;
    QString text = base.toString(QUrl::FullyEncoded | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                 QUrl::StripTrailingSlash);
    QUrl url(text + encodedPath, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool WebAddress::isWebAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

bool WebAddress::isWebAddress(const QString& text) {
    if (text.isEmpty())
        return false;
    return isWebAddress(QUrl(text, QUrl::StrictMode));
}

std::optional<QString> WebAddress::fromJSON(const platform::Json& value) {
    if (!value.is_string())
        return std::nullopt;
    QString text = QString::fromStdString(value.get_ref<const std::string&>());
    if (text.isEmpty() || isWebAddress(text))
        return text;
    return std::nullopt;
}
