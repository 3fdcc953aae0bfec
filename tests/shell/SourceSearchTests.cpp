/*
 * Types into a search field wired to the source list and checks the rows, the spinner and the
 * requests that follow. Text starts a search at once on Return or after a pause in typing; the
 * answer replaces the list with a header row and results, and blank text brings the list back.
 * Latches hold answers at the fake service, so tests can look at the state while a search runs and
 * choose the order in which answers arrive. Rows are compared as strings made of the cell type and
 * its text.
 */
#include "SourceListFixture.h"

#include "model/SearchResponse.h"
#include "shell/SourcePreviews.h"
#include "shell/Spinner.h"
#include "model/NotificationNames.h"

#include <QLineEdit>
#include <QSignalSpy>

using namespace shell_tests;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runUntil;

namespace {

class SourceSearchTest : public SourceListFixture {
protected:
    void SetUp() override {
        SourceListFixture::SetUp();
        // Keeps automatic refreshing out of these tests, which count requests.
        dm->autorefresh = false;
        field = std::make_unique<QLineEdit>();
        // The clear button has to be on from the start, because tests check that a running search
        // hides it and that it comes back.
        field->setClearButtonEnabled(true);
        makePane();
        pane->setSearchField(field.get());
        // Each query gets its own answer, so the rows show which search they belong to: ab gives
        // bruno and abc gives clara.
        fake.setSearchResults("an", {{{0, FakeDataSet::annaId}}, {{1, FakeDataSet::hashtagName}},
                                     {{2, FakeDataSet::locationId}}, false});
        fake.setSearchResults("ab", {{{0, FakeDataSet::brunoId}}, {}, {}, false});
        fake.setSearchResults("abc", {{{0, FakeDataSet::claraId}}, {}, {}, false});
    }
    void TearDown() override {
        pane = nullptr;
        window.reset();
        // The pane was handed a raw pointer to the field, so the field is destroyed only after the
        // window.
        field.reset();
        SourceListFixture::TearDown();
    }
    // Return starts the search without the typing pause, so callers can check the spinner right
    // after this call.
    void search(const QString& text) {
        field->setText(text);
        QTest::keyClick(field.get(), Qt::Key_Return);
    }
    size_t searches() { return fake.requestCount(FakeMatch::named("search")); }
    // The spinner exists only while a search runs; otherwise the pointer is null.
    bool spinning() { return pane->searchSpinner() != nullptr; }

    std::unique_ptr<QLineEdit> field;
};

// What the list shows when no source is listed: the bare group rows. Tests use it as the sign that
// search mode is over.
const std::vector<std::string> groups = {"UsersGroupCell Users", "HashtagsGroupCell Hashtags", "PlacesGroupCell Places"};

} // namespace

TEST_F(SourceSearchTest, ResultsFollowTheGroupRowAndClearingShowsTheListAgain) {
    // Watches for the request to open a collapsed pane; one search must ask for it exactly once.
    QSignalSpy uncollapse(pane, &LeftViewController::uncollapseRequested);
    search("an");
    EXPECT_TRUE(spinning());
    EXPECT_FALSE(field->isClearButtonEnabled()) << "the spinner takes the clear button's place";
    ASSERT_TRUE(rowsAre({"SearchCell 3 search results", "UserCell anna", "HashtagCell sunset", "LocationCell Lisbon"}));
    EXPECT_FALSE(spinning());
    EXPECT_TRUE(field->isClearButtonEnabled());
    EXPECT_EQ(uncollapse.count(), 1);
    const auto request = fake.lastRequest(FakeMatch::named("search"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->param("context"), "blended");
    EXPECT_EQ(request->param("query"), "an");
    field->clear();
    EXPECT_TRUE(rowsAre(groups));
    EXPECT_FALSE(pane->searchMode());
}

TEST_F(SourceSearchTest, TypingSearchesAfterAPause) {
    QTest::keyClicks(field.get(), "an");
    // Both keys are already in, yet nothing has been sent. A search per key would have asked for a
    // first.
    EXPECT_EQ(searches(), 0u) << "not while typing";
    EXPECT_TRUE(runUntil([&] { return searches() == 1; }, 5s));
    EXPECT_TRUE(rowsAre({"SearchCell 3 search results", "UserCell anna", "HashtagCell sunset", "LocationCell Lisbon"}));
    EXPECT_EQ(fake.lastRequest(FakeMatch::named("search"))->param("query"), "an") << "one search for the two keys";
}

TEST_F(SourceSearchTest, SpacesOnlyLeaveSearchModeAndCancelThePendingRequest) {
    auto latch = std::make_shared<testing_support::FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::named("search")).holdUntil(latch));
    search("an");
    // Makes sure the request is really under way, so that leaving search mode has something to
    // cancel.
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }, 5s));
    EXPECT_TRUE(rows().empty()) << "no row while the search runs without results";
    // Text of white space alone counts as empty: it ends search mode and sends no search for
    // blanks.
    search(" \n\t ");
    EXPECT_TRUE(rowsAre(groups));
    EXPECT_FALSE(spinning());
    latch->open();
    // Gives the released answer time to arrive; without the wait the rows would be checked too
    // early to notice it.
    testing_support::runFor(100ms);
    EXPECT_TRUE(rowsAre(groups)) << "the cancelled answer changes nothing";
}

