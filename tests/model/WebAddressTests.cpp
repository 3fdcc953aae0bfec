// Identifiers in addresses and addresses from the service.
#include "ModelTestSupport.h"

#include "model/WebAddress.h"

#include <gtest/gtest.h>

// Letters, digits and "-", ".", "_" and "~" stay as they are, and other characters become escapes
// of their UTF-8 bytes, so "é" gives %C3%A9. A "%" becomes %25, which means text that already
// looks escaped is taken literally. Empty text, "." and ".." have no usable form as one segment
// and give nothing, while "..." is an ordinary name.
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
    // fromJSON tells empty text from refusal: "" comes back as an empty string although
    // isWebAddress says no to it, whereas other schemes, numbers and null give nullopt. Callers
    // can thus tell an address that was emptied from one they should not take.
    EXPECT_EQ(WebAddress::fromJSON(platform::Json("https://h.example/a")), QString("https://h.example/a"));
    EXPECT_EQ(WebAddress::fromJSON(platform::Json("")), QString(""));
    EXPECT_EQ(WebAddress::fromJSON(platform::Json("data:text/html,x")), std::nullopt);
    EXPECT_EQ(WebAddress::fromJSON(platform::Json(5)), std::nullopt);
    EXPECT_EQ(WebAddress::fromJSON(platform::Json()), std::nullopt);
}

// Addresses told without QUrl get QUrl's answer: the usual addresses of the service, their near
// misses, and every one of them with each character of a mixed set put at every place.
TEST(WebAddress, ToldWithoutQUrlAsQUrlTellsThem) {
    std::vector<std::string> texts = {
        "https://scontent.cdninstagram.com/v/t51.2885-15/e35/1_n.jpg?stp=dst-jpg&_nc_ht=x%20y&oh=00_AfB#f",
        "http://h.example", "HTTPS://H.Example/A", "https://a-b.c-d.example/", "https://-a.example/", "https://a-.example/",
        "https://a..b/", "https://a.b./", "https://.a.b/", "https://1.2.3.4/", "https://999.1.1.1/", "https://a.1b/",
        "https://xn--caf-dma.example/", "https://xn--zz.example/", "https://h.example:8080/", "https://u@h.example/",
        "https://h.example/a%2", "https://h.example/a%zz", "https://h.example/a#b#c", "https://h.example/?q=a/b?c",
        "https://h.example/(a)*!$,;=:@'+~", "https://h.example/a\\b", "https://h.example/a|b", "https://h.example/a[b]",
        "https://h.example/a{b}", "https://h.example/a^b", "https://h.example/a`b", "https://h.example/a\"b",
        "https://h.example/a<b>", "http:/h.example/", "https//h.example/", "httpx://h.example/", "https://",
        "https:///a", "https://h.example/caf\xc3\xa9", "http://127.0.0.1:48299/media/e35/1_n.jpg", "http://127.0.0.1/",
        "http://127.0.0.01/", "http://256.0.0.1/", "http://1.2.3/", "http://1.2.3.4.5/", "http://h.example:0/",
        "http://h.example:65536/", "http://h.example:65535/", "http://h.example:080/", "http://h.example:/",
        "http://h.example:8a/", "http://1.2.3.4:1/"};
    // The loop below goes by char, so the two bytes of "é" are inserted singly, which also yields
    // text that is not valid UTF-8.
    const std::string inserts = " %#?/:@[]-._~\\|\"<>^`{}'\xc3\xa9\x01";
    // These are copies on purpose: the loop appends to texts, and growing that vector would
    // invalidate references into it.
    const std::vector<std::string> varied = {texts[0], texts[1], texts[2], texts[3], "http://127.0.0.1:48299/media/e35/1_n.jpg"};
    for (const std::string& text : varied)
        for (size_t at = 0; at <= text.size(); ++at)
            for (char c : inserts)
                texts.push_back(text.substr(0, at) + c + text.substr(at));
    for (const std::string& text : texts) {
        // Bytes that are not valid UTF-8 turn into replacement characters here, while the
        // string_view overload gets the raw bytes. Both must still come to the same answer.
        const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
        const bool byQUrl = WebAddress::isWebAddress(QUrl(q, QUrl::StrictMode));
        ASSERT_EQ(WebAddress::isWebAddress(q), byQUrl) << text;
        ASSERT_EQ(WebAddress::isWebAddress(std::string_view(text)), byQUrl) << text;
    }
}
