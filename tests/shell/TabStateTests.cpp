// The saved view state of a tab: defaults, the hand-over constructor, and the keyed archive, each
// key read on its own and bounded.
#include "shell/TabState.h"

#include "platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// The two ids are optional, so EXPECT_FALSE checks that they are unset, not that they hold an
// empty string. These values are the baseline for the decode cases further down, several of which
// compare a whole state with TabState().
TEST(TabStateTest, StartsWithTheDefaultsAndTheHandOverCarriesNoSelection) {
    const TabState state;
    EXPECT_EQ(state.mode, BrowserStyle::flowView);
    EXPECT_TRUE(state.showTitles);
    EXPECT_FLOAT_EQ(state.scale, 0.165f);
    EXPECT_FALSE(state.firstId);
    EXPECT_FALSE(state.lastId);
    EXPECT_TRUE(state.selectedIndexes.empty());
    EXPECT_TRUE(state.sidebarVisible);
    EXPECT_TRUE(state.detailsVisible);
    EXPECT_EQ(state.detailsTabIndex, 0);
    EXPECT_EQ(state.relationsTabIndex, 0);

    // The arguments are told apart by position alone: mode, then titles, sidebar and details as
    // three neighbouring bools, then the details and relations tab indexes (2 and 1), and the
    // scale last. Changing that order would still compile.
    const TabState handed(BrowserStyle::tableView, false, false, true, 2, 1, 0.5f);
    EXPECT_EQ(handed.mode, BrowserStyle::tableView);
    EXPECT_FALSE(handed.showTitles);
    EXPECT_FALSE(handed.sidebarVisible);
    EXPECT_TRUE(handed.detailsVisible);
    EXPECT_EQ(handed.detailsTabIndex, 2);
    EXPECT_EQ(handed.relationsTabIndex, 1);
    EXPECT_FLOAT_EQ(handed.scale, 0.5f);
    EXPECT_FALSE(handed.firstId);
    EXPECT_TRUE(handed.selectedIndexes.empty());
}

TEST(TabStateTest, AFullStateComesBackFromItsArchive) {
    TabState state(BrowserStyle::tableView, false, false, false, 3, 1, 0.75f);
    state.firstId = QStringLiteral("101");
    state.lastId = QStringLiteral("109");
    // This mixes a run of three (0 to 2), a lone index (7) and a run of two (9 and 10). The
    // missing 8 keeps 7 and 9 in separate runs, so the archive holds three pairs: 0,3 then 7,1
    // then 9,2.
    state.selectedIndexes = {0, 1, 2, 7, 9, 10};
    const QByteArray bytes = state.archived();
    auto back = TabState::fromArchive(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, state);

    // The selection is kept as runs of (start, length).
    auto unarchiver = platform::KeyedUnarchiver::fromData(bytes);
    ASSERT_TRUE(unarchiver);
    EXPECT_EQ(unarchiver->decodeIntegerList(QStringLiteral("SelectedIndexes")), (QList<qint64>{0, 3, 7, 1, 9, 2}));
    // Ten is the number of fields in the state. A new saved field changes this count.
    EXPECT_EQ(unarchiver->keys().size(), 10);
}

// One row of the table below: write puts only the keys of interest into an empty archive, and
// expect checks the decoded state, including the defaults of keys left out.
struct DecodeCase {
    const char* name;
    std::function<void(platform::KeyedArchiver&)> write;
    std::function<void(const TabState&)> expect;
};

