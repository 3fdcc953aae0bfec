/*
 * Drives the comments tab of the details pane with a real web engine page against a fake service,
 * and judges it by the requests that reach the service and by the signals and notifications that
 * pass through the tab. The fixture builds the pane, stores posts and users in the database,
 * selects a post by notification and runs scripts in the loaded page. What must not happen has no
 * event to wait for, so the tests ask for a later marker request, compare request counts taken
 * before and after, or let a short time pass. The last two tests need no page: they put tables of
 * addresses through the static decisions of the request filter and the page.
 */
#include "browser/CommentsTabItem.h"
#include "browser/FollowButton.h"
#include "browser/RightViewController.h"
#include "browser/TabBox.h"
#include "browser/UserProfileView.h"
#include "browser/UserTabItem.h"
#include "browser/WebTabPage.h"
#include "browser/WebTabRequestFilter.h"

#include "model/Media.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/CookieStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/ServiceHosts.h"

#include "service/SignedInServiceTest.h"
#include "shell/ServiceWebProfile.h"
#include "shell/WebCookieBridge.h"
#include "support/EventLoop.h"
#include "support/UiWebProfileMirror.h"
#include "model/NotificationNames.h"

#include <QLabel>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

using browser::CommentsTabItem;
using browser::RightViewController;
using browser::WebTabPage;
using browser::WebTabRequestFilter;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::FakeRequest;
using testing_support::runUntil;

namespace {

// Upper limit for waits that depend on page loads or on requests travelling through the web
// engine. It is generous because it is meant to run out only when a test fails.
constexpr auto kPageWait = std::chrono::seconds(60);
// Positions in the pane's item list and tab box. They have to follow the order in which the pane
// creates its tabs; SetUp notices a wrong comments index through its cast, while nothing checks
// the profile index.
constexpr int commentsTab = 0;
constexpr int profileTab = 1;

// The details pane with its standard tabs, the comments tab shown, against the fake service; the
// outside hosts point at the fake's second loopback names.
class CommentsTabTest : public service_tests::SignedInServiceTest {
protected:
    // Both host variables are in place before the base set-up runs and before the pane exists, so
    // no request of a page can be decided under other host names.
    void SetUp() override {
        qputenv(platform::ServiceHosts::kLoginProviderDomainEnvironment, testing_support::kFakeLoginProviderHost);
        qputenv(platform::ServiceHosts::kGraphHostEnvironment, testing_support::kFakeGraphHost);
        SignedInServiceTest::SetUp();
        pane = std::make_unique<RightViewController>();
        pane->resize(360, 640);
        pane->show();
        // The cast gives null if another kind of tab stands at this index, and the assertion then
        // ends the set-up before the pointer is used.
        item = dynamic_cast<CommentsTabItem*>(pane->items().at(commentsTab));
        ASSERT_TRUE(item);
        // Each request to open something is kept as one string, kind first, such as "User:bruno"
        // or "Hashtag:sunset", so that a test can compare the whole list at once.
        QObject::connect(item, &CommentsTabItem::showSourceNamedRequested,
                         [this](const QString& kind, const QString& name) { opened.push_back((kind + ":" + name).toStdString()); });
    }

    // Copies a post of the fake service into the local database. The code matters most: the
    // comments address is built from it, and a post stored without one leaves the tab on its
    // placeholder.
    std::shared_ptr<Media> storePost(const std::string& postId) {
        const auto post = fake.post(postId);
        EXPECT_TRUE(post);
        std::shared_ptr<Media> media;
        db->write([&] {
            media = db->create<Media>({{"id", QString::fromStdString(postId)},
                                       {"code", QString::fromStdString(fake.shortcodeOf(postId))},
                                       {"ownerId", QString::fromStdString(post->ownerId)}});
        });
        // The lambda has filled this pointer by the time write returns, so the object is handed
        // out after the transaction rather than from inside it.
        return media;
    }

    // Creates the user or updates the one already stored under this id, so a test may call it
    // again for the same user. Fields not named here keep their stored values on such a second
    // call, the requested flag among them.
    std::shared_ptr<User> storeUser(const char* id, const char* name, bool followed) {
        db->write([&] {
            User::sourceKind().createOrUpdate(*db, {{"id", id}, {"username", name}, {"followed", followed}});
        });
        return std::dynamic_pointer_cast<User>(User::sourceKind().find(*db, id));
    }

    // Selects a post the way the rest of the program does, by notification rather than by a call
    // on the tab. A null post is valid and means that nothing is selected.
    static void selectPost(const std::shared_ptr<Media>& post) {
        platform::NotificationCenter::defaultCenter().post(names::currentMediaDidChangeNotification, post);
    }

    // Runs script in the page's main world and answers its value.
    QVariant js(const QString& code) {
        // The callback shares ownership of the answer, so one that arrives after the wait has run
        // out still writes to live memory. The optional tells "not answered yet" from a script
        // whose value is itself an invalid QVariant.
        auto answer = std::make_shared<std::optional<QVariant>>();
        item->page()->runJavaScript(code, [answer](const QVariant& v) { *answer = v; });
        EXPECT_TRUE(runUntil([&] { return answer->has_value(); }, std::chrono::seconds(30))) << code.toStdString();
        // After a timeout the caller gets an invalid QVariant, which reads as an empty string or
        // false, and the failed expectation above names the script.
        return answer->value_or(QVariant());
    }

