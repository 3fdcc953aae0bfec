/*
 * Drives a TabController through its public calls and posted notifications, then checks the tab
 * titles, the state that reached the fake panes and the shared DataManager's current source. Saved
 * tabs enter through UserDefaults, and service answers come from the inherited fake, whose request
 * log shows whether a source was asked for. A test first stores its records and defaults, then
 * calls makeController and restoreTabs, because a controller has no tabs before the restore.
 * Changes made in the window are imitated by writing to the fake panes, which the controller reads
 * when it saves a tab's state.
 */
#include "shell/TabAccessories.h"
#include "shell/TabController.h"
#include "shell/TabItem.h"

#include "model/DataManager.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/KeyedArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "store/RecordHelpers.h"

#include "service/SignedInServiceTest.h"
#include "support/EventLoop.h"
#include "model/NotificationNames.h"
#include "model/SourcesInUseProvider.h"

#include <QMainWindow>
#include <QToolBar>

using shell::TabController;
using testing_support::FakeDataSet;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// Panes that keep what they are handed, as the window's panes would show it.
struct RecordingPanes {
    bool sidebarCollapsed = false;
    TabState center;  // mode, titles, zoom, selection
    TabState details; // details visible, detail tab, relations segment
    std::vector<std::string> restored;

    // The lambdas capture this, so the object must stay at its address for as long as a controller
    // holds the hooks. Its contents may be replaced meanwhile, as a test does with an empty value.
    shell::TabPanes hooks() {
        shell::TabPanes p;
        p.sidebarCollapsed = [this] { return sidebarCollapsed; };
        p.setSidebarCollapsed = [this](bool c) { sidebarCollapsed = c; };
        // Writes only the three details fields and leaves the others as they were, so this hook
        // and saveCenterState can fill the same TabState in either order.
        p.saveDetailsState = [this](TabState& s) {
            s.detailsVisible = details.detailsVisible;
            s.detailsTabIndex = details.detailsTabIndex;
            s.relationsTabIndex = details.relationsTabIndex;
        };
        // The whole state is copied, but only its details fields mean anything here; the center's
        // values are read from the other member.
        p.restoreDetailsState = [this](const TabState& s) { details = s; };
        // The counterpart for the center: the details fields are left untouched.
        p.saveCenterState = [this](TabState& s) {
            s.mode = center.mode;
            s.showTitles = center.showTitles;
            s.scale = center.scale;
            s.selectedIndexes = center.selectedIndexes;
        };
        p.restoreCenterState = [this](const TabState& s) {
            center = s;
            restored.push_back("center");
        };
        return p;
    }
};

class TabControllerTest : public service_tests::SignedInServiceTest {
protected:
    // The controller goes first, while the window, accessories and panes it works on still exist.
    // The media source is shared by the whole process, so it is cleared to keep it from reaching
    // the next test.
    void TearDown() override {
        controller.reset();
        DataManager::shared().setMediaSource(nullptr);
    }

    // A fresh window with its tab accessories and a controller over them, as at each launch.
    TabController& makeController() {
        // A second call in one test replaces the first window. The old controller must go before
        // the accessories it was built over, and those before the window they are attached to.
        controller.reset();
        accessories.reset();
        window = std::make_unique<QMainWindow>();
        accessories = std::make_unique<shell::TabAccessories>();
        accessories->attach(window.get(), window->addToolBar("main"));
        window->resize(1080, 640);
        window->show();
        controller = std::make_unique<TabController>(*accessories);
        // The panes must be in place before the caller runs restoreTabs, since the restore hands
        // the selected tab's state to them. The controller is returned still without tabs, so that
        // a test can also look at it in that condition.
        controller->setPanes(panes.hooks());
        return *controller;
    }

    // Adds up both kinds of info request, so a test need not know whether a user is asked for by
    // id or by name.
    size_t infoRequests() const {
        return fake.requestCount(FakeMatch::named("userInfo")) + fake.requestCount(FakeMatch::named("usernameInfo"));
    }

    // Writes the record and then looks it up by id, so the caller gets what the database holds and
    // not a loose object.
    std::shared_ptr<MediaSource> storeUser(const char* id, const char* name) {
        db->write([&] { User::sourceKind().createOrUpdate(*db, {{"id", id}, {"username", name}}); });
        return User::sourceKind().find(*db, id);
    }
    // Works like storeUser, except that a hashtag's name is also its key.
    std::shared_ptr<MediaSource> storeHashtag(const char* name) {
        db->write([&] { Hashtag::sourceKind().createOrUpdate(*db, {{"name", name}}); });
        return Hashtag::sourceKind().find(*db, name);
    }

