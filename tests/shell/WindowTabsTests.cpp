// The window's tabs end to end: the launched application against the fake, driven through its
// menu, its add buttons and its tab strip, read from what the panes and the strip show and from
// what the fake was asked.
#include "MainWindowFixture.h"
#include "ShownText.h"

#include "browser/BrowserStyle.h"
#include "browser/CenterViewController.h"
#include "browser/CollectionView.h"
#include "browser/RightViewController.h"
#include "browser/TabBox.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/NotificationNames.h"
#include "model/SourcesInUseProvider.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/SourceTabs.h"
#include "shell/TabBarView.h"
#include "shell/TabItem.h"
#include "shell/TabState.h"
#include "store/RecordHelpers.h"

#include "ui_CenterView.h"

#include <QAbstractButton>
#include <QDir>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

using namespace shell_tests;
using shell::TabBarView;
using shell::TabController;
using testing_support::FakeDataSet;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// The title of a tab that shows no source. The doubled backslash is a single one in the string,
// and the tests compare it with the UTF-8 text taken from the strip.
const std::string shrug = "¯\\_(ツ)_/¯";
using Titles = std::vector<std::string>;

// Helpers for driving the window as a person would and for reading back what it shows. The
// accessors look their object up on each call and dereference it unchecked, so a test has to
// launch the application before using them.
class WindowTabsTest : public MainWindowTest {
protected:
    TabController& tabs() { return *TabController::shared(); }
    CenterViewController& center() { return *CenterViewController::shared(); }
    browser::RightViewController& details() { return *browser::RightViewController::shared(); }
    TabBarView* bar() const { return window->findChild<TabBarView*>(); }
    QToolBar* stripRow() const { return window->findChild<QToolBar*>(QStringLiteral("tabStrip")); }
    // The add button at the end of the toolbar (one tab) and the strip's own (two or more).
    QAbstractButton* toolbarAddButton() const {
        // Both add buttons carry the same object name, so the search has to start at the toolbar
        // here and at the strip row below. A search from the window could return either one.
        return window->toolBar()->findChild<QAbstractButton*>(QStringLiteral("addTabButton"));
    }
    QAbstractButton* stripAddButton() const {
        // findChild also finds hidden widgets, so this works while the strip is not shown. Whether
        // the button can be clicked is checked in clickButton.
        return stripRow()->findChild<QAbstractButton*>(QStringLiteral("addTabButton"));
    }

    // What the strip shows, tab by tab.
    Titles stripTitles() const {
        Titles t;
        for (int i = 0; i < bar()->count(); ++i)
            t.push_back(testing_support::shownLabel(bar()->tabText(i)).toStdString());
        return t;
    }
    // A person's click on a tab of the strip, and on the close button of the tab under the pointer.
    void clickTab(int index) {
        QTest::mouseClick(bar(), Qt::LeftButton, Qt::NoModifier, bar()->tabRect(index).center());
    }
    // The order matters: a close button shows only while the pointer is over its tab, so the
    // pointer moves first and the click waits for the button to appear. A failed ASSERT leaves
    // only this helper, not the test that called it, which is why callers check the tab count or
    // the titles afterwards.
    void clickCloseButton(int index) {
        QTest::mouseMove(bar(), bar()->tabRect(index).center());
        QWidget* close = bar()->tabButton(index, bar()->closeButtonPosition());
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(runUntil([&] { return close->isVisible(); }));
        QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
    }
    std::vector<int> visibleCloseButtons() const {
        // tabButton returns the button of a tab even while it is hidden, so visibility is asked
        // for separately.
        std::vector<int> shown;
        for (int i = 0; i < bar()->count(); ++i)
            if (QWidget* b = bar()->tabButton(i, bar()->closeButtonPosition()); b && b->isVisible())
                shown.push_back(i);
        return shown;
    }
    // The wait covers buttons that have just been swapped in, such as the strip's own button after
    // a second tab opened. As in clickCloseButton, a failure here returns to the caller.
    void clickButton(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(runUntil([&] { return button->isVisible(); }));
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    }
    void grabWindow(const char* name) {
        // Pictures are written only when the variable names a folder. The result of the save is
        // not looked at, so it has no effect on the outcome of a test.
        if (const QByteArray folder = qgetenv("VISTREL_TAB_PICTURES"); !folder.isEmpty())
            window->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name)));
    }

    std::shared_ptr<Hashtag> storeHashtag(const char* name) {
        auto db = DataManager::shared().database();
        // The stored object leaves the write block through this captured variable. It comes back
        // as a MediaSource, and the cast gives null if it were of another kind.
        std::shared_ptr<MediaSource> stored;
        db->write([&] { stored = Hashtag::sourceKind().createOrUpdate(*db, {{"name", name}}); });
        return std::dynamic_pointer_cast<Hashtag>(stored);
    }
    static std::optional<QString> keyOf(const std::shared_ptr<MediaSource>& source) {
        return store::primaryKeyValue(source);
    }
    // This reads the current source from the data manager, while center().mediaSource() reads it
    // from the pane. With no source the tests expect nullopt.
    std::optional<QString> currentKey() const { return keyOf(DataManager::shared().mediaSource()); }

    // Info updates and page fetches, whatever the source's kind.
    size_t infoRequests() const {
        // Sums the four info routes, one by id and one by name for users, plus hashtags and
        // locations. A further route has to be added here, or the tests that expect zero requests
        // would pass without seeing it.
        size_t n = 0;
        for (const char* route : {"userInfo", "usernameInfo", "tagInfo", "locationInfo"})
            n += fake.requestCount(FakeMatch::named(route));
        return n;
    }
    // Lists route and path of each recorded request, so that a failed count also shows what was
    // asked.
    std::string describeRequests() const {
        std::string out;
        for (const auto& r : fake.requests())
            out += r.route + " " + r.path + "\n";
        return out;
    }
    size_t pageRequests() const { return fake.requestCount(FakeMatch::path("/graphql/query/")); }
    // Waits until the source's refresh has ended and nothing is on its way at the fake.
    ::testing::AssertionResult settled(const std::shared_ptr<MediaSource>& source) {
        // The fake's count covers all requests and not just those of this source, so a request for
        // something else also holds up the wait.
        if (runUntil([&] { return !source->isUpdating() && !source->isFetching() && fake.inFlight() == 0; },
                     std::chrono::seconds(30)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the refresh of " << keyOf(source).value_or("?").toStdString()
                                             << " did not end";
    }

    // Clicks the post in the grid, with Ctrl to add it to the selection.
    void clickPost(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The item is scrolled into view first because visualRect is relative to the viewport, and
        // the centre of an item outside it could not be clicked. The click goes to the viewport,
        // which is the widget that receives the mouse events of a scrolling view.
        CollectionView* grid = center().flowView();
        const QModelIndex item = grid->model()->index(index, 0);
        grid->scrollTo(item);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, grid->visualRect(item).center());
    }

    // Counts the current-source changes that are posted.
    struct SourceChanges {
        // Counting starts when the object is built, so a test creates it right before the step it
        // watches. The observer captures this, so the object has to stay where it was created.
        int count = 0;
        platform::ObserverToken token;
        SourceChanges() {
            token = platform::NotificationCenter::defaultCenter().addObserver(
                names::mediaSourceDidChangeNotification, [this](const platform::Notification&) { ++count; });
        }
    };
};

} // namespace