TEST_F(SourceSearchTest, OnlyTheNewestSearchAnswersInEitherOrder) {
    struct Case {
        const char* name;
        bool newerFirst;
    };
    for (const Case c : {Case{"older answered first", false}, Case{"newer answered first", true}}) {
        SCOPED_TRACE(c.name);
        // Leaves search mode, so that the second round does not begin with the clara row of the
        // first.
        search("");
        ASSERT_TRUE(rowsAre(groups));
        auto older = std::make_shared<testing_support::FakeLatch>();
        auto newer = std::make_shared<testing_support::FakeLatch>();
        // The overrides are set anew in each round, so that the first search after this point, ab,
        // waits on older and the second, abc, waits on newer.
        fake.clearOverrides();
        fake.addOverride(FakeOverride::on(FakeMatch::named("search")).nth(1).holdUntil(older));
        fake.addOverride(FakeOverride::on(FakeMatch::named("search")).nth(2).holdUntil(newer));
        search("ab");
        // The second search may start only when the first is held, or the two could reach the
        // service in the other order and swap latches.
        ASSERT_TRUE(runUntil([&] { return older->waiting() == 1; }, 5s));
        search("abc");
        ASSERT_TRUE(runUntil([&] { return newer->waiting() == 1; }, 5s));
        (c.newerFirst ? newer : older)->open();
        testing_support::runFor(100ms);
        // With the older answer released first, the search for abc is still open: bruno must not
        // appear and the spinner must stay. In the other order nothing is left to wait for at this
        // point.
        if (!c.newerFirst) {
            EXPECT_TRUE(rows().empty()) << testing::PrintToString(rows());
            EXPECT_TRUE(spinning()) << "the newer search still runs";
        }
        (c.newerFirst ? older : newer)->open();
        EXPECT_TRUE(rowsAre({"SearchCell 1 search results", "UserCell clara"}));
        // A second look after a pause catches an outdated answer that comes in last and would
        // replace clara with bruno.
        testing_support::runFor(100ms);
        EXPECT_TRUE(rowsAre({"SearchCell 1 search results", "UserCell clara"}));
        EXPECT_FALSE(spinning());
    }
}

