/*
 * Drives the source list pane from the outside and checks its outline, selection, preview with
 * star button, context menu and loading bar. Sources are written to the test database, made
 * current through the data manager or clicked in the outline, and the result is read back as "cell
 * title" strings in visible order. Notifications and database changes may arrive late, so row
 * changes are awaited, while the effects of a direct call are often read at once. Tests that turn
 * autorefresh off do so before they make the pane, which keeps the service from changing the
 * records they wrote. Signal spies are created only after the setup they should not count.
 */
#include "SourceListFixture.h"

#include "service/DownloadManager.h"
#include "shell/SourcePreviews.h"
#include "model/NotificationNames.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace shell_tests;
using dm_tests::NotificationLog;
using testing_support::FakeDataSet;
using testing_support::runUntil;

namespace {

// The three headers stay even when nothing is listed, so this is the whole outline when signed out
// with no listed sources.
const std::vector<std::string> emptyGroups = {"UsersGroupCell Users", "HashtagsGroupCell Hashtags",
                                              "PlacesGroupCell Places"};

class SourceListTest : public SourceListFixture {};

} // namespace

// ---- Outline ----------------------------------------------------------------------------------

TEST_F(SourceListTest, SignedOutShowsTheGroupsWithTheirListedSourcesInOrder) {
    makePane();
    EXPECT_TRUE(rowsAre(emptyGroups));
    // Stored in reverse order of name, so that adam above zoe can only come from sorting and not
    // from the order of insertion.
    storeUser("2", "zoe", true);
    storeUser("3", "adam", true);
    // The last argument says whether the source is listed; this user is in the database but must
    // get no row.
    storeUser("4", "unlisted", false);
    storeHashtag("sunset", true);
    storePlace("9", "Lisbon", true);
    EXPECT_TRUE(rowsAre({"UsersGroupCell Users", "UserCell adam", "UserCell zoe", "HashtagsGroupCell Hashtags",
                         "HashtagCell sunset", "PlacesGroupCell Places", "LocationCell Lisbon"}))
        << testing::PrintToString(rows());
}

TEST_F(SourceListTest, AccountRowAppearsWhenTheAccountAndFeedExistAfterSignIn) {
    // The pane exists before the sign-in, so the account and feed rows have to be added to a model
    // that is already on screen.
    makePane();
    ASSERT_TRUE(rowsAre(emptyGroups));
    signInWithAccount();
    EXPECT_TRUE(rowsAre({"LoginCell @viewer", "FeedCell Feed", "UsersGroupCell Users", "HashtagsGroupCell Hashtags",
                         "PlacesGroupCell Places"}))
        << testing::PrintToString(rows());
}

TEST_F(SourceListTest, PaneMadeAfterTheAccountExistsShowsItAtOnce) {
    signInWithAccount();
    makePane();
    EXPECT_TRUE(rowsAre({"LoginCell @viewer", "FeedCell Feed", "UsersGroupCell Users", "HashtagsGroupCell Hashtags",
                         "PlacesGroupCell Places"}));
    // Signing out must take away both the account row and the feed row and leave the groups alone.
    signOut();
    EXPECT_TRUE(rowsAre(emptyGroups)) << testing::PrintToString(rows());
}

TEST_F(SourceListTest, ListedAccountIsSelectedOnTheAccountRow) {
    auto account = signInWithAccount();
    makePane();
    // Puts the account into the list as well, so it now has two rows: its LoginCell at the top and
    // a UserCell under Users. The selection has to settle on the first.
    dm->selectSource(account, true);
    ASSERT_TRUE(rowsAre({"LoginCell @viewer", "FeedCell Feed", "UsersGroupCell Users", "UserCell viewer",
                         "HashtagsGroupCell Hashtags", "PlacesGroupCell Places"}))
        << testing::PrintToString(rows());
    EXPECT_TRUE(runUntil([&] { return selectedRow() == "LoginCell @viewer"; }, 5s)) << selectedRow();
    // value(0) gives an invalid index when nothing is selected, and flatRow then returns -1, so
    // the check fails plainly instead of reading past the end.
    EXPECT_EQ(flatRow(outline().selectionModel()->selectedRows().value(0)), 0);
}

