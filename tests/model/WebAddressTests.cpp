// Identifiers in addresses and addresses from the service.
#include "ModelTestSupport.h"

#include "model/WebAddress.h"

#include <gtest/gtest.h>

TEST(WebAddress, PathSegments) {
    struct Case {
        QString text;
        std::optional<QString> segment;
    };
    for (const Case& c : std::vector<Case>{{"anna", QString("anna")},
                                           {"anna.b_c-d~", QString("anna.b_c-d~")},
                                           {"a/b", QString("a%2Fb")},
                                           {"a?b#c%d", QString("a%3Fb%23c%25d")},
                                           {"a b", QString("a%20b")},
                                           {"café", QString("caf%C3%A9")},
                                           {"...", QString("...")},
                                           {"", std::nullopt},
                                           {".", std::nullopt},
                                           {"..", std::nullopt}}) {
        EXPECT_EQ(WebAddress::pathSegment(c.text), c.segment) << c.text.toStdString();
    }
}

TEST(WebAddress, OnlyWebAddressesFromTheService) {
    struct Case {
        const char* text;
        bool web;
    };
    for (const Case& c : std::vector<Case>{{"https://h.example/a.jpg", true},
                                           {"HTTP://h.example/a.jpg", true},
                                           {"http://127.0.0.1:8080/x", true},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"ftp://h.example/a", false},
                                           {"https:///nohost", false},
                                           {"https://h.example/a b", false},
                                           {"/relative/path", false},
                                           {"", false}}) {
        EXPECT_EQ(WebAddress::isWebAddress(QString::fromUtf8(c.text)), c.web) << c.text;
    }
    EXPECT_EQ(WebAddress::fromJSON(platform::Json("https://h.example/a")), QString("https://h.example/a"));
    EXPECT_EQ(WebAddress::fromJSON(platform::Json("")), QString(""));
    EXPECT_EQ(WebAddress::fromJSON(platform::Json("data:text/html,x")), std::nullopt);
    EXPECT_EQ(WebAddress::fromJSON(platform::Json(5)), std::nullopt);
    EXPECT_EQ(WebAddress::fromJSON(platform::Json()), std::nullopt);
}
