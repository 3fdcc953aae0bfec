/*
 * Runs tables of names through sourceNameRefusal for three source kinds and checks which are
 * accepted. The result is an optional text: no value means the name may be used, a value is the
 * reason it may not. A refusal must itself be fit for a log, so its text is checked as well, and a
 * second test fixes the exact quoting that quotedForLog gives.
 */
#include "shell/SourceNameCheck.h"

#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/SourceKind.h"
#include "model/User.h"

#include <gtest/gtest.h>

using shell::quotedForLog;
using shell::sourceNameRefusal;

TEST(SourceNameCheck, RefusesNamesThatWouldChangeTheRequestPath) {
    struct Case {
        const char* name;
        // Only a reference is kept, so the kinds must outlive the table.
        const SourceKind& kind;
        QString value;
        bool accepted;
    };
    const SourceKind& user = User::sourceKind();
    const SourceKind& hashtag = Hashtag::sourceKind();
    const SourceKind& place = Location::sourceKind();
    // The verdict depends on the kind as well as the value. A place takes plain digits: 213385402
    // passes, while 123abc, -5 and digits of another script are refused. The nul case is joined
    // from pieces because a C string literal would end at the nul.
    const Case cases[] = {
        {"a plain user name", user, "some.user_1", true},
        {"a user name with dots around", user, ".user.", true},
        {"three dots are a name, not a step", user, "...", true},
        {"a hashtag in another script", hashtag, QString::fromUtf8("东京"), true},
        {"a hashtag with an emoji and a space", hashtag, QString::fromUtf8("sun set☀"), true},
        {"a place id", place, "213385402", true},
        {"empty", user, "", false},
        {"the current folder", user, ".", false},
        {"the parent folder", hashtag, "..", false},
        {"a slash", user, "a/b", false},
        {"a path climbing out", user, "../accounts", false},
        {"a backslash", hashtag, "a\\b", false},
        {"a query", user, "a?x=1", false},
        {"a fragment", hashtag, "a#b", false},
        {"an escape", user, "a%2Fb", false},
        {"a newline", user, "a\nb", false},
        {"a nul", hashtag, QString("a") + QChar(0) + "b", false},
        {"a delete character", user, QString("a") + QChar(0x7f), false},
        {"a C1 control", user, QString("a") + QChar(0x85), false},
        {"a place id with letters", place, "123abc", false},
        {"a place slug", place, "tokyo-tower", false},
        {"a place id in other digits", place, QString::fromUtf8("١٢٣"), false},
        {"a place id with a sign", place, "-5", false},
        {"a place id with a slash", place, "12/34", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = sourceNameRefusal(c.kind, c.value);
        EXPECT_EQ(!refusal.has_value(), c.accepted) << (refusal ? refusal->toStdString() : "accepted");
        if (refusal) {
            EXPECT_TRUE(refusal->contains(c.kind.className()));
            EXPECT_FALSE(refusal->contains('\n')); // one log line
            EXPECT_FALSE(refusal->contains(QChar(0)));
        }
    }
}

TEST(SourceNameCheck, LogLinesQuoteTheNameWithControlsEscaped) {
    EXPECT_EQ(quotedForLog("a/b"), "\"a/b\"");
    EXPECT_EQ(quotedForLog(QString("a\nb") + QChar(0x85)), "\"a\\u000ab\\u0085\"");
    const auto refusal = sourceNameRefusal(User::sourceKind(), "a?b");
    // Stops here on an empty optional, since the next line dereferences it.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "the User name \"a?b\" holds \"?\"");
}
