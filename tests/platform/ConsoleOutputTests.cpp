// What failed answers leave on standard output: service text made safe for a terminal, and the
// session's secrets never written.
#include "platform/ConsoleOutput.h"

#include "platform/CookieStorage.h"

#include <QNetworkCookie>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts a cookie into the shared storage as if the site had set it; the cookie names no domain and
// takes the host of the address.
void setCookie(const char* name, const char* value) {
    QNetworkCookie cookie(name, value);
    cookie.setPath(QStringLiteral("/"));
    platform::CookieStorage::shared().setCookie(cookie, QUrl(QStringLiteral("https://www.instagram.com/")));
}

// The cookies are set first because printable is given only the text and must find the session's
// values through the shared storage. That covers values with no telling key beside them; tokens
// next to a known key are hidden even when the storage does not hold them.
TEST(ConsoleOutput, ServiceTextIsPrintedWithoutControlCharactersOrSecrets) {
    setCookie("sessionid", "1000%3AsEcReTsEsSiOn%3A27");
    setCookie("csrftoken", "Tok3nFromTheJar1234");
    setCookie("ds_user_id", "1000");
    struct Case {
        const char* name;
        QString text;
        // True for a whole body, where line feeds and tabs survive. In a single line they become
        // "?" too, and a carriage return is replaced in both.
        bool body;
        QString printed;
    };
    // Each control character becomes one "?", so an escape sequence loses its effect while its
    // remainder, "[31m", stays readable.
    const std::vector<Case> cases{
        {"plain text stays", QStringLiteral("Media Bx7 has invalid URL: https://cdn/x.jpg"), false,
         QStringLiteral("Media Bx7 has invalid URL: https://cdn/x.jpg")},
        {"terminal escapes and other controls", QStringLiteral("red \x1b[31mtext\x07\r"), false,
         QStringLiteral("red ?[31mtext??")},
        {"a body keeps its line breaks and tabs", QStringLiteral("<html>\n\t<p>busy</p>\r\n</html>"), true,
         QStringLiteral("<html>\n\t<p>busy</p>?\n</html>")},
        {"a line does not", QStringLiteral("one\ntwo"), false, QStringLiteral("one?two")},
        {"cookie values of the session", QStringLiteral("id 1000%3AsEcReTsEsSiOn%3A27 and Tok3nFromTheJar1234"), false,
         QStringLiteral("id <hidden> and <hidden>")},
        {"short cookie values are ordinary text", QStringLiteral("user 1000"), false, QStringLiteral("user 1000")},
        {"a sign-in page's token", QStringLiteral(R"(<script>{"config":{"csrf_token":"NeWt0ken99","viewer":null}}</script>)"),
         true, QStringLiteral(R"(<script>{"config":{"csrf_token":"<hidden>","viewer":null}}</script>)")},
        {"tokens as form or cookie text", QStringLiteral("csrftoken=abcdEFGH12; sessionid=zz99; x"), false,
         QStringLiteral("csrftoken=<hidden>; sessionid=<hidden>; x")},
        {"escaped JSON inside a script", QStringLiteral(R"(\"csrf_token\":\"Esc4ped\")"), true,
         QStringLiteral(R"(\"csrf_token\":\"<hidden>\")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(console::printable(c.text, c.body), c.printed);
    }

    ::testing::internal::CaptureStdout();
    // Both writers apply the same replacements and end their output with a line feed, so the
    // capture holds two lines.
    console::writeBody(QByteArray(R"({"status":"fail","csrf_token":"Tok3nFromTheJar1234"})"));
    console::writeLine(QStringLiteral("bell\x07"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "{\"status\":\"fail\",\"csrf_token\":\"<hidden>\"}\nbell?\n");
}

} // namespace