TEST_F(WindowTabsTest, ANewTabFromEitherAddButtonShowsTheSameViewWithoutTheSelection) {
    launchSignedIn();
    auto sunset = storeHashtag(FakeDataSet::hashtagName);
    DataManager::shared().setMediaSource(sunset);
    // Ten posts are enough for the clicks on posts 1 and 2 below.
    ASSERT_TRUE(runUntil([&] { return sunset->media().size() >= 10; }, std::chrono::seconds(30)));
    ASSERT_TRUE(settled(sunset));
    ASSERT_EQ(stripTitles(), Titles{"#sunset"});

    // The grid with titles off, another zoom, the source list hidden, the second detail tab and two
    // posts selected.
    ASSERT_EQ(center().browserStyle(), BrowserStyle::flowView);
    // The command flips the setting, so it runs only when titles are on. Otherwise it would switch
    // them on.
    if (center().showTitles())
        run("toggleTitles");
    ASSERT_FALSE(center().showTitles());
    QSlider* zoom = center().ui().zoomSlider;
    // Three quarters of the slider's way: a range of 0 to 100 would give 75. The multiplication
    // comes before the integer division, since 3 / 4 on its own is 0.
    zoom->setValue(zoom->minimum() + (zoom->maximum() - zoom->minimum()) * 3 / 4);
    const float zoomed = center().zoom();
    // The zoom has to differ from the default scale of 0.165. If it did not, a new tab that merely
    // started with the defaults would pass the zoom check below.
    ASSERT_GT(std::abs(zoomed - TabState().scale), 0.01f);
    run("toggleSidebar");
    ASSERT_TRUE(runUntil([] { return SplitViewController::shared()->leftItem()->isCollapsed(); }));
    clickButton(details().tabBox()->buttons().at(1));
    ASSERT_EQ(details().tabBox()->currentTabIdx(), 1);
    // A plain click starts the selection with post 1, and the Ctrl click adds post 2 to it.
    clickPost(1);
    clickPost(2, Qt::ControlModifier);
    ASSERT_EQ(center().selectedIndexes(), (std::set<int>{1, 2}));

    // The button is a function so that it is looked up when its case runs, not when the table is
    // built.
    struct Case {
        const char* name;
        std::function<QAbstractButton*()> button;
    };
    // The order of the cases matters: the toolbar's button shows with one tab, and clicking it
    // creates the second tab that brings up the strip and its own button.
    const Case cases[] = {
        {"the toolbar's button, with one tab", [&] { return toolbarAddButton(); }},
        {"the strip's own button", [&] { return stripAddButton(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = tabs().tabCount();
        // Cleared right before the click, so the hashtag's own loading is not counted against the
        // new tab.
        fake.clearRequests();
        clickButton(c.button());
        EXPECT_EQ(tabs().tabCount(), before + 1) << "one click, one tab";
        // A new tab goes to the end of the strip and is selected there: index 1 in the first case,
        // 2 in the second.
        EXPECT_EQ(tabs().selectedIndex(), tabs().tabCount() - 1);
        EXPECT_EQ(stripTitles().back(), shrug);
        // The new tab takes over the view but not the source, so the hashtag must not be refreshed
        // on its behalf.
        EXPECT_EQ(center().mediaSource(), nullptr);
        EXPECT_EQ(center().browserStyle(), BrowserStyle::flowView);
        EXPECT_FALSE(center().showTitles());
        EXPECT_FLOAT_EQ(center().zoom(), zoomed);
        EXPECT_EQ(details().tabBox()->currentTabIdx(), 1);
        EXPECT_TRUE(SplitViewController::shared()->leftItem()->isCollapsed());
        EXPECT_FALSE(SplitViewController::shared()->rightItem()->isCollapsed());
        EXPECT_TRUE(center().selectedIndexes().empty());
        EXPECT_FALSE(sunset->isUpdating() || sunset->isFetching());
        // (The profile tab may still ask about the owner of the post clicked first.)
        EXPECT_EQ(fake.requestCount(FakeMatch::named("tagInfo")) + pageRequests(), 0u) << describeRequests();
    }

    // Back on the hashtag's tab: its posts and its selection, still without titles.
    clickTab(0);
    // New tabs were appended, so the hashtag is still at index 0. Its selection survived two tabs
    // that had none.
    EXPECT_EQ(tabs().selectedIndex(), 0);
    EXPECT_EQ(center().mediaSource(), sunset);
    EXPECT_EQ(center().selectedIndexes(), (std::set<int>{1, 2}));
    EXPECT_FALSE(center().showTitles());
    EXPECT_FLOAT_EQ(center().zoom(), zoomed);
}

TEST_F(WindowTabsTest, TheStripShowsWithTwoTabsFillsTheWidthAndClosesTabsUnderThePointer) {
    launchShown();
    window->resize(1080, 640);
    // The layout checks below compare against the window's width, so the resize must have taken
    // effect first.
    ASSERT_TRUE(runUntil([&] { return window->width() == 1080; }));
    ASSERT_EQ(tabs().tabCount(), 1);
    EXPECT_TRUE(toolbarAddButton()->isVisible());
    // With a single tab the strip is hidden and the toolbar offers the add button. The next check
    // maps that button's right edge into window coordinates and allows a margin of 24 pixels, so
    // it must reach at least 1056 of 1080.
    EXPECT_FALSE(stripRow()->isVisible());
    // At the right end of the toolbar.
    EXPECT_GE(toolbarAddButton()->mapTo(window, QPoint(toolbarAddButton()->width(), 0)).x(), window->width() - 24);
    grabWindow("tabs-1.png");

    run("newTab");
    // The two buttons trade places, so both conditions are waited for together. Checking one alone
    // could catch the moment in between.
    ASSERT_TRUE(runUntil([&] { return stripRow()->isVisible() && !toolbarAddButton()->isVisible(); }));
    EXPECT_GT(stripRow()->geometry().top(), window->toolBar()->geometry().top()) << "under the toolbar";
    grabWindow("tabs-2.png");

    run("newTab");
    ASSERT_EQ(tabs().tabCount(), 3);
    // Waits for the layout with three tabs. The right edge of a QRect is left + width - 1, so a
    // tab that ends exactly with the bar has its right edge at width - 1, within the two pixels
    // allowed.
    ASSERT_TRUE(runUntil([&] { return bar()->tabRect(2).right() >= bar()->width() - 2; }));
    int total = 0;
    for (int i = 0; i < 3; ++i)
        total += bar()->tabRect(i).width();
    // The sum must match exactly, so pixels left over by the division have to go to some tab. A
    // bar of 1000 pixels split into three times 333 would leave one uncovered.
    EXPECT_EQ(total, bar()->width()) << "three tabs fill the bar";
    // The bar and its add button take the window's width.
    EXPECT_GE(bar()->width() + stripAddButton()->width(), window->width() - 24);
    grabWindow("tabs-3.png");

    // No close button until the pointer is over a tab, then only that tab's.
    EXPECT_TRUE(visibleCloseButtons().empty());
    QTest::mouseMove(bar(), bar()->tabRect(0).center());
    ASSERT_TRUE(runUntil([&] { return !visibleCloseButtons().empty(); }));
    EXPECT_EQ(visibleCloseButtons(), std::vector<int>{0});

    // A background tab closes without being selected; the selected tab stays shown.
    ASSERT_EQ(tabs().selectedIndex(), 2);
    // The item is remembered instead of its index, because closing a tab to its left moves the
    // index from 2 to 1 while the item stays the same.
    TabItem* selected = tabs().selectedItem();
    clickCloseButton(0);
    ASSERT_EQ(tabs().tabCount(), 2);
    EXPECT_EQ(tabs().selectedItem(), selected);
    EXPECT_EQ(tabs().selectedIndex(), 1);
    EXPECT_EQ(bar()->currentIndex(), 1);
    // The panes have to belong to the tab at its new index, in step with the controller and the
    // bar.
    EXPECT_TRUE(tabs().holdsPanes(1));

    // Back to one tab: the toolbar's button instead of the strip.
    clickCloseButton(0);
    ASSERT_EQ(tabs().tabCount(), 1);
    ASSERT_TRUE(runUntil([&] { return toolbarAddButton()->isVisible(); }));
    EXPECT_FALSE(stripRow()->isVisible());

    // Twelve tabs are wider than the window: none narrower than the minimum, the bar scrolls.
    for (int i = 1; i < 12; ++i)
        tabs().addEmptyTab();
    // Eleven tabs were added to the one left over, which makes twelve.
    ASSERT_TRUE(runUntil([&] { return stripRow()->isVisible() && !toolbarAddButton()->isVisible(); }));
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(bar()->tabRect(i).width(), TabBarView::kMinimumTabWidth);
    }
    // A QTabBar that runs out of room shows two tool buttons with arrows. The arrow type tells
    // them apart from other tool buttons inside the bar, and visibility tells whether scrolling is
    // on.
    bool scrolls = false;
    for (QToolButton* b : bar()->findChildren<QToolButton*>())
        scrolls |= b->isVisible() && (b->arrowType() == Qt::LeftArrow || b->arrowType() == Qt::RightArrow);
    EXPECT_TRUE(scrolls);
    grabWindow("tabs-12.png");
}

TEST_F(WindowTabsTest, OpeningATabRefreshesItsSourceOnceAndSwitchingOrRestoringAsksNothing) {
    launchSignedIn();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, false);
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName, false);
    auto clara = storeUser(FakeDataSet::claraId, FakeDataSet::claraName, false);
    // Requests still running from the launch would otherwise be counted with those of the first
    // tab opened.
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }));

    // Open in New Tab, as the source list asks for it: one info and one page request each.
    for (const auto& user : {anna, bruno}) {
        SCOPED_TRACE(user->username().toStdString());
        // The counts below are for one user at a time, so the record is emptied before each tab
        // opens.
        fake.clearRequests();
        SourceTabs::shared()->openInNewTab(user);
        // The source is shown at once, before its refresh has ended.
        EXPECT_EQ(center().mediaSource(), user);
        ASSERT_TRUE(settled(user));
        EXPECT_EQ(infoRequests(), 1u);
        EXPECT_EQ(pageRequests(), 1u);
    }
    SourceTabs::shared()->openInNewTab(clara);
    ASSERT_TRUE(settled(clara));
    // The tab from the launch stays in front, so the three users are at the indexes 1 to 3 and
    // Clara's tab is selected.
    ASSERT_EQ(stripTitles(), (Titles{shrug, "@anna", "@bruno", "@clara"}));
    grabWindow("tabs-4-sources.png");

    // Switching by the menu, by the strip and by showing a shown source asks the fake for nothing.
    fake.clearRequests();
    // The selection is at 3 of four tabs, so the next one wraps round to 0, and the step back
    // after it wraps to 3 again.
    run("nextTab");
    EXPECT_EQ(tabs().selectedIndex(), 0) << "past the last tab comes the first";
    EXPECT_EQ(center().mediaSource(), nullptr);
    run("previousTab");
    EXPECT_EQ(tabs().selectedIndex(), 3) << "before the first tab comes the last";
    clickTab(1);
    EXPECT_EQ(center().mediaSource(), anna);
    // Bruno is looked up by name instead of passing the pointer already held, so his tab has to be
    // found for a source that comes from the store.
    SourceTabs::shared()->showSource(User::sourceKind().getByName(FakeDataSet::brunoName));
    EXPECT_EQ(tabs().tabCount(), 4) << "the shown source's tab, no new one";
    EXPECT_EQ(tabs().selectedIndex(), 2);
    EXPECT_EQ(center().mediaSource(), bruno);
    for (const auto& user : {anna, bruno, clara})
        EXPECT_FALSE(user->isUpdating() || user->isFetching()) << user->username().toStdString();

    // Saved and restored in place: the same tabs, the same one selected, nothing asked.
    tabs().saveCurrentTabState();
    tabs().saveTabs();
    tabs().restoreTabs();
    EXPECT_EQ(stripTitles(), (Titles{shrug, "@anna", "@bruno", "@clara"}));
    EXPECT_EQ(tabs().selectedIndex(), 2);
    EXPECT_EQ(center().mediaSource(), bruno);
    for (const auto& user : {anna, bruno, clara})
        EXPECT_FALSE(user->isUpdating() || user->isFetching()) << user->username().toStdString();
    // Lets a request that started late arrive at the fake before the count below is taken.
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }));
    EXPECT_EQ(infoRequests() + pageRequests(), 0u) << describeRequests();

    // Closing a tab left of the selected one changes no current source.
    SourceChanges changes;
    clickCloseButton(1);
    ASSERT_EQ(stripTitles(), (Titles{shrug, "@bruno", "@clara"}));
    // Bruno's tab moved from index 2 to 1 when Anna's tab at 1 went away. The index changed but
    // the source did not, so no notification may be posted.
    EXPECT_EQ(tabs().selectedIndex(), 1);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(center().mediaSource(), bruno);

    // Dragged to the end, the selected tab stays selected and is saved in its new place.
    const QPoint from = bar()->tabRect(1).center();
    // The end point lies a third of a tab beyond the centre of the last one, far enough to make
    // the two tabs change places. Both points are taken before the press because the tab
    // rectangles change during the drag.
    const QPoint to = bar()->tabRect(2).center() + QPoint(bar()->tabRect(2).width() / 3, 0);
    // The drag is made of a press, ten small moves and a release, since a tab bar starts moving a
    // tab only after the pointer has travelled some distance with the button down.
    QTest::mousePress(bar(), Qt::LeftButton, {}, from);
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(bar(), from + (to - from) * step / 10);
    QTest::mouseRelease(bar(), Qt::LeftButton, {}, to);
    ASSERT_TRUE(runUntil([&] { return stripTitles() == Titles{shrug, "@clara", "@bruno"}; }));
    EXPECT_EQ(tabs().selectedIndex(), 2);
    // The new order changes the index of the selected tab from 1 to 2, which is again no change of
    // source.
    EXPECT_EQ(changes.count, 0);
    tabs().saveTabs();
    // Reads the saved list directly from the defaults. A missing "Pk" turns into an empty string
    // and a missing "Selected" into false, which gives the first pair for the empty tab.
    std::vector<std::pair<QString, bool>> saved;
    for (const QVariant& t : platform::UserDefaults::standard().value("Tabs").toList())
        saved.emplace_back(t.toMap().value("Pk").toString(), t.toMap().value("Selected").toBool());
    EXPECT_EQ(saved, (std::vector<std::pair<QString, bool>>{
                         {"", false}, {FakeDataSet::claraId, false}, {FakeDataSet::brunoId, true}}));

    // Closing the selected tab shows the one the strip selects next, with its source.
    clickCloseButton(2);
    ASSERT_EQ(stripTitles(), (Titles{shrug, "@clara"}));
    // The closed tab was the last one, at index 2, so the selection falls to its left neighbour at
    // 1, and the panes and the source have to follow.
    EXPECT_EQ(tabs().selectedIndex(), 1);
    EXPECT_EQ(bar()->currentIndex(), 1);
    EXPECT_TRUE(tabs().holdsPanes(1));
    EXPECT_EQ(center().mediaSource(), clara);
    EXPECT_FALSE(clara->isUpdating() || clara->isFetching());
}

