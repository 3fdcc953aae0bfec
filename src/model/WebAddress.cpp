#include "WebAddress.h"

#include "platform/JsonMap.h"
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

namespace {

std::optional<QString> webAddressOrEmpty(std::optional<QString> text) {
    if (text && (text->isEmpty() || WebAddress::isWebAddress(*text)))
        return text;
    return std::nullopt;
}

} // namespace

std::optional<QString> WebAddress::FromJSON::operator()(const platform::Json& value) const {
    return webAddressOrEmpty(platform::jsonmap::readText(value));
}

std::optional<QString> WebAddress::FromJSON::operator()(const platform::jsonmap::Element& value) const {
    return webAddressOrEmpty(platform::jsonmap::readText(value));
}