    // Waits until the tab's page has loaded completely.
    bool waitForPage() {
        // The page is created with the first post shown, so before that there is nothing to run a
        // script in.
        if (!item->page())
            return false;
        return runUntil(
            [&] {
                // The address changes before the document has finished loading, so it is reported
                // only once readyState is complete. Until then the script answers an empty string,
                // which does not match the address of a shown post.
                const QVariant where = js("document.readyState === 'complete' ? location.href : ''");
                if (where.toString() == item->urlString())
                    return true;
                // A short pause with the event loop running, so that the page can go on loading
                // instead of being flooded with scripts.
                testing_support::runFor(std::chrono::milliseconds(20));
                return false;
            },
            kPageWait);
    }

    // The usual start of a test. The post is kept in the fixture because later steps compare its
    // address with the tab's or delete it from the database.
    void showAnnasNewestPost() {
        post = storePost(FakeDataSet::annaNewestPostId());
        selectPost(post);
        ASSERT_TRUE(waitForPage());
    }

    // A source request the page makes after the script under test: once it opened, everything the
    // script asked for before it has been decided.
    void askForSentinel() { js("fetch('/explore/tags/zzsentinel/?n=1'); true"); }
    // The sentinel is a hashtag address fetched by script, so the filter drops it and reports it
    // as a tab to open. It therefore shows up in the opened list and adds nothing to the fake's
    // request counts.
    bool waitForSentinel() {
        return runUntil([&] { return std::find(opened.begin(), opened.end(), "Hashtag:zzsentinel") != opened.end(); },
                        kPageWait);
    }

    size_t commentsPages() const { return fake.requestCount(FakeMatch::named("commentsPage")); }
    // Needs at least one comments page request to have arrived. A cookie the request did not carry
    // reads as an empty string.
    std::string lastCommentsPageCookie(const std::string& name) const {
        return fake.lastRequest(FakeMatch::named("commentsPage"))->cookie(name);
    }
    // Another session in the cookie storage, as a new sign-in leaves it.
    testing_support::FakeSession storeAnotherSession() {
        // Signs the same viewer in again, so the session id changes while the user id stays. That
        // is why storing the new sessionid is enough and ds_user_id is left as it was.
        const auto next = fake.signIn(FakeDataSet::viewerId);
        platform::CookieStorage::shared().setCookie(cookie("sessionid", next.sessionId), platform::ServiceHosts::webBase());
        return next;
    }
    // Announces a sign-in change as the service client does; answers once the shown page has reloaded.
    bool announceSignInChangeAndAwaitReload() {
        // Taken before the notification goes out, so that a reload that starts at once is still
        // counted as new.
        const size_t before = commentsPages();
        platform::NotificationCenter::defaultCenter().post(names::userDidLogInOutNotification, nullptr);
        // The order of the two waits matters: waitForPage alone would be satisfied by the old
        // page, which is still complete until the reload begins. The new request comes first, then
        // the finished page.
        return runUntil([&] { return commentsPages() > before; }, kPageWait) && waitForPage();
    }

    size_t arrived(const std::string& pathPrefix) const { return fake.requestCount(FakeMatch::path(pathPrefix)); }
    // Tells the fake's host names apart by the Host header, since they lead to the same server.
    // The colon before the port is part of the comparison: "localhost" matches "localhost:8080"
    // but not "localhost2:8080".
    size_t arrivedAt(const std::string& host) const {
        size_t n = 0;
        for (const FakeRequest& r : fake.requests())
            if (r.header("Host").rfind(host + ":", 0) == 0)
                ++n;
        return n;
    }

    // Whether the user's info was asked for after the request with that sequence number.
    bool infoAskedAfter(const char* userId, int64_t sequence) const {
        // The whole path is compared, so id 42 does not match a request for 420. The sequence
        // number has to be greater, which leaves out info requests made before the follow under
        // test.
        const std::string path = std::string("/api/v1/users/") + userId + "/info/";
        for (const FakeRequest& r : fake.requests(FakeMatch::named("userInfo")))
            if (r.sequence > sequence && r.path == path)
                return true;
        return false;
    }

    // Owns the tab items. Resetting it takes the comments tab and its web profile with it, which
    // the cookie test uses on purpose.
    std::unique_ptr<RightViewController> pane;
    // Borrowed from the pane and valid only as long as the pane lives.
    CommentsTabItem* item = nullptr;
    std::shared_ptr<Media> post;
    // What the tab asked to open, in the order of the signals. Tests clear it between cases, since
    // entries are only ever added.
    std::vector<std::string> opened;
};

} // namespace

