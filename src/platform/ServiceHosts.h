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

    // https with a host, or http to localhost, 127.0.0.0/8 or ::1.
    static bool isAllowedServiceUrl(const QUrl& url);
    static bool isLoopbackHost(const QString& host);
};

} // namespace platform
