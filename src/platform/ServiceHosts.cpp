/*
 * Works out which origins and domains the application uses, afresh on each call, so a changed
 * setting takes effect without a restart. A base address comes from the override of this process,
 * then the environment, then the user defaults, then the built-in value; domains follow the same
 * order but have no override. Configured addresses must pass originOf() and configured domains
 * isDomainName(), and a refused value falls through to the next source. webUrl() and apiUrl() join
 * a path to the base found this way.
 */
#include "ServiceHosts.h"

#include "UserDefaults.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <mutex>
#include <optional>

Q_LOGGING_CATEGORY(lcHosts, "vistrel.hosts")

namespace platform {

namespace {

// Guards both overrides below; the environment and the user defaults are read without it.
std::mutex gMutex;
std::optional<QUrl> gWebOverride;
std::optional<QUrl> gApiOverride;

// scheme://host[:port] of an allowed address, or an empty URL.
QUrl originOf(const QUrl& url) {
    if (!url.isValid() || !ServiceHosts::isAllowedServiceUrl(url))
        return {};
    QUrl origin;
    origin.setScheme(url.scheme().toLower());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

// Said every time it matters, since a wrong setting sends requests elsewhere.
void warnRefused(const char* where) {
    qCWarning(lcHosts).noquote() << where << "is not an https address or an http loopback address; it is ignored";
}

QUrl baseFor(const std::optional<QUrl>& override, const char* variable, const char* defaultsKey, const char* fallback) {
    {
        // The override is copied while the lock is held, and the lock ends with this block, before
        // UserDefaults takes its own.
        std::lock_guard lock(gMutex);
        if (override)
            return *override;
    }
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (!value.isEmpty()) {
        // The scheme is required: "localhost:8080" parses as scheme "localhost" without a host and
        // is refused.
        const QUrl origin = originOf(QUrl(value, QUrl::StrictMode));
        if (!origin.isEmpty())
            return origin;
        warnRefused(variable);
    }
    if (const auto setting = UserDefaults::standard().string(QString::fromLatin1(defaultsKey)); setting && !setting->isEmpty()) {
        const QUrl origin = originOf(QUrl(setting->trimmed(), QUrl::StrictMode));
        if (!origin.isEmpty())
            return origin;
        warnRefused(defaultsKey);
    }
    return QUrl(QString::fromLatin1(fallback));
}

QUrl join(const QUrl& base, const QString& path) {
    QUrl url = base;
    // The split at the first "?" is needed because setPath() would encode it as part of the path.
    // "a/b?x=1" gives path "/a/b" and query "x=1". TolerantMode keeps escapes such as "%20", which
    // the default mode of setPath() would encode again.
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    const QString pathPart = q < 0 ? path : path.left(q);
    url.setPath(pathPart.startsWith(QLatin1Char('/')) ? pathPart : QLatin1Char('/') + pathPart, QUrl::TolerantMode);
    if (q >= 0)
        url.setQuery(path.mid(q + 1), QUrl::TolerantMode);
    return url;
}

QString domainFor(const char* variable, const char* defaultsKey, const char* fallback) {
    // Lowered before the check because isDomainName() accepts lower case only; " Example.COM "
    // becomes "example.com".
    const QString value = qEnvironmentVariable(variable).trimmed().toLower();
    if (!value.isEmpty()) {
        if (ServiceHosts::isDomainName(value))
            return value;
        qCWarning(lcHosts).noquote() << variable << "is not a domain name; it is ignored";
    }
    if (const auto setting = UserDefaults::standard().string(QString::fromLatin1(defaultsKey)); setting && !setting->isEmpty()) {
        const QString domain = setting->trimmed().toLower();
        if (ServiceHosts::isDomainName(domain))
            return domain;
        qCWarning(lcHosts).noquote() << defaultsKey << "is not a domain name; it is ignored";
    }
    return QString::fromLatin1(fallback);
}

bool setOverride(std::optional<QUrl>& slot, const QUrl& base) {
    if (base.isEmpty()) {
        std::lock_guard lock(gMutex);
        slot.reset();
        return true;
    }
    // Checked before the slot is touched, so a refused address leaves an earlier override in
    // force.
    const QUrl origin = originOf(base);
    if (origin.isEmpty())
        return false;
    std::lock_guard lock(gMutex);
    slot = origin;
    return true;
}

} // namespace

QUrl ServiceHosts::webBase() { return baseFor(gWebOverride, kWebEnvironment, kWebDefaultsKey, kDefaultWebBase); }
QUrl ServiceHosts::apiBase() { return baseFor(gApiOverride, kApiEnvironment, kApiDefaultsKey, kDefaultApiBase); }
QUrl ServiceHosts::webUrl(const QString& path) { return join(webBase(), path); }
QUrl ServiceHosts::apiUrl(const QString& path) { return join(apiBase(), path); }
bool ServiceHosts::setWebBase(const QUrl& base) { return setOverride(gWebOverride, base); }
bool ServiceHosts::setApiBase(const QUrl& base) { return setOverride(gApiOverride, base); }

QString ServiceHosts::serviceDomain() {
    return domainFor(kServiceDomainEnvironment, kServiceDomainDefaultsKey, kDefaultServiceDomain);
}

QString ServiceHosts::loginProviderDomain() {
    return domainFor(kLoginProviderDomainEnvironment, kLoginProviderDomainDefaultsKey, kDefaultLoginProviderDomain);
}

QString ServiceHosts::graphHost() { return domainFor(kGraphHostEnvironment, kGraphHostDefaultsKey, kDefaultGraphHost); }

bool ServiceHosts::isDomainName(const QString& text) {
    // Two or more labels of letters, digits and inner hyphens: a bare top-level name would make
    // every host of that zone a "sub-domain".
    static const QRegularExpression form(QStringLiteral(
        "^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$"));
    // The pattern limits a label to 63 characters (1 + 61 + 1) but not the whole name, hence the
    // separate length check. "localhost" fails for want of a second label.
    return text.size() <= 253 && text.contains(QLatin1Char('.')) && form.match(text).hasMatch();
}

bool ServiceHosts::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Only address literals parse here. No name is looked up, so a host name other than
    // "localhost" is refused even if it resolves to this machine.
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool ServiceHosts::isAllowedServiceUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

} // namespace platform