TEST_F(CommentsTabTest, ShowsTheCommentsPageAsTheMobileSiteWithTheSessionAndTheStyleSheet) {
    // Nothing shown yet: the placeholder, and no web view at all.
    EXPECT_TRUE(item->placeholderView()->isVisible());
    EXPECT_FALSE(item->webView());
    showAnnasNewestPost();
    ASSERT_TRUE(item->webView());
    EXPECT_TRUE(item->webView()->isVisible());
    EXPECT_FALSE(item->placeholderView()->isVisible());
    EXPECT_EQ(item->webView()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_TRUE(item->profile()->isOffTheRecord());
    EXPECT_EQ(item->urlString().toStdString(), post->commentsUrl()->toString().toStdString());

    // Judges the request as it arrived at the service, which shows what the web engine really sent
    // and not just what the profile was told to send.
    const auto request = fake.lastRequest(FakeMatch::named("commentsPage"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("User-Agent"), CommentsTabItem::kMobileUserAgent);
    EXPECT_EQ(request->cookie("sessionid"), session.sessionId);
    EXPECT_EQ(request->cookie("ds_user_id"), session.userId);

    // The style sheet dresses the page's header; the page's own world does not hold the script.
    EXPECT_EQ(js("getComputedStyle(document.getElementById('comments-header')).fontSize").toString(), "13px");
    EXPECT_EQ(js("document.getElementById('vistrel-comments-style') !== null").toBool(), true);
    // Saves a picture of the pane when the variable names a directory. The extra second gives the
    // page time to be painted, because a loaded document need not be on screen yet. Without the
    // variable the step is skipped.
    if (const QString dir = qEnvironmentVariable("VISTREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        testing_support::runFor(std::chrono::milliseconds(1000));
        pane->grab().save(dir + "/comments-tab.png");
    }

    // No post, then a post without a comments address: the placeholder again, no page.
    std::shared_ptr<Media> uncoded;
    // Has an id and an owner but no code, so no comments address can be formed from it.
    db->write([&] { uncoded = db->create<Media>({{"id", "77"}, {"ownerId", FakeDataSet::annaId}}); });
    for (const auto& next : {std::shared_ptr<Media>(), uncoded}) {
        SCOPED_TRACE(next ? "without a code" : "no post");
        selectPost(next);
        EXPECT_TRUE(item->placeholderView()->isVisible());
        // The view made for the first post still exists here and is merely hidden, unlike at the
        // start of the test, where there was none.
        EXPECT_FALSE(item->webView()->isVisible());
        EXPECT_TRUE(item->urlString().isEmpty());
    }
}

// Each row makes the loaded page ask for an address that stands for a profile, a hashtag or a
// place. The load has to turn into one request to open something, without reaching the service and
// without moving the page.
TEST_F(CommentsTabTest, PageLoadsOfProfileHashtagAndPlaceAddressesOpenTabsAndAreDropped) {
    showAnnasNewestPost();
    struct Case {
        const char* name;
        const char* script;
        const char* opens;
        const char* path; // what must not reach the service
    };
    // The profile rows carry a query because a bare address such as /anna/ is let through. Names
    // are decoded from percent-encoded UTF-8: caf%C3%A9 comes out with the two bytes C3 A9, an e
    // with an acute accent.
    const Case cases[] = {
        {"profile by fetch", "fetch('/bruno/?__a=1')", "User:bruno", "/bruno/"},
        {"profile by the page's link script", "document.querySelector('a.profile-routed').click()", "User:anna", "/anna/"},
        {"hashtag by XMLHttpRequest",
         "var x = new XMLHttpRequest(); x.open('GET', '/explore/tags/sunset/?__a=1'); x.send()", "Hashtag:sunset",
         "/explore/tags/"},
        {"hashtag by the page's link script", "document.getElementById('hashtag-link').click()", "Hashtag:sunset",
         "/explore/tags/"},
        {"place by the page's link script", "document.getElementById('place-link').click()", "Location:213050058",
         "/explore/locations/"},
        {"encoded hashtag by fetch", "fetch('/explore/tags/caf%C3%A9/')", "Hashtag:caf\xC3\xA9", "/explore/tags/"},
        {"profile in a frame",
         "var f = document.createElement('iframe'); f.src = '/dmitri/?frame=1'; document.body.appendChild(f)",
         "User:dmitri", "/dmitri/"},
        {"place in a frame",
         "var f = document.createElement('iframe'); f.src = '/explore/locations/213050058/lisbon/';"
         " document.body.appendChild(f)",
         "Location:213050058", "/explore/locations/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Left in place, the entry of the previous row would end the wait below before this row's
        // script had done anything.
        opened.clear();
        // The trailing "true" gives the script a plain value to answer with, instead of a promise
        // or a page element.
        js(QString::fromLatin1(c.script) + "; true");
        ASSERT_TRUE(runUntil([&] { return !opened.empty(); }, kPageWait));
        // Comparing the whole list also catches an address that is reported twice.
        EXPECT_EQ(opened, std::vector<std::string>{c.opens});
        // Zero rather than a difference: no row of this test may let such an address through, so
        // the count stays at zero from the first row to the last.
        EXPECT_EQ(arrived(c.path), 0u);
        EXPECT_EQ(js("location.href").toString(), item->urlString());
    }
}

// The opposite of the test before: these loads open nothing, whether they are dropped, as an image
// or a script is, or reach the service, as an unrecognised address does.
TEST_F(CommentsTabTest, ImagesScriptsOtherAddressesAndLinkClicksOpenNothing) {
    showAnnasNewestPost();
    // Requested from the completion handler of the request under test, so its arrival proves that
    // the other one has been decided. The image and script rows hook both onload and onerror,
    // because a dropped load ends in an error.
    const QString thenSentinel = "fetch('/explore/tags/zzsentinel/?n=1')";
    struct Case {
        const char* name;
        QString script;     // asks for the sentinel once its request is decided
        const char* path;   // the request's path
        bool arrives;       // whether it reaches the service
    };
    const Case cases[] = {
        {"profile as an image",
         "var i = new Image(); i.onerror = i.onload = function () { " + thenSentinel + " }; i.src = '/anna/?img=1'",
         "/anna/", false},
        {"hashtag as a script",
         "var s = document.createElement('script'); s.onerror = s.onload = function () { " + thenSentinel +
             " }; s.src = '/explore/tags/sunset/?s=1'; document.head.appendChild(s)",
         "/explore/tags/sunset/", false},
        {"profile in capitals",
         "document.getElementById('capitals-link').click(); fetch('/ANNA/?__a=1').then(function () { " + thenSentinel +
             " })",
         "/ANNA/", true},
        {"profile ending after its slash", "fetch('/anna/').then(function () { " + thenSentinel + " })", "/anna/", true},
        {"another page", "fetch('/about/us/?x=1').then(function () { " + thenSentinel + " })", "/about/us/", true},
        {"a name that is no text", "fetch('/explore/tags/%FF%FE/').then(function () { " + thenSentinel + " })",
         "/explore/tags/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        // Counted anew for each row, since the paths overlap. The "/anna/" rows show it: the image
        // must leave the count unchanged, while the later plain fetch must raise it.
        const size_t before = arrived(c.path);
        js(c.script + "; true");
        ASSERT_TRUE(waitForSentinel());
        // The sentinel alone in the list means that the load under test opened nothing.
        EXPECT_EQ(opened, std::vector<std::string>{"Hashtag:zzsentinel"});
        EXPECT_EQ(arrived(c.path) > before, c.arrives);
        EXPECT_EQ(js("location.href").toString(), item->urlString());
    }

    // Plain link clicks, to a profile and to another page of the web host, are refused.
    std::vector<QUrl> refused;
    // A refused click changes neither the address nor the page, so this signal is what shows that
    // the click has been handled.
    QObject::connect(item->page(), &WebTabPage::navigationRefused, [&](const QUrl& url) { refused.push_back(url); });
    // The first selector picks a plain profile link, which leads to a navigation. The links used
    // in the test before are handled by the page's script and lead to a request instead.
    for (const char* link : {"li a.profile", "#other-page-link"}) {
        SCOPED_TRACE(link);
        refused.clear();
        const size_t before = fake.requestCount();
        js(QString("document.querySelector('%1').click(); true").arg(link));
        ASSERT_TRUE(runUntil([&] { return !refused.empty(); }, kPageWait));
        askForSentinel();
        ASSERT_TRUE(waitForSentinel());
        EXPECT_EQ(fake.requestCount(), before);
        EXPECT_EQ(js("location.href").toString(), item->urlString());
    }
}

TEST_F(CommentsTabTest, OutsideHostsReceiveNothingUnlessTheSettingsNameOthers) {
    showAnnasNewestPost();
    // The page is complete: its image and script at the outside hosts were decided.
    EXPECT_EQ(arrivedAt(testing_support::kFakeLoginProviderHost), 0u);
    EXPECT_EQ(arrivedAt(testing_support::kFakeGraphHost), 0u);

    // With other names in the settings, the fake's two hosts are no longer outside hosts to the
    // filter, so the same image and script now get through. The pane is not rebuilt, which shows
    // that the new names take effect on a page that already exists.
    qputenv(platform::ServiceHosts::kLoginProviderDomainEnvironment, "login.example.invalid");
    qputenv(platform::ServiceHosts::kGraphHostEnvironment, "graph.example.invalid");
    const size_t pages = fake.requestCount(FakeMatch::named("commentsPage"));
    item->page()->triggerAction(QWebEnginePage::Reload);
    // Waits for the reload's own request first. The requests to the two hosts come out of the
    // document it brings.
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("commentsPage")) > pages; }, kPageWait));
    EXPECT_TRUE(runUntil([&] { return arrivedAt(testing_support::kFakeLoginProviderHost) > 0; }, kPageWait));
    EXPECT_TRUE(runUntil([&] { return arrivedAt(testing_support::kFakeGraphHost) > 0; }, kPageWait));
    ASSERT_TRUE(waitForPage()); // a reload is allowed: the page is back
}

// Traces a follow made inside the page through its stages: the follow request, an info request for
// the same user after it, the changed user in the database, and the text on a follow button.
TEST_F(CommentsTabTest, AFollowInThePageRefreshesTheStoredUser) {
    // clara is private: her refreshed info carries the friendship flags the follow changed.
    struct Case {
        const char* name;
        const char* follow;
    };
    const Case cases[] = {{"by fetch", "vistrelFollowByFetch"}, {"by XMLHttpRequest", "vistrelFollowByXhr"}};
    showAnnasNewestPost();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes back the request the previous row left at the service, so that this row's follow
        // changes something again.
        fake.updateUser(FakeDataSet::claraId, [](testing_support::FakeUser& u) { u.requestedByViewer = false; });
        auto clara = storeUser(FakeDataSet::claraId, FakeDataSet::claraName, false);
        const size_t follows = fake.requestCount(FakeMatch::named("follow"));
        js(QString("%1('%2', 'follow'); true").arg(c.follow, FakeDataSet::claraId));
        ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("follow")) > follows; }, kPageWait));
        // Its sequence number marks the point after which an info request counts as the result of
        // this follow.
        const auto follow = fake.lastRequest(FakeMatch::named("follow"));
        ASSERT_TRUE(runUntil([&] { return infoAskedAfter(FakeDataSet::claraId, follow->sequence); }, kPageWait));
        // Looked up only now: the info request is made in response to the answered follow, so the
        // status has been set by this time.
        EXPECT_EQ(fake.lastRequest(FakeMatch::named("follow"))->status, 200);
        ASSERT_TRUE(runUntil([&] {
            // Refreshing within the condition lets every check see what has been written to the
            // database in the meantime. The object stored before the follow then shows the new
            // value itself.
            db->refresh();
            return clara->requested();
        }));
        browser::UserProfileView profile;
        profile.configure(clara);
        EXPECT_EQ(profile.followButton()->text(), "Requested");
        // storeUser does not touch this flag. Left set, it would satisfy the next row's wait
        // before the second follow had any effect.
        db->write([&] { clara->setRequested(false); });
    }
    // The page's own follow button for the post's owner goes the same way.
    storeUser(FakeDataSet::annaId, FakeDataSet::annaName, true);
    const size_t follows = fake.requestCount(FakeMatch::named("follow"));
    js(QString("document.querySelector('button[data-follow=\"xhr\"][data-id=\"%1\"]').click(); true")
           .arg(FakeDataSet::annaId));
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("follow")) > follows; }, kPageWait));
    const auto follow = fake.lastRequest(FakeMatch::named("follow"));
    EXPECT_TRUE(runUntil([&] { return infoAskedAfter(FakeDataSet::annaId, follow->sequence); }, kPageWait));
}