TEST(TabStateTest, EachKeyDecodesOnItsOwnWithItsDefault) {
    // In the run cases, (2,2) gives 2 and 3 and (9,1) gives 9, while a start of 5 with a length of
    // max - 4 would end beyond the qint64 range. In the last list, the ninth number, 6, is a start
    // without a length and adds nothing.
    const DecodeCase cases[] = {
        {"no keys", [](platform::KeyedArchiver&) {}, [](const TabState& s) { EXPECT_EQ(s, TabState()); }},
        {"mode 0 is the table", [](auto& a) { a.encodeInteger("Mode", 0); },
         [](const TabState& s) { EXPECT_EQ(s.mode, BrowserStyle::tableView); }},
        {"mode 7 is the grid", [](auto& a) { a.encodeInteger("Mode", 7); },
         [](const TabState& s) { EXPECT_EQ(s.mode, BrowserStyle::flowView); }},
        {"no scale or sidebar flag",
         [](auto& a) {
             a.encodeInteger("Mode", 0);
             a.encodeBool("ShowTitles", false);
             a.encodeBool("DetailsVisible", false);
         },
         [](const TabState& s) {
             // The two absent keys fall back to their defaults although other keys are present, so
             // a partly filled archive is not rejected as a whole.
             EXPECT_FLOAT_EQ(s.scale, 0.165f);
             EXPECT_TRUE(s.sidebarVisible);
             EXPECT_FALSE(s.showTitles);
             EXPECT_FALSE(s.detailsVisible);
         }},
        {"scale not a number", [](auto& a) { a.encodeDouble("Scale", std::nan("")); },
         [](const TabState& s) { EXPECT_FLOAT_EQ(s.scale, 0.165f); }},
        {"scale 5", [](auto& a) { a.encodeDouble("Scale", 5.0); }, [](const TabState& s) { EXPECT_FLOAT_EQ(s.scale, 1.0f); }},
        {"scale below 0", [](auto& a) { a.encodeDouble("Scale", -2.0); },
         [](const TabState& s) { EXPECT_FLOAT_EQ(s.scale, 0.0f); }},
        {"scale as an integer", [](auto& a) { a.encodeInteger("Scale", 1); },
         [](const TabState& s) { EXPECT_FLOAT_EQ(s.scale, 1.0f); }},
        {"mistyped values keep their defaults",
         [](auto& a) {
             // Read as text, "0" would mean the table and "no" would mean titles off. Both differ
             // from the defaults, so equality with TabState() shows that strings are not
             // converted.
             a.encodeString("Mode", "0");
             a.encodeString("ShowTitles", "no");
             a.encodeInteger("FirstID", 5);
             a.encodeString("SelectedIndexes", "1-3");
             // This one has the right type but does not fit an int, and the index stays at 0
             // instead of being cut down to some other number.
             a.encodeInteger("DetailsTabIndex", std::numeric_limits<qint64>::max());
         },
         [](const TabState& s) { EXPECT_EQ(s, TabState()); }},
        {"ids and tab indexes",
         [](auto& a) {
             a.encodeString("FirstID", "a");
             a.encodeString("LastID", "b");
             a.encodeInteger("DetailsTabIndex", 2);
             a.encodeInteger("RelationsTabIndex", 1);
         },
         [](const TabState& s) {
             EXPECT_EQ(s.firstId, QStringLiteral("a"));
             EXPECT_EQ(s.lastId, QStringLiteral("b"));
             EXPECT_EQ(s.detailsTabIndex, 2);
             EXPECT_EQ(s.relationsTabIndex, 1);
         }},
        {"a huge run is dropped, the others kept",
         [](auto& a) { a.encodeIntegerList("SelectedIndexes", {2, 2, 5, std::numeric_limits<qint64>::max() - 4, 9, 1}); },
         [](const TabState& s) { EXPECT_EQ(s.selectedIndexes, (std::set<int>{2, 3, 9})); }},
        {"negative, empty and reversed runs are dropped",
         [](auto& a) { a.encodeIntegerList("SelectedIndexes", {-3, 5, 4, 0, 8, -2, 1, 1, 6}); },
         [](const TabState& s) { EXPECT_EQ(s.selectedIndexes, (std::set<int>{1})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh archiver for each case keeps the keys of one case out of the next.
        platform::KeyedArchiver archiver;
        c.write(archiver);
        auto state = TabState::fromArchive(archiver.encodedData());
        // The state is dereferenced on the next line, so a failed decode has to end the test here.
        ASSERT_TRUE(state);
        c.expect(*state);
    }
}

TEST(TabStateTest, BytesThatAreNoArchiveGiveNothing) {
    EXPECT_FALSE(TabState::fromArchive(QByteArray()));
    EXPECT_FALSE(TabState::fromArchive(QByteArrayLiteral("bplist00\x01\x02")));
    // A real archive that lost its last three bytes: the start is intact, yet no partly read state
    // may come back.
    QByteArray cut = TabState().archived();
    cut.chop(3);
    EXPECT_FALSE(TabState::fromArchive(cut));
}

TEST(TabStateTest, TheSelectionIsReadOnlyInsideTheList) {
    TabState state;
    state.selectedIndexes = {1, 4, 5, 9};
    // The argument is a count, so 6 admits the indexes 0 to 5: 5 stays and 9 is left out. With a
    // count of 0 no index fits.
    EXPECT_EQ(state.selectedIndexesWithin(6), (std::set<int>{1, 4, 5}));
    EXPECT_TRUE(state.selectedIndexesWithin(0).empty());
}

} // namespace
