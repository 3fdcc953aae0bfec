// The fake service is the peer of every service test, so its routes, paging, checks, overrides and
// recording are proved here over real HTTP with a plain client.
#include "support/FakeDataSet.h"
#include "support/FakeService.h"
#include "support/FakeServiceProcess.h"

#include <httplib.h>

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace testing_support;
using json = nlohmann::json;

namespace {

// The user agent sent to the /api/v1/ routes, which answer 400 without a mobile one. Tests that
// want to see another refusal there must send it, or the agent check hides what they are after.
const char* const kMobileAgent =
    "Instagram 238.0.0.13.112 (iPhone12,5; iOS 13_5_1; en_US; en-US; scale=3.00; gamut=normal; 1242x2688) "
    "AppleWebKit/605.1.15";

// Percent-encodes everything but letters, digits and "-_.~", byte by byte, so UTF-8 text works:
// "é" is the bytes C3 A9 and becomes "%C3%A9". A space becomes "%20", not "+".
std::string encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a negative char, C3 would be an invalid argument for isalnum
    // and would give a negative index into the hex digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The variables travel as compact JSON in one encoded parameter: {"id":"7"} becomes
// %7B%22id%22%3A%227%22%7D. The hash is put in as it is, so it must need no encoding.
std::string graphqlPath(const std::string& hash, const json& variables) {
    return "/graphql/query/?query_hash=" + hash + "&variables=" + encode(variables.dump());
}

// Pads to six digits, 42 becoming "000042". Longer numbers stay as they are; the size test keeps
// the unsigned subtraction from wrapping round for them.
std::string padded(int value) {
    std::string text = std::to_string(value);
    return std::string(text.size() < 6 ? 6 - text.size() : 0, '0') + text;
}

// The names follow from the id, so a test can expect "user500" for id 500 without keeping the
// user. The password stays at FakeUser's default, which the sign-in test relies on.
FakeUser makeUser(const std::string& id, bool isPrivate = false) {
    FakeUser user;
    user.id = id;
    user.username = "user" + id;
    user.fullName = "User " + id;
    user.isPrivate = isPrivate;
    return user;
}

// A user with `count` image posts, newest first: ids <userId><000000> ... in that order.
void addUserWithPosts(FakeService& service, const std::string& id, int count, bool isPrivate = false) {
    service.addUser(makeUser(id, isPrivate));
    for (int i = 0; i < count; ++i) {
        FakePost post;
        // For user "7" the post with i = 12 gets the id "7000012". Tests write such ids out, so a
        // change of the padding breaks them.
        post.id = id + padded(i);
        post.ownerId = id;
        // Each post is one minute older than the one before, so the order of adding is also newest
        // first: i = 2 gives 1599999880.
        post.takenAt = 1600000000 - i * 60;
        service.addPost(post);
    }
}

// A failed request and a body that is no JSON both give a discarded value instead of an exception,
// so tests can ask is_discarded(). Indexing such a value by key throws, which fails the test.
json parse(const httplib::Result& result) {
    if (!result)
        return json::value_t::discarded;
    return json::parse(result->body, nullptr, false);
}

// Uses at() because the connection is const: a missing key then throws, where operator[] on a
// const value would be undefined.
std::vector<std::string> nodeIds(const json& connection) {
    std::vector<std::string> ids;
    for (const auto& edge : connection.at("edges"))
        ids.push_back(edge.at("node").at("id").get<std::string>());
    return ids;
}

// Gives each test a fresh service inside this process and a plain client for it. userPostsPage()
// builds its address with graphqlPath() and goes through getJson(), which expects a 200; tests of
// refusals call the client directly and look at the status themselves.
class FakeServiceTest : public ::testing::Test {
protected:
    // Must stay declared before the client, whose initializer asks the service for its port. It
    // also outlives the client, as members are destroyed in reverse order.
    FakeService service;
    httplib::Client client{"127.0.0.1", service.port()};

    httplib::Headers mobile() const { return {{"User-Agent", kMobileAgent}}; }

    // Adds one Cookie header with the three session cookies to a copy of the given headers. The
    // header map allows repeated names, so a Cookie already in it would stay beside the new one
    // instead of being replaced.
    static httplib::Headers withSession(const FakeSession& session, httplib::Headers headers = {}) {
        headers.emplace("Cookie", "sessionid=" + session.sessionId + "; ds_user_id=" + session.userId +
                                      "; csrftoken=" + session.csrfToken);
        return headers;
    }

    // Reports failures with EXPECT because ASSERT cannot be used in a function that returns a
    // value. After a failure the caller still gets whatever parse() makes of the answer, possibly
    // a discarded value.
    json getJson(const std::string& path, const httplib::Headers& headers = {}) {
        auto result = client.Get(path.c_str(), headers);
        EXPECT_TRUE(result) << path;
        if (result) {
            EXPECT_EQ(result->status, 200) << path << ": " << result->body;
        }
        return parse(result);
    }

    // Without a cursor the "after" key is left out entirely, while an empty string is sent as
    // "after":"". Both forms must give the first page, and a test below compares them. For an
    // unknown user, whose "user" is null, the result is a null value.
    json userPostsPage(const std::string& userId, std::optional<std::string> after, int first,
                       const httplib::Headers& headers = {}) {
        json variables{{"id", userId}, {"first", first}};
        if (after)
            variables["after"] = *after;
        return getJson(graphqlPath(fake_query_hash::userPosts, variables), headers)["data"]["user"]
            ["edge_owner_to_timeline_media"];
    }