// Starts with the parser alone, which must find a user id in a line of the exact form or nothing
// at all, and then sends two such lines through the console of a loaded page.
TEST_F(CommentsTabTest, AConsoleLineRefreshesOnlyAStoredUserAnsweredWith200) {
    struct Case {
        const char* name;
        QString line;
        std::optional<QString> id;
    };
    const QString root = platform::ServiceHosts::webBase().toString();
    const QString prefix = QString::fromLatin1(WebTabPage::kFriendshipAnswerPrefix);
    // A line is the prefix, a status and an address, parted by spaces. Status 200, the web root, a
    // numeric id and a known action ending in a slash must all be right: the row for unblock gives
    // "42", while one with "mute" or a trailing "?x" gives nothing.
    const Case cases[] = {
        {"follow", prefix + " 200 " + root + "/web/friendships/1001/follow/", QString("1001")},
        {"unblock", prefix + " 200 " + root + "/web/friendships/42/unblock/", QString("42")},
        {"another status", prefix + " 400 " + root + "/web/friendships/1001/follow/", std::nullopt},
        {"another action", prefix + " 200 " + root + "/web/friendships/1001/mute/", std::nullopt},
        {"a query after it", prefix + " 200 " + root + "/web/friendships/1001/follow/?x", std::nullopt},
        {"another host", prefix + " 200 https://elsewhere.example/web/friendships/1001/follow/", std::nullopt},
        {"another prefix", "friendship 200 " + root + "/web/friendships/1001/follow/", std::nullopt},
        {"no id", prefix + " 200 " + root + "/web/friendships/abc/follow/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebTabPage::friendshipUserId(c.line), c.id);
    }

    // A page's forged line for an id nobody stored updates nothing; one for a stored user does.
    showAnnasNewestPost();
    storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName, true);
    const size_t infos = fake.requestCount(FakeMatch::named("userInfo"));
    // The line for the unknown id goes first, so a wrong request for it would have started before
    // the one for bruno.
    js(QString("console.log('%1 200 %2/web/friendships/999999/follow/');"
               " console.log('%1 200 %2/web/friendships/%3/follow/'); true")
           .arg(prefix, root, FakeDataSet::brunoId));
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("userInfo")) > infos; }, kPageWait));
    // Time for a second, unwanted info request to show up, since its absence cannot be waited for.
    testing_support::runFor(std::chrono::milliseconds(200));
    const auto asked = fake.requests(FakeMatch::named("userInfo"));
    // An assertion because the next line reads the last element. Exactly one more request means
    // that the unknown id caused none.
    ASSERT_EQ(asked.size(), infos + 1);
    EXPECT_EQ(asked.back().path, std::string("/api/v1/users/") + FakeDataSet::brunoId + "/info/");
}