    // Reads through the controller, so it must not be called between a reset and the next
    // makeController.
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (int i = 0; i < controller->tabCount(); ++i)
            t.push_back(controller->itemAt(i)->title().toStdString());
        return t;
    }
    // The key of the source that is current for the whole application, not of a given tab. It is
    // empty while an empty tab is shown.
    std::optional<QString> currentKey() const { return store::primaryKeyValue(DataManager::shared().mediaSource()); }

    // Builds one element of the saved list. The selection mark is left out when false, which is
    // also how a tab writes itself.
    static QVariantMap savedTab(const char* type, const char* pk, const TabState& state, bool selected = false) {
        QVariantMap d{{"Type", type}, {"Pk", pk}, {"State", state.archived()}};
        if (selected)
            d.insert("Selected", true);
        return d;
    }

    // Members are destroyed in reverse order, so the controller goes before the panes and
    // accessories it uses, and the window goes last. Keep this order when adding members.
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<shell::TabAccessories> accessories;
    RecordingPanes panes;
    std::unique_ptr<TabController> controller;
};

// The title of a tab without a source, which is how the tests recognise an empty tab in a list of
// titles.
const std::string shrug = "¯\\_(ツ)_/¯";
const std::string annaTitle = std::string("@") + FakeDataSet::annaName;
const std::string brunoTitle = std::string("@") + FakeDataSet::brunoName;
const std::string claraTitle = std::string("@") + FakeDataSet::claraName;

} // namespace

