/*
 * Checks where the two base addresses and the two domain names come from. For an address, a value
 * set in code wins over the environment variable, which wins over the stored setting, which wins
 * over the built-in default; the domains are tested with the last three of these. A candidate that
 * is not acceptable is passed over, and the next source down is asked. webUrl and apiUrl then put
 * a path onto whichever base was chosen.
 */
#include "platform/ServiceHosts.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

// Each test runs in a process of its own; the variables are only ever set here.
struct HostEnvironment : ::testing::Test {
    // Variables inherited from the shell would win over the settings and defaults that the tests
    // expect.
    void SetUp() override {
        qunsetenv(ServiceHosts::kWebEnvironment);
        qunsetenv(ServiceHosts::kApiEnvironment);
    }
};

} // namespace

TEST_F(HostEnvironment, DefaultsAreTheServicesHttpsHosts) {
    EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("https://www.instagram.com")));
    EXPECT_EQ(ServiceHosts::apiBase(), QUrl(QStringLiteral("https://i.instagram.com")));
    EXPECT_EQ(ServiceHosts::webUrl(QStringLiteral("/graphql/query/")), QUrl(QStringLiteral("https://www.instagram.com/graphql/query/")));
    EXPECT_EQ(ServiceHosts::apiUrl(QStringLiteral("/api/v1/users/1/info/")),
              QUrl(QStringLiteral("https://i.instagram.com/api/v1/users/1/info/")));
}

TEST_F(HostEnvironment, TheEnvironmentPointsTheHostsElsewhere) {
    // Only scheme, host and port are kept from a configured address, so the path and query given
    // here must be gone from the base.
    qputenv(ServiceHosts::kWebEnvironment, "http://127.0.0.1:8765/ignored/path?x=1");
    qputenv(ServiceHosts::kApiEnvironment, "http://localhost:9000");
    EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("http://127.0.0.1:8765")));
    EXPECT_EQ(ServiceHosts::apiBase(), QUrl(QStringLiteral("http://localhost:9000")));
    // The query stays a query and keeps its %20: the argument is not treated as a bare path to be
    // encoded once more.
    EXPECT_EQ(ServiceHosts::webUrl(QStringLiteral("/web/search/topsearch/?query=a%20b")),
              QUrl(QStringLiteral("http://127.0.0.1:8765/web/search/topsearch/?query=a%20b")));
    // A path without a leading slash gets one, otherwise it would run into the port number.
    EXPECT_EQ(ServiceHosts::webUrl(QStringLiteral("explore/tags/x/")).path(), QStringLiteral("/explore/tags/x/"));
}

TEST_F(HostEnvironment, TheSettingsNameTheHostsUnlessTheEnvironmentDoes) {
    auto& defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults.setValue(QString::fromLatin1(ServiceHosts::kWebDefaultsKey), QStringLiteral("https://web.example.net:8443/x")));
    ASSERT_TRUE(defaults.setValue(QString::fromLatin1(ServiceHosts::kApiDefaultsKey), QStringLiteral("http://127.0.0.1:7000")));
    EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("https://web.example.net:8443")));
    EXPECT_EQ(ServiceHosts::apiBase(), QUrl(QStringLiteral("http://127.0.0.1:7000")));
    // The setting for port 7000 is still stored, so the answer 7001 shows the order of the two
    // sources.
    qputenv(ServiceHosts::kApiEnvironment, "http://127.0.0.1:7001");
    EXPECT_EQ(ServiceHosts::apiBase(), QUrl(QStringLiteral("http://127.0.0.1:7001")));
}

TEST_F(HostEnvironment, AnAddressThatIsNotAllowedIsIgnored) {
    const QString key = QString::fromLatin1(ServiceHosts::kWebDefaultsKey);
    // In turn: plain http to a host that is not loopback, a scheme other than http and https, text
    // that is no address, and an address without a host. Each goes into both the variable and the
    // setting, so only the default is left.
    for (const char* value : {"http://service.example.com:80", "ftp://127.0.0.1:21", "not a url", "https://"}) {
        SCOPED_TRACE(value);
        qputenv(ServiceHosts::kWebEnvironment, value);
        ASSERT_TRUE(UserDefaults::standard().setValue(key, QString::fromLatin1(value)));
        EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("https://www.instagram.com")));
    }
    // A refused variable falls back to an allowed setting.
    ASSERT_TRUE(UserDefaults::standard().setValue(key, QStringLiteral("http://[::1]:9")));
    EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("http://[::1]:9")));
}