TEST_F(CommentsTabTest, AHiddenTabLoadsNothingUntilItIsSelected) {
    // The tab is hidden before the post is selected, so the selection meets it in the background.
    pane->tabBox()->setCurrentTabIdx(profileTab);
    auto media = storePost(FakeDataSet::annaNewestPostId());
    selectPost(media);
    EXPECT_TRUE(item->needsUpdate());
    EXPECT_FALSE(item->webView());
    EXPECT_EQ(fake.requestCount(FakeMatch::named("commentsPage")), 0u);
    // Selecting the tab performs the update that was put off. The flag is down as soon as this
    // call returns, although the page is still loading then.
    pane->tabBox()->setCurrentTabIdx(commentsTab);
    EXPECT_FALSE(item->needsUpdate());
    ASSERT_TRUE(waitForPage());
    // Counts the loads over the whole test: neither the selection in the background nor the change
    // of tab may add one of its own.
    EXPECT_EQ(fake.requestCount(FakeMatch::named("commentsPage")), 1u);
}

TEST_F(CommentsTabTest, ARelationChangeOfThePostsOwnerReloadsThePage) {
    showAnnasNewestPost();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, true);
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName, true);
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto pages = [&] { return fake.requestCount(FakeMatch::named("commentsPage")); };
    const size_t before = pages();

    // Goes out before the one for anna, so a reload it caused would have had its time as well when
    // the count is checked after anna's page is complete.
    center.post(names::userRelationDidChangeNotification, bruno); // not the owner: ignored
    center.post(names::userRelationDidChangeNotification, anna);
    ASSERT_TRUE(runUntil([&] { return pages() > before; }, kPageWait));
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(pages(), before + 1);

    // In the background it only marks the tab.
    pane->tabBox()->setCurrentTabIdx(profileTab);
    center.post(names::userRelationDidChangeNotification, anna);
    EXPECT_TRUE(item->needsUpdate());
    pane->tabBox()->setCurrentTabIdx(commentsTab);
    // The count stood at one above the start, so the wait is for the second reload. The flag alone
    // would not show that selecting the tab acts on it.
    ASSERT_TRUE(runUntil([&] { return pages() > before + 1; }, kPageWait));
    ASSERT_TRUE(waitForPage());
    EXPECT_EQ(pages(), before + 2);

    // A deleted post counts as none.
    db->write([&] { db->remove(post); });
    center.post(names::userRelationDidChangeNotification, anna);
    EXPECT_FALSE(item->needsUpdate());
    // If the notification had started a reload, there would be nothing to wait for but its
    // absence. The sentinel's trip through the same page gives it that time.
    askForSentinel();
    ASSERT_TRUE(waitForSentinel());
    EXPECT_EQ(pages(), before + 2);
}