TEST_F(TabControllerTest, RestoresTheSavedTabsInOrderWithTheMarkedOneSelected) {
    storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    TabState annaState;
    annaState.mode = BrowserStyle::tableView;
    annaState.selectedIndexes = {2, 3};
    struct Case {
        const char* name;
        QVariant saved;
        std::vector<std::string> titles;
        int selected;
    };
    // An empty dictionary is a valid element and gives an empty tab, so the second case restores
    // two tabs and selects index 1 by its mark. Without a mark the selection falls to index 0, and
    // without a usable list one empty tab is made.
    const Case cases[] = {
        {"nothing saved", QVariant(), {shrug}, 0},
        {"a user tab, then an empty one marked selected",
         QVariantList{savedTab("Vistrel.User", FakeDataSet::annaId, annaState), QVariantMap{{"Selected", true}}},
         {annaTitle, shrug}, 1},
        {"none marked: the first", QVariantList{QVariantMap{}, savedTab("Vistrel.User", FakeDataSet::annaId, annaState)},
         {shrug, annaTitle}, 0},
        {"an element that is no dictionary: as if nothing was saved", QVariantList{QVariantMap{}, 5}, {shrug}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces what the preceding case left under the key; the invalid variant stands for
        // nothing saved.
        platform::UserDefaults::standard().setValue("Tabs", c.saved);
        auto& tabs = makeController();
        tabs.restoreTabs();
        EXPECT_EQ(titles(), c.titles);
        EXPECT_EQ(tabs.selectedIndex(), c.selected);
        // Being selected is not enough: the panes must belong to that same tab.
        EXPECT_TRUE(tabs.holdsPanes(c.selected));
        controller.reset();
    }
}

TEST_F(TabControllerTest, ABackgroundTabKeepsItsSavedStateUntilItIsFirstShown) {
    storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    TabState annaState;
    annaState.mode = BrowserStyle::tableView;
    annaState.scale = 0.5f;
    annaState.selectedIndexes = {4};
    // Anna's tab is at index 0 and the empty tab at index 1 is marked, so anna is restored in the
    // background.
    platform::UserDefaults::standard().setValue(
        "Tabs", QVariantList{savedTab("Vistrel.User", FakeDataSet::annaId, annaState), QVariantMap{{"Selected", true}}});
    auto& tabs = makeController();
    tabs.restoreTabs();
    ASSERT_EQ(tabs.selectedIndex(), 1);
    // Restoring a background tab must not make its source the current one.
    EXPECT_FALSE(currentKey());
    // Selecting index 0 for the first time is what moves the saved mode, scale and selection into
    // the panes.
    tabs.previousTab();
    EXPECT_EQ(currentKey(), QString(FakeDataSet::annaId));
    EXPECT_EQ(panes.center.mode, BrowserStyle::tableView);
    EXPECT_FLOAT_EQ(panes.center.scale, 0.5f);
    EXPECT_EQ(panes.center.selectedIndexes, std::set<int>{4});
    // Switching made it current without a refresh: no info or page request for anna.
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(infoRequests(), 0u);
}

TEST_F(TabControllerTest, TheOlderSingleTabKeysAreReadOnceIntoOneTab) {
    storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    auto& defaults = platform::UserDefaults::standard();
    // No list is stored under "Tabs" here, so the restore falls back to these single values.
    defaults.setValue("MediaSource", QVariantMap{{"Type", "Vistrel.User"}, {"Pk", FakeDataSet::annaId}});
    defaults.setValue("ViewMode", 0);
    // The old value has the opposite sense: hidden titles become showTitles false.
    defaults.setValue("HideTitles", true);
    auto& tabs = makeController();
    tabs.restoreTabs();
    EXPECT_EQ(titles(), std::vector<std::string>{annaTitle});
    EXPECT_EQ(panes.center.mode, BrowserStyle::tableView);
    EXPECT_FALSE(panes.center.showTitles);
    // The values are removed once read, so a later launch cannot bring the old tab back. Scale was
    // never set here and must simply stay absent.
    for (const char* key : {"MediaSource", "ViewMode", "HideTitles", "Scale"})
        EXPECT_FALSE(defaults.value(key).isValid()) << key;
}

TEST_F(TabControllerTest, QuittingAndRelaunchingGivesTheSameTabsWithTheSameOneSelected) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    auto sunset = storeHashtag(FakeDataSet::hashtagName);
    {
        auto& tabs = makeController();
        tabs.restoreTabs();
        tabs.openInNewTab(anna);
        tabs.openInNewTab(sunset);
        // Written to the panes and not to the tab. The next line leaves the hashtag's tab, and
        // that switch is what stores the mode in the tab's state.
        panes.center.mode = BrowserStyle::tableView; // the hashtag's tab shows the table
        tabs.previousTab();
        // The tabs are now empty, anna and hashtag at 0, 1 and 2, with anna selected.
        ASSERT_EQ(tabs.selectedIndex(), 1);
        // The notification makes the controller save its tabs, so it has to be posted while the
        // controller still exists.
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationWillTerminateNotification);
        controller.reset();
    }
    // Clears the recorded state, so that the table mode found at the end can only have come from
    // the saved tabs. The variable keeps its address, which the hooks rely on.
    panes = {};
    auto& tabs = makeController();
    tabs.restoreTabs();
    EXPECT_EQ(titles(), (std::vector<std::string>{shrug, annaTitle, "#" + std::string(FakeDataSet::hashtagName)}));
    EXPECT_EQ(tabs.selectedIndex(), 1);
    EXPECT_EQ(currentKey(), QString(FakeDataSet::annaId));
    // The hashtag's tab was in the background at both the save and the restore, so this also shows
    // that an unselected tab's state survives.
    tabs.nextTab();
    EXPECT_EQ(panes.center.mode, BrowserStyle::tableView);
}

TEST_F(TabControllerTest, ANewTabTakesTheViewSettingsButNotTheSelection) {
    auto sunset = storeHashtag(FakeDataSet::hashtagName);
    auto& tabs = makeController();
    tabs.restoreTabs();
    tabs.showSource(sunset);
    // The empty tab is not reused for the source: one tab becomes two.
    ASSERT_EQ(tabs.tabCount(), 2);
    panes.center.showTitles = false;
    panes.center.scale = 0.7f;
    panes.center.selectedIndexes = {1, 2};
    panes.details.detailsTabIndex = 2;
    // Adding a tab first saves the hashtag tab's state from the panes, then gives the new tab a
    // copy of its view settings. The selection is dropped because its indexes refer to the
    // hashtag's posts.
    tabs.addEmptyTab();
    EXPECT_EQ(tabs.tabCount(), 3);
    EXPECT_FALSE(panes.center.showTitles);
    EXPECT_FLOAT_EQ(panes.center.scale, 0.7f);
    EXPECT_TRUE(panes.center.selectedIndexes.empty());
    EXPECT_EQ(panes.details.detailsTabIndex, 2);
    EXPECT_FALSE(currentKey());
    // Back on the hashtag's tab its selection is there again.
    tabs.previousTab();
    EXPECT_EQ(panes.center.selectedIndexes, (std::set<int>{1, 2}));
}

