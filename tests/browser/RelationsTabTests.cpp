/*
 * Exercises the lists of followers and followed users in the details pane, from the request to the
 * fake service through the list model to rows, scrolling and clicks. A test calls showPane first,
 * since the helpers reach the model through the view found there, and then showUser, which starts
 * loading. Anna's followers arrive 50 to a page, and tests wait for both the row count and the end
 * of fetching before the next step. The store and the DataManager's source outlive a single test,
 * so what a test leaves there matters to later ones.
 */
#include "browser/RightViewController.h"
#include "browser/TabBox.h"
#include "browser/UserListController.h"
#include "browser/UserRelationsView.h"

#include "model/DataManager.h"
#include "model/Followers.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/CookieStorage.h"
#include "platform/NotificationCenter.h"

#include "service/SignedInServiceTest.h"
#include "shell/ShownText.h"
#include "support/EventLoop.h"
#include "model/NotificationNames.h"

#include <QAbstractItemModelTester>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using browser::RelationsTabItem;
using browser::RightViewController;
using browser::UserListModel;
using browser::UserRelationsView;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;
namespace hash = testing_support::fake_query_hash;

namespace {

// Position of the relations tab, in the tab box and in the pane's items alike.
constexpr int relationsTab = 2;

class RelationsTabTest : public service_tests::SignedInServiceTest {
protected:
    void SetUp() override {
        SignedInServiceTest::SetUp();
        // The account's own user is made on first read; rows compare against it.
        ASSERT_TRUE(runUntil([] { return DataManager::shared().user() != nullptr; }));
    }
    // Clears the process-wide media source, so that the next test does not start on this test's
    // user.
    void TearDown() override { DataManager::shared().setMediaSource(nullptr); }

