// The per-kind data the fetching uses: info paths, page queries and name lookups.
#include "ModelTestSupport.h"

#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/SourceKind.h"
#include "model/User.h"

using namespace model_tests;

TEST(SourceKind, FoundByClassName) {
    // The lookup takes the bare class name or the name behind one particular module prefix, and
    // gives the address of the kind's own object.
    EXPECT_EQ(SourceKind::forClassName("User"), &User::sourceKind());
    EXPECT_EQ(SourceKind::forClassName("Vistrel.Hashtag"), &Hashtag::sourceKind());
    EXPECT_EQ(SourceKind::forClassName("Location"), &Location::sourceKind());
    EXPECT_EQ(SourceKind::forClassName("Feed"), &Feed::sourceKind());
    // These must not match: the base class, a record that is not a source, a name in the wrong
    // case, an empty name, the prefix alone and a foreign prefix.
    for (const char* other : {"MediaSource", "Media", "user", "", "Vistrel.", "Other.User"})
        EXPECT_EQ(SourceKind::forClassName(other), nullptr) << other;
}

TEST(SourceKind, InfoPathEncodesEachIdentifierAsOneSegment) {
    struct Case {
        const char* name;
        std::shared_ptr<MediaSource> source;
        std::optional<QString> path;
    };
    auto user = [](const QString& id, const QString& username) {
        auto u = std::make_shared<User>();
        u->setId(id);
        u->setUsername(username);
        return u;
    };
    auto tag = [](const QString& name) {
        auto t = std::make_shared<Hashtag>();
        t->setName(name);
        return t;
    };
    auto place = [](const QString& id) {
        auto l = std::make_shared<Location>();
        l->setId(id);
        return l;
    };
    // A user's id goes before the name, and the name is used only when the id is empty. Reserved
    // characters are percent-encoded as UTF-8, so "../x" becomes "..%2Fx" and stays one segment. A
    // bare ".." has nothing to encode and would still mean the parent directory, so it yields no
    // path at all.
    const std::vector<Case> cases{
        {"user by id", user("123", "anna"), QString("/api/v1/users/123/info/")},
        {"user by name", user("", "anna b"), QString("/api/v1/users/anna%20b/usernameinfo/")},
        {"name with # and ?", user("", "a#b?c"), QString("/api/v1/users/a%23b%3Fc/usernameinfo/")},
        {"non-ASCII name", user("", "ø"), QString("/api/v1/users/%C3%B8/usernameinfo/")},
        {"id with slashes", user("../x", ""), QString("/api/v1/users/..%2Fx/info/")},
        {"no id, no name", user("", ""), std::nullopt},
        {"dot-dot name", user("", ".."), std::nullopt},
        {"hashtag", tag("café"), QString("/api/v1/tags/caf%C3%A9/info/")},
        {"hashtag without name", tag(""), std::nullopt},
        {"place", place("42"), QString("/api/v1/locations/42/info/")},
        {"place with query", place("42?x=1"), QString("/api/v1/locations/42%3Fx%3D1/info/")},
        {"feed", std::make_shared<Feed>(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.source->kind().instagramInfoPath(*c.source), c.path);
    }
    auto u = user("77", "x");
    EXPECT_EQ(u->friendshipStatusPath(), QString("/api/v1/friendships/show/77/"));
    // Unlike the info path, the friendship status has no form by name: without an id there is no
    // path.
    EXPECT_EQ(user("", "x")->friendshipStatusPath(), std::nullopt);
}

TEST(SourceKind, PageQueriesPerKind) {
    // For the info key path, an empty text and no value are different answers. Hashtag and
    // Location have an empty path, while Feed has none, in line with its missing info path.
    struct Case {
        const SourceKind* kind;
        const char* hash;
        const char* keyPath;
        std::optional<std::string> infoKeyPath;
    };
    const std::vector<Case> cases{
        {&User::sourceKind(), "69cba40317214236af40e7efa697781d", "data.user.edge_owner_to_timeline_media",
         std::string("user")},
        {&Hashtag::sourceKind(), "c769cb6c71b24c8a86590b22402fda50", "data.hashtag.edge_hashtag_to_media",
         std::string()},
        {&Location::sourceKind(), "36bd0f2bf5911908de389b8ceaa3be6d", "data.location.edge_location_to_media",
         std::string()},
        {&Feed::sourceKind(), "23fb2296d660bfcfd98811aefbe6d463", "data.user.edge_web_feed_timeline", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind->className().toStdString());
        EXPECT_EQ(c.kind->fetchQueryHash(), QString::fromLatin1(c.hash));
        EXPECT_EQ(c.kind->mediaResponseKeypath(), c.keyPath);
        EXPECT_EQ(c.kind->infoKeyPath(), c.infoKeyPath);
        EXPECT_EQ(c.kind->batchSize(), 50);
    }
}

TEST(SourceKind, QueryVariablesPerForm) {
    auto user = std::make_shared<User>();
    user->setId("5");
    auto place = std::make_shared<Location>();
    place->setId("42");
    // The hashtag gets both a name and an id so that the expected variables show which one is
    // sent: the name, as "tag_name".
    auto tag = std::make_shared<Hashtag>();
    tag->setName("nordlys");
    tag->setId("999");
    auto feed = std::make_shared<Feed>();
    feed->setId("feed");

    struct Case {
        const char* name;
        std::shared_ptr<MediaSource> source;
        std::optional<QString> cursor;
        const char* expected;
    };
    // No cursor leaves the cursor entry out, while an empty cursor is still sent as an empty text,
    // so callers must not use one for the other. The feed form uses other names for cursor and
    // count, and sends no id even though the feed has one.
    const std::vector<Case> cases{
        {"default, first page", user, std::nullopt, R"({"id": "5", "first": 50})"},
        {"default, next page", user, QString("QVFE"), R"({"after": "QVFE", "id": "5", "first": 50})"},
        {"default, empty cursor still sent", place, QString(""), R"({"after": "", "id": "42", "first": 50})"},
        {"hashtag form", tag, QString("c"), R"({"after": "c", "tag_name": "nordlys", "first": 50})"},
        {"hashtag form, first page", tag, std::nullopt, R"({"tag_name": "nordlys", "first": 50})"},
        {"feed form", feed, QString("c"),
         R"({"fetch_media_item_cursor": "c", "fetch_media_item_count": 50, "has_stories": false})"},
        {"feed form, first page", feed, std::nullopt, R"({"fetch_media_item_count": 50, "has_stories": false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count passed here is what appears as "first" or, for the feed, as
        // "fetch_media_item_count".
        EXPECT_EQ(c.source->kind().fetchQueryVariables(*c.source, c.cursor, 50), json(c.expected));
    }
}

TEST(SourceKind, FetchedPropertiesAreRealProperties) {
    // The lists are compared in order, so moving a name in the kind's list also fails this test.
    const QStringList userNames{"id",        "mediaCount", "username",  "name",       "bio",
                                "website",   "avatarUrl",  "avatarUrlHD", "isPrivate", "isVerified",
                                "followed",  "follows",    "blocked",   "requested",  "blockedViewer",
                                "requestedViewer", "followersCount", "followsCount"};
    EXPECT_EQ(User::sourceKind().updateFetchedProperties(), userNames);
    EXPECT_EQ(Hashtag::sourceKind().updateFetchedProperties(), (QStringList{"name", "mediaCount"}));
    EXPECT_EQ(Location::sourceKind().updateFetchedProperties(),
              (QStringList{"id", "name", "mediaCount", "lat", "lng"}));
    EXPECT_TRUE(Feed::sourceKind().updateFetchedProperties().isEmpty());
    // Property names are plain strings that the compiler cannot check. Looking each one up in the
    // schema of its kind catches a misspelled or renamed property, which would give a negative
    // index.
    for (const auto* kind : SourceKind::all())
        for (const QString& name : kind->updateFetchedProperties())
            EXPECT_GE(kind->schema().indexOf(name), 0) << kind->className().toStdString() << "." << name.toStdString();
}

TEST(SourceKind, SourceWithNameIsUnstoredAndNamed) {
    // The name goes into the property by which the kind is looked up: username for a user, name
    // for a hashtag, id for a place.
    auto user = std::dynamic_pointer_cast<User>(User::sourceKind().sourceWithName("anna"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username(), "anna");
    EXPECT_EQ(user->id(), "");
    EXPECT_FALSE(user->isStored());
    // The id is still empty, so the path takes its form by name. That is how a user known only by
    // name can be asked for.
    EXPECT_EQ(User::sourceKind().instagramInfoPath(*user), QString("/api/v1/users/anna/usernameinfo/"));

    auto tag = std::dynamic_pointer_cast<Hashtag>(Hashtag::sourceKind().sourceWithName("nordlys"));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->name(), "nordlys");
    auto place = std::dynamic_pointer_cast<Location>(Location::sourceKind().sourceWithName("42"));
    ASSERT_TRUE(place);
    EXPECT_EQ(place->id(), "42");
    // A feed has no name to be found by, so none is made.
    EXPECT_EQ(Feed::sourceKind().sourceWithName("feed"), nullptr);
}

// getByName() takes no database handle, so these tests depend on the database that DatabaseTest
// provides.
class SourceLookupTest : public DatabaseTest {};

TEST_F(SourceLookupTest, GetByNameMatchesTheKindsNameExactly) {
    // Names and ids differ in every row, so a lookup that used the wrong property would miss or
    // find the wrong record.
    ASSERT_TRUE(db->write([&] {
        db->create<User>({{"id", "1"}, {"username", "anna"}});
        db->create<User>({{"id", "anna2"}, {"username", "other"}});
        db->create<Hashtag>({{"name", "nordlys"}, {"id", "17"}});
        db->create<Location>({{"id", "42"}, {"name", "Tromsø"}});
    }));
    auto anna = User::sourceKind().getByName("anna");
    ASSERT_TRUE(anna);
    EXPECT_EQ(anna->id(), "1");
    EXPECT_EQ(User::sourceKind().getByName("Anna"), nullptr) << "case-sensitive";
    EXPECT_EQ(User::sourceKind().getByName("1"), nullptr) << "matches the user name, not the id";
    // Quotes in a name are compared as ordinary characters. If they became part of the query
    // condition, this text would match stored users.
    EXPECT_EQ(User::sourceKind().getByName("anna' OR '1'='1"), nullptr);
    ASSERT_TRUE(Hashtag::sourceKind().getByName("nordlys"));
    auto place = Location::sourceKind().getByName("42");
    ASSERT_TRUE(place);
    // The title shown is the place's name even though the lookup went by id.
    EXPECT_EQ(place->listTitle(), "Tromsø");
    EXPECT_EQ(Location::sourceKind().getByName("Tromsø"), nullptr) << "a place is found by its id";
    EXPECT_EQ(Feed::sourceKind().getByName("feed"), nullptr);
}
