// What each kind of source shows and answers: titles, web address, restriction, capabilities,
// the hash that survives deletion, observability and the re-location of a saved selection.
#include "ModelTestSupport.h"

#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/SessionState.h"
#include "model/SourceKind.h"
#include "model/User.h"

#include "platform/Desktop.h"
#include "platform/ServiceHosts.h"
#include "store/RecordHelpers.h"

#include "support/EventLoop.h"

#include <unordered_set>

using namespace model_tests;

namespace {

// Builds a source through its registered kind and puts the name where that kind takes its title
// from: username for a user, name for a hashtag, and both id and name for a location. A feed
// matches none of the casts and ignores the name.
std::shared_ptr<MediaSource> makeSource(const char* kind, const QString& name) {
    auto source = SourceKind::forClassName(QString::fromLatin1(kind))->make();
    if (auto user = std::dynamic_pointer_cast<User>(source))
        user->setUsername(name);
    else if (auto tag = std::dynamic_pointer_cast<Hashtag>(source))
        tag->setName(name);
    else if (auto place = std::dynamic_pointer_cast<Location>(source)) {
        // Id and name differ on purpose: "213385402" becomes the id and "Place 213385402" the
        // name, so a title built from the id or an address built from the name would fail.
        place->setId(name);
        place->setName(QStringLiteral("Place ") + name);
    }
    return source;
}

// Turns an optional address into text the tables can hold, with "none" for no address.
// FullyEncoded keeps the escapes visible, so "é" is compared as %C3%A9 and an encoded slash as
// %2F.
QString address(const std::optional<QUrl>& url) { return url ? url->toString(QUrl::FullyEncoded) : QStringLiteral("none"); }

} // namespace

TEST(Source, TitlesAndWebAddressPerKind) {
    struct Case {
        const char* kind;
        QString name;
        QString displayTitle, listTitle, exportName, webURL;
    };
    const QString web = QStringLiteral("https://www.instagram.com");
    // Titles and export names keep the raw text; only the address is encoded. Encoding turns
    // "../admin" into the single segment "..%2Fadmin", but a bare ".." has no character to escape
    // and would still climb a level, so it gets no address at all. An empty user or hashtag name
    // gets none either, while the feed needs no name and has the root page.
    const std::vector<Case> cases{
        {"User", "", "", "", "", "none"},
        {"User", "anna", "@anna", "anna", "anna", web + "/anna/"},
        // Names become one encoded segment: none can add segments, a query or a fragment.
        {"User", "../admin", "@../admin", "../admin", "../admin", web + "/..%2Fadmin/"},
        {"User", "a?b#c", "@a?b#c", "a?b#c", "a?b#c", web + "/a%3Fb%23c/"},
        {"User", "..", "@..", "..", "..", "none"},
        {"Hashtag", "café", "#café", "café", "#café", web + "/explore/tags/caf%C3%A9/"},
        {"Hashtag", "a/b c", "#a/b c", "a/b c", "#a/b c", web + "/explore/tags/a%2Fb%20c/"},
        {"Hashtag", "", "#", "", "#", "none"},
        {"Location", "213385402", "Place 213385402", "Place 213385402", "Place 213385402",
         web + "/explore/locations/213385402/"},
        {"Location", "1/../../x", "Place 1/../../x", "Place 1/../../x", "Place 1/../../x",
         web + "/explore/locations/1%2F..%2F..%2Fx/"},
        {"Feed", "", "Feed", "Feed", "feed", web + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name.toStdString());
        auto source = makeSource(c.kind, c.name);
        EXPECT_EQ(source->displayTitle(), c.displayTitle);
        EXPECT_EQ(source->listTitle(), c.listTitle);
        EXPECT_EQ(source->exportName(), c.exportName);
        EXPECT_EQ(address(source->webURL()), c.webURL);
    }
    // A name alone is not enough for a location: the address is made from the id, which is unset
    // here.
    auto place = std::make_shared<Location>();
    place->setName("Nowhere");
    EXPECT_FALSE(place->webURL()) << "a place without an id has no page";
}