// The session in the cookie storage can change while a page is on show. Each step changes the
// storage first and announces it afterwards, because the reload takes whatever is stored at that
// moment.
TEST_F(CommentsTabTest, ASignInChangeReloadsTheShownPageWithTheSessionNowStored) {
    showAnnasNewestPost();
    const auto next = storeAnotherSession();
    ASSERT_TRUE(announceSignInChangeAndAwaitReload());
    EXPECT_EQ(lastCommentsPageCookie("sessionid"), next.sessionId);

    // Signed out: the reload goes without the session.
    auto& storage = platform::CookieStorage::shared();
    // The stored cookie is looked up first because deleting takes a whole cookie, with its domain
    // and path, and not just a name.
    for (const char* name : {"sessionid", "ds_user_id"})
        storage.deleteCookie(*storage.cookie(name, platform::ServiceHosts::webBase().host(), "/"));
    ASSERT_TRUE(announceSignInChangeAndAwaitReload());
    EXPECT_EQ(lastCommentsPageCookie("sessionid"), "");
    EXPECT_EQ(lastCommentsPageCookie("ds_user_id"), "");

    // Without a post the refresh loads nothing.
    pane->tabBox()->setCurrentTabIdx(profileTab);
    // Dropping the post while another tab is shown and then coming back leaves the comments tab
    // visible with nothing to show, the state in which refresh is called below.
    selectPost(nullptr);
    pane->tabBox()->setCurrentTabIdx(commentsTab);
    // Counted after the change of tab, so that the comparison at the end covers the call to
    // refresh alone.
    const size_t shown = commentsPages();
    item->refresh(nullptr);
    EXPECT_FALSE(item->needsUpdate());
    EXPECT_TRUE(item->urlString().isEmpty());
    // The page object outlives the post but no longer holds the old comments.
    EXPECT_EQ(item->page()->url(), QUrl("about:blank"));
    EXPECT_EQ(commentsPages(), shown);
}