TEST_F(WindowTabsTest, ATabRestoredInTheBackgroundShowsItsSavedStateWhenFirstShown) {
    launchSignedIn();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, false);
    showUser(anna, 50);
    ASSERT_TRUE(settled(anna));
    // The view settings given here differ from the defaults: the table instead of the grid, no
    // titles, 0.5 instead of 0.165, no sidebar and the second detail tab. Each check after the
    // switch can therefore only pass if the saved state was applied.
    TabState saved;
    saved.mode = BrowserStyle::tableView;
    saved.showTitles = false;
    saved.scale = 0.5f;
    // Two posts: with one, the details pane would ask about it, which is no part of the switch.
    saved.selectedIndexes = {4, 5};
    // The ids have to belong to the posts at both ends of the selection, here 4 and 5, because a
    // restored selection is matched against them.
    saved.firstId = anna->media().at(4)->id();
    saved.lastId = anna->media().at(5)->id();
    saved.sidebarVisible = false;
    saved.detailsTabIndex = 1;
    // Anna's tab comes first and is not marked as selected. The second element has nothing but
    // "Selected", which makes an empty tab that is shown instead.
    platform::UserDefaults::standard().setValue(
        "Tabs", QVariantList{QVariantMap{{"Type", "Vistrel.User"}, {"Pk", FakeDataSet::annaId}, {"State", saved.archived()}},
                             QVariantMap{{"Selected", true}}});
    fake.clearRequests();
    tabs().restoreTabs();
    ASSERT_EQ(stripTitles(), (Titles{"@anna", shrug}));
    ASSERT_EQ(tabs().selectedIndex(), 1);
    // The background tab must not touch the panes yet: they show no source and still the grid,
    // although its saved state asks for the table.
    EXPECT_EQ(center().mediaSource(), nullptr);
    EXPECT_EQ(center().browserStyle(), BrowserStyle::flowView);

    // From index 1 back to 0, which is the first time this tab is shown and the moment its saved
    // state is applied.
    run("previousTab");
    EXPECT_EQ(center().mediaSource(), anna);
    EXPECT_EQ(center().browserStyle(), BrowserStyle::tableView);
    // The style is set at once, but the table becomes visible a little later, so this check waits.
    EXPECT_TRUE(runUntil([&] { return center().tableView()->isVisible(); }));
    EXPECT_FALSE(center().showTitles());
    EXPECT_FLOAT_EQ(center().zoom(), 0.5f);
    EXPECT_EQ(center().selectedIndexes(), (std::set<int>{4, 5}));
    EXPECT_EQ(details().tabBox()->currentTabIdx(), 1);
    EXPECT_TRUE(SplitViewController::shared()->leftItem()->isCollapsed());
    EXPECT_FALSE(anna->isUpdating() || anna->isFetching());
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }));
    EXPECT_EQ(infoRequests() + pageRequests(), 0u) << describeRequests();
}

