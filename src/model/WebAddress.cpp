/*
 * Builds addresses from encoded path segments and decides whether a text is an http or https
 * address with a host. The text checks first run a strict scan over the UTF-8 bytes, which accepts
 * common forms without building a QUrl. A refusal by that scan is no verdict: the text then goes
 * to QUrl in strict mode, whose answer counts. The scan may therefore be too narrow but must never
 * accept what QUrl would refuse. The JSON transforms apply the same test and also let the empty
 * text through.
 */
#include "WebAddress.h"

#include "platform/JsonMap.h"
#include "platform/ServiceHosts.h"

std::optional<QString> WebAddress::pathSegment(const QString& text) {
    // Percent-encoding leaves dots as they are, so "." and ".." would pass unchanged and have to
    // be refused by name. Other texts are encoded whole: "a/b" becomes "a%2Fb".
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

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the text starts with the scheme and "://", in any case.
bool startsWithScheme(std::string_view text, std::string_view scheme) {
    if (text.size() < scheme.size() + 3)
        return false;
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form ('H' 0x48 becomes
    // 'h' 0x68), so the scheme passed in must be lower case.
    for (size_t i = 0; i < scheme.size(); ++i)
        if ((text[i] | 0x20) != scheme[i])
            return false;
    return text.substr(scheme.size(), 3) == "://";
}

// A host name of dot-separated labels of letters, digits and inner hyphens, its last label
// starting with a letter (so never an IP address QUrl would read in its own way).
bool isPlainHost(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    size_t labelStart = 0;
    // Runs one step past the last character so that the final label is checked by the same code as
    // those before a dot. A trailing dot leaves an empty last label and is refused.
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i < host.size() && host[i] != '.') {
            const char c = host[i];
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-')
                return false;
            continue;
        }
        const std::string_view label = host.substr(labelStart, i - labelStart);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        // A label of the international form is decoded by QUrl, which may refuse it.
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-')
            return false;
        if (i == host.size() && !isAsciiLetter(label.front()))
            return false;
        labelStart = i + 1;
    }
    return true;
}

// Characters a path, query or fragment holds as they are in any parsing mode, as a table.
struct PlainUrlCharacters {
    bool plain[256] = {};
    constexpr PlainUrlCharacters() {
        for (int c = 'a'; c <= 'z'; ++c)
            plain[c] = true;
        for (int c = 'A'; c <= 'Z'; ++c)
            plain[c] = true;
        for (int c = '0'; c <= '9'; ++c)
            plain[c] = true;
        for (unsigned char c : std::string_view("-._~!$&'()*+,;=:@/?"))
            plain[c] = true;
    }
};
constexpr PlainUrlCharacters plainUrlCharacters;
// The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
// Those bytes are not in the table, so non-ASCII text is left to QUrl.
bool isPlainUrlCharacter(char c) { return plainUrlCharacters.plain[static_cast<unsigned char>(c)]; }

// The value of a decimal number of at most maxDigits digits without leading zeros, or none.
std::optional<int> plainDecimal(std::string_view digits, size_t maxDigits) {
    // "0" passes but "00" and "07" do not. The callers' limits of 3 and 5 digits keep the value at
    // 99999 or less, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > maxDigits || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Four decimal parts of 0 to 255 without leading zeros.
bool isPlainIPv4(std::string_view host) {
    int parts = 0;
    size_t i = 0;
    while (i <= host.size()) {
        size_t end = host.find('.', i);
        if (end == std::string_view::npos)
            end = host.size();
        const auto part = plainDecimal(host.substr(i, end - i), 3);
        if (!part || *part > 255 || ++parts > 4)
            return false;
        i = end + 1;
    }
    return parts == 4;
}

// A port of 1 to 65535 without leading zeros.
bool isPlainPort(std::string_view port) {
    const auto value = plainDecimal(port, 5);
    return value && *value >= 1 && *value <= 65535;
}

// True only for addresses QUrl surely takes as web addresses in strict mode; false means "ask QUrl".
bool surelyWebAddress(std::string_view text) {
    size_t at;
    if (startsWithScheme(text, "https"))
        at = 8;
    else if (startsWithScheme(text, "http"))
        at = 7;
    else
        return false;
    size_t hostEnd = at;
    while (hostEnd < text.size() && text[hostEnd] != '/' && text[hostEnd] != '?' && text[hostEnd] != '#')
        ++hostEnd;
    std::string_view host = text.substr(at, hostEnd - at);
    // Everything after the first colon must be a port. An IPv6 host or a user name with a password
    // fails this test or the host test and goes to QUrl, as does an empty port.
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        if (!isPlainPort(host.substr(colon + 1)))
            return false;
        host = host.substr(0, colon);
    }
    if (!isPlainHost(host) && !isPlainIPv4(host))
        return false;
    bool fragment = false;
    for (size_t i = hostEnd; i < text.size(); ++i) {
        const char c = text[i];
        if (isPlainUrlCharacter(c))
            continue;
        if (c == '%') {
            // Both hex digits must be present: "%2F" is skipped as a unit, while "%2" at the end
            // is refused.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (c == '#') {
            // The first "#" starts the fragment; a second one is not a plain character there.
            if (fragment)
                return false;
            fragment = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

bool WebAddress::isWebAddress(const QString& text) {
    if (text.isEmpty())
        return false;
    const QByteArray utf8 = text.toUtf8();
    if (surelyWebAddress(std::string_view(utf8.constData(), size_t(utf8.size()))))
        return true;
    return isWebAddress(QUrl(text, QUrl::StrictMode));
}

bool WebAddress::isWebAddress(std::string_view utf8) {
    if (utf8.empty())
        return false;
    if (surelyWebAddress(utf8))
        return true;
    // The bytes are converted to a QString only when the quick scan has not settled the matter.
    return isWebAddress(QUrl(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), QUrl::StrictMode));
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

// The view points into the parsed tree, so it must be used or copied while that tree is alive. No
// text is copied for an address the quick scan accepts.
std::optional<std::string_view> WebAddress::FromJSON::operator()(const platform::jsonmap::Element& value) const {
    const auto text = platform::jsonmap::readUtf8(value);
    if (text && (text->empty() || WebAddress::isWebAddress(*text)))
        return text;
    return std::nullopt;
}