    // Returns the raw result, not parsed JSON, because refusals are as much of interest here as
    // successes. The body is empty: the user is named in the path and the checks concern the
    // headers.
    httplib::Result follow(const std::string& userId, bool follow, const httplib::Headers& headers) {
        const std::string path = "/web/friendships/" + userId + (follow ? "/follow/" : "/unfollow/");
        return client.Post(path.c_str(), headers, "", "application/x-www-form-urlencoded");
    }
};

// ---- paging ---------------------------------------------------------------------------------------

TEST_F(FakeServiceTest, PagesAUsersPostsWithCursorsUntilTheLastPage) {
    addUserWithPosts(service, "7", 120);
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    std::vector<size_t> pageSizes;
    // The bound ends the loop even if the service kept announcing further pages; the comparison of
    // page sizes would then fail instead of the test hanging.
    for (int guard = 0; guard < 10; ++guard) {
        // In the first round the cursor is unset, which asks for the first page.
        const json page = userPostsPage("7", cursor, 50);
        EXPECT_EQ(page["count"], 120);
        const auto ids = nodeIds(page);
        pageSizes.push_back(ids.size());
        seen.insert(seen.end(), ids.begin(), ids.end());
        // The last page must be recognised before its cursor is read: its end_cursor is null, and
        // taking a string from null throws.
        if (!page["page_info"]["has_next_page"].get<bool>()) {
            EXPECT_TRUE(page["page_info"]["end_cursor"].is_null());
            break;
        }
        cursor = page["page_info"]["end_cursor"].get<std::string>();
    }
    EXPECT_EQ(pageSizes, (std::vector<size_t>{50, 50, 20}));
    // Comparing the whole sequence, not just its length, shows that no post is skipped, repeated
    // or moved where two pages meet.
    EXPECT_EQ(seen, service.postIdsOf("7"));

    // Without "first" the service answers a small page of its own choosing.
    const json page = getJson(graphqlPath(fake_query_hash::userPosts, {{"id", "7"}}))["data"]["user"]
        ["edge_owner_to_timeline_media"];
    EXPECT_EQ(page["edges"].size(), 12u);
}

TEST_F(FakeServiceTest, ACursorContinuesAfterItsPostWhenNewerPostsArrive) {
    addUserWithPosts(service, "7", 12);
    const auto original = service.postIdsOf("7");
    const json first = userPostsPage("7", std::nullopt, 5);
    FakePost fresh;
    fresh.id = "7999999";
    fresh.ownerId = "7";
    // The new post moves the twelve older ones down by one place. A cursor that was a mere offset
    // of 5 would now repeat original[4].
    service.publishPost(fresh);

    const json second = userPostsPage("7", first["page_info"]["end_cursor"].get<std::string>(), 5);
    // The expected ids are original[5] to original[9], the end of the range being exclusive: the
    // second page begins right after the last post of the first, in spite of the newcomer.
    EXPECT_EQ(nodeIds(second), std::vector<std::string>(original.begin() + 5, original.begin() + 10));
    // The count is that of the list now, 12 + 1, not of the list when the cursor was given out.
    EXPECT_EQ(second["count"], 13);
    const json newest = userPostsPage("7", std::nullopt, 5);
    EXPECT_EQ(nodeIds(newest).front(), "7999999");
    // An empty cursor is a first page.
    EXPECT_EQ(nodeIds(userPostsPage("7", std::string(), 5)), nodeIds(newest));
}

TEST_F(FakeServiceTest, RefusesMalformedGraphqlRequests) {
    addUserWithPosts(service, "7", 60);
    addUserWithPosts(service, "8", 60);
    // The list needs more posts than the page holds, here 60 against 50. Otherwise this would be
    // the last page with a null cursor, and reading the string would throw.
    const std::string foreignCursor =
        userPostsPage("8", std::nullopt, 50)["page_info"]["end_cursor"].get<std::string>();
    // Each entry spoils one part of a request that is otherwise acceptable, so the 400 can be put
    // down to that part. "%7Bid" decodes to "{id", an object cut short.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"garbage cursor", graphqlPath(fake_query_hash::userPosts, {{"id", "7"}, {"first", 5}, {"after", "!!"}})},
        {"cursor of another list",
         graphqlPath(fake_query_hash::userPosts, {{"id", "7"}, {"first", 5}, {"after", foreignCursor}})},
        {"cursor that is no text", graphqlPath(fake_query_hash::userPosts, {{"id", "7"}, {"first", 5}, {"after", 3}})},
        {"unknown query hash", graphqlPath("0123456789abcdef0123456789abcdef", {{"id", "7"}})},
        {"no variables", "/graphql/query/?query_hash=" + std::string(fake_query_hash::userPosts)},
        {"variables that are no JSON", "/graphql/query/?query_hash=" + std::string(fake_query_hash::userPosts) +
                                           "&variables=%7Bid"},
    };
    for (const auto& [name, path] : cases) {
        auto result = client.Get(path.c_str());
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 400) << name;
        EXPECT_EQ(parse(result).value("status", ""), "fail") << name;
    }
    // An unknown user is no error, just no user.
    EXPECT_TRUE(getJson(graphqlPath(fake_query_hash::userPosts, {{"id", "404"}, {"first", 5}}))["data"]["user"].is_null());
}

// ---- the mobile API host -------------------------------------------------------------------------

TEST_F(FakeServiceTest, InfoEndpointsAnswerTheMobileShapes) {
    FakeUser anna = makeUser("1001");
    anna.username = "anna";
    anna.isVerified = true;
    anna.externalUrl = "https://example.org";
    service.addUser(anna);
    // Two followers, so follower_count must be 2 below. The account itself follows nobody, which
    // gives the 0 for following_count.
    for (const char* fan : {"5", "6"}) {
        service.addUser(makeUser(fan));
        service.addFollower("1001", fan);
    }
    service.addHashtag({"17841", "café", std::nullopt});
    FakeLocation place;
    place.id = "213050058";
    place.name = "Lisbon";
    place.lat = 38.7;
    place.lng = -9.1;
    service.addLocation(place);
    FakePost post;
    post.id = "42";
    post.ownerId = "1001";
    // The post names the hashtag and the place, and the media_count of 1 in both of their answers
    // comes from this post.
    post.hashtags = {"café"};
    post.locationId = place.id;
    service.addPost(post);

    const json byId = getJson("/api/v1/users/1001/info/", mobile());
    EXPECT_EQ(byId["status"], "ok");
    // These endpoints give ids as JSON numbers although the fake stores them as text; a comparison
    // with "1001" would fail.
    EXPECT_EQ(byId["user"]["pk"], 1001);
    EXPECT_EQ(byId["user"]["username"], "anna");
    EXPECT_EQ(byId["user"]["media_count"], 1);
    EXPECT_EQ(byId["user"]["follower_count"], 2);
    EXPECT_EQ(byId["user"]["following_count"], 0);
    EXPECT_EQ(byId["user"]["is_verified"], true);
    EXPECT_TRUE(byId["user"]["hd_profile_pic_url_info"]["url"].is_string());
    // Looking the user up by name must give exactly the same object as by id, so the single fields
    // need no second check.
    EXPECT_EQ(getJson("/api/v1/users/anna/usernameinfo/", mobile())["user"], byId["user"]);

    // The name is not ASCII, so this also shows that the service decodes "caf%C3%A9" in the path
    // before it looks the tag up.
    const json tag = getJson("/api/v1/tags/" + encode("café") + "/info/", mobile());
    EXPECT_EQ(tag["name"], "café");
    EXPECT_EQ(tag["id"], 17841);
    EXPECT_EQ(tag["media_count"], 1);
    EXPECT_EQ(tag["status"], "ok");

    const json location = getJson("/api/v1/locations/213050058/info/", mobile());
    EXPECT_EQ(location["location"]["pk"], 213050058);
    EXPECT_EQ(location["location"]["name"], "Lisbon");
    EXPECT_DOUBLE_EQ(location["location"]["lat"].get<double>(), 38.7);
    EXPECT_DOUBLE_EQ(location["location"]["lng"].get<double>(), -9.1);
    EXPECT_EQ(location["media_count"], 1);

    // Unknown users, tags and places are a 404 with a JSON body here, unlike an unknown user in
    // GraphQL, which is a 200 with a null user.
    for (const char* path : {"/api/v1/users/99/info/", "/api/v1/users/nobody/usernameinfo/", "/api/v1/tags/none/info/",
                             "/api/v1/locations/1/info/"}) {
        auto result = client.Get(path, mobile());
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_EQ(parse(result)["status"], "fail") << path;
    }
}

TEST_F(FakeServiceTest, TheApiHostInsistsOnTheMobileUserAgent) {
    service.addUser(makeUser("1"));
    const FakeSession session = service.signIn("1");
    for (const char* path : {"/api/v1/users/1/info/", "/api/v1/friendships/show/1/"}) {
        // The empty entry stands for no header from the test, leaving whatever the client library
        // sends by itself. The last one resembles the accepted agent but is lower case and has no
        // device part.
        for (const char* agent : {"", "Mozilla/5.0 (Macintosh)", "instagram 1.0"}) {
            // The session is valid in every round, so the user agent is the only reason left for
            // the 400.
            httplib::Headers headers = withSession(session);
            if (*agent)
                headers.emplace("User-Agent", agent);
            auto result = client.Get(path, headers);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, 400) << path << " with '" << agent << "'";
            EXPECT_EQ(parse(result)["status"], "fail");
        }
        auto result = client.Get(path, withSession(session, mobile()));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200) << path;
    }
}