    // Not part of SetUp because the size decides how many rows fit, and with that whether paging
    // starts without a scroll.
    void showPane(QSize size = {320, 500}) {
        pane = std::make_unique<RightViewController>();
        pane->resize(size);
        pane->show();
        pane->tabBox()->setCurrentTabIdx(relationsTab);
        item = dynamic_cast<RelationsTabItem*>(pane->items().at(relationsTab));
        ASSERT_TRUE(item);
        view = dynamic_cast<UserRelationsView*>(item->userView());
        ASSERT_TRUE(view);
        // Checks the model's signals and indexes on every change and aborts the run at the first
        // inconsistency, so each test here also tests the model's bookkeeping.
        tester = std::make_unique<QAbstractItemModelTester>(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    std::shared_ptr<User> storeUser(const char* id, const char* name, bool isPrivate = false) {
        db->write([&] {
            User::sourceKind().createOrUpdate(*db, {{"id", id}, {"username", name}, {"isPrivate", isPrivate}});
        });
        return std::dynamic_pointer_cast<User>(User::sourceKind().find(*db, id));
    }

    // The source is set first and the empty post announced after it, so that the tab, finding no
    // post, turns to this user.
    void showUser(const std::shared_ptr<User>& user) {
        DataManager::shared().setMediaSource(user);
        platform::NotificationCenter::defaultCenter().post(names::currentMediaDidChangeNotification, nullptr);
    }

    UserListModel* model() const { return view->userListController()->model(); }
    // Counts requests received, not pages delivered: one that is held back or refused counts too.
    size_t pages(const char* queryHash) const { return fake.requestCount(FakeMatch::graphql(queryHash)); }
    int userRows() const { return static_cast<int>(model()->users().size()); }
    // Rows may be in place while the fetch is still being wound up, so tests combine this with the
    // row count.
    bool idle() const { return !view->userListController()->fetching(); }

    void scrollToBottom() {
        // The list lays new rows out on a later turn; until then the bar's range is the old one, and
        // on a loaded machine that turn may not have come yet.
        auto* list = view->userListController()->tableView();
        list->doItemsLayout();
        auto* bar = list->verticalScrollBar();
        // A scroll bar signals only a change of value. If it already stands at its maximum this
        // does nothing, so a test that wants another scroll must first move it away.
        bar->setValue(bar->maximum());
    }

    std::unique_ptr<RightViewController> pane;
    RelationsTabItem* item = nullptr;
    UserRelationsView* view = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(RelationsTabTest, TheFirstPageShowsThenScrollingPastTheEndAppendsTheNextOne) {
    showPane();
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    EXPECT_EQ(pages(hash::followers), 1u);
    EXPECT_TRUE(model()->footerShown());
    // 50 users and the footer, which takes a row of its own.
    EXPECT_EQ(model()->rowCount(), 51);
    if (const QString dir = qEnvironmentVariable("VISTREL_SCREENSHOT_DIR"); !dir.isEmpty())
        pane->grab().save(dir + "/followers-tab.png");

    // The spies start after the first page, so only what the next page does to the model is
    // counted.
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    scrollToBottom();
    // The view's own scroll events while rows arrive may ask once more: at least the next page.
    ASSERT_TRUE(runUntil([&] { return userRows() >= 100 && idle(); }));
    EXPECT_GE(pages(hash::followers), 2u);
    EXPECT_GT(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 0) << "a page inserts rows; it does not reset the list";
    const auto last = fake.lastRequest(FakeMatch::graphql(hash::followers));
    ASSERT_TRUE(last);
    // The cursor in the request shows that it asked for what follows the first page, not for the
    // first page again.
    EXPECT_TRUE(last->variables.contains("after"));
}

TEST_F(RelationsTabTest, WhileAPageIsOnItsWayScrollingAsksForNothingMore) {
    showPane();
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    auto latch = std::make_shared<testing_support::FakeLatch>();
    // Only the next request is held, which keeps the second page on its way for as long as the
    // test needs.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(hash::followers)).first(1).holdUntil(latch));
    scrollToBottom();
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }));
    EXPECT_TRUE(view->userListController()->fetching());
    auto* bar = view->userListController()->tableView()->verticalScrollBar();
    // One step off the end and back again makes a real second scroll to the bottom.
    bar->setValue(bar->maximum() - 1);
    scrollToBottom();
    // Time for a wrong third request to show up; the count below must stay at 2, the first page
    // and the held one.
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(pages(hash::followers), 2u);
    latch->open();
    ASSERT_TRUE(runUntil([&] { return userRows() == 100 && idle(); }));
}

TEST_F(RelationsTabTest, AFailedPageStopsTheSpinnerAndTheNextScrollAsksAgain) {
    showPane();
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    // One refusal only, so that the repeated request can succeed.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(hash::followers)).first(1).answerStatus(429));
    scrollToBottom();
    ASSERT_TRUE(runUntil([&] { return pages(hash::followers) >= 2u && idle(); }));
    EXPECT_FALSE(view->userListController()->fetching()) << "the failure stops the spinner";
    // The next scroll past the end asks again (the view's own scroll events may already have).
    const size_t asked = pages(hash::followers);
    auto* bar = view->userListController()->tableView()->verticalScrollBar();
    // Up to the top first, so that going to the bottom is a change the list notices.
    bar->setValue(0);
    scrollToBottom();
    // If the view had already asked again before the count was taken, no further request need
    // come; the 100 rows then show the success.
    ASSERT_TRUE(runUntil([&] { return (pages(hash::followers) > asked || userRows() >= 100) && idle(); }));
    EXPECT_GE(userRows(), 100);
}

TEST_F(RelationsTabTest, AListShorterThanItsViewPagesOnByItself) {
    // 50 rows fill less than this view, so no scroll could ever reach the end.
    showPane({320, 3000});
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 100 && idle(); }));
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(pages(hash::followers), 2u) << "100 rows fill the view: no third page unasked";
}

TEST_F(RelationsTabTest, TheOtherSegmentShowsItsListAndACompleteListHidesTheFooter) {
    showPane();
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    QTest::mouseClick(view->segmentButton(1), Qt::LeftButton);
    // The 20 followed users fit in a single page, so the list is complete after one request.
    ASSERT_TRUE(runUntil([&] { return pages(hash::following) == 1u && idle() && userRows() == 20; }));
    EXPECT_EQ(view->selectedSegment(), 1);
    EXPECT_FALSE(model()->footerShown());
    // Exactly the users: without more to load, the footer takes no row.
    EXPECT_EQ(model()->rowCount(), 20);
    // Back on followers: the stored rows at once, from the top again.
    QTest::mouseClick(view->segmentButton(0), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return userRows() == 50; }));
}

