// The JSON mappings of the four kinds of source, over the web GraphQL and the mobile API shapes.
#include "ModelTestSupport.h"
#include "RecordExpectations.h"

#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/SourceKind.h"
#include "model/User.h"

#include "platform/JsonMap.h"

using namespace model_tests;

namespace {

// Each row pairs an answer with what must come of it. One of fixtureFile and inlineJson is null in
// each row, and keyPath then picks the object handed to the mapping; an empty path stands for the
// whole document. With refused set the tests stop at the null result and do not read expected,
// which is why those rows leave it empty.
struct MappingCase {
    const char* name;
    const char* kind;
    const char* fixtureFile; // or null for inline
    const char* inlineJson;
    const char* keyPath;
    bool refused;
    Expected expected;
};

// Loads the row's document and returns the value at keyPath by value, because the pointer from
// find must not outlive the local root. A path that leads nowhere gives a null Json.
platform::Json input(const MappingCase& c) {
    platform::Json root = c.fixtureFile ? fixture(QString::fromLatin1(c.fixtureFile)) : json(c.inlineJson);
    const platform::Json* at = platform::jsonmap::find(root, c.keyPath);
    return at ? *at : platform::Json();
}

// Built once on first use and handed out by reference, so the test over the Json tree and the one
// over the parsed tree run the same rows.
const std::vector<MappingCase>& mappingCases() {
    // Where several keys feed one property, a later one overrides an earlier one. In "search place
    // keys" the nested location replaces the name "Plain" with "Nested" and lng 2.5 with 3.5,
    // while lat stays 1.5 because the nested object has none. Null is treated per property: a null
    // pk leaves the id "5" and a null full_name leaves the name, but a null url in
    // hd_profile_pic_url_info clears the HD address read before it.
    static const std::vector<MappingCase> cases{
        {"web profile", "User", "user_web.json", nullptr, "", false,
         {{"id", T("1001")},
          {"username", T("anna")},
          {"name", T("Anna Berg")},
          {"bio", T("Photos of the north")},
          {"website", T("https://anna.example.org/")},
          {"avatarUrl", T("https://cdn.example.net/p/anna_150.jpg")},
          {"avatarUrlHD", T("https://cdn.example.net/p/anna_320.jpg")},
          {"isPrivate", B(false)},
          {"isVerified", B(true)},
          {"followed", B(true)},
          {"follows", B(false)},
          {"requestedViewer", B(true)},
          {"followersCount", I(1200)},
          {"followsCount", I(300)},
          {"mediaCount", I(42)},
          {"selected", B(false)},
          {"hasNext", B(true)},
          {"cursor", None()}}},
        // The mobile answer sends the id as a number under "pk" and other names for the counts;
        // its "external_url" here is no web address and is not taken.
        {"mobile info", "User", "user_mobile.json", nullptr, "user", false,
         {{"id", T("1001")},
          {"username", T("anna")},
          {"website", T("")},
          {"avatarUrlHD", T("https://cdn.example.net/p/anna_1080.jpg")},
          {"isPrivate", B(true)},
          {"isVerified", B(false)},
          {"mediaCount", I(43)},
          {"followersCount", I(1201)},
          {"followsCount", I(301)}}},
        {"hashtag info", "Hashtag", "hashtag_info.json", nullptr, "", false,
         {{"id", T("17841563269119861")}, {"name", T("nordlys")}, {"mediaCount", I(250345)}}},
        {"hashtag web", "Hashtag", "hashtag_web.json", nullptr, "", false,
         {{"id", T("17841563269119861")}, {"name", T("nordlys")}, {"mediaCount", I(250400)}}},
        {"location info", "Location", "location_info.json", nullptr, "", false,
         {{"id", T("213385402")},
          {"name", T("Tromsø, Norway")},
          {"address", T("Storgata 1")},
          {"city", T("Tromsø")},
          {"state", T("Troms")},
          {"lat", D(69.6496)},
          {"lng", D(18.956)},
          {"source", T("facebook_places")},
          {"externalId", T("108183032542437")},
          {"facebookId", T("108183032542437")},
          {"foursquareId", T("4b0588a6f964a520c5d922e3")},
          {"mediaCount", I(98211)}}},
        {"search place keys", "Location", nullptr,
         R"({"title": "T", "subtitle": "S", "name": "Plain", "lat": 1.5, "lng": 2.5,
             "location": {"pk": "9", "name": "Nested", "lng": 3.5}})",
         "", false,
         {{"id", T("9")}, {"title", T("T")}, {"subtitle", T("S")}, {"name", T("Nested")}, {"lat", D(1.5)},
          {"lng", D(3.5)}, {"foursquareId", None()}, {"facebookId", None()}}},

