// The preview window over the selected posts of a source: local copies as they arrive, images,
// videos played by a real player, the page of a post of several slides in a real web page, the
// failures, the keys, and whether it may take the keyboard.
#include "browser/PreviewWindow.h"
#include "browser/SelectionPreviewSource.h"

#include "model/DatabaseConfiguration.h"
#include "model/Hashtag.h"
#include "platform/NotificationCenter.h"
#include "service/DownloadManager.h"
#include "store/Database.h"
#include "support/EventLoop.h"
#include "support/FakePostRecords.h"
#include "support/FakeService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakePostRecords;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;
using Shown = PreviewWindow::Shown;

namespace {

// Each test gets a hidden window over the posts of one hashtag, downloading into a temporary
// folder. Tests change what is previewed by assigning selection or calling storePosts, then tell
// the window through showPreview, reloadData or followSelection, since the plain std::set tells
// nobody of a change. Member order matters: records is built on service, and window, declared
// last, is destroyed before the source it points at.
class PreviewWindowTest : public ::testing::Test {
protected:
    FakeService service;
    FakePostRecords records{service};
    QTemporaryDir dir;
    std::shared_ptr<store::Database> db;
    std::shared_ptr<Hashtag> tag;
    std::set<int> selection;
    // Both functions read the fixture's members when they are called, so a new tag or selection
    // needs no new source. Until storePosts has run, tag is null and the cast hands that null on.
    SelectionPreviewSource source{[this] { return std::static_pointer_cast<MediaSource>(tag); },
                                  [this] { return selection; }};
    PreviewWindow window;

    void SetUp() override {
        service.exportUrlsToEnvironment();
        QString error;
        db = DatabaseConfiguration::openDefault(&error);
        ASSERT_TRUE(db) << error.toStdString();
        DownloadManager::setFileWaits({5s, 5s});
        // The base path and the export name below together make up folder(): a copy of post 7
        // lands in "<dir>/#sea/7.mp4". Changing either without folder() breaks the address checks.
        DownloadManager::shared().setBasePath(dir.path());
        Media::setCurrentExportNameProvider([] { return std::optional<QString>(QStringLiteral("#sea")); });
        window.setDataSource(&source);
    }

    // Makes a fresh hashtag on each call and points tag at it, so the source sees only the posts
    // given last and their positions start at 0 again.
    void storePosts(const std::vector<std::shared_ptr<Media>>& posts) {
        tag = std::make_shared<Hashtag>();
        tag->setName(QStringLiteral("sea"));
        ASSERT_TRUE(db->write([&] {
            db->add(tag);
            tag->media().append(posts);
        }));
    }

    // Returns false if the state has not come within 30 seconds, so the caller decides whether to
    // stop or go on. The wait is long because a real player and a real web page stand behind some
    // of the states.
    bool waitShown(Shown shown) {
        return runUntil([&] { return window.shown() == shown; }, 30s);
    }

