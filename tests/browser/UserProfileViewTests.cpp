/*
 * Drives a profile view through its own widgets and checks what a person would read in it and what
 * a click sets off. Users go in through configure, often several in a row on one view, and results
 * come out as label texts, button titles, signals, recorded desktop calls or counted requests. The
 * plain cases use users built in memory; the signed-in cases store theirs in the database first,
 * so that a follow can run against the fake service. Answers from the service arrive through the
 * event loop, so those cases wait with runUntil before they look at the end state.
 */
#include "browser/UserProfileView.h"

#include "model/DataManager.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/Desktop.h"
#include "platform/NotificationCenter.h"
#include "service/InstagramClient.h"

#include "service/SignedInServiceTest.h"
#include "shell/ShownText.h"
#include "support/EventLoop.h"
#include "model/NotificationNames.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <functional>

using browser::FollowButton;
using browser::UserProfileView;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// What a person reads in a label that holds markup.
QString readText(const QLabel* label) {
    // Rendering the markup removes tags and decodes entities, so a name that was properly escaped
    // reads back as typed. An unescaped "<b>" would be taken as a tag here and be missing from the
    // result.
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// In a Qt button a single ampersand marks a shortcut key, so the raw text of a title such as
// "?a=1&b=2" can differ from what is seen. The shown form is what gets compared.
QString shownTitle(const QAbstractButton* button) { return testing_support::shownLabel(button->text()); }

// The fill function runs last and can therefore override the defaults, as the case with id "78"
// does. The user is in no database.
std::shared_ptr<User> makeUser(const std::function<void(User&)>& fill) {
    auto user = std::make_shared<User>();
    user->setId("77");
    user->setUsername("someone");
    fill(*user);
    return user;
}

// The value itself is not compared with anything; the case that sets it is also the one that
// expects real counts instead of dashes.
QDateTime someTime() { return QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC); }

} // namespace

// One view serves all cases in turn, so each also checks that nothing of the previous user stays
// behind: the website of the markup case must be gone in the case after it.
TEST(UserProfileView, ShowsTheUsersTextsAsTextAndCountsInTheLocale) {
    struct Case {
        const char* name;
        std::function<void(User&)> fill;
        // An empty website means that no website button is expected.
        QString bio, posts, followers, following, website, followTitle;
    };
    // With both followed and requested set, configure lets followed win. Without a name or
    // biography the block shows a single ellipsis, not an empty label.
    const Case cases[] = {
        {"name and biography, updated",
         [](User& u) {
             u.setName("Anna Lind");
             u.setBio("Photos of the sea");
             u.setLastUpdate(someTime());
             u.setMediaCount(500);
             // Large enough to need a group separator: 12345 must read "12,345", while 500 and 7
             // stay as they are.
             u.setFollowersCount(12345);
             u.setFollowsCount(7);
         },
         "Anna Lind Photos of the sea", "500\nposts", "12,345\nfollowers", "7\nfollowing", "", "Follow"},
        {"biography only", [](User& u) { u.setBio("just a bio"); }, "just a bio", "-\nposts", "-\nfollowers",
         "-\nfollowing", "", "Follow"},
        {"neither name nor biography", [](User&) {}, QString(QChar(0x2026)), "-\nposts", "-\nfollowers",
         "-\nfollowing", "", "Follow"},
        {"markup in the texts is shown literally",
         [](User& u) {
             u.setName("<b>Bold</b>");
             u.setBio("<a href=\"https://evil.example\">x</a> & more");
             u.setWebsite("https://example.com/<i>?a=1&b=2");
         },
         "<b>Bold</b> <a href=\"https://evil.example\">x</a> & more", "-\nposts", "-\nfollowers", "-\nfollowing",
         "https://example.com/<i>?a=1&b=2", "Follow"},
        {"followed and requested reads Following", [](User& u) { u.setFollowed(true); u.setRequested(true); },
         QString(QChar(0x2026)), "-\nposts", "-\nfollowers", "-\nfollowing", "", "Following"},
        {"requested", [](User& u) { u.setRequested(true); u.setWebsite("https://site.example"); },
         QString(QChar(0x2026)), "-\nposts", "-\nfollowers", "-\nfollowing", "https://site.example", "Requested"},
    };
    UserProfileView view;
    view.resize(320, 400);
    // A child widget reports itself visible only when its window is shown, so the visibility check
    // in the loop depends on this call.
    view.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.configure(makeUser(c.fill));
        EXPECT_EQ(shownTitle(view.usernameButton()), "someone");
        EXPECT_EQ(readText(view.bioNameLabel()), c.bio);
        EXPECT_EQ(readText(view.postsLabel()), c.posts);
        EXPECT_EQ(readText(view.followersLabel()), c.followers);
        EXPECT_EQ(readText(view.followingLabel()), c.following);
        EXPECT_EQ(view.websiteButton() ? shownTitle(view.websiteButton()) : QString(), c.website);
        EXPECT_EQ(view.followButton()->text(), c.followTitle);
        EXPECT_TRUE(view.followButton()->isVisible());
        // The biography block is rebuilt, never stacked.
        EXPECT_EQ(view.findChildren<QLabel*>("bioNameLabel").size(), 1);
        EXPECT_LE(view.findChildren<QPushButton*>("websiteButton").size(), 1);
    }
}