        // Status check.
        {"user status fail", "User", nullptr, R"({"status": "fail", "username": "a"})", "", true, {}},
        {"hashtag status fail", "Hashtag", nullptr, R"({"status": "fail", "name": "a"})", "", true, {}},
        {"location status fail", "Location", nullptr, R"({"status": "fail", "name": "a"})", "", true, {}},
        {"status number passes", "User", nullptr, R"({"status": 1, "username": "a"})", "", false,
         {{"username", T("a")}}},
        {"status ok passes", "Hashtag", nullptr, R"({"status": "ok", "name": "a"})", "", false, {{"name", T("a")}}},
        {"no status passes", "Location", nullptr, R"({"name": "a"})", "", false, {{"name", T("a")}}},
        {"feed ignores status", "Feed", nullptr, R"({"status": "fail"})", "", false, {{"id", T("")}}},
        {"not an object", "User", nullptr, R"([1, 2])", "", true, {}},

        // Identifiers.
        {"pk overrides id", "User", nullptr, R"({"id": "5", "pk": 7})", "", false, {{"id", T("7")}}},
        {"numeric id ignored by user", "User", nullptr, R"({"id": 5})", "", false, {{"id", T("")}}},
        {"numeric id taken by hashtag", "Hashtag", nullptr, R"({"id": 5})", "", false, {{"id", T("5")}}},
        {"null pk leaves id", "User", nullptr, R"({"id": "5", "pk": null})", "", false, {{"id", T("5")}}},

        // Values of the wrong kind.
        {"later count wins", "User", nullptr, R"({"media": {"count": 3}, "media_count": 9})", "", false,
         {{"mediaCount", I(9)}}},
        {"count as text is 0", "User", nullptr, R"({"follower_count": "12"})", "", false, {{"followersCount", I(0)}}},
        {"fraction cut toward zero", "User", nullptr, R"({"follower_count": -7.9})", "", false,
         {{"followersCount", I(-7)}}},
        {"null text unchanged", "User", nullptr, R"({"full_name": null, "is_private": "yes"})", "", false,
         {{"name", T("")}, {"isPrivate", B(false)}}},
        {"null later hd address clears it", "User", nullptr,
         R"({"profile_pic_url_hd": "https://x.example/a.jpg", "hd_profile_pic_url_info": {"url": null}})", "",
         false, {{"avatarUrlHD", None()}}},
        {"only web addresses", "User", nullptr,
         R"({"profile_pic_url": "file:///etc/passwd", "profile_pic_url_hd": "data:image/png;base64,AAAA",
             "external_url": "http://anna.example.org/x"})",
         "", false,
         {{"avatarUrl", T("")}, {"avatarUrlHD", None()}, {"website", T("http://anna.example.org/x")}}},
        {"place null coordinates", "Location", nullptr, R"({"lat": null, "location": {"lng": "1.0"}})", "", false,
         {{"lat", D(0)}, {"lng", D(0)}}},
    };
    return cases;
}

} // namespace