TEST_F(HostEnvironment, ASetHostWinsOverTheEnvironmentUntilCleared) {
    qputenv(ServiceHosts::kWebEnvironment, "http://127.0.0.1:1111");
    // A refused address returns false and changes nothing: the next line still sees the variable.
    EXPECT_FALSE(ServiceHosts::setWebBase(QUrl(QStringLiteral("http://10.1.2.3:80"))));
    EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("http://127.0.0.1:1111")));
    EXPECT_TRUE(ServiceHosts::setWebBase(QUrl(QStringLiteral("https://web.example.org/some/path"))));
    EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("https://web.example.org")));
    EXPECT_EQ(ServiceHosts::apiBase(), QUrl(QStringLiteral("https://i.instagram.com")));
    // An empty address is the way to clear the value set in code. It returns true, although
    // isAllowedServiceUrl refuses an empty address.
    EXPECT_TRUE(ServiceHosts::setWebBase(QUrl()));
    EXPECT_EQ(ServiceHosts::webBase(), QUrl(QStringLiteral("http://127.0.0.1:1111")));
}

TEST(ServiceHosts, OnlyHttpsOrHttpToLoopbackIsAllowed) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://www.instagram.com", true},
        {"https://scontent.cdninstagram.com/v/a.jpg", true},
        {"HTTPS://www.instagram.com/", true},
        {"http://127.0.0.1:8765/", true},
        {"http://127.10.20.30/", true},
        {"http://[::1]:8080/", true},
        {"http://localhost:1/", true},
        {"http://LocalHost/", true},
        {"http://www.instagram.com/", false},
        {"http://10.0.0.1/", false},
        {"http://192.168.1.1/", false},
        {"http://128.0.0.1/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://localhost.evil.example/", false},
        {"http://[::2]/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"https:///nohost", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ServiceHosts::isAllowedServiceUrl(QUrl(QString::fromLatin1(c.url))), c.allowed);
    }
}

TEST_F(HostEnvironment, TheDomainsAreSettingsWithTheRealDefaultsAndEnvironmentOverrides) {
    // SetUp clears only the two host variables, so these two are cleared here.
    qunsetenv(ServiceHosts::kServiceDomainEnvironment);
    qunsetenv(ServiceHosts::kLoginProviderDomainEnvironment);
    EXPECT_EQ(ServiceHosts::serviceDomain(), "instagram.com");
    EXPECT_EQ(ServiceHosts::loginProviderDomain(), "facebook.com");

    auto& defaults = UserDefaults::standard();
    // The name is stored with capitals and comes back in lower case.
    ASSERT_TRUE(defaults.setValue(QString::fromLatin1(ServiceHosts::kServiceDomainDefaultsKey), QStringLiteral("Photos.Example")));
    ASSERT_TRUE(defaults.setValue(QString::fromLatin1(ServiceHosts::kLoginProviderDomainDefaultsKey), QStringLiteral("login.example")));
    EXPECT_EQ(ServiceHosts::serviceDomain(), "photos.example");
    EXPECT_EQ(ServiceHosts::loginProviderDomain(), "login.example");
    qputenv(ServiceHosts::kServiceDomainEnvironment, "fake.test");
    EXPECT_EQ(ServiceHosts::serviceDomain(), "fake.test");

    // What is no domain name keeps the value below it.
    for (const char* value : {"com", ".example.com", "exa mple.com", "example.com.", "http://example.com", "-a.com"}) {
        SCOPED_TRACE(value);
        // Refused for, in turn: a single label, a leading dot, a space, a trailing dot, a scheme
        // in front, and a label that starts with a hyphen. The setting stored above is still
        // there, so the answer is that one and not the default.
        qputenv(ServiceHosts::kServiceDomainEnvironment, value);
        EXPECT_EQ(ServiceHosts::serviceDomain(), "photos.example");
    }
    qunsetenv(ServiceHosts::kServiceDomainEnvironment);
}