TEST(Source, WebAddressFollowsTheConfiguredHost) {
    // The base is held statically and applies to sources made afterwards as well as before, since
    // webURL reads it at the time of the call.
    ASSERT_TRUE(platform::ServiceHosts::setWebBase(QUrl("http://127.0.0.1:8089")));
    auto user = std::make_shared<User>();
    user->setUsername("anna");
    EXPECT_EQ(address(user->webURL()), "http://127.0.0.1:8089/anna/");
    EXPECT_EQ(address(std::make_shared<Feed>()->webURL()), "http://127.0.0.1:8089/");
    // An empty QUrl takes the override back. Without this, OpensItsPageInTheBrowser would see the
    // local address when it runs later in the same process.
    platform::ServiceHosts::setWebBase(QUrl());
}

// Goes through every registered kind instead of a fixed list, so a newly registered kind is at
// once held to the rule for everything but the feed: it has info and can be starred.
TEST(Source, CapabilitiesPerKind) {
    for (const auto* kind : SourceKind::all()) {
        SCOPED_TRACE(kind->className().toStdString());
        auto source = kind->make();
        const bool isFeed = kind->className() == "Feed";
        EXPECT_EQ(source->hasInfo(), !isFeed);
        EXPECT_EQ(source->isStarrable(), !isFeed);
        EXPECT_FALSE(source->isRestricted());
        // Compares addresses, not names: a source must refer to the very SourceKind object in the
        // registry, of which there is one per kind.
        EXPECT_EQ(&source->kind(), kind);
    }
}