TEST_F(WindowTabsTest, ASourceShownByNameComesFromTheStoreOrTheServiceIntoItsOwnTab) {
    launchSignedIn();
    storeUser(FakeDataSet::annaId, FakeDataSet::annaName, false);
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }));

    // Stored: its tab, without asking the service who it is; shown again: the same tab.
    tabs().showSourceNamed(User::sourceKind(), FakeDataSet::annaName);
    // The title is checked without waiting, since a stored source needs no answer from the
    // service.
    EXPECT_EQ(stripTitles(), (Titles{shrug, "@anna"}));
    EXPECT_EQ(currentKey(), QString(FakeDataSet::annaId));
    // Wraps from the last tab to the empty one at 0, so that showing Anna again has to switch back
    // to her tab.
    run("nextTab");
    tabs().showSourceNamed(User::sourceKind(), FakeDataSet::annaName);
    EXPECT_EQ(tabs().tabCount(), 2);
    EXPECT_EQ(tabs().selectedIndex(), 1);

    // Unknown to the service (404): the new tab stays empty. A known name asked after it shows
    // when that answer has been handled.
    fake.clearRequests();
    tabs().showSourceNamed(User::sourceKind(), "nobody_here");
    // Waits for the answer to finish and not just for the request to be sent, because the status
    // is read next.
    ASSERT_TRUE(runUntil([&] {
        auto asked = fake.requests(FakeMatch::named("usernameInfo"));
        return asked.size() == 1 && asked.front().finished;
    }));
    EXPECT_EQ(fake.requests(FakeMatch::named("usernameInfo")).front().status, 404);
    tabs().showSourceNamed(User::sourceKind(), FakeDataSet::dmitriName);
    // The fourth tab is Dmitri's. The one before it was opened for the unknown name and has kept
    // the empty title.
    ASSERT_TRUE(runUntil([&] { return stripTitles().size() == 4 && stripTitles().back() == "@dmitri"; }));
    EXPECT_EQ(stripTitles(), (Titles{shrug, "@anna", shrug, "@dmitri"}));
    clickTab(2);
    EXPECT_EQ(center().mediaSource(), nullptr);
    // The tooltip of the tab falls back to the same text as its title and does not mention the
    // name that was not found.
    EXPECT_EQ(testing_support::shownToolTip(bar()->tabToolTip(2)).toStdString(), shrug);
}

