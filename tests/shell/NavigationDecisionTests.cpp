/*
 * Runs decideNavigation() over a table of addresses and checks which of them the sign-in view may
 * follow. Two rules accept an address: https on a true sub-domain of either domain, or the same
 * scheme, host and port as the web host passed in.
 */
#include "shell/LogInController.h"

#include <gtest/gtest.h>

TEST(NavigationDecision, FollowsOnlyHttpsSubdomainsOfTheTwoDomainsAndTheWebHostsOrigin) {
    const QString service = QStringLiteral("instagram.com");
    const QString provider = QStringLiteral("facebook.com");
    // Accepted only as a whole origin. The last three cases of the table each change one part, the
    // port to 8124, the scheme to https or the host to localhost, and each is refused.
    const QUrl loopback(QStringLiteral("http://127.0.0.1:8123"));
    struct Case {
        const char* name;
        const char* url;
        bool follows;
    };
    const Case cases[] = {
        {"web host", "https://www.instagram.com/accounts/login/", true},
        {"deeper sub-domain", "https://a.b.instagram.com/", true},
        {"sub-domain in capitals", "https://WWW.Instagram.COM/x", true},
        {"provider's sub-domain", "https://m.facebook.com/login", true},
        {"bare service domain", "https://instagram.com/", false},
        {"bare provider domain", "https://facebook.com/", false},
        {"look-alike ending", "https://www.notinstagram.com/", false},
        {"look-alike prefix", "https://www.instagram.com.evil.example/", false},
        {"another host", "https://example.org/", false},
        {"http to the service", "http://www.instagram.com/", false},
        {"http to the provider", "http://m.facebook.com/", false},
        {"no host", "https:///path", false},
        {"file", "file:///etc/passwd", false},
        {"data", "data:text/html,<p>hi</p>", false},
        {"about blank", "about:blank", false},
        {"empty", "", false},
        {"loopback origin", "http://127.0.0.1:8123/accounts/login/", true},
        {"loopback other port", "http://127.0.0.1:8124/accounts/login/", false},
        {"loopback other scheme", "https://127.0.0.1:8123/", false},
        {"loopback by another name", "http://localhost:8123/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The web host is the loopback here, so the service's own addresses pass by the sub-domain
        // rule alone.
        EXPECT_EQ(LogInController::decideNavigation(QUrl(QString::fromLatin1(c.url)), service, provider, loopback), c.follows);
    }
    // The real web host is an https origin whose default port counts as its port.
    const QUrl real(QStringLiteral("https://www.instagram.com"));
    EXPECT_TRUE(LogInController::decideNavigation(QUrl(QStringLiteral("https://www.instagram.com:443/")), service, provider, real));
    // The bare domain is neither a sub-domain nor the same host as the web host, so it stays
    // refused.
    EXPECT_FALSE(LogInController::decideNavigation(QUrl(QStringLiteral("https://instagram.com/")), service, provider, real));
}
