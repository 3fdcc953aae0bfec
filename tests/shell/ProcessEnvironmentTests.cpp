/*
 * Checks the surroundings the shell tests rely on, and that shell::prepareProcessEnvironment()
 * fills in QT_MEDIA_BACKEND without overriding a value that is already there.
 */
#include "shell/ProcessEnvironment.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>

#include <gtest/gtest.h>

// The UI test programs run the way the application does, on a screen larger than its main window.
TEST(ProcessEnvironment, UiTestsRunOnAFullHdScreenInEnglishAndUtc) {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
    EXPECT_EQ(QLocale().name(), "en_US");
    EXPECT_EQ(qgetenv("TZ"), "UTC");
}

TEST(ProcessEnvironment, MediaBackEndIsFfmpegUnlessTheEnvironmentChoosesOne) {
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"unset", {}, "ffmpeg"},
        {"chosen by the user", "gstreamer", "gstreamer"},
    };
    const QByteArray saved = qgetenv("QT_MEDIA_BACKEND");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty "before" stands for a variable that is absent, so it is removed rather than set
        // to an empty string. "gstreamer" must come through the call untouched, while the absent
        // variable must come out as "ffmpeg".
        if (c.before.isEmpty())
            qunsetenv("QT_MEDIA_BACKEND");
        else
            qputenv("QT_MEDIA_BACKEND", c.before);
        shell::prepareProcessEnvironment();
        EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), c.after);
    }
    qputenv("QT_MEDIA_BACKEND", saved);
}