// The first user put into the empty users group: its flat row, with no reset on the way.
class FirstUserTest : public SourceListTest {
protected:
    // Returns the flat row counted over all visible rows, headers included. A test may sign in
    // first; the pane is made here, so it starts with whatever exists by then.
    int firstUserRow() {
        makePane();
        // Both spies start after makePane, so the first filling of the model does not count as an
        // insertion or a reset.
        QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
        storeUser("20", "first", true);
        EXPECT_TRUE(runUntil([&] { return rowTitled("first").isValid(); }, 5s));
        EXPECT_EQ(reset.count(), 0);
        EXPECT_GE(inserted.count(), 1);
        return flatRow(rowTitled("first"));
    }
};

// The Users header is row 0 and the new user follows it.
TEST_F(FirstUserTest, SignedOutItIsRowOne) { EXPECT_EQ(firstUserRow(), 1); }

// The account is row 0, the feed 1 and the Users header 2, which puts the user at 3.
TEST_F(FirstUserTest, SignedInWithAccountAndFeedItIsRowThree) {
    signInWithAccount();
    EXPECT_EQ(firstUserRow(), 3);
}

// ---- Selection --------------------------------------------------------------------------------

TEST_F(SourceListTest, ClickMakesTheSourceCurrentAndItsInfoAndPostsAreAsked) {
    // Autorefresh is left as the fixture sets it, because the requests that follow a selection are
    // what this test looks for.
    makePane();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("anna").isValid(); }, 5s));
    // Forgets what was asked while the pane and the user were set up, so the counts below can only
    // come from the click or later.
    fake.clearRequests();
    click(rowTitled("anna"));
    ASSERT_TRUE(dm->mediaSource());
    EXPECT_TRUE(dm->mediaSource()->isSameObject(*anna));
    EXPECT_EQ(selectedRow(), "UserCell anna");
    EXPECT_TRUE(runUntil([&] {
        return fake.requestCount(testing_support::FakeMatch::named("userInfo")) > 0 &&
               fake.requestCount(testing_support::FakeMatch::named("graphql")) > 0;
    }, 10s));
}

TEST_F(SourceListTest, SourceMadeCurrentElsewhereIsSelectedWithoutASecondChange) {
    dm->autorefresh = false;
    makePane();
    auto tag = storeHashtag("sunset", true);
    storeUser("5", "bob", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("sunset").isValid(); }, 5s));
    // The log starts before the change, so it holds the one expected notification and any repeat.
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    dm->setMediaSource(tag);
    EXPECT_EQ(selectedRow(), "HashtagCell sunset");
    // Selecting the row could in turn make the source current again. The short run gives such a
    // second notification time to arrive before the count is checked.
    testing_support::runFor(50ms);
    EXPECT_EQ(changes.count(), 1u);
    EXPECT_TRUE(pane->isPreviewShown());
    // The cast brings both sides to the common base type, so that the comparison is between
    // pointers to the same object.
    EXPECT_EQ(pane->visiblePreview(), static_cast<MediaSourcePreview*>(pane->hashtagPreview()));
}

TEST_F(SourceListTest, UnlistedCurrentSourceSelectsNoRowButShowsItsPreview) {
    dm->autorefresh = false;
    makePane();
    auto listed = storeUser("5", "bob", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("bob").isValid(); }, 5s));
    // A listed source is selected first, so the empty selection below has to come from clearing it
    // and not from a list that never had one.
    dm->setMediaSource(listed);
    ASSERT_EQ(selectedRow(), "UserCell bob");
    auto stranger = storeUser("6", "stranger", false);
    dm->setMediaSource(stranger);
    // selectedRow gives an empty string for no selection and "several" for more than one, so this
    // also rules out leftovers.
    EXPECT_EQ(selectedRow(), "");
    EXPECT_TRUE(runUntil([&] { return pane->previewPanel()->height() == LeftViewController::previewHeight; }, 5s));
    EXPECT_EQ(pane->userPreview()->title(), "@stranger");
    // "star_o" is the image for a source that is not in the list, "star" the one for a listed
    // source.
    EXPECT_EQ(pane->starImage(), "star_o");
    EXPECT_FALSE(pane->starButton()->isHidden());
}

