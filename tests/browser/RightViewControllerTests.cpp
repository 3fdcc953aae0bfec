/*
 * Runs a RightViewController in a window and checks which tabs hear of a new current post or a
 * sign-in change, and how the visible state, chosen tab and relations segment are saved and
 * restored. The recording tabs write to one shared log, so calls to different tabs can be compared
 * in the order they came. Input comes as mouse clicks on the tab strip and as postings to the
 * default notification center. Tests usually empty the log after their preparation, so that an
 * expectation covers only the step under test.
 */
#include "browser/MediaTabItem.h"
#include "browser/RelationsSwitch.h"
#include "browser/RightViewController.h"
#include "browser/TabBox.h"
#include "browser/UserRelationsView.h"

#include "model/Media.h"
#include "model/User.h"
#include "platform/NotificationCenter.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using browser::DetailsState;
using browser::MediaTabItem;
using browser::RelationsSwitch;
using browser::RightViewController;

namespace {

// A detail tab that writes down what the pane asks of it.
class RecordingItem : public MediaTabItem {
public:
    // The tab keeps a reference to the log, not a copy, so the log has to be declared before
    // whatever owns the tab.
    RecordingItem(const QString& label, std::vector<std::string>& log) : MediaTabItem(label, "nothing"), log_(log) {}
    void setup() override { log_.push_back(label().toStdString() + " setup"); }
    void update(const std::shared_ptr<Media>& media) override {
        log_.push_back(label().toStdString() + " update " + postName(media));
        // From here on the tab counts as up to date. The tests that click back to a tab and expect
        // no second update depend on this mark being cleared.
        setNeedsUpdate(false);
    }
    void refresh(const std::shared_ptr<Media>& media) override {
        log_.push_back(label().toStdString() + " refresh " + postName(media));
        setNeedsUpdate(false);
    }

private:
    static std::string postName(const std::shared_ptr<Media>& media) {
        return media ? media->id().toStdString() : "none";
    }
    std::vector<std::string>& log_;
};

// Keeps the segment as a plain number. Tests write it directly to set a starting point, while a
// call from the pane goes through selectRelationsSegment and is counted.
class RecordingSwitch : public RelationsSwitch {
public:
    int selectedSegment() const override { return segment; }
    void selectRelationsSegment(int index) override {
        segment = index;
        ++selections;
    }
    int segment = 0;
    int selections = 0;
};

class RelationsItem : public RecordingItem {
public:
    using RecordingItem::RecordingItem;
    // The switch is a member of the tab, so the pointer is good for as long as the tab lives. The
    // method is const but hands out a changeable switch, which is why the member is mutable.
    RelationsSwitch* relationsSwitch() const override { return &relations; }
    mutable RecordingSwitch relations;
};

// Only the id is filled in, as that is what the log prints and the tests compare.
std::shared_ptr<Media> post(const QString& id) {
    auto media = std::make_shared<Media>();
    media->setId(id);
    return media;
}

// Takes the base object type rather than a post, so that a test can also send null or an object of
// another kind.
void postCurrentMedia(std::shared_ptr<platform::SharedObject> object) {
    platform::NotificationCenter::defaultCenter().post(platform::names::currentMediaDidChangeNotification,
                                                       std::move(object));
}

void postSignInChange() {
    platform::NotificationCenter::defaultCenter().post(platform::names::userDidLogInOutNotification);
}

// The pane with three recording tabs (the last one the relations tab) in a plain window.
struct Pane {
    // Declared before the window and therefore destroyed after it. The window owns the pane set as
    // its central widget, and the tabs in that pane still refer to this log.
    std::vector<std::string> log;
    QMainWindow window;
    RightViewController* pane = nullptr;
    RelationsItem* relationsItem = nullptr;

    Pane() {
        // Kept by its own type so that tests can reach its switch. It goes in last, which makes it
        // tab 2.
        relationsItem = new RelationsItem("relations", log);
        pane = new RightViewController({new RecordingItem("comments", log), new RecordingItem("profile", log),
                                        relationsItem});
        window.setCentralWidget(pane);
        window.resize(360, 600);
        // A child widget is visible only when its window is shown, so the checks on visibility
        // need this.
        window.show();
    }
    void click(int index) { QTest::mouseClick(pane->tabBox()->buttons().at(index), Qt::LeftButton); }
    // Hands over the entries and leaves the log empty, so the next call returns only what came in
    // between. The vector itself stays in place, which keeps the tabs' references good.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }
    int shownIndex() const { return pane->tabView()->currentIndex(); }
    // Returns the state of the whole strip rather than one position, so that two checked buttons,
    // or none, would also fail a comparison.
    std::vector<bool> checkedButtons() const {
        std::vector<bool> checked;
        for (QAbstractButton* b : pane->tabBox()->buttons())
            checked.push_back(b->isChecked());
        return checked;
    }
};

using Log = std::vector<std::string>;

} // namespace

