// The records of a top search: result kinds, display order and the source a picked result stores.
#include "ModelTestSupport.h"

#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/SearchResponse.h"
#include "model/SourceKind.h"
#include "model/User.h"

#include "store/RecordHelpers.h"

using namespace model_tests;

namespace {

// Throws instead of asserting because ASSERT macros need a void function. GoogleTest reports the
// exception as a failure of the calling test, so callers may use the result without a null check.
std::shared_ptr<SearchResponse> searchFixture() {
    auto response = SearchResponse::jsonMapping().map(fixture("search.json"));
    if (!response)
        throw std::runtime_error("search fixture did not map");
    return response;
}

// Takes one entry in the shape of the "users" array, with the position outside and the account
// nested under "user". The result is not checked here.
std::shared_ptr<SearchUser> searchUser(const char* text) {
    return SearchUser::jsonMapping().map(json(text));
}

} // namespace

TEST(Search, MapsTheAnswer) {
    auto response = searchFixture();
    EXPECT_EQ(response->status(), "ok");
    EXPECT_TRUE(response->hasMore());
    // The sizes are asserted, not just expected, because the elements are accessed by index below.
    ASSERT_EQ(response->users().size(), 2u);
    ASSERT_EQ(response->hashtags().size(), 1u);
    ASSERT_EQ(response->places().size(), 1u);

    const auto& anna = *response->users()[0];
    EXPECT_EQ(anna.position(), 2);
    EXPECT_EQ(anna.id(), "1001");
    EXPECT_EQ(anna.username(), "anna");
    EXPECT_EQ(anna.name(), "Anna Berg");
    EXPECT_EQ(anna.avatarUrl(), "https://cdn.example.net/p/anna_150.jpg");
    EXPECT_EQ(anna.byline(), "1.2k followers");
    EXPECT_TRUE(anna.isVerified());
    EXPECT_EQ(anna.followersCount(), 1200);
    EXPECT_EQ(response->users()[1]->id(), "2002") << "a numeric pk becomes text";

    const auto& tag = *response->hashtags()[0];
    ASSERT_TRUE(tag.hashtag());
    EXPECT_EQ(tag.listTitle(), "annaberg");
    EXPECT_EQ(tag.hashtag()->id(), "17843826142012701");
    EXPECT_EQ(tag.hashtag()->mediaCount(), 561);

    const auto& place = *response->places()[0];
    ASSERT_TRUE(place.location());
    // The list shows the full name of the place, while title and subtitle hold its two parts
    // separately.
    EXPECT_EQ(place.listTitle(), "Tromsø, Norway");
    EXPECT_EQ(place.location()->title(), "Tromsø");
    EXPECT_EQ(place.location()->subtitle(), "Norway");
    EXPECT_EQ(place.location()->id(), "213385402");

    // The three kinds share the SearchItem base, so one loop can check the values that the answer
    // leaves at 0 and false.
    for (const SearchItem* item : std::vector<const SearchItem*>{&anna, &tag, &place}) {
        EXPECT_EQ(item->updateCount(), 0);
        EXPECT_FALSE(item->isRestricted());
    }
}

TEST(Search, ItemsInDisplayOrder) {
    auto response = searchFixture();
    const auto& items = response->items();
    std::vector<QString> titles;
    // The array order of the answer is not kept: the first user, "anna", has position 2 and ends
    // up last, behind the place and the hashtag.
    for (const auto& item : items)
        titles.push_back(item->listTitle());
    // Position first; for equal positions users before hashtags before places.
    EXPECT_EQ(titles, (std::vector<QString>{"annab", "Tromsø, Norway", "annaberg", "anna"}));

    // The arrays are written in the reverse of the expected order, so the result cannot come from
    // the order of the text. Only "u0" has position 0 and leads; the other four tie at 1 and fall
    // back to their kind. Within one kind the array order holds, so "p1" stays before "p2".
    auto tie = SearchResponse::jsonMapping().map(json(R"({
        "places": [{"position": 1, "place": {"name": "p1"}}, {"position": 1, "place": {"name": "p2"}}],
        "hashtags": [{"position": 1, "hashtag": {"name": "h1"}}],
        "users": [{"position": 1, "user": {"username": "u1"}}, {"position": 0, "user": {"username": "u0"}}]})"));
    ASSERT_TRUE(tie);
    titles.clear();
    for (const auto& item : tie->items())
        titles.push_back(item->listTitle());
    EXPECT_EQ(titles, (std::vector<QString>{"u0", "u1", "h1", "p1", "p2"}));
}