// Follows cookies in every direction between three places: the comments view's profile, the
// sign-in profile and the cookie storage. Along the way it keeps watch that neither a reload nor
// the end of a profile is mistaken for a deletion.
TEST_F(CommentsTabTest, TwoProfilesOnTheBridgeShareTheCookiesOfTheCommentsViewTheSignInProfileAndTheStorage) {
    // The sign-in window's profile, as the shell makes it, and the comments view's.
    QWebEngineProfile* signIn = ServiceWebProfile::shared();
    testing_support::WebProfileMirror signInCookies(signIn);
    ServiceWebProfile::addUser(signInCookies.page.get());
    showAnnasNewestPost();
    // Looks a cookie up by name, web host and root path, and answers nothing if it is absent, so
    // that "deleted" differs from "empty".
    const auto stored = [](const char* name) -> std::optional<QByteArray> {
        const auto c = platform::CookieStorage::shared().cookie(name, platform::ServiceHosts::webBase().host(), "/");
        return c ? std::optional(c->value()) : std::nullopt;
    };
    // Scripts see no HttpOnly cookies, so this serves for the test's own cookies. The session is
    // checked through requests, the storage and the mirror.
    const auto pageCookies = [&] { return js("document.cookie").toString(); };
    // Every deletion the storage sees from now on; only the page's own one may be among them.
    std::vector<std::string> deletedFromStorage;
    // Added once the page is on show, so the start of the comments view is not recorded, while the
    // reload and the removal of the pane are.
    const auto deletions = platform::CookieStorage::shared().addChangeObserver([&](const platform::CookieChanges& changes) {
        for (const QNetworkCookie& c : changes.removed)
            deletedFromStorage.push_back(c.name().toStdString());
    });

    // A cookie set in the comments view reaches the sign-in profile and the cookie storage.
    js("document.cookie = 'fromComments=c1; path=/'; true");
    // One condition for both places, because the cookie may reach them at different times and in
    // either order.
    ASSERT_TRUE(runUntil([&] { return stored("fromComments") == "c1" && signInCookies.value("fromComments") == "c1"; },
                         kPageWait));
    // One the sign-in profile's page sets reaches the comments view.
    signIn->cookieStore()->setCookie(cookie("fromSignIn", "s1"), platform::ServiceHosts::webBase());
    ASSERT_TRUE(runUntil([&] { return pageCookies().contains("fromSignIn=s1"); }, kPageWait));
    EXPECT_EQ(stored("fromSignIn"), "s1");
    // Deleted in the comments view: gone from the storage and the sign-in profile.
    js("document.cookie = 'fromComments=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT'; true");
    ASSERT_TRUE(runUntil([&] { return !stored("fromComments") && !signInCookies.value("fromComments"); }, kPageWait));

    // A sign-in change brings the comments view up to date and reloads it; the session stays
    // everywhere, the request carries it.
    const auto next = storeAnotherSession();
    ASSERT_TRUE(announceSignInChangeAndAwaitReload());
    EXPECT_EQ(lastCommentsPageCookie("sessionid"), next.sessionId);
    ASSERT_TRUE(runUntil([&] { return signInCookies.value("sessionid") == QByteArray::fromStdString(next.sessionId); },
                         kPageWait));
    // A later change still arrives in both: whatever the reload's catching up reported came before it.
    js("document.cookie = 'afterReload=r1; path=/'; true");
    ASSERT_TRUE(runUntil([&] { return signInCookies.value("afterReload") == "r1"; }, kPageWait));
    EXPECT_EQ(stored("sessionid"), QByteArray::fromStdString(next.sessionId));
    EXPECT_EQ(stored("ds_user_id"), QByteArray::fromStdString(session.userId));
    EXPECT_EQ(signInCookies.value("ds_user_id"), QByteArray::fromStdString(session.userId));

    // The comments view goes: the session stays in the storage and the sign-in profile.
    QPointer<QWebEngineProfile> comments = item->profile();
    pane.reset();
    // The item was destroyed with the pane, so the borrowed pointer must not be kept.
    item = nullptr;
    EXPECT_FALSE(comments);
    // A change made after one profile has gone must still reach the one that is left.
    platform::CookieStorage::shared().setCookie(cookie("afterComments", "a1"), platform::ServiceHosts::webBase());
    ASSERT_TRUE(runUntil([&] { return signInCookies.value("afterComments") == "a1"; }, kPageWait));
    EXPECT_EQ(stored("sessionid"), QByteArray::fromStdString(next.sessionId));
    EXPECT_EQ(signInCookies.value("sessionid"), QByteArray::fromStdString(next.sessionId));
    EXPECT_FALSE(WebCookieBridge::shared().isAttached(comments));
    // The deletion made by script is the sole entry. Had the reload or the end of the comments
    // profile passed for a removal of its cookies, sessionid or another name would stand here too.
    EXPECT_EQ(deletedFromStorage, std::vector<std::string>{"fromComments"});
}

// Window and Base have different colours in the dark palette, so the expected 20, 22, 24 shows
// that Base is the one used. Going back to a light palette must also undo the dark colour, which
// then gives way to transparent.
TEST_F(CommentsTabTest, TheBackgroundFollowsThePalette) {
    showAnnasNewestPost();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::Base, QColor(20, 22, 24));
    QPalette light;
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::Base, QColor(255, 255, 255));
    item->webView()->setPalette(dark);
    // Read without a wait, because setPalette delivers the palette change to the widget before it
    // returns.
    EXPECT_EQ(item->page()->backgroundColor(), QColor(20, 22, 24));
    item->webView()->setPalette(light);
    EXPECT_EQ(item->page()->backgroundColor(), QColor(Qt::transparent));
}