TEST_F(SourceListTest, FeedCurrentSelectsRowOneAndPreviewsTheAccountWithoutStar) {
    dm->autorefresh = false;
    auto account = signInWithAccount();
    makePane();
    dm->setMediaSource(dm->feed());
    const auto selected = outline().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // The account row is 0, so the feed is 1.
    EXPECT_EQ(flatRow(selected.first()), 1);
    EXPECT_EQ(pane->visiblePreview(), static_cast<MediaSourcePreview*>(pane->userPreview()));
    ASSERT_TRUE(pane->userPreview()->source());
    // The feed has no preview of its own here: the user preview is shown and filled with the
    // account.
    EXPECT_TRUE(pane->userPreview()->source()->isSameObject(*account));
    EXPECT_TRUE(pane->starButton()->isHidden());
}

// ---- Changes of listed sources ----------------------------------------------------------------

TEST_F(SourceListTest, InfoUpdateRenamingAListedSourceKeepsRowsAndSelection) {
    dm->autorefresh = false;
    makePane();
    auto anna = storeUser("7", "anna", true);
    storeUser("8", "zed", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("zed").isValid(); }, 5s));
    dm->setMediaSource(anna);
    ASSERT_EQ(selectedRow(), "UserCell anna");
    // The spies start after the selection is made, so they see the rename alone.
    QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    // Written on another handle, as an info update does.
    dm->dbQueue().sync([] {
        // This runs on the data manager's database queue, and sync returns only when the write is
        // done. The handle is opened inside the block, on the queue that uses it.
        auto other = store::Database::open();
        other->write([&] {
            auto u = other->find<User>(QStringLiteral("7"));
            u->setValue(User::Username, QStringLiteral("annabel"));
            u->setUpdateCount(4);
        });
    });
    // Brings the other handle's write into the handle this test reads from.
    db->refresh();
    EXPECT_TRUE(runUntil([&] { return rowTitled("annabel").isValid(); }, 5s)) << testing::PrintToString(rows());
    // "annabel" still sorts before "zed", so the row keeps its place and a data change is enough.
    // A reset or a removal would lose the selection on the way.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(selectedRow(), "UserCell annabel");
    EXPECT_EQ(rowTitled("annabel").data(SourceListModel::BadgeTextRole).toString(), "4");
}

TEST_F(SourceListTest, StarPutsTheShownSourceIntoTheListAndTakesItOut) {
    dm->autorefresh = false;
    makePane();
    auto stranger = storeUser("6", "stranger", false);
    dm->setMediaSource(stranger);
    ASSERT_EQ(pane->starImage(), "star_o");
    // The star acts on the previewed source: the first click lists it, the second takes it out
    // again. The row is awaited each time before the star image is read.
    pane->starButton()->click();
    EXPECT_TRUE(runUntil([&] { return rowTitled("stranger").isValid(); }, 5s));
    EXPECT_EQ(pane->starImage(), "star");
    EXPECT_EQ(selectedRow(), "UserCell stranger");
    pane->starButton()->click();
    EXPECT_TRUE(runUntil([&] { return !rowTitled("stranger").isValid(); }, 5s));
    EXPECT_EQ(pane->starImage(), "star_o");
    // Leaving the list does not change the current source, so its preview remains and it can be
    // starred again.
    EXPECT_TRUE(dm->mediaSource() && dm->mediaSource()->isSameObject(*stranger)) << "stays current";
}

