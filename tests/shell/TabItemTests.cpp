// A tab's identity: its title following the source, the saved-tab dictionaries (with the older
// single-tab defaults), and the sources it keeps in view for the clean-up.
#include "shell/TabItem.h"

#include "model/DatabaseConfiguration.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/UserDefaults.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"
#include "support/EventLoop.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using testing_support::runUntil;

namespace {

// Works on the default database alone, with no controller or panes. TabItem is never handed a
// database, so it reaches the records through the default configuration opened in SetUp.
class TabItemTest : public ::testing::Test {
protected:
    std::shared_ptr<store::Database> db;

    void SetUp() override {
        QString error;
        db = DatabaseConfiguration::openDefault(&error);
        // A fatal failure here keeps the test body from running with a null database.
        ASSERT_TRUE(db) << error.toStdString();
    }

    // The post is not stored yet; it enters the database when a stored source's list takes it in.
    std::shared_ptr<Media> post(const QString& id, const QString& ownerId) {
        auto m = std::make_shared<Media>();
        m->setId(id);
        m->setOwnerId(ownerId);
        return m;
    }

    // The user is added before the posts are appended, both in one write. The write is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::shared_ptr<User> storedUser(const QString& id, const QString& username,
                                     std::vector<std::shared_ptr<Media>> posts = {}) {
        auto user = std::make_shared<User>();
        user->setId(id);
        user->setUsername(username);
        EXPECT_TRUE(db->write([&] {
            db->add(user);
            user->media().append(posts);
        }));
        return user;
    }

    // A hashtag listing posts 0…n-1 (ids "p0"…), owned by "owner<i % owners>".
    std::shared_ptr<Hashtag> storedHashtag(const QString& name, int n, int owners) {
        auto tag = std::make_shared<Hashtag>();
        tag->setName(name);
        std::vector<std::shared_ptr<Media>> posts;
        // The modulo needs at least one owner, even where n is 0 and the loop does not run. With 6
        // posts and 2 owners, p4 belongs to owner0 and p5 to owner1.
        for (int i = 0; i < n; ++i)
            posts.push_back(post("p" + QString::number(i), "owner" + QString::number(i % owners)));
        EXPECT_TRUE(db->write([&] {
            db->add(tag);
            tag->media().append(posts);
        }));
        return tag;
    }

    // Passing no state leaves the entry out altogether, which is a different case from an entry
    // that cannot be read.
    static QVariantMap savedTab(const QString& type, const QString& pk, const std::optional<TabState>& state) {
        QVariantMap saved{{"Type", type}, {"Pk", pk}};
        if (state)
            saved.insert("State", state->archived());
        return saved;
    }
};

TEST_F(TabItemTest, TheTitleFollowsTheSourceAndItsRenaming) {
    TabItem tab;
    EXPECT_TRUE(tab.hasCloseButton());
    EXPECT_EQ(tab.tabState(), TabState());
    EXPECT_EQ(tab.title(), QStringLiteral("¯\\_(ツ)_/¯"));
    // Attached after construction, so the counts below cover only changes of the source or its
    // name.
    QSignalSpy titles(&tab, &TabItem::titleChanged);

    auto anna = storedUser("1", "anna");
    tab.setSource(anna);
    EXPECT_EQ(titles.count(), 1);
    EXPECT_EQ(tab.title(), anna->displayTitle());
    EXPECT_EQ(tab.property("title").toString(), anna->displayTitle());

    // Renamed by another thread's handle: the refresh on this thread tells the tab.
    std::async(std::launch::async, [] {
        // The thread opens its own handle instead of sharing db. get() returns once the write is
        // done, but this thread hears of it only when its event loop runs, hence the wait that
        // follows.
        auto other = store::Database::open();
        auto user = other->find<User>(QStringLiteral("1"));
        (void)other->write([&] { user->setUsername(QStringLiteral("anna_b")); });
    }).get();
    ASSERT_TRUE(runUntil([&] { return titles.count() == 2; }));
    // The existing object shows the new name too; the tab need not be given the source again.
    EXPECT_EQ(tab.title(), anna->displayTitle());
    EXPECT_TRUE(tab.title().contains(QStringLiteral("anna_b")));

    // The old source no longer speaks once replaced.
    auto tag = storedHashtag("sea", 0, 1);
    // Replacing the source counts as one title change and must also end the tab's interest in
    // anna.
    tab.setSource(tag);
    EXPECT_EQ(titles.count(), 3);
    EXPECT_EQ(tab.title(), QStringLiteral("#sea"));
    EXPECT_TRUE(db->write([&] { anna->setUsername(QStringLiteral("anna_c")); }));
    // A missing signal cannot be waited for, so the loop runs for a fixed time in which a late one
    // would show up.
    testing_support::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(titles.count(), 3);

    tab.setSource(nullptr);
    EXPECT_EQ(tab.title(), QStringLiteral("¯\\_(ツ)_/¯"));
}