TEST(Search, ItemsAreKeptOnceBuilt) {
    auto response = searchFixture();
    // Plain auto makes a copy here. A reference could end up comparing the kept list with itself.
    const auto first = response->items();
    // The fixture has 2 users, 1 hashtag and 1 place, and two users are put in again. The counts
    // stay the same, so items() goes on returning the earlier results: code that replaces results
    // one for one will not see them in the list.
    response->setUsers({searchUser(R"({"position": 9, "user": {"username": "x"}})"),
                        searchUser(R"({"position": 9, "user": {"username": "y"}})")});
    EXPECT_EQ(response->items(), first) << "same counts: the kept list, not rebuilt";
    // Now the counts are 0, 1 and 1, which differ from those the list was built with, and the new
    // list has 2 entries.
    response->setUsers({});
    EXPECT_EQ(response->items().size(), 2u) << "other counts: rebuilt";
}

TEST(Search, SourceValuesPerKind) {
    auto response = searchFixture();
    auto user = response->users()[0]->sourceValues();
    ASSERT_TRUE(user);
    // Kinds are compared by address, which works because sourceKind() hands out the same object
    // for a class each time.
    EXPECT_EQ(user->kind, &User::sourceKind());
    QStringList keys = user->values.keys();
    // Sorted so that the comparison below does not depend on the order in which the keys are
    // returned. Local state such as bio or selected is not among the seven names, which is what
    // lets a pick leave it alone.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"avatarUrl", "followersCount", "id", "isPrivate", "isVerified", "name", "username"}));

    auto tag = response->hashtags()[0]->sourceValues();
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->kind, &Hashtag::sourceKind());
    EXPECT_EQ(tag->values.value("name"), QVariant(QString("annaberg")));
    EXPECT_EQ(tag->values.size(), 3);

    auto place = response->places()[0]->sourceValues();
    ASSERT_TRUE(place);
    EXPECT_EQ(place->kind, &Location::sourceKind());
    EXPECT_TRUE(place->values.contains("facebookId"));
    EXPECT_FALSE(place->values.contains("foursquareId")) << "no value, no entry";
    EXPECT_FALSE(place->values.contains("externalId"));
    EXPECT_TRUE(place->values.contains("lat"));

    // The failure sits in the nested record. The result around it still maps, but it has an empty
    // title and no values to store. A "place" that is a number instead of an object also leaves a
    // result without values.
    auto refused = SearchHashtag::jsonMapping().map(json(R"({"position": 1, "hashtag": {"status": "fail"}})"));
    ASSERT_TRUE(refused) << "a result is never refused itself";
    EXPECT_EQ(refused->listTitle(), "");
    EXPECT_FALSE(refused->sourceValues());
    auto missing = SearchLocation::jsonMapping().map(json(R"({"position": 1, "place": 4})"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->sourceValues());
}

// Picking a result writes to the database, so these tests need DatabaseTest, unlike the mapping
// tests above. They call storedMediaSource() outside any write, since it makes its own.
class SearchPickTest : public DatabaseTest {};