TEST_F(WindowTabsTest, AnAnswerForATabNoLongerShownFillsThatTabOrNothingOnceItClosed) {
    launchSignedIn();
    struct Case {
        const char* name;
        const char* username;
        bool closeMeanwhile;
    };
    const Case cases[] = {
        {"another tab selected meanwhile", FakeDataSet::brunoName, false},
        {"the tab closed meanwhile", FakeDataSet::emmaName, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own latch, since an opened one would let the next answer through at
        // once.
        auto latch = std::make_shared<FakeLatch>();
        // The answer is held at the fake until the latch opens, which leaves time to change the
        // tabs while the request is on its way. The number returned is needed to remove the
        // override again.
        const int held = fake.addOverride(FakeOverride::on(FakeMatch::named("usernameInfo")).holdUntil(latch));
        tabs().showSourceNamed(User::sourceKind(), c.username);
        // The index is noted before another tab is selected. In the first case it is 1, and the
        // new tab then takes index 2.
        const int asked = tabs().selectedIndex();
        ASSERT_EQ(stripTitles().at(asked), shrug);
        // The request must already be waiting at the fake before the tabs change. Otherwise the
        // case would not test a late answer.
        ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }));
        run("newTab");
        if (c.closeMeanwhile)
            clickCloseButton(asked);
        // The baseline is taken after the close. In the second case the asked tab is at 3 and the
        // new one at 4, so closing 3 leaves four tabs with the shown one at 3.
        const Titles before = stripTitles();
        const int shown = tabs().selectedIndex();
        fake.clearRequests();
        latch->open();
        // The held answer has been let go above, so the override can be removed before the next
        // case adds its own.
        fake.removeOverride(held);
        if (c.closeMeanwhile) {
            // Stored from the answer; the tab controller then finds no tab to fill.
            ASSERT_TRUE(runUntil([&] { return User::sourceKind().getByName(c.username) != nullptr; }));
            // Something that must not happen cannot be waited for, so the event loop gets a short
            // time in which a wrong fill would show.
            runFor(std::chrono::milliseconds(100));
            EXPECT_EQ(stripTitles(), before);
            EXPECT_EQ(pageRequests(), 0u);
        } else {
            // The tab asked for gets the user and refreshes it in the background.
            const std::string title = std::string("@") + c.username;
            // The title changes at the index asked for, not at the selected one.
            ASSERT_TRUE(runUntil([&] { return stripTitles().at(asked) == title; }));
            auto found = User::sourceKind().getByName(c.username);
            ASSERT_TRUE(found);
            ASSERT_TRUE(settled(found));
            EXPECT_EQ(pageRequests(), 1u);
            EXPECT_GE(found->media().size(), 1u);
        }
        // Whichever way the answer went, the selection and the empty pane must be as they were
        // before the latch opened.
        EXPECT_EQ(tabs().selectedIndex(), shown);
        EXPECT_EQ(center().mediaSource(), nullptr) << "the shown empty tab keeps showing nothing";
        EXPECT_EQ(currentKey(), std::nullopt);
    }
}