TEST_F(RelationsTabTest, UsersDeletedFromTheListLeaveTheirRowsAndANewOneComesInTheSameChange) {
    showPane();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    showUser(anna);
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    // The ids in their order before the change; the same edits are made to this copy later, and
    // the model has to match it.
    std::vector<QString> expected;
    for (const auto& user : model()->users())
        expected.push_back(user->id());
    // Users other than the viewer, whom later tests of this process still need.
    ASSERT_EQ(std::count(expected.begin() + 2, expected.begin() + 6, QString(FakeDataSet::viewerId)) +
                  std::count(expected.begin() + 39, expected.begin() + 41, QString(FakeDataSet::viewerId)) +
                  (expected.back() == FakeDataSet::viewerId ? 1 : 0),
              0);
    // Positions 3 and 4 are neighbours and go in one run, 40 and the last, 49, in one each: three
    // runs for four users.
    const std::vector<QString> doomed = {expected[3], expected[4], expected[40], expected.back()};

    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    // Removals and the addition share one write, so the model has to work out both from a single
    // change.
    ASSERT_TRUE(db->write([&] {
        for (const auto& id : doomed)
            db->remove(User::sourceKind().find(*db, id));
        anna->followers()->users().append(db->create<User>({{"id", "newcomer"}, {"username", "newcomer"}}));
    }));
    std::erase_if(expected, [&](const QString& id) { return std::find(doomed.begin(), doomed.end(), id) != doomed.end(); });
    expected.push_back("newcomer");
    // 50 rows less 4 deleted plus 1 new.
    ASSERT_TRUE(runUntil([&] { return userRows() == 47; }));

    std::vector<QString> shown;
    // A deleted user's fields must not be read, so a row that still held one gives an empty string
    // and fails the comparison below.
    for (const auto& user : model()->users())
        shown.push_back(user && !user->isInvalidated() ? user->id() : QString());
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(removed.count(), 3) << "one run per stretch of deleted rows";
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(reset.count(), 0) << "deleted users take their rows along; the list is not read again";
    EXPECT_TRUE(model()->footerShown());
    // The last of the 47 users; the footer comes after it.
    EXPECT_EQ(model()->index(46).data(UserListModel::UsernameRole).toString(), "newcomer");
    // The service does not know the newcomer: later tests of this process do not meet it.
    ASSERT_TRUE(db->write([&] { db->remove(User::sourceKind().find(*db, "newcomer")); }));
}

TEST_F(RelationsTabTest, ARestoredSegmentShowsItsOwnList) {
    showPane();
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    // Goes through the tab's switch and not through a click, so the button's checked state has to
    // follow by itself.
    item->relationsSwitch()->selectRelationsSegment(1);
    ASSERT_TRUE(runUntil([&] { return userRows() == 20 && idle(); }));
    EXPECT_TRUE(view->segmentButton(1)->isChecked());
}

TEST_F(RelationsTabTest, AFollowFromARowSpinsThenTheRowReadsFollowing) {
    showPane();
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    // The viewer follows anna too: its own row has no follow button; fans can be followed.
    int fanRow = -1, ownRow = -1;
    // Finds the first user not yet followed and, if it is on this page, the viewer's own row. The
    // own row is left out of the search because it offers no follow button.
    for (int row = 0; row < userRows(); ++row) {
        const auto user = model()->userAt(row);
        if (user->id() == FakeDataSet::viewerId)
            ownRow = row;
        else if (fanRow < 0 && !user->followed())
            fanRow = row;
    }
    ASSERT_GE(fanRow, 0);
    if (ownRow >= 0) {
        EXPECT_FALSE(model()->index(ownRow).data(UserListModel::FollowVisibleRole).toBool());
    }
    // The index stays good through the follow because that changes only the row's data; it would
    // not survive a reset of the list.
    const QModelIndex fan = model()->index(fanRow);
    ASSERT_TRUE(fan.data(UserListModel::FollowVisibleRole).toBool());
    auto* list = view->userListController()->tableView();
    list->doItemsLayout(); // the view would lay its new rows out on a later turn
    list->scrollTo(fan);
    // The click goes to viewport coordinates, so the whole row has to be in view first.
    ASSERT_TRUE(runUntil([&] { return list->viewport()->rect().contains(list->visualRect(fan)); }));
    const auto action = static_cast<browser::FollowButton::Action>(fan.data(UserListModel::FollowActionRole).toInt());
    ASSERT_EQ(action, browser::FollowButton::Action::follow);
    // The button is painted by the delegate and is no widget, so its place has to be computed from
    // the row's rectangle and the action shown. The click then goes to the viewport.
    const QRect face = browser::UserRowDelegate::followRect(list->visualRect(fan), action);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, face.center());
    // Checked without waiting: the spinner starts with the click, before the service has answered.
    EXPECT_TRUE(fan.data(UserListModel::FollowInProgressRole).toBool());
    ASSERT_TRUE(runUntil([&] { return !fan.data(UserListModel::FollowInProgressRole).toBool(); }));
    EXPECT_EQ(fake.requestCount(FakeMatch::named("follow")), 1u);
    // The row now offers the opposite action, which shows that the follow reached the model.
    EXPECT_EQ(static_cast<browser::FollowButton::Action>(fan.data(UserListModel::FollowActionRole).toInt()),
              browser::FollowButton::Action::unfollow);
}