// ---- signed-in checks ----------------------------------------------------------------------------

TEST_F(FakeServiceTest, SignedInOnlyRequestsNeedAKnownSession) {
    service.addUser(makeUser("1"));
    addUserWithPosts(service, "2", 3);
    // The first argument is the followed account and the second the follower: user 1 follows user
    // 2. With the like below, the lists asked for belong to accounts and a post that exist.
    service.addFollower("2", "1");
    service.addLike("2000000", "1");
    const FakeSession session = service.signIn("1");
    const std::string code = service.shortcodeOf("2000000");
    // The first five go to the GraphQL route and the last to the mobile API. The checks below send
    // the mobile agent to all of them, so the agent cannot be the cause of a refusal.
    const std::vector<std::string> paths = {
        graphqlPath(fake_query_hash::feed, {{"fetch_media_item_count", 12}, {"has_stories", false}}),
        graphqlPath(fake_query_hash::followers, {{"id", "2"}, {"first", 50}}),
        graphqlPath(fake_query_hash::following, {{"id", "1"}, {"first", 50}}),
        graphqlPath(fake_query_hash::likes, {{"shortcode", code}, {"first", 50}}),
        graphqlPath(fake_query_hash::comments, {{"shortcode", code}, {"first", 50}}),
        "/api/v1/friendships/show/2/",
    };
    // The third entry pairs a real session id with another account's id, and the fourth leaves the
    // account id out: a known session id alone is not enough.
    const std::vector<std::pair<std::string, std::string>> badCookies = {
        {"no cookies", ""},
        {"unknown session", "sessionid=nope; ds_user_id=1; csrftoken=x"},
        {"session of another account", "sessionid=" + session.sessionId + "; ds_user_id=2; csrftoken=x"},
        {"no account id", "sessionid=" + session.sessionId + "; csrftoken=x"},
    };
    for (const auto& path : paths) {
        for (const auto& [name, cookie] : badCookies) {
            httplib::Headers headers = mobile();
            if (!cookie.empty())
                headers.emplace("Cookie", cookie);
            auto result = client.Get(path.c_str(), headers);
            ASSERT_TRUE(result);
            // Just the range is checked, as the status depends on the route: elsewhere in these
            // tests the feed gives 401 and the friendship route 403 when no session is known.
            EXPECT_GE(result->status, 400) << path << ": " << name;
            EXPECT_EQ(parse(result)["status"], "fail") << path << ": " << name;
        }
        // The same path must succeed with the proper cookies; without this, a route that refused
        // everybody would pass the loop above.
        const json answer = getJson(path, withSession(session, mobile()));
        EXPECT_EQ(answer["status"], "ok") << path;
    }
    // A removed session is no session any more.
    service.removeSession(session.sessionId);
    auto result = client.Get(paths.front().c_str(), withSession(session));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401);
}

TEST_F(FakeServiceTest, PrivatePostsShowOnlyToFollowersAndTheOwner) {
    addUserWithPosts(service, "5", 10, /*isPrivate=*/true);
    service.addUser(makeUser("1"));
    const FakeSession viewer = service.signIn("1");
    const FakeSession owner = service.signIn("5");

    // A visitor without a session and a signed-in account that does not follow get the same
    // answer: the true count of 10 but no posts and no further page.
    for (const auto& headers : {httplib::Headers{}, withSession(viewer)}) {
        const json page = userPostsPage("5", std::nullopt, 50, headers);
        EXPECT_EQ(page["count"], 10);
        EXPECT_TRUE(page["edges"].empty());
        EXPECT_FALSE(page["page_info"]["has_next_page"].get<bool>());
    }
    EXPECT_EQ(userPostsPage("5", std::nullopt, 50, withSession(owner))["edges"].size(), 10u);
    // The flag on the user decides what the viewer may see. The last check, made without a
    // session, shows that the flag opens nothing to visitors who are not signed in.
    service.updateUser("5", [](FakeUser& u) { u.followedByViewer = true; });
    EXPECT_EQ(userPostsPage("5", std::nullopt, 50, withSession(viewer))["edges"].size(), 10u);
    EXPECT_TRUE(userPostsPage("5", std::nullopt, 50)["edges"].empty());
}

