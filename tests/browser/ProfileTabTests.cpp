/*
 * Checks whose profile the details pane shows, driving it from outside by changing the shared
 * DataManager's media source and posting notifications, then reading the visible widgets. A
 * selected post leads to its owner; with none, the media source counts if it is a user, and a
 * hashtag gives the placeholder. The fixture builds the pane over the signed-in fake service and
 * puts the profile tab in front, because a tab in the background only notes that it is out of
 * date. Most checks follow their trigger without waiting, so the pane has to react within the
 * call.
 */
#include "browser/RightViewController.h"
#include "browser/TabBox.h"
#include "browser/UserProfileView.h"
#include "browser/UserTabItem.h"

#include "model/DataManager.h"
#include "model/Hashtag.h"
#include "model/Media.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/NotificationCenter.h"

#include "service/SignedInServiceTest.h"
#include "support/EventLoop.h"
#include "model/NotificationNames.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

using browser::ProfileTabItem;
using browser::RightViewController;
using browser::UserProfileView;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::runUntil;

namespace {

// Position of the profile tab, used for the tab box and for the pane's items alike, so both must
// keep the same order.
constexpr int profileTab = 1;

// The details pane with its standard tabs, the profile tab shown, against the fake service.
class ProfileTabTest : public service_tests::SignedInServiceTest {
protected:
    void SetUp() override {
        SignedInServiceTest::SetUp();
        pane = std::make_unique<RightViewController>();
        pane->resize(320, 500);
        // isVisible() is false for children of a hidden window, so without this shown() would
        // answer "nothing" throughout.
        pane->show();
        pane->tabBox()->setCurrentTabIdx(profileTab);
        item = dynamic_cast<ProfileTabItem*>(pane->items().at(profileTab));
        ASSERT_TRUE(item);
        view = dynamic_cast<UserProfileView*>(item->userView());
        ASSERT_TRUE(view);
    }
    // The media source is shared by the whole process; left set, it would be the next test's
    // starting point.
    void TearDown() override { DataManager::shared().setMediaSource(nullptr); }

    // Creates the user or updates the stored one with the same id, then reads it back, so callers
    // get the store's object.
    std::shared_ptr<User> storeUser(const char* id, const char* name) {
        db->write([&] { User::sourceKind().createOrUpdate(*db, {{"id", id}, {"username", name}}); });
        return std::dynamic_pointer_cast<User>(User::sourceKind().find(*db, id));
    }

    // A null post stands for no selection.
    void selectPost(const std::shared_ptr<Media>& post) {
        platform::NotificationCenter::defaultCenter().post(names::currentMediaDidChangeNotification, post);
    }

    // What shows: the profile's user name, or "placeholder".
    std::string shown() const {
        // The placeholder is looked at first; "nothing" means that neither it nor the profile is
        // visible.
        if (item->placeholderView()->isVisible())
            return "placeholder";
        return view->isVisible() ? view->usernameButton()->text().toStdString() : "nothing";
    }

    std::unique_ptr<RightViewController> pane;
    // Both point into the pane, are looked up in SetUp and must not be used after the pane is
    // gone.
    ProfileTabItem* item = nullptr;
    UserProfileView* view = nullptr;
};

} // namespace

TEST_F(ProfileTabTest, WithoutAPostTheCurrentUserShowsAndOtherSourcesShowThePlaceholder) {
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName);
    DataManager::shared().setMediaSource(bruno);
    selectPost(nullptr);
    EXPECT_EQ(shown(), FakeDataSet::brunoName);
    EXPECT_EQ(item->userId(), QString(FakeDataSet::brunoId));

    std::shared_ptr<Hashtag> tag;
    db->write([&] { tag = db->create<Hashtag>({{"name", "sunset"}}); });
    // No new post notification follows: the change of source alone has to replace the profile.
    DataManager::shared().setMediaSource(tag);
    EXPECT_EQ(shown(), "placeholder");
    EXPECT_FALSE(item->userId());
}

TEST_F(ProfileTabTest, APostOfAnUnstoredOwnerStoresTheOwnerShowsItAndUpdatesIt) {
    std::shared_ptr<Media> post;
    db->write([&] {
        // The owner is known only from these fields: the id from one, the names from the JSON in
        // the other.
        post = db->create<Media>({{"id", "9001"},
                                  {"ownerId", FakeDataSet::claraId},
                                  {"ownerJSON", QString(R"({"username":"%1","full_name":"Clara"})").arg(FakeDataSet::claraName)}});
    });
    // Makes sure that the owner found later was stored by the selection and not by an earlier
    // test.
    ASSERT_FALSE(User::sourceKind().find(*db, FakeDataSet::claraId));
    selectPost(post);
    // clara is private and not followed: the profile shows her all the same.
    EXPECT_EQ(shown(), FakeDataSet::claraName);
    EXPECT_TRUE(User::sourceKind().find(*db, FakeDataSet::claraId));
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("userInfo")) >= 1; }));
    // The update's answer refreshes the shown profile: the counts now read as numbers.
    ASSERT_TRUE(runUntil([&] { return view->postsLabel()->text().contains(QString::number(FakeDataSet::claraPostCount)); }));
}

TEST_F(ProfileTabTest, InTheBackgroundASourceChangeOnlyMarksTheTab) {
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName);
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    DataManager::shared().setMediaSource(bruno);
    selectPost(nullptr);
    ASSERT_EQ(shown(), FakeDataSet::brunoName);
    pane->tabBox()->setCurrentTabIdx(0);
    DataManager::shared().setMediaSource(anna);
    EXPECT_TRUE(item->needsUpdate());
    // Reads the button directly, since shown() depends on visibility and the tab is now in the
    // background. The old name proves that the change was only noted.
    EXPECT_EQ(view->usernameButton()->text(), FakeDataSet::brunoName);
    // Coming back to the front performs the update that was put off and clears the mark.
    pane->tabBox()->setCurrentTabIdx(profileTab);
    EXPECT_EQ(shown(), FakeDataSet::annaName);
    EXPECT_FALSE(item->needsUpdate());
}

TEST_F(ProfileTabTest, OnlyASuccessfulUpdateOfTheShownUserRefreshesIt) {
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName);
    DataManager::shared().setMediaSource(bruno);
    selectPost(nullptr);
    ASSERT_EQ(shown(), FakeDataSet::brunoName);
    // Renamed in the store; the profile reads it again only for a did.update that says it worked.
    db->write([&] { bruno->setUsername("bruno_renamed"); });
    struct Case {
        const char* name;
        QVariantMap info;
        std::string expected;
    };
    // The successful case has to be last: once the profile has read the new name, the others could
    // no longer show that they left the old one. A missing flag counts as no success.
    const Case cases[] = {
        {"no Failed flag", {}, FakeDataSet::brunoName},
        {"failed", {{"Failed", true}}, FakeDataSet::brunoName},
        {"succeeded", {{"Failed", false}}, "bruno_renamed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::NotificationCenter::defaultCenter().post(names::mediaSourceDidUpdateNotification, bruno,
                                                           c.info);
        EXPECT_EQ(shown(), c.expected);
    }
}