TEST_F(RelationsTabTest, AHiddenUserShowsThePlaceholderAndSignedOutTheSignInPlaceholder) {
    showPane();
    // clara is private and not followed by the viewer.
    showUser(storeUser(FakeDataSet::claraId, FakeDataSet::claraName, true));
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(item->placeholderView()->isVisible());
    EXPECT_FALSE(item->loginPlaceholderView()->isVisible());
    // Being hidden is known from the stored user alone, so the service is not even asked.
    EXPECT_EQ(pages(hash::followers), 0u);

    // Signed out: even a public user's list is replaced by the sign-in placeholder.
    auto& storage = platform::CookieStorage::shared();
    for (const auto& cookie : storage.allCookies())
        storage.deleteCookie(cookie);
    // The sign-in state follows the cookies, so the next user is shown only once it has changed.
    ASSERT_TRUE(runUntil([] { return !InstagramClient::isLoggedIn(); }));
    int signIns = 0;
    QObject::connect(item, &RelationsTabItem::signInRequested, [&] { ++signIns; });
    showUser(storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName));
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(item->placeholderView()->isVisible());
    ASSERT_TRUE(item->loginPlaceholderView()->isVisible());
    QTest::mouseClick(item->loginButton(), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
}

TEST_F(RelationsTabTest, OnlyTheRowsInViewKeepTheirAvatars) {
    // A low pane, so that few of the 50 rows are in view and row 0 can be scrolled out.
    showPane({320, 400});
    showUser(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    ASSERT_TRUE(runUntil([&] { return userRows() == 50 && idle(); }));
    auto* list = view->userListController()->tableView();
    // The row under the viewport's top left corner, or -1 if there is none.
    auto firstShownRow = [&] { return list->indexAt(list->viewport()->rect().topLeft()).row(); };
    auto idAt = [&](int row) { return model()->userAt(row)->id(); };
    ASSERT_TRUE(runUntil([&] { return model()->hasAvatar(idAt(0)); }));

    list->doItemsLayout();
    auto* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() / 2); // half way: no page is asked for
    const int shown = firstShownRow();
    // Row 0 has to be out of view, or the check that it gave up its avatar would mean nothing.
    ASSERT_GT(shown, 0);
    // Waiting for the avatar of the row now in view gives the list time to deal with the scroll
    // before row 0 is checked.
    ASSERT_TRUE(runUntil([&] { return model()->hasAvatar(idAt(shown)); }));
    EXPECT_FALSE(model()->hasAvatar(idAt(0))) << "a row scrolled away lets its avatar go";
    EXPECT_EQ(pages(hash::followers), 1u);

    bar->setValue(0);
    ASSERT_TRUE(runUntil([&] { return model()->hasAvatar(idAt(0)); })) << "and gets it again when back";
}

// Needs no store or service: the user is a plain object handed to a model of its own.
TEST(UserListModel, ARowsTooltipShowsTheNamesAsText) {
    auto user = std::make_shared<User>();
    user->setId("77");
    user->setUsername("someone");
    // The name holds markup on purpose. A tooltip that looks like rich text is rendered as such by
    // Qt, so the role has to deliver it in a form that displays these very characters.
    user->setName("<b>Anna</b> & <img src=\"x\">");
    UserListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.reset({user});
    EXPECT_EQ(testing_support::shownToolTip(model.index(0).data(Qt::ToolTipRole).toString()),
              QStringLiteral("someone\n<b>Anna</b> & <img src=\"x\">"));
}