TEST(RightViewController, LoadsWithEveryTabSetUpAndTheFirstShown) {
    Pane p;
    // Setup runs for each tab in strip order, and no update follows it, not even for the tab shown
    // first.
    EXPECT_EQ(p.takeLog(), (Log{"comments setup", "profile setup", "relations setup"}));
    EXPECT_EQ(RightViewController::shared(), p.pane);
    EXPECT_EQ(p.pane->tabBox()->currentTabIdx(), 0);
    EXPECT_EQ(p.shownIndex(), 0);
    EXPECT_EQ(p.checkedButtons(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(p.pane->items()[0]->isShown());
    EXPECT_FALSE(p.pane->items()[1]->isShown());
    QStringList titles;
    for (QAbstractButton* b : p.pane->tabBox()->buttons())
        titles << b->text();
    EXPECT_EQ(titles, (QStringList{"comments", "profile", "relations"}));
    EXPECT_EQ(p.pane->currentMedia(), nullptr);
}

TEST(RightViewController, OnlyTheShownTabFollowsTheCurrentPostAndOthersCatchUpWhenShown) {
    Pane p;
    p.takeLog();
    p.click(1);
    EXPECT_EQ(p.takeLog(), (Log{"profile update none"})); // marked since creation
    EXPECT_TRUE(p.pane->items()[1]->isShown());

    // While profile is shown, the two hidden tabs log nothing for A or B. Comments then gets a
    // single update with B when it is clicked, and never hears of A.
    postCurrentMedia(post("A"));
    EXPECT_EQ(p.takeLog(), (Log{"profile update A"}));
    postCurrentMedia(post("B"));
    EXPECT_EQ(p.takeLog(), (Log{"profile update B"}));
    EXPECT_EQ(p.pane->currentMedia()->id(), "B");

    p.click(0); // brought up to date once, with the post current now
    EXPECT_EQ(p.takeLog(), (Log{"comments update B"}));
    EXPECT_EQ(p.shownIndex(), 0);
    p.click(1); // already up to date: no reload
    p.click(0);
    EXPECT_TRUE(p.takeLog().empty());
    p.click(2);
    EXPECT_EQ(p.takeLog(), (Log{"relations update B"}));
}

TEST(RightViewController, APostingWithoutAPostShowsNoPost) {
    struct Case {
        const char* name;
        std::shared_ptr<platform::SharedObject> object;
    };
    const Case cases[] = {
        {"no object: no or several posts selected", nullptr},
        {"an object that is not a post", std::make_shared<User>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p;
        // A new pane has no current post anyway, so the test starts from A to make the change to
        // none visible.
        postCurrentMedia(post("A"));
        p.takeLog();
        postCurrentMedia(c.object);
        EXPECT_EQ(p.takeLog(), (Log{"comments update none"}));
        EXPECT_EQ(p.pane->currentMedia(), nullptr);
    }
}

// The shown tab gets a refresh at once. A hidden tab is only marked, and when it is shown later it
// gets an ordinary update instead of a refresh.
TEST(RightViewController, SignInChangeRefreshesTheShownTabAndMarksTheOthers) {
    Pane p;
    // Comments is shown at this point, so it loads A and loses its mark. The mark found on it
    // further down can therefore only come from the sign-in change.
    postCurrentMedia(post("A"));
    p.click(1);
    p.takeLog();
    postSignInChange();
    EXPECT_EQ(p.takeLog(), (Log{"profile refresh A"}));
    EXPECT_TRUE(p.pane->items()[0]->needsUpdate());
    EXPECT_TRUE(p.pane->items()[2]->needsUpdate());
    p.click(0);
    EXPECT_EQ(p.takeLog(), (Log{"comments update A"}));
}

TEST(RightViewController, ClickingTheSelectedButtonKeepsItsTab) {
    Pane p;
    p.click(2);
    p.takeLog();
    // A checkable button on its own would switch off at a second click. The strip has to keep it
    // checked and leave the tab unloaded.
    p.click(2);
    EXPECT_EQ(p.pane->tabBox()->currentTabIdx(), 2);
    EXPECT_EQ(p.shownIndex(), 2);
    EXPECT_EQ(p.checkedButtons(), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(p.takeLog().empty());

    QToolButton stranger;
    p.pane->tabBox()->tabClick(&stranger); // a button not on the strip
    EXPECT_EQ(p.pane->tabBox()->currentTabIdx(), 2);
}

TEST(RightViewController, SavesAndRestoresThePaneTabAndSegment) {
    Pane p;
    bool collapsed = false;
    // The two functions play the part of a split view: the first reads the collapsed state and the
    // second sets it. Saving asks the first, restoring calls the second, and both work on the
    // local flag.
    p.pane->setCollapsing({[&] { return collapsed; }, [&](bool c) { collapsed = c; }});
    p.click(2);
    p.relationsItem->relations.segment = 1;
    DetailsState saved;
    p.pane->saveDetailsState(saved);
    EXPECT_TRUE(saved.detailsVisible);
    EXPECT_EQ(saved.detailsTabIndex, 2);
    EXPECT_EQ(saved.relationsTabIndex, 1);

    // Everything is changed before the second save. The states are then visible, tab 2, segment 1
    // and collapsed, tab 0, segment 0, so each restore has to move all three values.
    p.click(0);
    p.relationsItem->relations.segment = 0;
    collapsed = true;
    DetailsState other;
    p.pane->saveDetailsState(other);
    EXPECT_FALSE(other.detailsVisible);

    p.pane->restoreDetailsState(saved);
    EXPECT_FALSE(collapsed);
    EXPECT_EQ(p.pane->tabBox()->currentTabIdx(), 2);
    EXPECT_EQ(p.shownIndex(), 2);
    EXPECT_EQ(p.relationsItem->relations.segment, 1);

    p.pane->restoreDetailsState(other);
    EXPECT_TRUE(collapsed);
    EXPECT_EQ(p.shownIndex(), 0);
    EXPECT_EQ(p.relationsItem->relations.segment, 0);
}

// Each number is judged by itself. From tab 1 and segment 1, restoring tab 3 of a strip numbered 0
// to 2 leaves tab 1, while restoring tab 0 with segment -1 moves to tab 0 and leaves segment 1.
TEST(RightViewController, RestoreIgnoresPositionsThisLayoutDoesNotHave) {
    struct Case {
        const char* name;
        int detailsTabIndex;
        int relationsTabIndex;
        int expectedTab;
        int expectedSegment;
    };
    const Case cases[] = {
        {"tab past the strip", 3, 1, 1, 1},
        {"negative tab", -1, 0, 1, 0},
        {"segment past following", 2, 2, 2, 1},
        {"negative segment", 0, -1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pane p;
        p.click(1);
        p.relationsItem->relations.segment = 1;
        p.relationsItem->relations.selections = 0;
        p.pane->restoreDetailsState({true, c.detailsTabIndex, c.relationsTabIndex});
        EXPECT_EQ(p.pane->tabBox()->currentTabIdx(), c.expectedTab);
        EXPECT_EQ(p.shownIndex(), c.expectedTab);
        EXPECT_EQ(p.checkedButtons()[c.expectedTab], true);
        EXPECT_EQ(p.relationsItem->relations.segment, c.expectedSegment);
    }
}

TEST(RightViewController, WithoutARelationsTabTheSegmentIsLeftAlone) {
    std::vector<std::string> log;
    RightViewController pane({new RecordingItem("comments", log)});
    // The segment starts at 1 so that the check can tell a field left as it was from one
    // overwritten with 0.
    DetailsState state{true, 0, 1};
    pane.saveDetailsState(state);
    EXPECT_EQ(state.relationsTabIndex, 1);
    EXPECT_EQ(pane.relationsSwitch(), nullptr);
    pane.restoreDetailsState({true, 0, 0}); // nothing to select: no fault
}

// With no collapsing functions set, the widget's own hidden flag holds the state: restoring sets
// it and saving reads it back.
TEST(RightViewController, ACollapsedPaneWithoutASplitViewIsTheHiddenPane) {
    Pane p;
    p.pane->restoreDetailsState({false, 1, 0});
    EXPECT_TRUE(p.pane->isHidden());
    EXPECT_EQ(p.shownIndex(), 1); // the tab is chosen while collapsed too
    DetailsState state;
    p.pane->saveDetailsState(state);
    EXPECT_FALSE(state.detailsVisible);
    EXPECT_EQ(state.detailsTabIndex, 1);
    p.pane->restoreDetailsState({true, 1, 0});
    EXPECT_TRUE(p.pane->isVisible());
}

TEST(RightViewController, APaneThatIsGoneHearsNothing) {
    std::vector<std::string> log;
    // A QPointer turns null when its object is deleted, so it shows whether the tab went away
    // together with its pane.
    QPointer<MediaTabItem> item;
    {
        RightViewController pane({new RecordingItem("comments", log)});
        item = pane.items()[0];
    }
    EXPECT_FALSE(item);
    EXPECT_EQ(RightViewController::shared(), nullptr);
    // Drops the setup entry, so that whatever is logged below could only come from the two
    // postings.
    log.clear();
    postCurrentMedia(post("A"));
    postSignInChange();
    EXPECT_TRUE(log.empty());
}

TEST(RightViewController, TheStandardTabsShowTheirPlaceholders) {
    QMainWindow window;
    auto* pane = new RightViewController;
    window.setCentralWidget(pane);
    window.resize(360, 500);
    window.show();
    QStringList titles;
    for (QAbstractButton* b : pane->tabBox()->buttons())
        titles << b->text();
    EXPECT_EQ(titles, (QStringList{"Comments", "Profile", "Followers"}));
    postCurrentMedia(post("A"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QTest::mouseClick(pane->tabBox()->buttons().at(i), Qt::LeftButton);
        MediaTabItem* item = pane->items()[i];
        EXPECT_TRUE(item->isShown());
        // Signed out, the followers tab's sign-in placeholder stands in for its ordinary one.
        auto* relations = dynamic_cast<browser::RelationsTabItem*>(item);
        EXPECT_TRUE(item->placeholderView()->isVisible() || (relations && relations->loginPlaceholderView()->isVisible()));
        EXPECT_FALSE(item->placeholderView()->text().isEmpty());
    }
}