// The user's flags stay the same throughout; only the route differs. Configure turns followed plus
// requested into "Following", while the notification for the same user turns it into "Requested".
TEST(UserProfileView, ARelationChangeAsksForAPendingRequestFirst) {
    UserProfileView view;
    auto user = makeUser([](User& u) { u.setFollowed(true); u.setRequested(true); });
    view.configure(user);
    EXPECT_EQ(view.followButton()->text(), "Following");
    auto other = makeUser([](User& u) { u.setId("78"); });
    // The title is checked right after the post, with no event loop turn, so the view has to react
    // within the call.
    platform::NotificationCenter::defaultCenter().post(names::userRelationDidChangeNotification, other);
    EXPECT_EQ(view.followButton()->text(), "Following") << "another user's change is not ours";
    platform::NotificationCenter::defaultCenter().post(names::userRelationDidChangeNotification, user);
    EXPECT_EQ(view.followButton()->text(), "Requested");
}

TEST(UserProfileView, TheWebsiteOpensOnlyAsAWebAddress) {
    auto desktop = std::make_shared<platform::RecordingDesktop>();
    // The recording desktop takes the place of the real one, so a click leaves a record instead of
    // opening a browser.
    platform::Desktop::setShared(desktop);
    struct Case {
        const char* website;
        bool opens;
    };
    // Only http and https open. "example.com" has no scheme, and none is added for it.
    const Case cases[] = {
        {"https://example.com/about", true}, {"http://example.com", true}, {"https://example.com/?a=1&b=2", true},   {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},       {"not a web address", false}, {"example.com", false},
    };
    UserProfileView view;
    view.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.website);
        // Cleared for each case, so the number of calls below belongs to this click alone.
        desktop->clear();
        view.configure(makeUser([&](User& u) { u.setWebsite(c.website); }));
        // The button is there even for an address that will not open; the refusal happens at the
        // click, not in configure.
        ASSERT_TRUE(view.websiteButton());
        QTest::mouseClick(view.websiteButton(), Qt::LeftButton);
        // Fatal on a mismatch, because front() below must not be called on an empty list.
        ASSERT_EQ(desktop->calls().size(), c.opens ? 1u : 0u);
        if (c.opens) {
            EXPECT_EQ(desktop->calls().front().url, QUrl(c.website));
        }
    }
    platform::Desktop::setShared(nullptr);
}

TEST(UserProfileView, ClickingTheUserNameAsksToShowThatUser) {
    UserProfileView view;
    view.show();
    view.configure(makeUser([](User&) {}));
    QStringList asked;
    QObject::connect(&view, &UserProfileView::openUserRequested, [&](const QString& name) { asked << name; });
    QTest::mouseClick(view.usernameButton(), Qt::LeftButton);
    // Comparing the whole list also proves that the signal came exactly once.
    EXPECT_EQ(asked, QStringList{"someone"});
}