TEST_F(FakeServiceTest, SignInPageSetsTheSessionCookies) {
    service.addUser(makeUser("1"));
    auto page = client.Get("/accounts/login/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->get_header_value("Set-Cookie").find("csrftoken="), std::string::npos);

    auto refused = client.Post("/accounts/login/", "username=stranger&password=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(refused->get_header_value_count("Set-Cookie"), 1u);  // only a new csrftoken

    // This request brings a csrftoken cookie along, so no new one is set and the count drops from
    // 1 to 0. A wrong password is no HTTP error: the answer is a 200 page with an error element.
    auto wrongPassword = client.Post("/accounts/login/", {{"Cookie", "csrftoken=tok"}}, "username=user1&password=x",
                                     "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrongPassword);
    EXPECT_EQ(wrongPassword->status, 200);
    EXPECT_EQ(wrongPassword->get_header_value_count("Set-Cookie"), 0u);
    EXPECT_NE(wrongPassword->body.find("id=\"error\""), std::string::npos);

    auto signedIn = client.Post("/accounts/login/", {{"Cookie", "csrftoken=tok"}}, "username=user1&password=secret",
                                "application/x-www-form-urlencoded");
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->status, 302);
    std::map<std::string, std::string> cookies;
    // A response carries one Set-Cookie header per cookie, so they are read by index; asking for
    // the name alone gives just the first.
    for (size_t i = 0; i < signedIn->get_header_value_count("Set-Cookie"); ++i) {
        const std::string line = signedIn->get_header_value("Set-Cookie", i);
        const auto eq = line.find('=');
        // Takes the value between "=" and the first ";". For "sessionid=abc; Path=/" eq is 9 and
        // the semicolon is at 13, so 13 - 9 - 1 = 3 characters are taken. A line without
        // attributes has no semicolon, and the rest of it is taken.
        cookies[line.substr(0, eq)] = line.substr(eq + 1, line.find(';') - eq - 1);
    }
    // Has to stop the test when the cookie is missing, because cookies["sessionid"] below would
    // quietly insert an empty value.
    ASSERT_TRUE(cookies.count("sessionid"));
    EXPECT_EQ(cookies["ds_user_id"], "1");
    // Uses the session that was just given out on a route that needs one, so the cookies are shown
    // to work and not merely to be present.
    const json feed = getJson(graphqlPath(fake_query_hash::feed, {{"fetch_media_item_count", 12}}),
                              {{"Cookie", "sessionid=" + cookies["sessionid"] + "; ds_user_id=1; csrftoken=tok"}});
    EXPECT_EQ(feed["status"], "ok");
}

TEST_F(FakeServiceTest, ChallengedUsersConfirmOnATallPageBeforeTheSessionAndSessionCookiesLast) {
    FakeUser user = makeUser("2");
    user.needsChallenge = true;
    user.password = "other";
    service.addUser(user);
    service.setLoginPageLink("http://127.0.0.1:1/elsewhere/");
    auto page = client.Get("/accounts/login/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("id=\"elsewhere\" href=\"http://127.0.0.1:1/elsewhere/\""), std::string::npos);
    EXPECT_NE(page->body.find("target=\"_blank\""), std::string::npos);
    EXPECT_NE(page->body.find("height:3000px"), std::string::npos) << "taller than any window";

    // The same token accompanies the sign-in and the confirmation. The finished session must carry
    // it, as the check for "tok2" below shows.
    const httplib::Headers csrf{{"Cookie", "csrftoken=tok2"}};
    auto posted = client.Post("/accounts/login/", csrf, "username=" + user.username + "&password=other",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 302);
    EXPECT_EQ(posted->get_header_value("Location"), "/challenge/");
    EXPECT_EQ(posted->get_header_value_count("Set-Cookie"), 0u) << "no session before the challenge";
    // The right password alone leaves no session behind; one appears only after the POST to the
    // challenge page.
    EXPECT_FALSE(service.lastLoginSession());

    auto challenge = client.Get("/challenge/", csrf);
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, 200);
    EXPECT_NE(challenge->body.find("id=\"continue\""), std::string::npos);
    auto confirmed = client.Post("/challenge/", csrf, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->status, 302);
    EXPECT_EQ(confirmed->get_header_value("Location"), "/");
    const auto session = service.lastLoginSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->userId, "2");
    EXPECT_EQ(session->csrfToken, "tok2");
    // Max-Age makes these cookies outlast the browser session; a cookie without Max-Age or Expires
    // is dropped when that ends.
    for (size_t i = 0; i < confirmed->get_header_value_count("Set-Cookie"); ++i)
        EXPECT_NE(confirmed->get_header_value("Set-Cookie", i).find("Max-Age="), std::string::npos);
    // One GET and one POST so far. The check has to come before the third request to this route
    // below.
    EXPECT_EQ(service.requestCount(FakeMatch::named("challenge")), 2u);

    // A second confirmation without a pending challenge completes nothing.
    auto again = client.Post("/challenge/", csrf, "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// ---- follow, unfollow, relations -----------------------------------------------------------------

TEST_F(FakeServiceTest, FollowChecksTheCsrfTokenAndChangesTheFriendship) {
    service.addUser(makeUser("1"));
    service.addUser(makeUser("2"));
    service.addUser(makeUser("3", /*isPrivate=*/true));
    const FakeSession session = service.signIn("1");
    // A follow needs four things together: the session cookies, the token repeated in a header, a
    // Referer, and the POST that follow() makes. The refused cases below take away or spoil one of
    // them at a time.
    const httplib::Headers good = withSession(session, {{"X-CSRFToken", session.csrfToken},
                                                        {"Referer", service.baseUrl() + "/"},
                                                        {"X-Instagram-AJAX", "1"}});
    const std::vector<std::pair<std::string, httplib::Headers>> refused = {
        {"no CSRF header", withSession(session, {{"Referer", service.baseUrl() + "/"}})},
        {"wrong CSRF header", withSession(session, {{"X-CSRFToken", "other"}, {"Referer", service.baseUrl() + "/"}})},
        {"no Referer", withSession(session, {{"X-CSRFToken", session.csrfToken}})},
        {"no session",
         {{"Cookie", "csrftoken=" + session.csrfToken}, {"X-CSRFToken", session.csrfToken}, {"Referer", "x"}}},
    };
    for (const auto& [name, headers] : refused) {
        auto result = follow("2", true, headers);
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->status, 403) << name;
        // Looks at the stored user as well as the status, as a service could answer 403 and still
        // have made the change.
        EXPECT_FALSE(service.user("2")->followedByViewer) << name;
    }

    auto followed = follow("2", true, good);
    ASSERT_TRUE(followed);
    // Compares the whole object: a public account answers with the status alone, while the private
    // one below adds "result":"requested".
    EXPECT_EQ(parse(followed), (json{{"status", "ok"}}));
    const json show = getJson("/api/v1/friendships/show/2/", withSession(session, mobile()));
    EXPECT_EQ(show["following"], true);
    EXPECT_EQ(show["outgoing_request"], false);
    const json followers = getJson(graphqlPath(fake_query_hash::followers, {{"id", "2"}, {"first", 50}}),
                                   withSession(session))["data"]["user"]["edge_followed_by"];
    // The follow must show in the follower list too, not just in the friendship answer.
    EXPECT_EQ(nodeIds(followers), std::vector<std::string>{"1"});

    auto requested = follow("3", true, good);
    ASSERT_TRUE(requested);
    EXPECT_EQ(parse(requested), (json{{"result", "requested"}, {"status", "ok"}}));
    // Following a private account leaves a request waiting: requestedByViewer is set while
    // followedByViewer stays false.
    EXPECT_TRUE(service.user("3")->requestedByViewer);
    EXPECT_FALSE(service.user("3")->followedByViewer);

    // One unfollow route undoes both states, the friendship with user 2 and the request waiting at
    // user 3.
    for (const char* id : {"2", "3"}) {
        auto result = follow(id, false, good);
        ASSERT_TRUE(result);
        EXPECT_EQ(parse(result), (json{{"status", "ok"}}));
        EXPECT_FALSE(service.user(id)->followedByViewer);
        EXPECT_FALSE(service.user(id)->requestedByViewer);
    }
    auto unknown = follow("404", true, good);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
}

TEST_F(FakeServiceTest, FollowersAndFollowingArePaged) {
    service.addUser(makeUser("1"));
    service.addUser(makeUser("2"));
    // Creates the followers 100 to 169. Just the first is followed by the viewer, which lets the
    // test check that flag on the first node of the page.
    for (int i = 0; i < 70; ++i) {
        FakeUser fan = makeUser(std::to_string(100 + i));
        fan.followedByViewer = i == 0;
        service.addUser(fan);
        service.addFollower("2", fan.id);
    }
    // The other direction: account 2 follows account 100. The "following" list checked at the end
    // must hold that one entry and none of the 70 followers.
    service.addFollower("100", "2");
    const FakeSession session = service.signIn("1");
    const json first = getJson(graphqlPath(fake_query_hash::followers, {{"id", "2"}, {"first", 50}}),
                               withSession(session))["data"]["user"]["edge_followed_by"];
    EXPECT_EQ(first["count"], 70);
    EXPECT_EQ(first["edges"].size(), 50u);
    const json node = first["edges"][0]["node"];
    EXPECT_EQ(node["id"], "100");
    EXPECT_EQ(node["username"], "user100");
    EXPECT_EQ(node["followed_by_viewer"], true);
    const json second =
        getJson(graphqlPath(fake_query_hash::followers,
                            {{"id", "2"}, {"first", 50}, {"after", first["page_info"]["end_cursor"]}}),
                withSession(session))["data"]["user"]["edge_followed_by"];
    // 70 followers less the 50 of the first page.
    EXPECT_EQ(second["edges"].size(), 20u);
    EXPECT_FALSE(second["page_info"]["has_next_page"].get<bool>());

    const json following = getJson(graphqlPath(fake_query_hash::following, {{"id", "2"}, {"first", 50}}),
                                   withSession(session))["data"]["user"]["edge_follow"];
    EXPECT_EQ(nodeIds(following), std::vector<std::string>{"100"});
    EXPECT_EQ(following["count"], 1);
}