// The table spells out the rule. A public user is restricted only when it blocks the viewer, and
// following does not lift that. A private user is restricted unless it is followed or is the
// signed-in account itself, and for a followed private user the block is not counted.
TEST(Source, RestrictionOfUsers) {
    struct Case {
        const char* name;
        bool isPrivate, followed, blockedViewer, loggedIn;
        // Compared with the user's id "1". It counts only together with loggedIn: the row with
        // session user "1" but signed out is still restricted.
        std::optional<QString> sessionUser;
        bool restricted;
    };
    const std::vector<Case> cases{
        {"public", false, false, false, false, std::nullopt, false},
        {"public that blocks the account", false, false, true, true, QString("9"), true},
        {"public, followed, blocking", false, true, true, true, QString("9"), true},
        {"private, not followed", true, false, false, true, QString("9"), true},
        {"private, followed, blocking", true, true, true, true, QString("9"), false},
        {"private, the account itself", true, false, false, true, QString("1"), false},
        {"private, own id but signed out", true, false, false, false, QString("1"), true},
        {"private, signed in as another", true, false, false, true, QString("2"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionState::set(c.loggedIn, c.sessionUser);
        auto user = std::make_shared<User>();
        user->setId("1");
        user->setIsPrivate(c.isPrivate);
        user->setFollowed(c.followed);
        user->setBlockedViewer(c.blockedViewer);
        EXPECT_EQ(user->isRestricted(), c.restricted);
    }
    // The session state is static, so the last row's login would otherwise carry over into tests
    // that run later in the same process.
    SessionState::set(false, std::nullopt);
}

TEST(Source, OpensItsPageInTheBrowser) {
    // The recording desktop takes the place of the shared one, so openInBrowser leaves a list of
    // addresses and opens no browser.
    auto desktop = std::make_shared<platform::RecordingDesktop>();
    platform::Desktop::setShared(desktop);
    auto user = std::make_shared<User>();
    user->openInBrowser();
    EXPECT_TRUE(desktop->calls().empty()) << "no user name, no page";
    user->setUsername("anna");
    user->openInBrowser();
    std::make_shared<Feed>()->openInBrowser();
    // Asserted, because the two lines below index into the list. Exactly two entries also shows
    // that the first call, made without a user name, added nothing later on.
    ASSERT_EQ(desktop->openedUrls().size(), 2u);
    EXPECT_EQ(desktop->openedUrls()[0], QUrl("https://www.instagram.com/anna/"));
    EXPECT_EQ(desktop->openedUrls()[1], QUrl("https://www.instagram.com/"));
    // Takes the recording desktop out of the static slot again, so that later tests do not go on
    // writing into it.
    platform::Desktop::setShared(nullptr);
}

// Reads the source through the list-row interface, as a list that knows only
// MediaSourceConvertible would.
TEST(Source, IsItsOwnListEntry) {
    auto tag = std::make_shared<Hashtag>();
    tag->setName("nordlys");
    tag->setUpdateCount(3);
    const MediaSourceConvertible& row = *tag;
    EXPECT_EQ(row.listTitle(), "nordlys");
    EXPECT_EQ(row.updateCount(), 3);
    EXPECT_FALSE(row.isRestricted());
    // Shared pointers compare by address, so the row must hand out the existing object and not a
    // copy of it.
    EXPECT_EQ(row.mediaSource(), tag);
}

// A selection is saved as row indexes along with the ids of its first and last posts. To find it
// again, the first id is located in the list and the whole selection moves by the difference, but
// only if the last post moved by the same amount.
TEST(Source, TranslatesASavedSelection) {
    auto user = std::make_shared<User>();
    std::vector<std::shared_ptr<Media>> posts;
    // The posts get the ids m0 to m9 at the rows 0 to 9, so an id in the table below tells its
    // current row directly.
    for (int i = 0; i < 10; ++i) {
        auto post = std::make_shared<Media>();
        post->setId(QStringLiteral("m%1").arg(i));
        posts.push_back(post);
    }
    user->media().append(posts);

    struct Case {
        const char* name;
        std::set<int> selection;
        // The ids that the posts at the lowest and highest selected rows had when the selection
        // was saved.
        std::optional<QString> first, last;
        std::set<int> expected;
    };
    // For {3, 4, 5} with m5 and m7, the first post went from 3 to 5 and the last from 5 to 7, both
    // by 2, which gives {5, 6, 7}. With m5 and m8 the shifts are 2 and 3, so the posts moved apart
    // and the result is empty. Gaps are kept: {3, 5} moved by 1 is {4, 6}. A missing id, or one no
    // longer in the list, also gives an empty set.
    const std::vector<Case> cases{
        {"moved down the list", {3, 4, 5}, QString("m5"), QString("m7"), {5, 6, 7}},
        {"moved up the list", {5, 6}, QString("m2"), QString("m3"), {2, 3}},
        {"moved apart", {3, 4, 5}, QString("m5"), QString("m8"), {}},
        {"where it was", {3, 4, 5}, QString("m3"), QString("m5"), {3, 4, 5}},
        {"with gaps", {3, 5}, QString("m4"), QString("m6"), {4, 6}},
        {"first post gone", {3, 4, 5}, QString("gone"), QString("m5"), {}},
        {"last post gone", {3, 4, 5}, QString("m3"), QString("gone"), {}},
        {"no first id", {3, 4}, std::nullopt, QString("m4"), {}},
        {"empty selection", {}, QString("m3"), QString("m4"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user->translateSelection(c.selection, c.first, c.last), c.expected);
    }
}

// displayTitle is computed, not set, so a change of the property behind it has to name it too. For
// a record outside a database the notice comes within the setter, which is why no event loop runs
// here.
TEST(Source, DisplayTitleIsObservable) {
    auto user = std::make_shared<User>();
    QStringList changed;
    // The token is kept in a local variable for as long as notices are expected.
    auto token = user->observe([&](const QStringList& names, bool) { changed += names; });
    user->setUsername("anna");
    EXPECT_TRUE(changed.contains("username"));
    EXPECT_TRUE(changed.contains("displayTitle"));

    auto tag = std::make_shared<Hashtag>();
    QStringList tagChanged;
    auto tagToken = tag->observe([&](const QStringList& names, bool) { tagChanged += names; });
    // The media count does not enter the title, so this change must not announce displayTitle;
    // only the name set below does.
    tag->setMediaCount(4);
    EXPECT_FALSE(tagChanged.contains("displayTitle"));
    tag->setName("x");
    EXPECT_TRUE(tagChanged.contains("displayTitle"));
}

// For records that live in a database: db comes from DatabaseTest, and changes to them are made
// inside db->write.
class StoredSourceTest : public DatabaseTest {};

TEST_F(StoredSourceTest, StoredDisplayTitleIsObservable) {
    auto user = std::make_shared<User>();
    user->setId("1");
    ASSERT_TRUE(db->write([&] { db->add(user); }));
    QStringList changed;
    auto token = user->observe([&](const QStringList& names, bool) { changed += names; });
    ASSERT_TRUE(db->write([&] { user->setUsername("anna"); }));
    // Notices for a stored record come through the event loop and not within the setter, so the
    // loop has to run until the derived name shows up.
    ASSERT_TRUE(testing_support::runUntil([&] { return changed.contains("displayTitle"); }));
}

// Sets of sources are keyed by hash, and a source may be deleted while it is in one. The hash
// therefore has to stay what it was, although the record can no longer be read as before.
TEST_F(StoredSourceTest, HashSurvivesDeletion) {
    auto tag = std::make_shared<Hashtag>();
    tag->setName("nordlys");
    ASSERT_TRUE(db->write([&] { db->add(tag); }));
    // This call matters beyond its result: a hash asked for while the record is valid is still
    // answered after deletion. The user further down, never hashed before it was deleted, gives 0.
    const size_t before = tag->hash();

    auto sameKey = std::make_shared<Hashtag>();
    sameKey->setName("nordlys");
    EXPECT_EQ(sameKey->hash(), before) << "an unstored record with the same key hashes alike";

    // Uses the hash and equality made for sources, so the lookup after deletion needs both of them
    // to work on an invalidated record.
    std::unordered_set<std::shared_ptr<MediaSource>, MediaSourceHash, MediaSourceEqual> inUse{tag};
    ASSERT_TRUE(db->write([&] { db->remove(tag); }));
    ASSERT_TRUE(tag->isInvalidated());

    // Hashing an invalidated record prints a warning to standard output, which is captured here to
    // check its text.
    testing::internal::CaptureStdout();
    EXPECT_EQ(tag->hash(), before);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: trying to get hash value of an invalidated object!"), std::string::npos);
    EXPECT_EQ(inUse.count(tag), 1u) << "a deleted source keeps its place in a set";
    EXPECT_EQ(store::primaryKeyValue(*tag), QString("nordlys")) << "its key still reads after deletion";

    // The contrast to the hashtag above: added and deleted with no call to hash() in this test
    // before the deletion.
    auto neverHashed = std::make_shared<User>();
    neverHashed->setId("7");
    ASSERT_TRUE(db->write([&] { db->add(neverHashed); }));
    ASSERT_TRUE(db->write([&] { db->remove(neverHashed); }));
    testing::internal::CaptureStdout();
    EXPECT_EQ(neverHashed->hash(), 0u);
    // Ends the capture and drops the text. A capture left open would swallow the output of what
    // follows.
    testing::internal::GetCapturedStdout();
}

// The unset foursquareId is left out of the map altogether and does not appear as a key with an
// empty value. QVariantMap sorts its keys, so the comparison does not depend on the order in which
// they were asked for.
TEST_F(StoredSourceTest, ValuesDictionaryHasOnlyPresentValues) {
    auto place = std::make_shared<Location>();
    place->setId("5");
    place->setName("Here");
    const QVariantMap values = store::valuesDictionary(*place, {"id", "name", "foursquareId"});
    EXPECT_EQ(values.keys(), (QStringList{"id", "name"}));
}