TEST_F(SourceListTest, RemoveFromListTakesTheClickedRowOut) {
    dm->autorefresh = false;
    makePane();
    storeHashtag("sunset", true);
    storeHashtag("dawn", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("sunset").isValid(); }, 5s));
    // Prepares the menu for a given row without opening it. The test selects nothing, so the
    // removal has to go by the prepared row and not by the selection.
    pane->prepareContextMenu(rowTitled("sunset"));
    ASSERT_TRUE(pane->removeFromListAction()->isEnabled());
    pane->removeFromListAction()->trigger();
    EXPECT_TRUE(rowsAre({"UsersGroupCell Users", "HashtagsGroupCell Hashtags", "HashtagCell dawn",
                         "PlacesGroupCell Places"}))
        << testing::PrintToString(rows());
}

TEST_F(SourceListTest, SelectedPostsOwnerIsPreviewedAndStarred) {
    dm->autorefresh = false;
    makePane();
    auto tag = storeHashtag("sunset", true);
    // The id matches the ownerId of the post below, which is how the pane finds the owner. The
    // user starts unlisted, so the star has something to do.
    auto owner = storeUser("1001", "anna", false);
    std::shared_ptr<Media> post;
    ASSERT_TRUE(db->write([&] { post = db->create<Media>({{"id", "p1"}, {"ownerId", "1001"}}); }));
    dm->setMediaSource(tag);
    ASSERT_EQ(pane->visiblePreview(), static_cast<MediaSourcePreview*>(pane->hashtagPreview()));
    // Announces the post as the selected one while the hashtag stays the current source; the
    // preview must switch before the call returns.
    platform::NotificationCenter::defaultCenter().post(names::currentMediaDidChangeNotification, post);
    EXPECT_EQ(pane->visiblePreview(), static_cast<MediaSourcePreview*>(pane->userPreview()));
    EXPECT_EQ(pane->userPreview()->title(), "@anna");
    // The star now belongs to the previewed owner, so it is anna who gets listed and not the
    // hashtag.
    pane->starButton()->click();
    EXPECT_TRUE(runUntil([&] { return rowTitled("anna").isValid(); }, 5s));
    EXPECT_EQ(pane->starImage(), "star");
    EXPECT_EQ(selectedRow(), "HashtagCell sunset") << "the current source keeps its row";

    // A post deleted meanwhile counts as none: the preview goes back to the current source.
    ASSERT_TRUE(db->write([&] { db->remove(post); }));
    // The same object is posted again after its record is gone, so the handler receives a pointer
    // that is not null but whose record no longer exists.
    platform::NotificationCenter::defaultCenter().post(names::currentMediaDidChangeNotification, post);
    EXPECT_EQ(pane->visiblePreview(), static_cast<MediaSourcePreview*>(pane->hashtagPreview()));
}

// ---- Context menu -----------------------------------------------------------------------------

TEST_F(SourceListTest, MenuShowsPerRowKindAndValidatesItsItems) {
    dm->autorefresh = false;
    auto tabs = std::make_shared<RecordingTabs>();
    makePane();
    storeUser("7", "anna", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("anna").isValid(); }, 5s));

    // The visible flag holds for all four actions together; whether a new tab can be opened is
    // only compared where the actions are visible.
    struct Case {
        const char* name;
        QString row;
        bool tabsRegistered;
        bool visible;
        bool newTabEnabled;
    };
    const Case cases[] = {
        {"group header", "Users", true, false, false},
        {"user without tabs", "anna", false, true, false},
        {"user with tabs", "anna", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the menu is prepared, because that is when the actions are validated. With no
        // tabs registered, the new tab action stays visible but disabled.
        SourceTabs::setShared(c.tabsRegistered ? tabs : nullptr);
        pane->prepareContextMenu(rowTitled(c.row));
        for (QAction* action : {pane->openInNewTabAction(), pane->openInBrowserAction(), pane->showInFolderAction(),
                                pane->removeFromListAction()})
            EXPECT_EQ(action->isVisible(), c.visible) << action->text().toStdString();
        if (c.visible) {
            EXPECT_EQ(pane->openInNewTabAction()->isEnabled(), c.newTabEnabled);
            EXPECT_TRUE(pane->removeFromListAction()->isEnabled());
        }
    }
    // An invalid index stands for a click below the rows. The previous case left the actions
    // visible, so this also proves that they are hidden again.
    pane->prepareContextMenu({});
    EXPECT_FALSE(pane->openInBrowserAction()->isVisible()) << "no row";

    SourceTabs::setShared(tabs);
    pane->prepareContextMenu(rowTitled("anna"));
    pane->openInNewTabAction()->trigger();
    ASSERT_EQ(tabs->opened.size(), 1u);
    EXPECT_EQ(tabs->opened[0]->listTitle(), "anna");
    pane->openInBrowserAction()->trigger();
    // Exactly one call, so opening the tab before did not go to the desktop as well.
    ASSERT_EQ(desktop->calls().size(), 1u);
    EXPECT_EQ(desktop->calls()[0].url.path(), "/anna/");
}