// ---- likes, comments, details --------------------------------------------------------------------

TEST_F(FakeServiceTest, LikesAndCommentsArePagedByShortcodeAndSurviveARateLimit) {
    service.addUser(makeUser("1"));
    addUserWithPosts(service, "2", 1);
    const std::string postId = "2000000";
    // Creates the users 500 to 619, one like each. At 50 a page that takes three pages, of 50, 50
    // and 20 likes.
    for (int i = 0; i < 120; ++i) {
        service.addUser(makeUser(std::to_string(500 + i)));
        service.addLike(postId, std::to_string(500 + i));
    }
    service.addComment(postId, {"c1", "500", "first!", 60});
    const FakeSession session = service.signIn("1");
    const std::string code = service.shortcodeOf(postId);
    // The third request for likes is refused: pages one and two arrive, the request for page three
    // gets a 429, and the fourth request fetches it.
    service.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).nth(3).answerStatus(429));

    std::vector<std::string> likers;
    // Null stands for no cursor yet. It changes after a successful page only, which is what lets
    // the retry below ask for the same page.
    json after = nullptr;
    int rateLimited = 0;
    for (int guard = 0; guard < 10; ++guard) {
        json variables{{"shortcode", code}, {"first", 50}};
        if (!after.is_null())
            variables["after"] = after;
        auto result = client.Get(graphqlPath(fake_query_hash::likes, variables).c_str(), withSession(session));
        ASSERT_TRUE(result);
        if (result->status == 429) {
            ++rateLimited;
            continue;  // the same cursor again
        }
        const json page = parse(result)["data"]["shortcode_media"]["edge_liked_by"];
        EXPECT_EQ(page["count"], 120);
        for (const auto& edge : page["edges"])
            likers.push_back(edge["node"]["username"].get<std::string>());
        if (!page["page_info"]["has_next_page"].get<bool>())
            break;
        after = page["page_info"]["end_cursor"];
    }
    EXPECT_EQ(rateLimited, 1);
    EXPECT_EQ(likers.size(), 120u);
    // The total alone could hide one liker listed twice and another left out; the set shows 120
    // different names.
    EXPECT_EQ(std::set<std::string>(likers.begin(), likers.end()).size(), 120u);

    const json comments = getJson(graphqlPath(fake_query_hash::comments, {{"shortcode", code}, {"first", 50}}),
                                  withSession(session))["data"]["shortcode_media"]["edge_media_to_comment"];
    ASSERT_EQ(comments["edges"].size(), 1u);
    const json comment = comments["edges"][0]["node"];
    EXPECT_EQ(comment["id"], "c1");
    EXPECT_EQ(comment["text"], "first!");
    EXPECT_EQ(comment["created_at"], 60);
    EXPECT_EQ(comment["owner"]["username"], "user500");
    // An unknown shortcode is handled like an unknown user: a successful answer with a null
    // object.
    EXPECT_TRUE(getJson(graphqlPath(fake_query_hash::likes, {{"shortcode", "nothing"}, {"first", 50}}),
                        withSession(session))["data"]["shortcode_media"]
                    .is_null());
}

TEST_F(FakeServiceTest, PostDetailsCarryWhatPagesLeaveOut) {
    service.addUser(makeUser("2"));
    FakePost sidecar;
    sidecar.id = "300";
    sidecar.ownerId = "2";
    sidecar.kind = FakeMediaKind::sidecar;
    sidecar.caption = "three slides";
    // Drops the slides from list pages but not from the post's details. The video's flag below
    // does the same for its address, so a client has to fetch the details for both.
    sidecar.pagesOmitSlides = true;
    for (const char* slideId : {"3001", "3002", "3003"}) {
        FakeSlide slide;
        slide.id = slideId;
        // The middle slide alone is a video, so slides[1] must carry a video address while
        // slides[0] is checked for its picture.
        slide.isVideo = std::string(slideId) == "3002";
        sidecar.slides.push_back(slide);
    }
    service.addPost(sidecar);
    FakePost video;
    video.id = "301";
    video.ownerId = "2";
    video.kind = FakeMediaKind::video;
    video.pagesOmitVideoUrl = true;
    service.addPost(video);

    const json page = userPostsPage("2", std::nullopt, 50);
    ASSERT_EQ(page["edges"].size(), 2u);
    // The sidecar is expected first: neither post was given a time, and 300 was added before 301.
    EXPECT_EQ(page["edges"][0]["node"]["__typename"], "GraphSidecar");
    EXPECT_FALSE(page["edges"][0]["node"].contains("edge_sidecar_to_children"));
    EXPECT_EQ(page["edges"][1]["node"]["__typename"], "GraphVideo");
    EXPECT_FALSE(page["edges"][1]["node"].contains("video_url"));

    const json details = getJson("/p/" + service.shortcodeOf("300") + "/?__a=1")["graphql"]["shortcode_media"];
    EXPECT_EQ(details["id"], "300");
    EXPECT_EQ(details["edge_media_to_caption"]["edges"][0]["node"]["text"], "three slides");
    EXPECT_EQ(details["owner"]["username"], "user2");
    const json slides = details["edge_sidecar_to_children"]["edges"];
    ASSERT_EQ(slides.size(), 3u);
    EXPECT_EQ(slides[1]["node"]["__typename"], "GraphVideo");
    EXPECT_EQ(slides[1]["node"]["video_url"], service.videoUrlFor("3002"));
    EXPECT_EQ(slides[0]["node"]["display_url"], service.displayUrlFor("3001"));
    const json videoDetails = getJson("/p/" + service.shortcodeOf("301") + "/?__a=1")["graphql"]["shortcode_media"];
    EXPECT_EQ(videoDetails["video_url"], service.videoUrlFor("301"));

    ASSERT_TRUE(service.removePost("300"));
    // After the removal the post's page, its picture and the picture of its slide 3002 must be
    // gone. The literals are wrapped in std::string because a braced list in a range-for needs
    // elements of a single type.
    for (const std::string& path : {"/p/" + service.shortcodeOf("300") + "/?__a=1", std::string("/p/nothing/?__a=1"),
                                    std::string("/media/s640x640/300_n.jpg"), std::string("/media/e35/3002_n.jpg")}) {
        auto result = client.Get(path.c_str());
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 404) << path;
        EXPECT_TRUE(parse(result).is_discarded()) << path;  // an HTML page, as the service's
    }
    // The video remains, so the list counts 1 instead of 2.
    EXPECT_EQ(userPostsPage("2", std::nullopt, 50)["count"], 1);
}