    QString folder() const { return dir.path() + "/#sea"; }
};

TEST_F(PreviewWindowTest, ShowsTheSelectedImagesInListOrderWithCaptionAndCounter) {
    storePosts({records.image("1", "first"), records.image("2", "<b>second</b> & more"), records.image("3", "third")});
    // The set sorts itself to 1, 2, so item 0 is post "2" and item 1 is post "3", whatever order
    // they were picked in.
    selection = {2, 1};
    auto latch = std::make_shared<testing_support::FakeLatch>();
    // Holds the first request for post 2's image, so the loading state can be checked before the
    // copy arrives. Without the latch a quick answer could win the race.
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/2_")).first(1).holdUntil(latch));

    window.showPreview();
    EXPECT_TRUE(window.isVisible());
    // The mask leaves only the window type; hint flags such as the one against taking focus would
    // otherwise spoil the comparison.
    EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(window.counterText(), QStringLiteral("1 of 2"));
    EXPECT_EQ(window.captionText(), QStringLiteral("<b>second</b> & more")); // plain text, as written
    EXPECT_EQ(window.shown(), Shown::loading);
    EXPECT_EQ(window.statusText(), QStringLiteral("Loading…"));
    // Opening the latch only after the request has arrived proves that showing the window was
    // enough to start the download.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    latch->open();
    ASSERT_TRUE(waitShown(Shown::image)); // the window follows the copy's arrival
    EXPECT_EQ(window.shownImage().size(), QSize(320, 320));
    EXPECT_TRUE(window.statusText().isEmpty());
    if (qEnvironmentVariableIsSet("VISTREL_GRAB_DIR")) // to look at it
        window.grab().save(qEnvironmentVariable("VISTREL_GRAB_DIR") + "/preview-image.png");

    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_EQ(window.counterText(), QStringLiteral("2 of 2"));
    EXPECT_EQ(window.captionText(), QStringLiteral("third"));
    ASSERT_TRUE(waitShown(Shown::image));
    QTest::keyClick(&window, Qt::Key_Right); // no further
    EXPECT_EQ(window.currentIndex(), 1);
    // After the extra Right key a single Left is enough to get back to the first item: the
    // position stopped at 1 and did not count on.
    QTest::keyClick(&window, Qt::Key_Left);
    EXPECT_EQ(window.captionText(), QStringLiteral("<b>second</b> & more"));

    // The selection shrinks under it: the window stays on a position that still exists.
    window.setCurrentIndex(1);
    // Position 1 no longer exists among one item, so the reload has to fall back to position 0.
    selection = {0};
    window.reloadData();
    EXPECT_EQ(window.counterText(), QStringLiteral("1 of 1"));
    EXPECT_EQ(window.captionText(), QStringLiteral("first"));
}

TEST_F(PreviewWindowTest, SpaceAndEscapeCloseIt) {
    storePosts({records.image("1")});
    selection = {0};
    QSignalSpy closed(&window, &PreviewWindow::closed);
    // Each pass opens the window by toggle and closes it by one key, so the two keys must give two
    // closed signals in all.
    for (auto key : {Qt::Key_Space, Qt::Key_Escape}) {
        window.toggle();
        ASSERT_TRUE(window.isVisible());
        QTest::keyClick(&window, key);
        EXPECT_FALSE(window.isVisible());
    }
    EXPECT_EQ(closed.count(), 2);
    window.toggle();
    window.toggle();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(PreviewWindowTest, APlayableVideoPlaysToTheEnd) {
    // Has to come before the window asks for the video: what the fake service serves otherwise
    // cannot be played, which the test of failures relies on.
    service.servePlayableVideos();
    storePosts({records.video("7", "a film")});
    selection = {0};
    window.showPreview();
    ASSERT_TRUE(waitShown(Shown::video));
    ASSERT_TRUE(window.player());
    // The player is given the local copy, not the post's remote address.
    EXPECT_EQ(window.player()->source(), QUrl::fromLocalFile(folder() + "/7.mp4"));
    ASSERT_TRUE(runUntil([&] { return window.player()->mediaStatus() == QMediaPlayer::EndOfMedia; }, 30s))
        << "status " << int(window.player()->mediaStatus()) << " error " << window.player()->errorString().toStdString();
    // Reaching the end is not taken for a failure: the window stays on the video.
    EXPECT_EQ(window.shown(), Shown::video);
    EXPECT_GT(window.player()->duration(), 0);

    window.hide();
    EXPECT_EQ(window.player()->playbackState(), QMediaPlayer::StoppedState);
}

TEST_F(PreviewWindowTest, WhatCannotBeHadOrPlayedSaysSo) {
    // One way to fail: the post to show, and what the service does wrong when asked for it. Every
    // case must end in the same state and text.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Media>(const FakePostRecords&)> post;
        std::function<void(FakeService&)> misbehave;
    };
    const Case cases[] = {
        {"a video no player can play", [](const FakePostRecords& r) { return r.video("8"); }, [](FakeService&) {}},
        {"a copy the service refuses", [](const FakePostRecords& r) { return r.image("9"); },
         [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/9_")).answerStatus(500)); }},
        {"a file that is no image", [](const FakePostRecords& r) { return r.image("10"); },
         [](FakeService& s) {
             // The download itself succeeds here and claims to be a JPEG; the failure only comes
             // when the bytes are read as an image.
             s.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/10_")).answerBody("not an image", "image/jpeg"));
         }},
        {"a post without any address", [](const FakePostRecords& r) {
             // The post starts as an ordinary image and loses its address, so there is nothing to
             // ask the service for.
             auto post = r.image("11");
             post->setDisplayUrl(QString());
             return post;
         },
         [](FakeService&) {}},
    };
    // The cases share one download folder, so each uses its own post id; a copy left by one case
    // cannot serve another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.misbehave(service);
        storePosts({c.post(records)});
        selection = {0};
        window.showPreview();
        // Only an expectation, so that after a failure the window is still hidden, the overrides
        // are still cleared and the remaining cases still run.
        EXPECT_TRUE(waitShown(Shown::failed));
        EXPECT_EQ(window.statusText(), QStringLiteral("This post could not be loaded"));
        window.hide();
        service.clearOverrides();
    }
}

TEST_F(PreviewWindowTest, APostOfSeveralSlidesShowsItsPageFromItsOwnFolderOnly) {
    storePosts({records.sidecar("20", {"i", "i"}, "slides")});
    selection = {0};
    window.showPreview();
    ASSERT_TRUE(waitShown(Shown::page));
    ASSERT_TRUE(window.pageView());
    // The count is looked at before waiting because wait() only notices signals that come after it
    // is called.
    QSignalSpy loaded(window.pageView(), &QWebEngineView::loadFinished);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(30000));
    EXPECT_TRUE(loaded.last().at(0).toBool());
    EXPECT_EQ(window.pageView()->url(), QUrl::fromLocalFile(folder() + "/20.html"));
    EXPECT_TRUE(window.refusedPageRequests().isEmpty());
    // An off-the-record profile keeps cookies and cache in memory, so viewing a page leaves none
    // of them on disk.
    EXPECT_TRUE(window.pageView()->page()->profile()->isOffTheRecord());
    EXPECT_FALSE(window.pageView()->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

    // A page that reaches out of its folder gets nothing from outside, and goes nowhere.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/other"));
    // This file lies one level above the folder of the page written next, which makes
    // "../secret.jpg" a real, readable file that the page still must not get.
    QFile outside(dir.path() + "/secret.jpg");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(QByteArray::fromStdString(FakeService::makeJpeg(8, 8, "s")));
    outside.close();
    QFile page(dir.path() + "/other/page.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write(R"(<html><body><img src="../secret.jpg"><img src="https://example.invalid/x.jpg"><a href="../secret.jpg">x</a></body></html>)");
    page.close();
    // The new post is appended behind the one of several slides, so it is at position 1 both in
    // the list and in the selection below.
    ASSERT_TRUE(db->write([&] { tag->media().append(records.image("21")); }));
    // With a local HTML file as its source the post is shown as a page at once; that is why the
    // state is checked after the reload without waiting.
    tag->media().at(1)->setSourceFileUrl(QUrl::fromLocalFile(dir.path() + "/other/page.html"));
    selection = {1};
    // Forgets the first page's signals, so that what is waited for next belongs to the second
    // page.
    loaded.clear();
    window.reloadData();
    ASSERT_EQ(window.shown(), Shown::page);
    ASSERT_TRUE(loaded.wait(30000));
    ASSERT_TRUE(runUntil([&] { return !window.refusedPageRequests().isEmpty(); }));
    // (The remote image never reaches the network: local pages may not load remote addresses.)
    EXPECT_EQ(window.refusedPageRequests(), QList<QUrl>{QUrl::fromLocalFile(dir.path() + "/secret.jpg")});
    // Asks the view itself to leave the page's folder. A refusal gives no event to wait for here,
    // so the test allows some time and then checks that the address is still the page's.
    window.pageView()->load(QUrl::fromLocalFile(dir.path() + "/secret.jpg"));
    runFor(300ms);
    EXPECT_EQ(window.pageView()->url(), QUrl::fromLocalFile(dir.path() + "/other/page.html"));
}

TEST_F(PreviewWindowTest, WithOnePostTheKeyboardStaysWithTheList) {
    storePosts({records.image("1"), records.image("2")});
    QMainWindow main;
    auto* list = new QListWidget(&main);
    list->addItems({"1", "2"});
    main.setCentralWidget(list);
    main.show();
    QApplication::setActiveWindow(&main);
    list->setFocus();
    // The list must really hold the focus before the preview opens, or the later check that it
    // kept it would prove nothing.
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == list; }));