TEST_F(WindowTabsTest, NamesThatWouldChangeTheRequestPathOpenNoTabAndAskNothing) {
    launchSignedIn();
    // The test later looks at the first recorded request, so those of the launch have to be
    // finished before the record is cleared.
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }));
    struct Case {
        const char* name;
        const SourceKind& kind;
        QString sourceName;
    };
    // Each name would alter a path built from it: a slash or backslash adds a level, dots stay or
    // go up, a question mark starts a query, a hash starts a fragment, and %2F is an encoded
    // slash. A place is named by its id, so there only digits are accepted.
    const Case cases[] = {
        {"empty", User::sourceKind(), ""},
        {"a dot", User::sourceKind(), "."},
        {"two dots", Hashtag::sourceKind(), ".."},
        {"a slash", User::sourceKind(), "a/b"},
        {"a backslash", Hashtag::sourceKind(), "a\\b"},
        {"a question mark", User::sourceKind(), "a?b"},
        {"a hash", Hashtag::sourceKind(), "a#b"},
        {"a percent sign", User::sourceKind(), "a%2Fb"},
        {"a control character", User::sourceKind(), "a\nb"},
        {"a place id with letters", Location::sourceKind(), "12ab"},
        {"a place id that goes up", Location::sourceKind(), "../1"},
    };
    // Cleared once before the loop and not inside it, so a request caused by any of the cases
    // stays in the record until the check at the end.
    fake.clearRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tabs().showSourceNamed(c.kind, c.sourceName);
        EXPECT_EQ(tabs().tabCount(), 1);
        EXPECT_EQ(currentKey(), std::nullopt);
    }
    // A sound name asked last is the first and only request that reaches the fake.
    tabs().showSourceNamed(Location::sourceKind(), FakeDataSet::locationId);
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("locationInfo")) >= 1; }));
    // The whole record is taken, not only the location requests. A request sent for a refused name
    // would be at its front.
    const auto asked = fake.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().route, "locationInfo");
    EXPECT_EQ(tabs().tabCount(), 2);
}

