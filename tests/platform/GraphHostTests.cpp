#include "platform/ServiceHosts.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using platform::ServiceHosts;
using platform::UserDefaults;

// Each test runs in a process of its own; the variable is only ever set here.
TEST(GraphHost, TheRealHostUnlessTheSettingOrTheEnvironmentNamesAnother) {
    qunsetenv(ServiceHosts::kGraphHostEnvironment);
    EXPECT_EQ(ServiceHosts::graphHost(), QStringLiteral("graph.instagram.com"));
    const QString key = QString::fromLatin1(ServiceHosts::kGraphHostDefaultsKey);
    ASSERT_EQ(key, QStringLiteral("GraphHost"));
    ASSERT_TRUE(UserDefaults::standard().setValue(key, QStringLiteral("Graph.Example.NET")));
    EXPECT_EQ(ServiceHosts::graphHost(), QStringLiteral("graph.example.net"));
    qputenv(ServiceHosts::kGraphHostEnvironment, "graph.localhost");
    EXPECT_EQ(ServiceHosts::graphHost(), QStringLiteral("graph.localhost"));
    // What is no host name is ignored: the setting holds, then the real host.
    qputenv(ServiceHosts::kGraphHostEnvironment, "http://graph.localhost/");
    EXPECT_EQ(ServiceHosts::graphHost(), QStringLiteral("graph.example.net"));
    ASSERT_TRUE(UserDefaults::standard().setValue(key, QStringLiteral("graph host")));
    EXPECT_EQ(ServiceHosts::graphHost(), QStringLiteral("graph.instagram.com"));
}