TEST_F(FakeServiceTest, MediaFilesAreRealFilesOfTheAskedSize) {
    service.addUser(makeUser("2"));
    FakePost post;
    post.id = "77";
    post.ownerId = "2";
    post.width = 320;
    post.height = 400;
    service.addPost(post);
    struct Case {
        std::string url;
        QSize size;
    };
    // The size follows the address: the display picture has the post's own 320 x 400, an address
    // with "s150x150" gives that square, and the unknown path at the end still gets a 320 x 320
    // picture instead of a 404.
    const std::vector<Case> images = {
        {service.displayUrlFor("77"), {320, 400}},
        {service.thumbnailUrlFor("77"), {640, 640}},
        {service.baseUrl() + "/media/t51/s150x150/77_n.jpg", {150, 150}},
        {service.avatarUrlFor("2", 150), {150, 150}},
        {service.baseUrl() + "/t/anything/else.jpg", {320, 320}},
    };
    for (const auto& c : images) {
        // rfind with position 0 tests whether the address begins with the base URL. This must hold
        // before the substr below cuts that many characters off to leave the path the client
        // needs.
        ASSERT_TRUE(c.url.rfind(service.baseUrl(), 0) == 0) << c.url;
        auto result = client.Get(c.url.substr(service.baseUrl().size()).c_str());
        ASSERT_TRUE(result) << c.url;
        EXPECT_EQ(result->status, 200) << c.url;
        EXPECT_EQ(result->get_header_value("Content-Type"), "image/jpeg") << c.url;
        // Decodes the body for real, so an answer with the right content type but no valid JPEG
        // gives an empty image and fails on its size.
        const QImage image = QImage::fromData(QByteArray::fromStdString(result->body), "JPG");
        EXPECT_EQ(image.size(), c.size) << c.url;
    }
    auto video = client.Get(service.videoUrlFor("77").substr(service.baseUrl().size()).c_str());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->get_header_value("Content-Type"), "video/mp4");
    // An MP4 file begins with a box of four size bytes followed by its type, so "ftyp" is expected
    // at offset 4.
    EXPECT_EQ(video->body.substr(4, 4), "ftyp");
}

TEST_F(FakeServiceTest, SearchMatchesNamesOrAnswersWhatATestSet) {
    FakeUser anna = makeUser("1");
    anna.username = "anna";
    service.addUser(anna);
    service.addUser(makeUser("2"));
    service.addHashtag({"11", "annabelle", std::nullopt});
    FakeLocation place;
    place.id = "21";
    place.name = "Annapolis";
    service.addLocation(place);

    // The spaces and the capital are deliberate parts of the query: " Ann " must still find
    // "anna", "annabelle" and "Annapolis", which all begin with "ann" when case is ignored. User 2
    // has no such name and must stay out.
    const json found = getJson("/web/search/topsearch/?context=blended&query=" + encode(" Ann "));
    EXPECT_EQ(found["status"], "ok");
    ASSERT_EQ(found["users"].size(), 1u);
    // Search gives a user's pk as text, whereas the info endpoint gives a number, and so does a
    // place's pk below. Code that reads these must accept both.
    EXPECT_EQ(found["users"][0]["user"]["pk"], "1");
    EXPECT_EQ(found["users"][0]["user"]["username"], "anna");
    ASSERT_EQ(found["hashtags"].size(), 1u);
    EXPECT_EQ(found["hashtags"][0]["hashtag"]["name"], "annabelle");
    ASSERT_EQ(found["places"].size(), 1u);
    EXPECT_EQ(found["places"][0]["place"]["location"]["pk"], 21);
    EXPECT_EQ(found["places"][0]["place"]["title"], "Annapolis");
    // The three lists share one ranking. Three hits with three different positions show that no
    // position is used twice across the lists.
    std::set<int> positions;
    for (const char* list : {"users", "hashtags", "places"})
        for (const auto& item : found[list])
            positions.insert(item["position"].get<int>());
    EXPECT_EQ(positions.size(), 3u);

    // The results are pairs of a position and a key: an id for users and places, a name for the
    // hashtag. The order given is kept, so position 2 comes before position 0, and the final true
    // becomes has_more.
    service.setSearchResults("mix", {{{2, "2"}, {0, "1"}}, {{1, "annabelle"}}, {{0, "21"}}, true});
    const json set = getJson("/web/search/topsearch/?context=blended&query=mix");
    ASSERT_EQ(set["users"].size(), 2u);
    EXPECT_EQ(set["users"][0]["position"], 2);
    EXPECT_EQ(set["users"][1]["user"]["username"], "anna");
    EXPECT_EQ(set["has_more"], true);
    // The fixed results belong to the query "mix" alone; another query is matched by name again
    // and here finds nothing.
    const json empty = getJson("/web/search/topsearch/?context=blended&query=zzz");
    EXPECT_TRUE(empty["users"].empty() && empty["hashtags"].empty() && empty["places"].empty());
}

// ---- overrides -----------------------------------------------------------------------------------

TEST_F(FakeServiceTest, OverridesAnswerWhatTheyAreTold) {
    service.addUser(makeUser("1"));
    // One kind of override with the status it must produce and a check of the rest of the answer.
    struct Case {
        const char* name;
        FakeOverride override;
        int status;
        std::function<void(const httplib::Response& answer)> check;
    };
    // Covers the user info route requested below but not the friendships route, which serves as
    // the untouched neighbour.
    const auto match = FakeMatch::path("/api/v1/users/");
    const std::vector<Case> cases = {
        {"429", FakeOverride::on(match).answerStatus(429), 429,
         [](const httplib::Response& a) { EXPECT_EQ(json::parse(a.body)["status"], "fail"); }},
        {"404", FakeOverride::on(match).answerStatus(404), 404,
         [](const httplib::Response& a) { EXPECT_TRUE(json::parse(a.body, nullptr, false).is_discarded()); }},
        {"500", FakeOverride::on(match).answerStatus(500), 500, [](const httplib::Response&) {}},
        {"empty body", FakeOverride::on(match).answerEmptyBody(), 200,
         [](const httplib::Response& a) { EXPECT_TRUE(a.body.empty()); }},
        {"non-JSON", FakeOverride::on(match).answerNonJson(), 200,
         [](const httplib::Response& a) { EXPECT_TRUE(json::parse(a.body, nullptr, false).is_discarded()); }},
        {"status fail", FakeOverride::on(match).answerStatusFail(), 200,
         [](const httplib::Response& a) { EXPECT_EQ(json::parse(a.body)["status"], "fail"); }},
        {"own body", FakeOverride::on(match).answerBody("[1,2]"), 200,
         [](const httplib::Response& a) { EXPECT_EQ(a.body, "[1,2]"); }},
        {"redirect", FakeOverride::on(match).answerBody("", "text/html", 302).withHeader("Location", "/elsewhere/"),
         302, [](const httplib::Response& a) { EXPECT_EQ(a.get_header_value("Location"), "/elsewhere/"); }},
        {"cookie on the real answer", FakeOverride::on(match).withHeader("Set-Cookie", "mid=1; Path=/"), 200,
         [](const httplib::Response& a) {
             EXPECT_EQ(a.get_header_value("Set-Cookie"), "mid=1; Path=/");
             EXPECT_EQ(json::parse(a.body)["user"]["pk"], 1);
         }},
    };
    for (const auto& c : cases) {
        const int id = service.addOverride(c.override);
        auto result = client.Get("/api/v1/users/1/info/", mobile());
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
        c.check(*result);
        // Other routes are untouched.
        auto other = client.Get("/api/v1/friendships/show/1/", mobile());
        ASSERT_TRUE(other);
        // Without a session this route refuses by itself with 403. No override in the table gives
        // that status, so seeing it shows that the service's own answer came through.
        EXPECT_EQ(other->status, 403) << c.name;
        // Removed before the next case, so that one override is in force at a time, and the check
        // after it shows that the normal answer returns.
        service.removeOverride(id);
        EXPECT_EQ(getJson("/api/v1/users/1/info/", mobile())["status"], "ok") << c.name;
    }
}