TEST_F(TabControllerTest, TabCommandsWrapAroundAndTheOnlyTabStays) {
    auto& tabs = makeController();
    // Before the restore there are no tabs: the commands do nothing.
    tabs.nextTab();
    tabs.previousTab();
    tabs.closeTab();
    EXPECT_EQ(tabs.tabCount(), 0);
    tabs.restoreTabs();
    tabs.closeTab();
    EXPECT_EQ(tabs.tabCount(), 1) << "the only tab is never closed";
    // With one tab the strip is hidden and the add button is shown in its place.
    EXPECT_TRUE(accessories->isAddTabShown());
    EXPECT_FALSE(accessories->isStripShown());
    tabs.addEmptyTab();
    tabs.addEmptyTab();
    EXPECT_TRUE(accessories->isStripShown());
    ASSERT_EQ(tabs.selectedIndex(), 2);
    // Index 2 is the last of three, so next wraps to 0 and previous wraps back to 2.
    tabs.nextTab();
    EXPECT_EQ(tabs.selectedIndex(), 0);
    tabs.previousTab();
    EXPECT_EQ(tabs.selectedIndex(), 2);
    // A background tab closes without being selected first.
    tabs.closeTabAt(0);
    EXPECT_EQ(tabs.tabCount(), 2);
    // The selected tab is still the same one; its index fell from 2 to 1 because a tab before it
    // went away.
    EXPECT_EQ(tabs.selectedIndex(), 1);
    // The first call takes two tabs down to one and the second is refused.
    tabs.closeTab();
    tabs.closeTab();
    EXPECT_EQ(tabs.tabCount(), 1);
    EXPECT_TRUE(tabs.holdsPanes(0));
}

TEST_F(TabControllerTest, ShowSourceSelectsTheTabThatShowsItElseOpensOne) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName);
    auto& tabs = makeController();
    tabs.restoreTabs();
    tabs.openInNewTab(anna);
    tabs.openInNewTab(bruno);
    // Wraps from index 2 to the empty tab, so that bruno's tab is in the background when it is
    // asked for.
    tabs.nextTab();
    ASSERT_EQ(tabs.selectedIndex(), 0);
    // Looked up again by id instead of passing bruno, so the match must hold for the stored record
    // however it was fetched.
    tabs.showSource(User::sourceKind().find(*db, FakeDataSet::brunoId));
    EXPECT_EQ(tabs.tabCount(), 3);
    EXPECT_EQ(tabs.selectedIndex(), 2);
    // Opening in a new tab refreshes the source: its info and newest page are asked for.
    ASSERT_TRUE(runUntil([&] { return infoRequests() >= 2u; })) << infoRequests();
}