TEST_F(TabItemTest, ADeletedSourceLeavesTheShrugAsTitle) {
    TabItem tab;
    auto tag = storedHashtag("gone", 0, 1);
    tab.setSource(tag);
    // Attached after setSource, so the first signal counted is the one for the deletion.
    QSignalSpy titles(&tab, &TabItem::titleChanged);
    EXPECT_TRUE(db->write([&] { db->remove(tag); }));
    ASSERT_TRUE(runUntil([&] { return titles.count() >= 1; }));
    EXPECT_EQ(tab.title(), TabItem::noSourceTitle);
    // A deleted source is saved like an empty tab, so no key is written that could not be found
    // later.
    EXPECT_EQ(tab.toDictionary(), QVariantMap());
    EXPECT_TRUE(tab.sourcesInUse().empty());
}

TEST_F(TabItemTest, SavedTabsRestoreThroughTheirKind) {
    storedUser("1", "anna");
    storedHashtag("sea", 0, 1);
    // Differs from the default state, so the last check can tell a state that was taken from one
    // that was ignored.
    TabState state(BrowserStyle::tableView, false, true, false, 1, 1, 0.4f);
    state.selectedIndexes = {3};
    struct Case {
        const char* name;
        QVariantMap saved;
        QString title;     // empty: no source
        bool stateTaken;
    };
    // The state is taken once the type is a known source kind and the key is text, even if no
    // record has that key: "99" gives an empty tab with its state kept. An unknown type or a
    // numeric key drops both. An unreadable state is dropped alone, and the source is still found.
    // The module prefix on the type is optional.
    const Case cases[] = {
        {"user", savedTab("Vistrel.User", "1", state), "", true},
        {"hashtag", savedTab("Vistrel.Hashtag", "sea", state), "#sea", true},
        {"without the module", savedTab("Hashtag", "sea", std::nullopt), "#sea", false},
        {"a key no longer stored keeps the state", savedTab("Vistrel.User", "99", state), TabItem::noSourceTitle, true},
        {"unknown type", savedTab("Vistrel.Media", "1", state), TabItem::noSourceTitle, false},
        {"foreign class", savedTab("Vistrel.MediaSource", "1", state), TabItem::noSourceTitle, false},
        {"pk not text", QVariantMap{{"Type", "Vistrel.User"}, {"Pk", 1}, {"State", state.archived()}},
         TabItem::noSourceTitle, false},
        {"no type", QVariantMap{{"Pk", "1"}, {"State", state.archived()}}, TabItem::noSourceTitle, false},
        {"state no archive", QVariantMap{{"Type", "Vistrel.User"}, {"Pk", "1"}, {"State", QByteArray("junk")}}, "", false},
        {"state not data", QVariantMap{{"Type", "Vistrel.User"}, {"Pk", "1"}, {"State", "text"}}, "", false},
        {"empty tab", QVariantMap{}, TabItem::noSourceTitle, false},
        {"empty selected tab", QVariantMap{{"Selected", true}}, TabItem::noSourceTitle, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TabItem tab;
        tab.restoreFromDictionary(c.saved);
        // The user cases are checked by id, so the table does not have to repeat how a user's
        // title is formed.
        if (c.title.isEmpty()) {
            ASSERT_TRUE(std::dynamic_pointer_cast<User>(tab.source()));
            EXPECT_EQ(tab.source()->id(), QStringLiteral("1"));
        } else {
            EXPECT_EQ(tab.title(), c.title);
        }
        // A refused state must leave the defaults whole, not partly overwritten.
        EXPECT_EQ(tab.tabState(), c.stateTaken ? state : TabState());
    }
}

TEST_F(TabItemTest, TabsAreSavedInTheFormTheyRestoreFrom) {
    TabItem empty;
    EXPECT_EQ(empty.toDictionary(), QVariantMap());
    // The mark is written even for an empty tab, since otherwise the selection would be lost on
    // the next launch.
    EXPECT_EQ(empty.toDictionary(true), (QVariantMap{{"Selected", true}}));

    // The feed gets no key from the test, yet it has to be found again after saving like the other
    // kinds.
    auto feed = std::make_shared<Feed>();
    EXPECT_TRUE(db->write([&] { db->add(feed); }));
    auto place = std::make_shared<Location>();
    place->setId(QStringLiteral("77"));
    place->setName(QStringLiteral("Harbour"));
    EXPECT_TRUE(db->write([&] { db->add(place); }));
    // Takes one source of each kind, because each is found by its own key on the way back.
    for (std::shared_ptr<MediaSource> source : {std::shared_ptr<MediaSource>(storedUser("5", "bo")),
                                                std::shared_ptr<MediaSource>(storedHashtag("sky", 0, 1)),
                                                std::shared_ptr<MediaSource>(place), std::shared_ptr<MediaSource>(feed)}) {
        SCOPED_TRACE(source->kind().className().toStdString());
        TabItem tab;
        tab.setSource(source);
        // tabState() gives access to the tab's own state, so these writes change what toDictionary
        // saves.
        tab.tabState().scale = 0.9f;
        tab.tabState().selectedIndexes = {0};
        const QVariantMap saved = tab.toDictionary(true);
        EXPECT_EQ(saved.value("Type").toString(), "Vistrel." + source->kind().className());
        EXPECT_EQ(saved.value("Selected"), QVariant(true));
        // A new tab makes sure that everything compared came out of the dictionary.
        TabItem back;
        back.restoreFromDictionary(saved);
        ASSERT_TRUE(back.source());
        // Compares the stored record, since the lookup may return a different object for it.
        EXPECT_TRUE(back.source()->isSameObject(*source));
        EXPECT_EQ(back.tabState(), tab.tabState());
    }
}

TEST_F(TabItemTest, TheOlderSingleTabDefaultsAreReadOnce) {
    storedUser("1", "anna");
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QVariantMap defaults;
        bool tab;
        BrowserStyle mode;
        bool showTitles;
        float scale;
    };
    const QVariantMap source{{"Type", "Vistrel.User"}, {"Pk", "1"}};
    // View mode 0 gives the table, while 5 falls back to the flow view. A number above the range
    // is limited, so 7.5 becomes 1.0, but text or NaN is no usable number and gives the default
    // 0.165. Missing values also take their defaults. Only a missing source dictionary prevents a
    // tab.
    const Case cases[] = {
        {"all four", {{"MediaSource", source}, {"ViewMode", 0}, {"HideTitles", true}, {"Scale", 0.3}}, true,
         BrowserStyle::tableView, false, 0.3f},
        {"mode 5 and a text scale", {{"MediaSource", source}, {"ViewMode", 5}, {"Scale", "0.3"}}, true,
         BrowserStyle::flowView, true, 0.165f},
        {"scale out of range", {{"MediaSource", source}, {"ViewMode", 1}, {"HideTitles", false}, {"Scale", 7.5}}, true,
         BrowserStyle::flowView, true, 1.0f},
        {"scale not a number", {{"MediaSource", source}, {"Scale", std::nan("")}}, true, BrowserStyle::flowView, true,
         0.165f},
        {"no source dictionary", {{"MediaSource", "anna"}, {"ViewMode", 0}}, false, BrowserStyle::flowView, true, 0.165f},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case, so keys left by one cannot be read by the next.
        platform::UserDefaults defaults(dir.path() + "/defaults" + QString::number(n++) + ".cbor");
        for (auto it = c.defaults.begin(); it != c.defaults.end(); ++it)
            defaults.setValue(it.key(), it.value());
        auto tab = TabItem::takeLegacyTab(defaults);
        // Without a usable source the function returns before removing anything, so the other keys
        // are still there.
        if (!c.tab) {
            EXPECT_FALSE(tab);
            EXPECT_TRUE(defaults.contains("ViewMode")); // nothing was read
            continue;
        }
        ASSERT_TRUE(tab);
        ASSERT_TRUE(tab->source());
        EXPECT_EQ(tab->source()->id(), QStringLiteral("1"));
        EXPECT_EQ(tab->tabState().mode, c.mode);
        EXPECT_EQ(tab->tabState().showTitles, c.showTitles);
        EXPECT_FLOAT_EQ(tab->tabState().scale, c.scale);
        // Keys are removed even where their value was unusable, such as the scale given as text.
        for (const char* key : {"MediaSource", "ViewMode", "HideTitles", "Scale"})
            EXPECT_FALSE(defaults.contains(key)) << key;
        EXPECT_FALSE(TabItem::takeLegacyTab(defaults)); // once only
    }
}