TEST_F(SourceListTest, ShowInFolderStaysInsideTheDownloadFolder) {
    dm->autorefresh = false;
    makePane();
    storeUser("7", "anna", true);
    // Both names come from data and would lead out of the folder if they were used as a path
    // unchanged: "../x" through its slash and ".." as a whole.
    storeHashtag("../x", true);
    storeUser("8", "..", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("../x").isValid() && rowTitled("..").isValid(); }, 5s));

    pane->prepareContextMenu(rowTitled("anna"));
    // This has to be checked before a base path is set below, since the action depends on it.
    EXPECT_FALSE(pane->showInFolderAction()->isEnabled()) << "no download folder";

    QTemporaryDir downloads;
    DownloadManager::shared().setBasePath(downloads.path());
    struct Case {
        const char* name;
        QString row;
        bool enabled;
        QString folder; // relative to the download folder
    };
    // The hashtag "../x" gets a leading # and its slash becomes an underscore, giving the single
    // folder name "#.._x". The user ".." has no slash to replace and would still mean the parent
    // folder, so its action is disabled.
    const Case cases[] = {
        {"plain name, folder made by validation", "anna", true, "anna"},
        {"hostile hashtag name stays inside", "../x", true, "#.._x"},
        {"name that cannot be a folder", "..", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls add up over the cases, so each case compares with the number it
        // started from.
        const auto before = desktop->calls().size();
        pane->prepareContextMenu(rowTitled(c.row));
        EXPECT_EQ(pane->showInFolderAction()->isEnabled(), c.enabled);
        if (!c.enabled)
            continue;
        // Looked up before the action is triggered: preparing the menu already creates the folder.
        EXPECT_TRUE(QDir(downloads.path() + "/" + c.folder).exists());
        pane->showInFolderAction()->trigger();
        ASSERT_EQ(desktop->calls().size(), before + 1);
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link. A missing folder would give an empty path, which the check above rules
        // out.
        EXPECT_EQ(QDir(desktop->calls().back().path).canonicalPath(),
                  QDir(downloads.path() + "/" + c.folder).canonicalPath());
        EXPECT_TRUE(desktop->calls().back().answered);
    }
    // Looks beside the download folder, where the raw hashtag name would have pointed.
    EXPECT_FALSE(QDir(QDir(downloads.path()).filePath("../x")).exists());
}

// ---- Loading bar ------------------------------------------------------------------------------