TEST_F(SearchPickTest, PickingAStoredUserOverwritesOnlyItsListedProperties) {
    auto post = std::make_shared<Media>();
    post->setId("p1");
    std::shared_ptr<User> stored;
    // The id equals that of the first user in the fixture, so the pick must find this row instead
    // of adding one. The other values are set so that each overwritten or kept property can be
    // told apart afterwards.
    ASSERT_TRUE(db->write([&] {
        stored = db->create<User>({{"id", "1001"}, {"username", "old"}, {"bio", "kept bio"}, {"selected", true},
                                   {"mediaCount", QVariant::fromValue<qint64>(40)}, {"isVerified", false}});
        stored->media().append(post);
    }));
    // The shared pointer is copied out before the temporary response goes away, so the result
    // stays valid alone.
    auto result = searchFixture()->users()[0];
    // A row with this id already exists, but mediaSource() does not look it up: it stays null
    // until this result has been picked.
    EXPECT_EQ(result->mediaSource(), nullptr);
    auto picked = result->storedMediaSource();
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked, stored);
    EXPECT_EQ(stored->username(), "anna");
    EXPECT_EQ(stored->name(), "Anna Berg");
    EXPECT_TRUE(stored->isVerified());
    EXPECT_EQ(stored->followersCount(), 1200);
    // From here on come the properties a search result carries no values for. They survive the
    // update, as do the posts linked to the user.
    EXPECT_EQ(stored->bio(), "kept bio");
    EXPECT_TRUE(stored->selected());
    EXPECT_EQ(stored->mediaCount(), 40);
    EXPECT_EQ(stored->media().size(), 1u);
    EXPECT_EQ(result->mediaSource(), stored);
}

TEST_F(SearchPickTest, PickingCreatesTheSourceOnceAndAgainAfterDeletion) {
    auto response = searchFixture();
    auto userResult = response->users()[1];
    EXPECT_EQ(userResult->mediaSource(), nullptr);
    EXPECT_TRUE(db->objects<User>().empty()) << "nothing is written before a result is picked";

    auto user = std::dynamic_pointer_cast<User>(userResult->storedMediaSource());
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->isStored());
    EXPECT_EQ(user->id(), "2002");
    EXPECT_FALSE(user->selected());
    EXPECT_TRUE(user->hasNext());
    EXPECT_EQ(userResult->storedMediaSource(), user) << "kept while valid";

    auto tag = std::dynamic_pointer_cast<Hashtag>(response->hashtags()[0]->storedMediaSource());
    ASSERT_TRUE(tag);
    // A hashtag is keyed by its name, not by the numeric id that the answer also supplies.
    EXPECT_EQ(store::primaryKeyValue(*tag), QString("annaberg"));
    EXPECT_EQ(db->find<Hashtag>("annaberg"), tag);

    auto place = std::dynamic_pointer_cast<Location>(response->places()[0]->storedMediaSource());
    ASSERT_TRUE(place);
    // The stored name is the full one, not the short title.
    EXPECT_EQ(place->name(), "Tromsø, Norway");
    EXPECT_EQ(place->facebookId(), QString("108183032542437"));

    // The result still remembers the user it stored when that row goes away. mediaSource() then
    // answers null instead of the dead object, and the next pick stores a new row, leaving one
    // user and not two.
    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    EXPECT_EQ(userResult->mediaSource(), nullptr) << "a deleted source is dropped";
    auto again = userResult->storedMediaSource();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->isInvalidated());
    EXPECT_EQ(db->objects<User>().size(), 1u);
}