TEST_F(TabControllerTest, ShowSourceNamedFindsStoredOrAsksTheServiceAndRefusesPathChangingNames) {
    storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    auto& tabs = makeController();
    tabs.restoreTabs();

    // Anna is stored, so her tab is there at once, with no wait for the service.
    tabs.showSourceNamed(User::sourceKind(), FakeDataSet::annaName);
    EXPECT_EQ(titles(), (std::vector<std::string>{shrug, annaTitle}));

    // An unknown name opens a tab before the answer comes, and that tab stays empty when nobody is
    // found.
    tabs.showSourceNamed(User::sourceKind(), "nobody_here");
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("usernameInfo")) >= 1; }));
    // A failed lookup leaves nothing to wait for, so the test gives the answer a fixed time to
    // arrive.
    runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(titles(), (std::vector<std::string>{shrug, annaTitle, shrug}));

    tabs.showSourceNamed(User::sourceKind(), FakeDataSet::brunoName);
    ASSERT_TRUE(runUntil([&] { return titles().size() == 4 && titles().back() == brunoTitle; }));
    EXPECT_EQ(currentKey(), QString(FakeDataSet::brunoId));

    // Bruno, now current, refreshes: let that end before counting.
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0 && !DataManager::shared().mediaSource()->isFetching(); }));
    fake.clearRequests();
    // Each of these would alter a request path if put into it: an empty or dot segment, a
    // separator, the start of a query or fragment, an escape or a line break.
    for (const char* name : {"", ".", "..", "a/b", "a\\b", "a?b", "a#b", "a%2F", "a\nb"}) {
        SCOPED_TRACE(name);
        tabs.showSourceNamed(User::sourceKind(), name);
    }
    // A location is asked for by a numeric id, so text with letters is refused as well.
    tabs.showSourceNamed(Location::sourceKind(), "12ab");
    runFor(std::chrono::milliseconds(100));
    // Still the empty tab, anna, the unfound name and bruno: a refused name does not even open an
    // empty tab.
    EXPECT_EQ(tabs.tabCount(), 4);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(TabControllerTest, ASourceFoundWhileAnotherTabIsShownGoesToItsOwnTabOrNowhereOnceClosed) {
    auto& tabs = makeController();
    tabs.restoreTabs();
    for (bool closeMeanwhile : {false, true}) {
        SCOPED_TRACE(closeMeanwhile ? "closed meanwhile" : "kept");
        // The latch holds the answer back, so the tabs can be changed while the lookup is
        // certainly under way.
        auto latch = std::make_shared<FakeLatch>();
        const int override = fake.addOverride(FakeOverride::on(FakeMatch::named("usernameInfo")).holdUntil(latch));
        // The second round needs another name, because clara is stored by then and would be found
        // without a request.
        tabs.showSourceNamed(User::sourceKind(), closeMeanwhile ? FakeDataSet::emmaName : FakeDataSet::claraName);
        // The lookup's tab is selected as soon as it opens, so its index can be taken here, before
        // another tab is added.
        const int found = tabs.selectedIndex();
        ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }));
        tabs.addEmptyTab();
        if (closeMeanwhile)
            tabs.closeTabAt(found);
        // Taken before the answer is let through. The first round has 3 tabs; the second adds two,
        // closes one and has 4.
        const int count = tabs.tabCount();
        latch->open();
        if (closeMeanwhile) {
            // The answer is stored before the tab controller hears of it; then nothing may open.
            ASSERT_TRUE(runUntil([&] { return User::sourceKind().getByName(FakeDataSet::emmaName) != nullptr; }));
            runFor(std::chrono::milliseconds(100));
        } else {
            ASSERT_TRUE(runUntil([&] { return tabs.itemAt(found)->title().toStdString() == claraTitle; }));
        }
        EXPECT_EQ(tabs.tabCount(), count);
        EXPECT_FALSE(currentKey()) << "the shown empty tab keeps showing nothing";
        // Otherwise the next round's request would also meet this round's override.
        fake.removeOverride(override);
    }
}

TEST_F(TabControllerTest, SigningOutRemovesEveryFeedTabButTheSelectedOne) {
    std::shared_ptr<Feed> feed;
    db->write([&] { feed = db->create<Feed>({{"id", "feed"}}); });
    auto& tabs = makeController();
    tabs.restoreTabs();
    tabs.openInNewTab(feed);
    tabs.openInNewTab(storeUser(FakeDataSet::annaId, FakeDataSet::annaName));
    // openInNewTab does not look for a tab that already shows the source, so the feed now has tabs
    // 1 and 3, and tab 3 is selected.
    tabs.openInNewTab(feed);
    ASSERT_EQ(tabs.tabCount(), 4);
    // The notification's object tells the two cases apart: a feed means one arrived, no object
    // means it is gone.
    platform::NotificationCenter::defaultCenter().post(names::feedDidChangeNotification, feed);
    EXPECT_EQ(tabs.tabCount(), 4) << "a feed that came does nothing";
    platform::NotificationCenter::defaultCenter().post(names::feedDidChangeNotification);
    EXPECT_EQ(tabs.tabCount(), 3);
    // Removing the feed tab at index 1 moves the selected one from 3 to 2.
    EXPECT_EQ(tabs.selectedIndex(), 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<Feed>(tabs.selectedItem()->source()));
}

TEST_F(TabControllerTest, TheCleanUpAsksTheTabsOnlyOnceTheyAreRestored) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    // Clears what an earlier controller may have registered, so the next check speaks only of this
    // one.
    SourcesInUseProvider::setShared(nullptr);
    auto& tabs = makeController();
    // Before the restore the saved tabs are unknown, and a clean-up that asked then would take
    // their sources for unused.
    EXPECT_FALSE(SourcesInUseProvider::shared());
    tabs.restoreTabs();
    tabs.openInNewTab(anna);
    auto provider = SourcesInUseProvider::shared();
    ASSERT_TRUE(provider);
    const auto inUse = provider->collectObjectsInUse();
    // The empty tab contributes nothing, so only anna is listed.
    ASSERT_EQ(inUse.size(), 1u);
    EXPECT_EQ(store::primaryKeyValue(inUse.front()), QString(FakeDataSet::annaId));
    // The provider answers from the controller's tabs, so it must be withdrawn when the controller
    // goes.
    controller.reset();
    EXPECT_FALSE(SourcesInUseProvider::shared());
}