TEST(WebTabRequestFilter, DecidesByHostMethodAddressAndKindOfLoad) {
    // A fixed web root lets the rows spell out whole addresses. The other two variables are
    // removed because earlier tests in the same process may have set them, and the rows count on
    // the built-in hosts.
    qputenv(platform::ServiceHosts::kWebEnvironment, "https://www.instagram.com");
    qunsetenv(platform::ServiceHosts::kLoginProviderDomainEnvironment);
    qunsetenv(platform::ServiceHosts::kGraphHostEnvironment);
    using Info = QWebEngineUrlRequestInfo;
    struct Case {
        const char* name;
        const char* url;
        const char* method;
        Info::ResourceType type;
        bool block;
        const char* opens; // "" for none
    };
    // Three outcomes occur: dropped and opened, dropped without opening, and let through. The kind
    // of load decides between the first two: a hashtag by script request opens a tab, as a style
    // sheet or font it does not. %C3 alone is half of a two-byte UTF-8 character, so it yields no
    // name and passes.
    const Case cases[] = {
        {"login provider", "https://connect.facebook.com/x.js", "GET", Info::ResourceTypeScript, true, ""},
        {"graph host", "https://graph.instagram.com/logging/", "POST", Info::ResourceTypeXhr, true, ""},
        {"profile with a query", "https://www.instagram.com/anna_b.c/?__a=1", "GET", Info::ResourceTypeXhr, true,
         "User:anna_b.c"},
        {"profile in a frame", "https://www.instagram.com/anna/?x", "GET", Info::ResourceTypeSubFrame, true, "User:anna"},
        {"profile ending after its slash", "https://www.instagram.com/anna/", "GET", Info::ResourceTypeXhr, false, ""},
        {"profile in capitals", "https://www.instagram.com/Anna/?x", "GET", Info::ResourceTypeXhr, false, ""},
        {"profile posted", "https://www.instagram.com/anna/?x", "POST", Info::ResourceTypeXhr, false, ""},
        {"profile as an image", "https://www.instagram.com/anna/?x", "GET", Info::ResourceTypeImage, true, ""},
        {"hashtag", "https://www.instagram.com/explore/tags/sunset/", "GET", Info::ResourceTypeXhr, true,
         "Hashtag:sunset"},
        {"hashtag as a style sheet", "https://www.instagram.com/explore/tags/sunset/", "GET",
         Info::ResourceTypeStylesheet, true, ""},
        {"hashtag as a font", "https://www.instagram.com/explore/tags/sunset/", "GET", Info::ResourceTypeFontResource,
         true, ""},
        {"hashtag without a slash after it", "https://www.instagram.com/explore/tags/sunset", "GET",
         Info::ResourceTypeXhr, false, ""},
        {"place", "https://www.instagram.com/explore/locations/213050058/lisbon/", "GET", Info::ResourceTypeMainFrame,
         true, "Location:213050058"},
        {"place as media", "https://www.instagram.com/explore/locations/213050058/", "GET", Info::ResourceTypeMedia,
         true, ""},
        // The web root is text, not a pattern: "." matches no other host character.
        {"a look-alike host", "https://wwwxinstagram.com/anna/?x", "GET", Info::ResourceTypeXhr, false, ""},
        {"another host", "https://example.com/explore/tags/sunset/", "GET", Info::ResourceTypeXhr, false, ""},
        {"a name that is no text", "https://www.instagram.com/explore/tags/%C3/", "GET", Info::ResourceTypeXhr, false,
         ""},
        {"the comments page", "https://www.instagram.com/p/ABC/comments/", "GET", Info::ResourceTypeMainFrame, false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = WebTabRequestFilter::decide(QUrl(QString::fromUtf8(c.url)), c.method, c.type);
        EXPECT_EQ(d.block, c.block);
        // Joins kind and name in the form the table uses. An empty kind means that nothing opens
        // and becomes an empty string, without a stray colon.
        EXPECT_EQ(d.kindClassName.isEmpty() ? std::string() : (d.kindClassName + ":" + d.name).toStdString(),
                  std::string(c.opens));
    }
}

// The decision depends on the address, the kind of navigation, the frame and the tab's own page,
// so each row varies these around one fixed page.
TEST(WebTabPage, NavigationStaysOnTheTabsPageAndTheWebHost) {
    qputenv(platform::ServiceHosts::kWebEnvironment, "https://www.instagram.com");
    const QString page = "https://www.instagram.com/p/ABC/comments/";
    using P = QWebEnginePage;
    struct Case {
        const char* name;
        const char* url;
        P::NavigationType type;
        bool mainFrame;
        bool accepted;
    };
    // The same address can go either way: /anna/ is refused as a link click and accepted as a
    // reload. The web host includes its scheme, so a reload in plain http is refused even for the
    // tab's own path. A frame may load from the web host by itself, but a link clicked in it is
    // refused.
    const Case cases[] = {
        {"the tab's page", "https://www.instagram.com/p/ABC/comments/", P::NavigationTypeTyped, true, true},
        {"more of the tab's page", "https://www.instagram.com/p/ABC/comments/?after=1", P::NavigationTypeLinkClicked,
         true, true},
        {"about:blank", "about:blank", P::NavigationTypeTyped, true, true},
        {"a link click", "https://www.instagram.com/anna/", P::NavigationTypeLinkClicked, true, false},
        {"a link click in a frame", "https://www.instagram.com/anna/", P::NavigationTypeLinkClicked, false, false},
        {"a frame's own load", "https://www.instagram.com/anna/?x", P::NavigationTypeOther, false, true},
        {"a frame elsewhere", "https://ads.example.com/", P::NavigationTypeOther, false, false},
        {"a reload", "https://www.instagram.com/anna/", P::NavigationTypeReload, true, true},
        {"back or forward", "https://www.instagram.com/anna/", P::NavigationTypeBackForward, true, true},
        {"a form", "https://www.instagram.com/web/comments/1/add/", P::NavigationTypeFormSubmitted, true, true},
        {"a form elsewhere", "https://evil.example/steal", P::NavigationTypeFormSubmitted, true, false},
        {"a reload in plain http", "http://www.instagram.com/p/ABC/comments/", P::NavigationTypeReload, true, false},
        {"a redirect away", "https://www.instagram.com/accounts/login/", P::NavigationTypeRedirect, true, false},
        {"another scheme", "javascript:alert(1)", P::NavigationTypeLinkClicked, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WebTabPage::decideNavigation(QUrl(c.url), c.type, c.mainFrame, page), c.accepted);
    }
}
