/*
 * Tests the conversion between the window's tabs and the list kept in the defaults. makeSavedTabs
 * turns dictionaries and a selected index into that list, readSavedTabs turns a stored value back
 * into tabs, and restoredSelection picks the index to show. The tests run on plain values, without
 * an application or stored defaults.
 */
#include "shell/SavedTabs.h"

#include <gtest/gtest.h>

using shell::makeSavedTabs;
using shell::readSavedTabs;
using shell::restoredSelection;

namespace {

// A complete tab; the state is an arbitrary byte string, as these functions are not expected to
// decode it.
QVariantMap userTab(const QString& pk) {
    return {{"Type", "Vistrel.User"}, {"Pk", pk}, {"State", QByteArray("archive")}};
}

// The tabs as text: one "Pk" (or "-" for an empty tab) per tab, "*" after a selected one.
std::string describe(const std::vector<shell::SavedTab>& tabs) {
    std::string out;
    for (const auto& tab : tabs) {
        out += tab.dictionary.value("Pk", "-").toString().toStdString();
        out += tab.selected ? "* " : " ";
    }
    return out;
}

} // namespace

TEST(SavedTabs, ReadsTheTabsOrLetsTheOlderDefaultsDecide) {
    struct Case {
        const char* name;
        QVariant value;
        std::string tabs;
        int selection;
    };
    QVariantMap selectedEmpty{{"Selected", true}};
    // A selection of -1 goes with an empty result, where nothing can be restored. One bad element
    // discards the whole list, not just itself: a user tab followed by "x" gives no tabs. With two
    // marked tabs both marks survive reading, as in "-* 2 -* ", and restoredSelection settles on
    // index 2.
    const Case cases[] = {
        {"absent", QVariant(), "", -1},
        {"not an array", QVariant(userTab("1")), "", -1},
        {"an empty array", QVariantList{}, "", -1},
        {"a user tab then an empty selected tab", QVariantList{userTab("1"), selectedEmpty}, "1 -* ", 1},
        {"an element that is not a dictionary", QVariantList{userTab("1"), "x"}, "", -1},
        {"nothing selected: the first", QVariantList{userTab("1"), userTab("2")}, "1 2 ", 0},
        {"\"Selected\" that is not a boolean", QVariantList{userTab("1"), QVariantMap{{"Selected", "yes"}}}, "1 - ", 0},
        {"\"Selected\" false", QVariantList{QVariantMap{{"Selected", false}}, userTab("2")}, "- 2 ", 0},
        {"two selected: the later wins", QVariantList{selectedEmpty, userTab("2"), selectedEmpty}, "-* 2 -* ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tabs = readSavedTabs(c.value);
        EXPECT_EQ(describe(tabs), c.tabs);
        EXPECT_EQ(restoredSelection(tabs), c.selection);
    }
}

TEST(SavedTabs, MarksOnlyTheSelectedTabAndReadsBackTheSame) {
    // The middle tab is empty, so its saved form is nothing but the mark; the others must gain no
    // "Selected" key, not even a false one.
    const QVariantList value = makeSavedTabs({userTab("1"), {}, userTab("3")}, 1);
    ASSERT_EQ(value.size(), 3);
    EXPECT_EQ(value[0].toMap(), userTab("1"));
    EXPECT_EQ(value[1].toMap(), (QVariantMap{{"Selected", true}}));
    EXPECT_EQ(value[2].toMap(), userTab("3"));
    const auto tabs = readSavedTabs(value);
    EXPECT_EQ(describe(tabs), "1 -* 3 ");
    EXPECT_EQ(restoredSelection(tabs), 1);
    // An index of -1 marks no tab.
    EXPECT_EQ(makeSavedTabs({userTab("1")}, -1), QVariantList{userTab("1")});
}