TEST_F(SourceListTest, LoadingBarFollowsAHeldFetchClampedToOne) {
    dm->autorefresh = false;
    makePane();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, true);
    // The stored count is what the bar measures against: the posts present divided by 4, on a
    // scale up to 1000.
    ASSERT_TRUE(db->write([&] { anna->setMediaCount(4); }));
    auto latch = std::make_shared<testing_support::FakeLatch>();
    // The page and any info update wait, so that the count stays the one written here.
    for (const char* route : {"graphql", "userInfo", "usernameInfo"})
        fake.addOverride(testing_support::FakeOverride::on(testing_support::FakeMatch::named(route)).holdUntil(latch));
    dm->setMediaSource(anna);
    // The bar follows a running fetch, and the latch keeps this one running while posts are added
    // by hand.
    anna->fetchLatest();
    ASSERT_TRUE(anna->isFetching());
    // Adds the posts from up to but not including to, so two calls that share a border never
    // repeat an id. An ASSERT in here leaves only the lambda, not the test.
    auto addPosts = [&](int from, int to) {
        ASSERT_TRUE(db->write([&] {
            for (int i = from; i < to; ++i)
                anna->media().append(db->create<Media>({{"id", QString("m%1").arg(i)}, {"ownerId", anna->id()}}));
        }));
    };
    // Two of four posts are half of the scale, 500.
    addPosts(0, 2);
    EXPECT_TRUE(runUntil([&] { return pane->loadingProgress()->value() == 500; }, 5s))
        << pane->loadingProgress()->value();
    // Adds m2 to m5, which makes six of four. The ratio of 1.5 is cut to 1, so the bar stops at
    // 1000.
    addPosts(2, 6);
    EXPECT_TRUE(runUntil([&] { return pane->loadingProgress()->value() == 1000; }, 5s))
        << pane->loadingProgress()->value();
    latch->open();
    EXPECT_TRUE(runUntil([&] { return !anna->isFetching(); }, 10s));
    // When the fetch has ended, the bar goes back to 0 rather than staying full.
    EXPECT_TRUE(runUntil([&] { return pane->loadingProgress()->value() == 0; }, 5s));
}

TEST_F(SourceListTest, ShownPanelBringsTheSelectedRowBackIntoView) {
    dm->autorefresh = false;
    makePane();
    std::shared_ptr<User> last;
    // One write for all 40 users. The two-digit padding gives user00 to user39, so sorting by text
    // keeps the numeric order and user39 is the last row of its group.
    ASSERT_TRUE(db->write([&] {
        for (int i = 0; i < 40; ++i)
            last = db->create<User>({{"id", QString::number(300 + i)}, {"username", QString("user%1").arg(i, 2, 10, QChar('0'))},
                                     {"selected", true}});
    }));
    ASSERT_TRUE(runUntil([&] { return rowTitled("user39").isValid(); }, 5s));
    outline().scrollToBottom();
    dm->setMediaSource(last);
    // Scrolls away after the selection is made, so the row has to be brought back by the panel's
    // appearance and not by the selection itself.
    outline().scrollToTop();
    const QModelIndex row = rowTitled("user39");
    // Both conditions must hold at the same moment: the panel has its full height, and the whole
    // row, not just a part, lies within the viewport.
    EXPECT_TRUE(runUntil([&] {
        return pane->previewPanel()->height() == LeftViewController::previewHeight &&
               outline().viewport()->rect().contains(outline().visualRect(row));
    }, 5s));
}

TEST_F(SourceListTest, DeletedRecordsCountAsNone) {
    dm->autorefresh = false;
    makePane();
    auto gone = storeUser("61", "gone", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("gone").isValid(); }, 5s));
    dm->setMediaSource(gone);
    ASSERT_EQ(pane->userPreview()->title(), "@gone");
    // The record is deleted while it is both listed and current, so the row, the preview and the
    // data manager's current source are all affected.
    ASSERT_TRUE(db->write([&] { db->remove(gone); }));
    EXPECT_TRUE(rowsAre(emptyGroups));
    EXPECT_FALSE(pane->userPreview()->source());
    // Asks for the preview again while the data manager may still hold the deleted source, which
    // must then be treated as no source.
    pane->updatePreview();
    EXPECT_FALSE(pane->isPreviewShown()) << "a deleted current source shows no preview";
    pane->starButton()->click(); // nothing to star
    pane->prepareContextMenu({});
    // Preparing the menu without a row hides the removal, so nothing can be triggered for the
    // deleted user.
    EXPECT_FALSE(pane->removeFromListAction()->isVisible());
}
