/*
 * Pins down which addresses may be opened, what a recording desktop remembers, and what the
 * default and the Qt desktop answer when there is no GUI to act on. Two tests replace the
 * process-wide instance with Desktop::setShared and then work through Desktop::shared, so each
 * sets the instance it needs before its first call. The Qt desktop is built directly and is not
 * registered.
 */
#include "platform/Desktop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <thread>

using namespace platform;

TEST(Desktop, OnlyHttpAndHttpsAddressesAreOpenable) {
    struct Case {
        const char* url;
        bool openable;
    };
    for (const auto& c : {Case{"https://www.example.com/user/", true}, Case{"http://example.com", true},
                          Case{"HTTPS://EXAMPLE.COM/x", true}, Case{"file:///etc/passwd", false},
                          Case{"javascript:alert(1)", false}, Case{"ftp://example.com/", false},
                          Case{"mailto:someone@example.com", false}, Case{"https://", false},
                          Case{"/relative/path", false}, Case{"", false}, Case{"vistrel://open", false}}) {
        EXPECT_EQ(Desktop::isOpenable(QUrl(c.url)), c.openable) << c.url;
    }
}

TEST(Desktop, RecordingDesktopRecordsEveryCallAndAnswersLikeTheRealOne) {
    auto desktop = std::make_shared<RecordingDesktop>();
    Desktop::setShared(desktop);
    ASSERT_EQ(Desktop::shared(), desktop);

    QTemporaryDir dir;
    const QString file = dir.filePath("post.jpg");
    // revealFile answers by whether the path exists, so an empty file will do. The temporary QFile
    // closes it at the end of the statement.
    QFile(file).open(QIODevice::WriteOnly);

    EXPECT_TRUE(Desktop::shared()->openUrl(QUrl("https://example.com/p/abc/")));
    EXPECT_FALSE(Desktop::shared()->openUrl(QUrl("file:///etc/passwd")));
    EXPECT_TRUE(Desktop::shared()->revealFile(file));
    EXPECT_FALSE(Desktop::shared()->revealFile(dir.filePath("missing.jpg")));
    // Calls from other threads are recorded too. The join completes the record before it is read
    // below.
    std::thread([] { Desktop::shared()->copyUrlToClipboard(QUrl("https://example.com/p/abc/")); }).join();

    EXPECT_EQ(desktop->calls().size(), 5u);
    EXPECT_EQ(desktop->openedUrls(), std::vector<QUrl>{QUrl("https://example.com/p/abc/")});
    EXPECT_EQ(desktop->revealedPaths(), std::vector<QString>{file});
    EXPECT_EQ(desktop->copiedUrls(), std::vector<QUrl>{QUrl("https://example.com/p/abc/")});
    // Index 1 is the refused file address: calls() keeps refusals with answered false, while
    // openedUrls() lists the accepted one alone.
    EXPECT_EQ(desktop->calls()[1].action, RecordingDesktop::Action::OpenUrl);
    EXPECT_FALSE(desktop->calls()[1].answered);
    desktop->clear();
    EXPECT_TRUE(desktop->calls().empty());
}

TEST(Desktop, WithoutARegisteredDesktopNothingHappens) {
    Desktop::setShared(nullptr);
    auto desktop = Desktop::shared();
    // Clearing the instance still leaves an object to call, so callers need no null check.
    ASSERT_TRUE(desktop);
    EXPECT_FALSE(desktop->openUrl(QUrl("https://example.com/")));
    EXPECT_FALSE(desktop->revealFile("/"));
    EXPECT_FALSE(desktop->copyUrlToClipboard(QUrl("https://example.com/")));
}

TEST(Desktop, QtDesktopRefusesOtherSchemesAndNeedsAGuiApplication) {
    // The tests run a QCoreApplication: the Qt desktop must answer false rather than crash, and
    // must refuse a non-web address before looking for a GUI at all.
    ASSERT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
    QtDesktop desktop;
    EXPECT_FALSE(desktop.openUrl(QUrl("file:///etc/passwd")));
    EXPECT_FALSE(desktop.openUrl(QUrl("https://example.com/")));
    EXPECT_FALSE(desktop.revealFile("/tmp"));
    EXPECT_FALSE(desktop.revealFile("/no/such/path/here"));
    EXPECT_FALSE(desktop.copyUrlToClipboard(QUrl("https://example.com/")));
}