TEST_F(SearchPickTest, ResultsWithoutARecordStoreNothing) {
    // The record has a name, which would do as a key, but its status refuses it first, so nothing
    // is stored.
    auto refused = SearchHashtag::jsonMapping().map(json(R"({"hashtag": {"status": "fail", "name": "x"}})"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->storedMediaSource(), nullptr);
    EXPECT_TRUE(db->objects<Hashtag>().empty());
}

// The key is compared only for rows that store a source; the others carry an empty text that is
// not looked at.
struct PickCase {
    const char* name;
    const char* answer; // a whole search answer with one result
    bool stores;
    const char* key; // the stored source's key
};

// Each result is picked on its own: one with its key stores its source, one without (or with an
// empty key) is still listed but stores and answers nothing, so no two land in the row of "".
TEST_F(SearchPickTest, OnlyResultsWithTheirKeyStoreASource) {
    // Each kind has a row with its key, one without it and one with an empty key. The key is pk
    // for users and places but the name for hashtags, so a hashtag with only "id": 4 stores
    // nothing. A numeric pk such as 7 is stored as the text "7".
    const PickCase cases[] = {
        {"UserWithPk", R"({"users": [{"position": 0, "user": {"pk": 7, "username": "seven"}}]})", true, "7"},
        {"UserWithoutPk", R"({"users": [{"position": 0, "user": {"username": "nopk"}}]})", false, ""},
        {"UserWithEmptyPk", R"({"users": [{"position": 0, "user": {"pk": "", "username": "emptypk"}}]})", false, ""},
        {"PlaceWithPk", R"({"places": [{"position": 0, "place": {"location": {"pk": 55, "name": "Bergen"}}}]})", true, "55"},
        {"PlaceWithoutPk", R"({"places": [{"position": 0, "place": {"title": "Oslo", "location": {"name": "Oslo"}}}]})",
         false, ""},
        {"PlaceWithEmptyPk", R"({"places": [{"position": 0, "place": {"location": {"pk": "", "name": "Moss"}}}]})", false,
         ""},
        {"HashtagWithName", R"({"hashtags": [{"position": 0, "hashtag": {"name": "fjord", "id": 3}}]})", true, "fjord"},
        {"HashtagWithoutName", R"({"hashtags": [{"position": 0, "hashtag": {"id": 4, "media_count": 2}}]})", false, ""},
        {"HashtagWithEmptyName", R"({"hashtags": [{"position": 0, "hashtag": {"name": "", "id": 5}}]})", false, ""},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = SearchResponse::jsonMapping().map(json(c.answer));
        ASSERT_TRUE(response);
        ASSERT_EQ(response->items().size(), 1u) << "listed either way";
        auto item = response->items()[0];
        EXPECT_EQ(item->sourceValues().has_value(), c.stores);
        auto stored = item->storedMediaSource();
        EXPECT_EQ(stored != nullptr, c.stores);
        if (stored) {
            EXPECT_EQ(store::primaryKeyValue(*stored), QString::fromLatin1(c.key));
        }
        // Holds in both cases: the picked source is remembered, and without a key both sides are
        // null.
        EXPECT_EQ(item->mediaSource(), stored);
    }
    // The rows share one database, so a keyless result that was stored by mistake would show up
    // here or in the counts below. Only "7", "55" and "fjord" may remain, one for each type.
    for (const SourceKind* kind : SourceKind::all())
        EXPECT_FALSE(kind->find(*db, QString())) << kind->className().toStdString() << ": nothing under the empty key";
    EXPECT_EQ(db->objects<User>().size(), 1u);
    EXPECT_EQ(db->objects<Location>().size(), 1u);
    EXPECT_EQ(db->objects<Hashtag>().size(), 1u);
}

TEST_F(SearchPickTest, CreatingASourceWithoutItsKeyIsRefusedAndStoresNothing) {
    // Covers both ways a key can be absent: left out of the values, or present but empty.
    for (const QVariantMap& values : {QVariantMap{{"username", "nokey"}}, QVariantMap{{"id", ""}, {"username", "empty"}}}) {
        QString error;
        std::shared_ptr<MediaSource> stored;
        // The refusal inside the block makes the whole write return false and fill in the error.
        // The pointer is never given a record.
        EXPECT_FALSE(db->write([&] { stored = User::sourceKind().createOrUpdate(*db, values); }, &error));
        EXPECT_FALSE(stored);
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(db->objects<User>().empty());
}