// Takes each row through the mapping found by class name, starting from a platform::Json tree. The
// trace names the row, since a failed ASSERT ends the whole loop and the later rows do not run.
TEST(SourceMapping, MapsEachAnswerShape) {
    for (const auto& c : mappingCases()) {
        SCOPED_TRACE(c.name);
        const SourceKind* kind = SourceKind::forClassName(QString::fromLatin1(c.kind));
        ASSERT_NE(kind, nullptr);
        auto source = kind->map(input(c));
        // A refused answer gives a null pointer and no half-filled object, so there is nothing
        // further to compare.
        if (c.refused) {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        ASSERT_NE(source, nullptr);
        // The schema name ties the mapped object to the kind that was looked up, and isStored
        // shows that mapping alone puts nothing into a database.
        EXPECT_EQ(source->objectSchema().name, QString::fromLatin1(c.kind));
        EXPECT_FALSE(source->isStored());
        expectProperties(*source, c.expected, c.name);
    }
}

// The answers as the service decoder reads them (a simdjson tree) map to the same sources.
TEST(SourceMapping, MapsEachAnswerShapeFromTheParsedTree) {
    for (const auto& c : mappingCases()) {
        SCOPED_TRACE(c.name);
        const SourceKind* kind = SourceKind::forClassName(QString::fromLatin1(c.kind));
        ASSERT_NE(kind, nullptr);
        // The object picked by keyPath is written out and parsed again, so the parsed tree has
        // that object as its root, just as the Json variant sees it.
        const platform::ParsedJson parsed(QByteArray::fromStdString(input(c).dump()));
        // Asserted before root() is used: text that failed to parse could otherwise give a null
        // source and let a refused row pass for the wrong reason.
        ASSERT_EQ(parsed.outcome(), platform::ParsedJson::Outcome::Parsed);
        platform::jsonmap::Given given;
        auto source = kind->map(parsed.root(), &given);
        if (c.refused) {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        ASSERT_NE(source, nullptr);
        expectProperties(*source, c.expected, c.name);
        // The same input mapped from the Json tree supplies the reference. Only the set of given
        // properties matters here, so the source that this second call returns is dropped.
        platform::jsonmap::Given expectedGiven;
        kind->map(input(c), &expectedGiven);
        EXPECT_EQ(given, expectedGiven);
    }
}

// An info update writes only what the answer gave: the mapping reports the properties it set.
TEST(SourceMapping, ReportsTheGivenProperties) {
    // Given holds the property names the mapping wrote, not the JSON keys it met. The number 4 as
    // the nested url writes "none" to avatarUrlHD and so counts as given, while the ftp address
    // for profile_pic_url leaves avatarUrl unwritten. A caller that copies only given properties
    // would thus clear the one and keep the other.
    platform::jsonmap::Given given;
    auto user = User::jsonMapping().map(
        json(R"({"pk": 1, "username": "anna", "full_name": null, "profile_pic_url": "ftp://x/y", "is_private": true,
                 "hd_profile_pic_url_info": {"url": 4}})"),
        &given);
    ASSERT_TRUE(user);
    EXPECT_TRUE(given.contains("id"));
    EXPECT_TRUE(given.contains("username"));
    EXPECT_TRUE(given.contains("isPrivate"));
    EXPECT_TRUE(given.contains("avatarUrlHD")); // set to none
    EXPECT_FALSE(given.contains("name"));       // null leaves it
    EXPECT_FALSE(given.contains("avatarUrl"));  // no web address
    EXPECT_FALSE(given.contains("bio"));        // absent
}

// While map makes a new object, apply writes into one that exists and returns whether the answer
// was accepted. The answer holds only username, so a mapping that reset absent keys would lose
// "Kept" and the count 5.
TEST(SourceMapping, ApplyKeepsWhatTheAnswerLacks) {
    auto user = std::make_shared<User>();
    user->setName("Kept");
    user->setFollowersCount(5);
    ASSERT_TRUE(User::jsonMapping().apply(*user, json(R"({"username": "new"})")));
    EXPECT_EQ(user->username(), "new");
    EXPECT_EQ(user->name(), "Kept");
    EXPECT_EQ(user->followersCount(), 5);
}