TEST_F(WindowTabsTest, SigningOutRemovesTheFeedTabsButTheSelectedOneWhichBecomesEmpty) {
    launchSignedIn();
    // The feed is not there as soon as the launch returns, so it is waited for before it is read.
    ASSERT_TRUE(runUntil([] { return DataManager::shared().feed() != nullptr; }));
    auto feed = DataManager::shared().feed();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, false);
    SourceTabs::shared()->openInNewTab(feed);
    SourceTabs::shared()->openInNewTab(anna);
    SourceTabs::shared()->openInNewTab(feed);
    // The order is now empty, feed, Anna, feed, with the second feed tab selected at index 3.
    ASSERT_EQ(tabs().tabCount(), 4);
    ASSERT_TRUE(settled(feed));
    // Noted before signing out and compared at the end: if the feed's tab had carried the empty
    // title from the start, the titles after signing out would prove nothing.
    const std::string feedTitle = stripTitles().at(1);

    run("signOut");
    // The feed tab at index 1 is removed, and the selected one moves from 3 to 2. Its title
    // changes in a separate step, hence the second wait.
    ASSERT_TRUE(runUntil([&] { return tabs().tabCount() == 3; }));
    ASSERT_TRUE(runUntil([&] { return stripTitles().back() == shrug; }));
    EXPECT_EQ(stripTitles(), (Titles{shrug, "@anna", shrug}));
    EXPECT_EQ(tabs().selectedIndex(), 2);
    EXPECT_EQ(center().mediaSource(), nullptr);
    EXPECT_NE(feedTitle, shrug);
}

TEST_F(WindowTabsTest, TheCleanUpKeepsEveryTabsSourceAndTheOwnersOfItsSelection) {
    // No clean-up until the tabs are set up; then a short countdown.
    DataManager::timing().cleanupCountdown = std::chrono::hours(1);
    // Without a quiet time, the countdown alone decides when a clean-up starts. At one hour it
    // stays out of the way until the test shortens it.
    DataManager::timing().cleanupQuietTime = std::chrono::milliseconds(0);
    // Removes a provider that may still be set, so the check after the launch shows that the
    // launch installed one.
    SourcesInUseProvider::setShared(nullptr);
    EXPECT_FALSE(SourcesInUseProvider::shared()) << "nothing is asked before the tabs are back";
    launchSignedIn();
    ASSERT_TRUE(SourcesInUseProvider::shared());

    auto sunset = storeHashtag(FakeDataSet::hashtagName);
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, false);
    SourceTabs::shared()->openInNewTab(sunset);
    ASSERT_TRUE(settled(sunset));
    ASSERT_GE(sunset->media().size(), 2u);

    // Two posts of one owner, that owner stored; the hashtag's page need not link its posts to it.
    int first = -1, second = -1;
    // Searches pairs of posts until two share an owner. Owners A, B, A would give first = 0 and
    // second = 2. Both loops stop once second is set, so the first match is kept.
    const auto media = sunset->media();
    for (int i = 0; i < int(media.size()) && second < 0; ++i)
        for (int j = i + 1; j < int(media.size()) && second < 0; ++j)
            if (media.at(i)->ownerId() == media.at(j)->ownerId())
                first = i, second = j;
    ASSERT_GE(second, 0) << "the hashtag has two posts of one owner";
    const QString ownerId = media.at(first)->ownerId();
    // The owner is stored only if the database does not have him yet. The bytes from toUtf8 live
    // until the end of the statement, long enough for the call.
    if (!User::sourceKind().find(*DataManager::shared().database(), ownerId))
        storeUser(ownerId.toUtf8().constData(), "sunset_owner", false);
    clickPost(first);
    clickPost(second, Qt::ControlModifier);
    ASSERT_EQ(center().selectedIndexes(), (std::set<int>{first, second}));
    // Puts the hashtag's tab in the background, so its selection has to be reported although the
    // grid now shows Anna.
    SourceTabs::shared()->openInNewTab(anna);
    ASSERT_TRUE(settled(anna));

    std::vector<QString> inUse;
    for (const auto& source : SourcesInUseProvider::shared()->collectObjectsInUse())
        inUse.push_back(keyOf(source).value_or("?"));
    // The list follows the order of the tabs: the hashtag, then the owner of each selected post,
    // then Anna. The owner appears twice because duplicates are not merged, and the empty tab adds
    // nothing.
    EXPECT_EQ(inUse, (std::vector<QString>{FakeDataSet::hashtagName, ownerId, ownerId, FakeDataSet::annaId}));

    // A clean-up after the shortened countdown: what no tab keeps goes, the tabs keep theirs.
    DataManager::timing().cleanupCountdown = std::chrono::milliseconds(50);
    // Emma is stored after the countdown was shortened and no tab shows her. Her object becoming
    // invalid is the sign that the clean-up has deleted something.
    auto emma = storeUser(FakeDataSet::emmaId, FakeDataSet::emmaName, false);
    ASSERT_TRUE(runUntil([&] { return emma->isInvalidated(); }, std::chrono::seconds(30)));
    // Her removal may come before the end of the clean-up, so the stored objects are checked only
    // once it has finished.
    ASSERT_TRUE(runUntil([] { return !DataManager::shared().cleanup; }));
    auto db = DataManager::shared().database();
    EXPECT_TRUE(Hashtag::sourceKind().find(*db, FakeDataSet::hashtagName));
    EXPECT_TRUE(User::sourceKind().find(*db, FakeDataSet::annaId));
    EXPECT_TRUE(User::sourceKind().find(*db, ownerId));
    // The objects held since before the clean-up must still be usable, which finding their records
    // in the database does not show.
    EXPECT_FALSE(sunset->isInvalidated());
    EXPECT_FALSE(anna->isInvalidated());
    EXPECT_EQ(stripTitles(), (Titles{shrug, "#sunset", "@anna"}));
    EXPECT_EQ(sunset->media().size(), media.size());
}