TEST_F(SourceSearchTest, EmptyAnswerAndFailuresSayWhatHappened) {
    struct Case {
        const char* name;
        std::function<void(FakeOverride&)> misbehave;
        std::string header;
    };
    // Failures share one header, apart from an answer with no results, which is a success with a
    // count of 0. The rate limited case carries a well-formed body with status ok, so the HTTP
    // status 429 alone must make it a failure.
    const Case cases[] = {
        {"no results", [](FakeOverride&) {}, "SearchCell 0 search results"},
        {"server error", [](FakeOverride& o) { o.answerStatus(500); }, "SearchCell Search failed"},
        {"not JSON", [](FakeOverride& o) { o.answerNonJson(); }, "SearchCell Search failed"},
        {"rate limited with a JSON body",
         [](FakeOverride& o) { o.answerBody(R"({"status":"ok","users":[],"places":[],"hashtags":[]})", "application/json", 429); },
         "SearchCell Search failed"},
        {"status fail", [](FakeOverride& o) { o.answerStatusFail(); }, "SearchCell Search failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearOverrides();
        auto o = FakeOverride::on(FakeMatch::named("search"));
        c.misbehave(o);
        fake.addOverride(o);
        // Ends the previous search first. The query is the same in each case, and a header left
        // from the case before could otherwise pass for the new one.
        search("");
        search("nothing here");
        EXPECT_TRUE(rowsAre({c.header}));
        EXPECT_FALSE(spinning());
    }
}

TEST_F(SourceSearchTest, TextReachesTheServiceAsTyped) {
    // These characters have a meaning in a query string. Sent unescaped, a&b=c would arrive as the
    // query a and a separate parameter b, and #sunset would be cut off as a fragment.
    for (const QString text : {"a&b=c", "#sunset", "Zürich 東京", "100%"}) {
        SCOPED_TRACE(text.toStdString());
        // Requests add up over the loop, so each text is measured against the count before it.
        const auto before = searches();
        search(text);
        ASSERT_TRUE(runUntil([&] { return searches() == before + 1 && !spinning(); }, 5s));
        EXPECT_EQ(fake.lastRequest(FakeMatch::named("search"))->param("query"), text.toStdString());
    }
}

TEST_F(SourceSearchTest, SignInChangeRepeatsTheSearch) {
    search("an");
    ASSERT_TRUE(rowsAre({"SearchCell 3 search results", "UserCell anna", "HashtagCell sunset", "LocationCell Lisbon"}));
    signIn(FakeDataSet::viewerId);
    // Posted by hand after the sign-in; this notification is what the pane reacts to.
    platform::NotificationCenter::defaultCenter().post(names::userDidLogInOutNotification);
    // At least one repeat is required, and further ones are allowed, so the count is not fixed at
    // 2.
    EXPECT_TRUE(runUntil([&] { return searches() >= 2 && !spinning(); }, 5s));
    EXPECT_EQ(fake.lastRequest(FakeMatch::named("search"))->param("query"), "an");
    EXPECT_TRUE(rowsAre({"SearchCell 3 search results", "UserCell anna", "HashtagCell sunset", "LocationCell Lisbon"}));
}

TEST_F(SourceSearchTest, PickingAResultMakesItsStoredSourceCurrent) {
    auto listed = storeHashtag(FakeDataSet::hashtagName, true);
    search("an");
    ASSERT_TRUE(rowsAre({"SearchCell 3 search results", "UserCell anna", "HashtagCell sunset", "LocationCell Lisbon"}));
    // Showing results selects none of them; a source becomes current only by a click.
    EXPECT_TRUE(outline().selectionModel()->selectedRows().isEmpty());

    click(rowTitled("anna"));
    auto current = std::dynamic_pointer_cast<User>(dm->mediaSource());
    ASSERT_TRUE(current);
    // A search result is turned into a stored record when it is picked, so the current source can
    // be found in the database later.
    EXPECT_TRUE(current->isStored());
    EXPECT_EQ(current->id(), FakeDataSet::annaId);
    EXPECT_EQ(selectedRow(), "UserCell anna");

    // A result that is also listed: the listed record becomes current.
    click(rowTitled("sunset"));
    ASSERT_TRUE(dm->mediaSource());
    EXPECT_TRUE(dm->mediaSource()->isSameObject(*listed));
    EXPECT_EQ(selectedRow(), "HashtagCell sunset");
    // The cast gives both sides the same pointer type; the check is that the hashtag preview is
    // the one on show.
    EXPECT_EQ(pane->visiblePreview(), static_cast<MediaSourcePreview*>(pane->hashtagPreview()));

    // Results have no context menu.
    pane->prepareContextMenu(rowTitled("anna"));
    EXPECT_FALSE(pane->openInBrowserAction()->isVisible());

    // Back to the list: the current source's row is selected there.
    field->clear();
    // The sunset hashtag was listed beforehand and appears. The user anna was stored by the click
    // but has no row, so picking a result does not add it to the list.
    EXPECT_TRUE(rowsAre({"UsersGroupCell Users", "HashtagsGroupCell Hashtags", "HashtagCell sunset",
                         "PlacesGroupCell Places"}));
    EXPECT_EQ(selectedRow(), "HashtagCell sunset");
}

TEST_F(SourceSearchTest, SpinnerStaysInsideTheFieldsTrailingEdge) {
    auto latch = std::make_shared<testing_support::FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::named("search")).holdUntil(latch));
    field->resize(200, 26);
    // A hidden widget gets its resize event only when shown, and the spinner has to follow each
    // resize below at once.
    field->show();
    search("an");
    ASSERT_TRUE(spinning());
    for (int width : {200, 320}) {
        SCOPED_TRACE(width);
        field->resize(width, 26);
        const QRect r = pane->searchSpinner()->geometry();
        // QRect::right() is the last pixel inside, so a field 200 wide ends at 199 and the spinner
        // at 196, which leaves three free pixels. At 320 it ends at 316.
        EXPECT_EQ(r.right(), width - 1 - 3);
        EXPECT_EQ(r.center().y(), field->rect().center().y());
    }
    latch->open();
    EXPECT_TRUE(runUntil([&] { return !spinning(); }, 5s));
}