    selection = {0};
    // Set before showing, so the window already refuses focus when it first appears.
    window.setMayBecomeKey(false);
    window.showPreview();
    EXPECT_FALSE(window.mayBecomeKey());
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    runFor(100ms);
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(QApplication::activeWindow(), &main);

    // Two posts: the window may take the keys, and stays shown through the change of flags.
    selection = {0, 1};
    QSignalSpy closed(&window, &PreviewWindow::closed);
    // Qt hides a visible widget when its window flags change, so the window has to be shown again
    // afterwards, and that passing hide must not be reported as closed.
    window.followSelection(2);
    EXPECT_TRUE(window.mayBecomeKey());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(window.counterText(), QStringLiteral("1 of 2"));

    // Back to one: the keys stay with the list again; a reset closes it.
    selection = {1};
    window.followSelection(1);
    EXPECT_FALSE(window.mayBecomeKey());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.counterText(), QStringLiteral("1 of 1"));
    window.closePreview();
    EXPECT_FALSE(window.isVisible());
    // Two changes of flags and one real close have happened by now, and only the close counts.
    EXPECT_EQ(closed.count(), 1);
    window.followSelection(3); // closed: only the flag follows
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.mayBecomeKey());
}

TEST_F(PreviewWindowTest, ItemsComeFromTheSelectionInAscendingOrderAndWithinTheList) {
    storePosts({records.image("1"), records.image("2"), records.image("3")});
    selection = {2, 0, 9};
    // The count is that of the selected positions, 0, 2 and 9, including the one that has no post.
    ASSERT_EQ(source.numberOfPreviewItems(), 3);
    EXPECT_EQ(source.previewItem(0)->media()->id(), QStringLiteral("1"));
    EXPECT_EQ(source.previewItem(1)->media()->id(), QStringLiteral("3"));
    EXPECT_FALSE(source.previewItem(2)->media()); // 9 is past the list
    // An index past the selection still yields an item that can be dereferenced, only without a
    // post. The same holds below once the hashtag itself is gone.
    EXPECT_FALSE(source.previewItem(3)->media());
    tag.reset();
    EXPECT_FALSE(source.previewItem(0)->media());
}

TEST_F(PreviewWindowTest, ASourceThatGoesAwayLeavesTheWindowEmpty) {
    storePosts({records.image("1"), records.image("2")});
    selection = {0, 1};
    // A source of its own, held by pointer, so that it can be destroyed while the window is
    // showing it.
    auto shortLived = std::make_unique<SelectionPreviewSource>([this] { return std::static_pointer_cast<MediaSource>(tag); },
                                                               [this] { return selection; });
    window.setDataSource(shortLived.get());
    window.showPreview();
    EXPECT_EQ(window.counterText(), QStringLiteral("1 of 2"));
    shortLived.reset();
    // Nobody told the window: its pointer to the source turns null when the source is destroyed.
    EXPECT_EQ(window.dataSource(), nullptr);
    window.reloadData(); // asks nothing that is gone
    EXPECT_EQ(window.shown(), Shown::nothing);
    EXPECT_TRUE(window.counterText().isEmpty());
}

} // namespace