TEST_F(WindowTabsTest, SavedTabsComeBackAsTheyCanBeReadAndTheSelectedOneShowsItsView) {
    launchSignedIn();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, false);
    showUser(anna, 50);
    ASSERT_TRUE(settled(anna));
    // Takes Anna out of the panes, so a case that shows her does so because of the restored tabs.
    DataManager::shared().setMediaSource(nullptr);
    // Mode, titles and scale differ from the defaults, so a case can tell whether this state was
    // applied or ignored.
    TabState table(BrowserStyle::tableView, false, true, true, 0, 0, 0.3f);
    TabState found; // two posts, found again by the ids of its ends
    found.selectedIndexes = {2, 3};
    found.firstId = anna->media().at(2)->id();
    found.lastId = anna->media().at(3)->id();
    // Only the last end is changed, and the first still matches a stored post. The expected
    // selection is empty and not {2}: it is restored as a whole or not at all.
    TabState beyond = found; // reaching past the 50 stored posts: its last end is not there
    beyond.selectedIndexes = {2, 70};
    beyond.lastId = FakeDataSet::postId(FakeDataSet::annaId, 70).c_str();
    // Builds one saved tab. A null type or pk leaves the key out, which is how the case without
    // "Pk" is made, and "Selected" is written only when true.
    const auto tab = [](const char* type, const char* pk, const TabState& state, bool selected) {
        QVariantMap d;
        if (type)
            d.insert("Type", type);
        if (pk)
            d.insert("Pk", pk);
        d.insert("State", state.archived());
        if (selected)
            d.insert("Selected", true);
        return d;
    };
    // The older keys describe one tab directly in the defaults, with the source nested in a
    // dictionary. Mode 0 is the table, and "HideTitles" has the opposite sense of showTitles, so
    // true here means that titles are off.
    const QVariantMap legacy{{"MediaSource", QVariantMap{{"Type", "Vistrel.User"}, {"Pk", FakeDataSet::annaId}}},
                             {"ViewMode", 0},
                             {"HideTitles", true}};
    struct Case {
        const char* name;
        QVariant tabs;
        QVariantMap olderKeys;
        Titles titles;
        int selected;
        BrowserStyle mode;
        bool showTitles;
        std::set<int> selection;
    };
    // Damage is treated at different levels. An element of the wrong type discards the whole list,
    // including the good tab before it. An unknown "Type" or a missing "Pk" drops that tab, and
    // when none is left one empty tab with the default view opens. A "Pk" that is not stored loses
    // only the source: the tab and its view stay.
    const Case cases[] = {
        {"a user tab, then only \"Selected\"",
         QVariantList{tab("Vistrel.User", FakeDataSet::annaId, table, false), QVariantMap{{"Selected", true}}}, {},
         {"@anna", shrug}, 1, BrowserStyle::flowView, true, {}},
        {"an element that is no dictionary: as if none were saved",
         QVariantList{tab("Vistrel.User", FakeDataSet::annaId, table, true), 5}, {}, {shrug}, 0,
         BrowserStyle::flowView, true, {}},
        {"an unknown \"Type\"", QVariantList{tab("Vistrel.Media", FakeDataSet::annaId, table, true)}, {}, {shrug}, 0,
         BrowserStyle::flowView, true, {}},
        {"no \"Pk\"", QVariantList{tab("Vistrel.User", nullptr, table, true)}, {}, {shrug}, 0, BrowserStyle::flowView,
         true, {}},
        {"a \"Pk\" no longer stored: an empty tab with its view",
         QVariantList{QVariantMap{}, tab("Vistrel.User", "99999", table, true)}, {}, {shrug, shrug}, 1,
         BrowserStyle::tableView, false, {}},
        {"a selection of stored posts", QVariantList{tab("Vistrel.User", FakeDataSet::annaId, found, true)}, {},
         {"@anna"}, 0, BrowserStyle::flowView, true, {2, 3}},
        {"a selection past the stored posts is dropped",
         QVariantList{tab("Vistrel.User", FakeDataSet::annaId, beyond, true)}, {}, {"@anna"}, 0,
         BrowserStyle::flowView, true, {}},
        {"the older single-tab keys", QVariant(), legacy, {"@anna"}, 0, BrowserStyle::tableView, false, {}},
    };
    auto& defaults = platform::UserDefaults::standard();
    fake.clearRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case stores an invalid QVariant here, which stands for no saved list, so that
        // the older keys are used.
        defaults.setValue("Tabs", c.tabs);
        for (auto it = c.olderKeys.begin(); it != c.olderKeys.end(); ++it)
            defaults.setValue(it.key(), it.value());
        // The application keeps running, so each restore has to replace the tabs and the view left
        // by the case before.
        tabs().restoreTabs();
        EXPECT_EQ(stripTitles(), c.titles);
        EXPECT_EQ(tabs().selectedIndex(), c.selected);
        EXPECT_TRUE(tabs().holdsPanes(c.selected));
        // Compares two yes-or-no answers: the pane shows Anna exactly when the selected tab
        // carries her name.
        EXPECT_EQ(center().mediaSource() == anna, c.titles.at(c.selected) == "@anna");
        EXPECT_EQ(center().browserStyle(), c.mode);
        EXPECT_EQ(center().showTitles(), c.showTitles);
        EXPECT_EQ(center().selectedIndexes(), c.selection);
        // None of the older keys may remain after a restore. If they did, they could bring back an
        // outdated tab later.
        for (const char* key : {"MediaSource", "ViewMode", "HideTitles", "Scale"})
            EXPECT_FALSE(defaults.value(key).isValid()) << key;
    }
    EXPECT_FALSE(anna->isUpdating() || anna->isFetching());
    // Waits before counting, so that a request started by the last restore is included.
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }));
    EXPECT_EQ(infoRequests() + pageRequests(), 0u) << "restoring refreshes nothing\n" << describeRequests();
}
