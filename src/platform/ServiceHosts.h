#pragma once

// Where the service lives: its web host and its mobile API host. Both are settings (the user
// defaults "ServiceWebURL" and "ServiceAPIURL") whose defaults are the service's real https hosts;
// VISTREL_WEB_URL and VISTREL_API_URL (scheme://host:port) override them, which is how tests and
// local runs reach the fake service. Only https, or plain http to a loopback address, is ever
// accepted; anything else is ignored with a warning.

#include <QString>
#include <QUrl>

namespace platform {

class ServiceHosts {
public:
    static constexpr const char* kDefaultWebBase = "https://www.instagram.com";
    static constexpr const char* kDefaultApiBase = "https://i.instagram.com";
    static constexpr const char* kWebEnvironment = "VISTREL_WEB_URL";
    static constexpr const char* kApiEnvironment = "VISTREL_API_URL";
    static constexpr const char* kWebDefaultsKey = "ServiceWebURL";
    static constexpr const char* kApiDefaultsKey = "ServiceAPIURL";
    // The registrable domains whose sub-domains the service's pages and its login provider's pages
    // live on (what a web view of the service may follow). Settings with environment overrides too.
    static constexpr const char* kDefaultServiceDomain = "instagram.com";
    static constexpr const char* kDefaultLoginProviderDomain = "facebook.com";
    static constexpr const char* kServiceDomainEnvironment = "VISTREL_SERVICE_DOMAIN";
    static constexpr const char* kLoginProviderDomainEnvironment = "VISTREL_LOGIN_PROVIDER_DOMAIN";
    static constexpr const char* kServiceDomainDefaultsKey = "ServiceDomain";
    static constexpr const char* kLoginProviderDomainDefaultsKey = "LoginProviderDomain";
    // The service's logging host, which its pages call from the web views; they never reach it.
    static constexpr const char* kDefaultGraphHost = "graph.instagram.com";
    static constexpr const char* kGraphHostEnvironment = "VISTREL_GRAPH_HOST";
    static constexpr const char* kGraphHostDefaultsKey = "GraphHost";

    // scheme://host[:port], without path. Thread-safe.
    static QUrl webBase();
    static QUrl apiBase();
    // The base with that path ("/graphql/query/"); a query in `path` is kept.
    static QUrl webUrl(const QString& path);
    static QUrl apiUrl(const QString& path);

    // Sets the host for this process (before the environment and the settings); answers false and
    // changes nothing for an address that is not an allowed service address. An empty URL clears it.
    static bool setWebBase(const QUrl& base);
    static bool setApiBase(const QUrl& base);

    // Lower case, without leading or trailing dot. A value that is no domain name is ignored with a
    // warning and the default holds.
    static QString serviceDomain();
    static QString loginProviderDomain();
    static QString graphHost();
    static bool isDomainName(const QString& text);

    // https with a host, or http to localhost, 127.0.0.0/8 or ::1.
    static bool isAllowedServiceUrl(const QUrl& url);
    static bool isLoopbackHost(const QString& host);
};

} // namespace platform