TEST_F(FakeServiceTest, AnOverrideCanHitOnlyTheNthOrTheFirstRequests) {
    addUserWithPosts(service, "7", 3);
    // The account follows itself, which gives its follower list an entry without a second user.
    service.addFollower("7", "7");
    const FakeSession session = service.signIn("7");
    const std::string posts = graphqlPath(fake_query_hash::userPosts, {{"id", "7"}, {"first", 5}});
    const std::string followers = graphqlPath(fake_query_hash::followers, {{"id", "7"}, {"first", 5}});
    // Sends the same request several times and collects the statuses; -1 marks a request that got
    // no answer, so the comparison shows where it happened.
    auto statuses = [&](const std::string& path, int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            auto result = client.Get(path.c_str(), withSession(session));
            out.push_back(result ? result->status : -1);
        }
        return out;
    };
    service.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::userPosts)).nth(2).answerStatus(500));
    EXPECT_EQ(statuses(followers, 2), (std::vector<int>{200, 200}));  // another query hash on the same path
    // An override counts just the requests that match it. The two follower requests before did not
    // use up its count, so the second request for posts is the one that gets 500.
    EXPECT_EQ(statuses(posts, 4), (std::vector<int>{200, 500, 200, 200}));
    service.clearOverrides();
    service.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::followers)).first(2).answerStatus(429));
    EXPECT_EQ(statuses(followers, 3), (std::vector<int>{429, 429, 200}));
    // The route matches but the method does not: the posts are fetched with GET, so this override
    // must leave them alone. The override on followers is still installed and does not apply
    // either.
    service.addOverride(FakeOverride::on(FakeMatch::named("graphql").withMethod("POST")).answerStatus(500));
    EXPECT_EQ(statuses(posts, 1), (std::vector<int>{200}));
}

TEST_F(FakeServiceTest, DelaysAndLatchesHoldTheAnswerAndConcurrencyIsMeasured) {
    service.addUser(makeUser("1"));
    service.addOverride(FakeOverride::on(FakeMatch::path("/api/v1/users/1/")).delayBy(std::chrono::milliseconds(150)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(getJson("/api/v1/users/1/info/", mobile())["status"], "ok");
    // Only a lower bound is checked, as a busy machine may take longer. The steady clock keeps
    // changes of the system time out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    service.clearOverrides();

    auto latch = std::make_shared<FakeLatch>();
    service.addOverride(FakeOverride::on(FakeMatch::named("tagInfo")).holdUntil(latch));
    service.addHashtag({"1", "a", std::nullopt});
    constexpr int kParallel = 10;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i)
        threads.emplace_back([&] {
            // Each thread has a client and so a connection of its own; the requests must be open
            // side by side for the service to hold ten of them.
            httplib::Client own("127.0.0.1", service.port());
            auto result = own.Get("/api/v1/tags/a/info/", {{"User-Agent", kMobileAgent}});
            if (result && result->status == 200)
                ++answered;
        });
    // Waits for the state instead of for a fixed time, but no longer than 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (latch->waiting() < kParallel && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // These must stay EXPECT: an ASSERT would return while the threads are still joinable, and
    // destroying them then ends the whole program. With EXPECT the latch is opened and the threads
    // are joined even after a failure.
    EXPECT_EQ(latch->waiting(), kParallel);
    EXPECT_EQ(service.inFlight(FakeMatch::named("tagInfo")), kParallel);
    EXPECT_EQ(answered.load(), 0);
    latch->open();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answered.load(), kParallel);
    EXPECT_EQ(service.inFlight(), 0);
    // The maximum remains readable after the requests have ended. User info was asked for once, so
    // its maximum is 1 and the tag requests are not mixed into it.
    EXPECT_EQ(service.maxConcurrent(FakeMatch::named("tagInfo")), kParallel);
    EXPECT_EQ(service.maxConcurrent(FakeMatch::named("userInfo")), 1);

    // An open latch lets later requests through at once.
    EXPECT_EQ(getJson("/api/v1/tags/a/info/", mobile())["status"], "ok");
}