TEST_F(TabItemTest, SourcesInUseAreTheSourceAndTheStoredOwnersOfTheSelection) {
    auto tag = storedHashtag("sea", 6, 2); // p0…p5, owners owner0 / owner1 alternating
    // owner0 lists p0 (found through the inverse link); owner1 is found by its key; p5's owner
    // is not stored in the other case.
    auto owner0 = storedUser("owner0", "zero", {db->find<Media>(QStringLiteral("p0"))});
    auto owner1 = storedUser("owner1", "one");
    const auto users = [&] { return db->objects<User>().size(); };
    // Taken after both owners are stored, so a later difference shows users removed or created by
    // the lookups.
    const size_t usersBefore = users();

    // Returns what a tab on the hashtag keeps in use, as "kind:key" in order. The first and last
    // ids are those of the posts at the lowest and highest selected index; they tell whether the
    // indexes still point at the posts they were saved for.
    auto selecting = [&](std::set<int> indexes, std::optional<QString> first, std::optional<QString> last) {
        TabItem tab;
        tab.setSource(tag);
        tab.tabState().selectedIndexes = std::move(indexes);
        tab.tabState().firstId = std::move(first);
        tab.tabState().lastId = std::move(last);
        std::vector<QString> ids;
        for (const auto& source : tab.sourcesInUse())
            ids.push_back(source->kind().className() + ":" + store::primaryKeyValue(*source).value_or("?"));
        return ids;
    };
    using Ids = std::vector<QString>;
    // Posts p0 and p2 both belong to owner0, who is listed once for each: repeated owners are not
    // merged.
    EXPECT_EQ(selecting({0, 2}, "p0", "p2"), (Ids{"Hashtag:sea", "User:owner0", "User:owner0"}));
    // The owners follow the order of the posts, p1 before p2.
    EXPECT_EQ(selecting({1, 2}, "p1", "p2"), (Ids{"Hashtag:sea", "User:owner1", "User:owner0"}));
    // Without both ids the selection cannot be checked, so it is ignored and only the hashtag
    // remains.
    EXPECT_EQ(selecting({0, 2}, std::nullopt, "p2"), (Ids{"Hashtag:sea"}));
    // Index 2 holds p2 and not p3, so the list has changed since the selection was made.
    EXPECT_EQ(selecting({0, 2}, "p0", "p3"), (Ids{"Hashtag:sea"})); // the span no longer fits
    // The list has six posts, so index 9 does not exist and the valid index 4 is not used alone.
    EXPECT_EQ(selecting({4, 9}, "p4", "p9"), (Ids{"Hashtag:sea"}));  // past the list

    // An owner that is not stored adds nothing and is not created.
    ASSERT_TRUE(db->write([&] { db->remove(owner1); }));
    EXPECT_EQ(selecting({1, 2, 3}, "p1", "p3"), (Ids{"Hashtag:sea", "User:owner0"}));
    // One fewer, for the removal itself: looking for a missing owner did not add a record.
    EXPECT_EQ(users(), usersBefore - 1);

    // A user's tab keeps only the user; an empty tab keeps nothing.
    TabItem userTab;
    userTab.setSource(owner0);
    // This selection is valid, since p0 is the first post in owner0's list, and still it adds no
    // second entry for its owner.
    userTab.tabState().selectedIndexes = {0};
    userTab.tabState().firstId = QStringLiteral("p0");
    userTab.tabState().lastId = QStringLiteral("p0");
    ASSERT_EQ(userTab.sourcesInUse().size(), 1u);
    EXPECT_TRUE(userTab.sourcesInUse().front()->isSameObject(*owner0));
    EXPECT_TRUE(TabItem().sourcesInUse().empty());
}

} // namespace