TEST(UserProfileView, SignedOutAFollowOpensTheSignInWindowAndSendsNothing) {
    testing_support::FakeService fake;
    // With the addresses exported, a follow request would reach the fake and be counted.
    fake.exportUrlsToEnvironment();
    ASSERT_FALSE(InstagramClient::isLoggedIn());
    UserProfileView view;
    view.show();
    view.configure(makeUser([](User&) {}));
    int signIns = 0;
    QObject::connect(&view, &UserProfileView::signInRequested, [&] { ++signIns; });
    QTest::mouseClick(view.followButton(), Qt::LeftButton);
    EXPECT_EQ(signIns, 1);
    // No request runs, so a spinner started here would have no answer to end it.
    EXPECT_FALSE(view.followButton()->inProgress());
    EXPECT_EQ(fake.requestCount(FakeMatch::named("follow")), 0u);
}

namespace {

class UserProfileViewSignedIn : public service_tests::SignedInServiceTest {
protected:
    // Writes the user, then looks it up again by id. The result is null when the lookup finds
    // nothing or the record is not a User.
    std::shared_ptr<User> storeUser(const char* id, const char* name) {
        db->write([&] { User::sourceKind().createOrUpdate(*db, {{"id", id}, {"username", name}}); });
        return std::dynamic_pointer_cast<User>(User::sourceKind().find(*db, id));
    }
};

} // namespace

TEST_F(UserProfileViewSignedIn, AFollowSpinsUntilTheServiceAcceptedThenReadsFollowing) {
    auto emma = storeUser(FakeDataSet::emmaId, FakeDataSet::emmaName);
    ASSERT_TRUE(emma);
    UserProfileView view;
    view.show();
    view.configure(emma);
    ASSERT_EQ(view.followButton()->text(), "Follow");
    auto latch = std::make_shared<testing_support::FakeLatch>();
    // Only the first follow request is held, which keeps the button in its busy state for as long
    // as the test needs. A second request would pass and show up in the count.
    fake.addOverride(FakeOverride::on(FakeMatch::named("follow")).first(1).holdUntil(latch));
    QTest::mouseClick(view.followButton(), Qt::LeftButton);
    // Once one request waits at the latch it has surely reached the fake, so the checks below fall
    // in the middle of the follow.
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }));
    EXPECT_TRUE(view.followButton()->inProgress());
    // A second click while the first runs sends nothing more.
    QTest::mouseClick(view.followButton(), Qt::LeftButton);
    // Opened only after the second click, so that click cannot land after the first follow has
    // ended.
    latch->open();
    ASSERT_TRUE(runUntil([&] { return !view.followButton()->inProgress(); }));
    EXPECT_EQ(fake.requestCount(FakeMatch::named("follow")), 1u);
    EXPECT_EQ(view.followButton()->text(), "Following");
}

TEST_F(UserProfileViewSignedIn, AFailedFollowOnlyStopsTheSpinner) {
    auto emma = storeUser(FakeDataSet::emmaId, FakeDataSet::emmaName);
    UserProfileView view;
    view.show();
    view.configure(emma);
    fake.addOverride(FakeOverride::on(FakeMatch::named("follow")).answerStatus(500));
    QTest::mouseClick(view.followButton(), Qt::LeftButton);
    // Read before the event loop turns again, so the failure cannot have been handled yet.
    EXPECT_TRUE(view.followButton()->inProgress());
    ASSERT_TRUE(runUntil([&] { return !view.followButton()->inProgress(); }));
    EXPECT_EQ(view.followButton()->text(), "Follow");
}

TEST_F(UserProfileViewSignedIn, TheAccountsOwnProfileHasNoFollowButton) {
    std::shared_ptr<User> account;
    // The account user arrives some time after the sign-in, so the condition fetches it anew on
    // each try and keeps the result.
    ASSERT_TRUE(runUntil([&] { return (account = DataManager::shared().user()) != nullptr; }));
    UserProfileView view;
    view.show();
    view.configure(account);
    EXPECT_FALSE(view.followButton()->isVisible());
    // The same view then gets another user, which proves that hiding the button is undone by the
    // next configure.
    view.configure(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    EXPECT_TRUE(view.followButton()->isVisible());
}