TEST(FakeServiceLifecycle, StoppingReleasesHeldRequests) {
    // Held by pointer so that the test can destroy the service while a request is still waiting in
    // it.
    auto service = std::make_unique<FakeService>();
    auto latch = std::make_shared<FakeLatch>();
    service->addOverride(FakeOverride::on(FakeMatch::any()).holdUntil(latch));
    // Copied beforehand, so the thread does not touch the service object that the test is about to
    // destroy.
    const int port = service->port();
    std::atomic<bool> done{false};
    std::thread caller([&] {
        httplib::Client client("127.0.0.1", port);
        client.Get("/");
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The request must have reached the latch before the service is destroyed; otherwise the test
    // would not be about a held request at all.
    while (latch->waiting() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(latch->waiting(), 1);
    const auto start = std::chrono::steady_clock::now();
    // The latch stays closed, so it is the destruction that has to let the request go. The join
    // after it returns once the client's call has come back.
    service.reset();
    caller.join();
    EXPECT_TRUE(done);
    // Far below what a held request would wait for, far above what a loaded machine needs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // Shows that the request was released by stopping the service and not by an opened latch.
    EXPECT_FALSE(latch->isOpen());
}

// The listening socket of a fake on this process's loopback port: its accept queue's limit, read
// from the kernel (TCP_INFO of a listening socket carries it in tcpi_sacked).
std::optional<unsigned> listenBacklog(int port) {
    // Goes through the process's own open descriptors, which works because the service runs in
    // this process. The result stays empty if no listening IPv4 socket has the port.
    std::optional<unsigned> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        // The system calls overwrite the size with the length they returned, so it is set anew
        // before each of them.
        socklen_t size = sizeof listening;
        // Also drops descriptors that are no sockets, such as plain files: getsockopt fails on
        // them.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        sockaddr_in address{};
        size = sizeof address;
        // The port is stored in network byte order and must be converted before it is compared.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != port)
            continue;
        tcp_info info{};
        size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
            found = info.tcpi_sacked;
    }
    return found;
}

// A client opening a dozen connections at once (each request takes one) must not find the
// queue full: the kernel drops what does not fit and retries it only a second later.
TEST(FakeServiceLifecycle, ListensWithRoomForManyConnectionsAtOnce) {
    FakeService service;
    const auto backlog = listenBacklog(service.port());
    ASSERT_TRUE(backlog.has_value());
    // The kernel's figure is tested, not the value passed to listen(), because the kernel cuts
    // that down to its own limit.
    EXPECT_GE(*backlog, 128u);
    httplib::Client client("127.0.0.1", service.port());
    const auto answer = client.Get("/media/e35/1_n.jpg");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

// ---- recording -----------------------------------------------------------------------------------

TEST_F(FakeServiceTest, RecordsEveryRequestAsItArrived) {
    addUserWithPosts(service, "7", 2);
    // The empty "after" is there on purpose: it must be recorded as an empty string and not
    // dropped.
    const json variables{{"id", "7"}, {"first", 2}, {"after", ""}};
    client.Get(graphqlPath(fake_query_hash::userPosts, variables).c_str(),
               {{"Cookie", "sessionid=s1; ds_user_id=7"}, {"X-Custom", "yes"}});
    // Holds an escaped space, plus and hash. They must come back as "a b+c#", so the escaped plus
    // may not turn into a space.
    client.Get("/web/search/topsearch/?context=blended&query=a%20b%2Bc%23");
    // In a form body a bare plus does mean a space, so "two+words" is recorded as "two words".
    client.Post("/web/friendships/7/follow/", {{"X-CSRFToken", "t"}}, "a=1&b=two+words",
                "application/x-www-form-urlencoded");
    client.Get("/api/v1/tags/caf%C3%A9%23/info/");

    const auto all = service.requests();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_LT(all[0].sequence, all[1].sequence);
    const FakeRequest& graphql = all[0];
    EXPECT_EQ(graphql.method, "GET");
    EXPECT_EQ(graphql.route, "graphql");
    EXPECT_EQ(graphql.queryHash, fake_query_hash::userPosts);
    // The variables are compared twice: parsed here, and below as the exact text sent, so the
    // recording must keep both.
    EXPECT_EQ(graphql.variables, variables);
    EXPECT_EQ(graphql.param("variables"), variables.dump());
    EXPECT_EQ(graphql.cookie("sessionid"), "s1");
    EXPECT_EQ(graphql.cookie("ds_user_id"), "7");
    EXPECT_FALSE(graphql.hasCookie("csrftoken"));
    // Asked for in lower case although it was sent as "X-Custom": header names are found without
    // regard to case.
    EXPECT_EQ(graphql.header("x-custom"), "yes");
    EXPECT_EQ(graphql.status, 200);
    EXPECT_TRUE(graphql.finished);

    EXPECT_EQ(all[1].route, "search");
    EXPECT_EQ(all[1].param("query"), "a b+c#");
    EXPECT_EQ(all[1].param("context"), "blended");

    EXPECT_EQ(all[2].method, "POST");
    EXPECT_EQ(all[2].route, "follow");
    EXPECT_EQ(all[2].form.at("b"), "two words");
    // Refused requests are recorded as well, with the status they were given: this one has no
    // session.
    EXPECT_EQ(all[2].status, 403);

    EXPECT_EQ(all[3].route, "tagInfo");
    // The decoded path contains a "#" that came from "%23"; the raw path below keeps the escapes
    // as sent.
    EXPECT_EQ(all[3].path, "/api/v1/tags/café#/info/");
    EXPECT_EQ(all[3].rawPath, "/api/v1/tags/caf%C3%A9%23/info/");
    EXPECT_EQ(all[3].status, 400);  // no mobile user agent

    // Matches by the beginning of the path, so the search and the follow count while the GraphQL
    // and tag requests do not.
    EXPECT_EQ(service.requestCount(FakeMatch::path("/web/")), 2u);
    // The follow was the later of the two, so the method filter is what makes the search the last
    // match.
    EXPECT_EQ(service.lastRequest(FakeMatch::path("/web/").withMethod("GET"))->route, "search");
    EXPECT_EQ(service.requests(FakeMatch::named("graphql")).size(), 1u);
    service.clearRequests();
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(FakeServiceTest, ExportsItsAddressForTheApplication) {
    service.exportUrlsToEnvironment();
    // Both variables get the same address, as one service plays the web host and the API host.
    EXPECT_EQ(std::getenv("VISTREL_WEB_URL"), service.baseUrl());
    EXPECT_EQ(std::getenv("VISTREL_API_URL"), service.baseUrl());
    EXPECT_EQ(service.baseUrl(), "http://127.0.0.1:" + std::to_string(service.port()));
}

// ---- the generated data set ----------------------------------------------------------------------

TEST_F(FakeServiceTest, GeneratedDataSetKeepsItsPromises) {
    FakeDataSet::populate(service);
    std::set<std::string> seen;
    std::optional<std::string> cursor;
    int pages = 0;
    std::map<std::string, int> kinds;
    // The bound is twice the ten pages expected, so paging that did not end would show up as a
    // wrong count instead of an endless loop.
    while (pages < 20) {
        const json page = userPostsPage(FakeDataSet::annaId, cursor, 50);
        EXPECT_EQ(page["count"], FakeDataSet::annaPostCount);
        ++pages;
        for (const auto& edge : page["edges"]) {
            seen.insert(edge["node"]["id"].get<std::string>());
            ++kinds[edge["node"]["__typename"].get<std::string>()];
        }
        if (!page["page_info"]["has_next_page"].get<bool>())
            break;
        cursor = page["page_info"]["end_cursor"].get<std::string>();
    }
    EXPECT_EQ(pages, 10);
    // Ids are gathered in a set, so a post that appeared on two pages would leave the total short.
    EXPECT_EQ(seen.size(), size_t(FakeDataSet::annaPostCount));
    // Asks for at least one post of each kind, without fixing the mix, so the data set may change
    // its proportions.
    EXPECT_GT(kinds["GraphImage"], 0);
    EXPECT_GT(kinds["GraphVideo"], 0);
    EXPECT_GT(kinds["GraphSidecar"], 0);

    EXPECT_TRUE(service.user(FakeDataSet::claraId)->isPrivate);
    EXPECT_TRUE(userPostsPage(FakeDataSet::claraId, std::nullopt, 50)["edges"].empty());
    const FakeSession viewer = service.signIn(FakeDataSet::viewerId);
    // This account's posts must fit in one page of 50, since the edges of a single page are
    // compared with its full number of posts.
    EXPECT_EQ(userPostsPage(FakeDataSet::dmitriId, std::nullopt, 50, withSession(viewer))["edges"].size(),
              size_t(FakeDataSet::dmitriPostCount));

    const json feed = getJson(graphqlPath(fake_query_hash::feed, {{"fetch_media_item_count", 50}}),
                              withSession(viewer))["data"]["user"]["edge_web_feed_timeline"];
    // The count is the length of the whole feed, not the number of entries on this page.
    EXPECT_EQ(feed["count"], FakeDataSet::feedLength);
    // The tag name goes into the path without encode(), so it must consist of characters that need
    // no escaping.
    const json tag = getJson(std::string("/api/v1/tags/") + FakeDataSet::hashtagName + "/info/", mobile());
    EXPECT_GT(tag["media_count"].get<int>(), 100);
    const json place = getJson(std::string("/api/v1/locations/") + FakeDataSet::locationId + "/info/", mobile());
    EXPECT_EQ(place["location"]["name"], FakeDataSet::locationName);
    const std::string code = service.shortcodeOf(FakeDataSet::annaNewestPostId());
    const json likes = getJson(graphqlPath(fake_query_hash::likes, {{"shortcode", code}, {"first", 50}}),
                               withSession(viewer))["data"]["shortcode_media"]["edge_liked_by"];
    EXPECT_EQ(likes["count"], 120);
}

// Repeats the basic check against the stand-alone program. No session is sent, as this list can be
// read without one.
TEST(FakeServiceProgram, ServesTheGeneratedDataSetUntilStopped) {
    testing_support::FakeServiceProcess process;
    ASSERT_TRUE(process.start()) << process.error().toStdString();
    const int port = process.port();
    // The client is built from this port, so the test stops here if the process reported none.
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    auto result = client.Get(
        graphqlPath(fake_query_hash::userPosts, {{"id", FakeDataSet::annaId}, {"first", 50}}).c_str());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    const json page = parse(result)["data"]["user"]["edge_owner_to_timeline_media"];
    EXPECT_EQ(page["count"], FakeDataSet::annaPostCount);
    EXPECT_EQ(page["edges"].size(), 50u);

    // A clean stop is part of the test: stop() must report success.
    EXPECT_TRUE(process.stop());
}

} // namespace
