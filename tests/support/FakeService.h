#pragma once
// A loopback stand-in for the photo-sharing service: one HTTP server on 127.0.0.1 that answers the
// endpoints of both the web host and the mobile API host from an in-memory data set, checks what the
// real service checks (session cookies, mobile user agent, CSRF header), pages with opaque cursors,
// records every request, and can be told per route to misbehave. Everything here is thread-safe: the
// server answers on its own worker threads while tests change the data set from the main thread.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Response;
}

namespace testing_support {

// The query hashes of the service's GraphQL page queries.
namespace fake_query_hash {
inline constexpr const char* userPosts = "69cba40317214236af40e7efa697781d";
inline constexpr const char* hashtagPosts = "c769cb6c71b24c8a86590b22402fda50";
inline constexpr const char* locationPosts = "36bd0f2bf5911908de389b8ceaa3be6d";
inline constexpr const char* feed = "23fb2296d660bfcfd98811aefbe6d463";
inline constexpr const char* followers = "c76146de99bb02f6415203be841dd25a";
inline constexpr const char* following = "d04b0a864b4b54837c0d870b0e77e076";
inline constexpr const char* likes = "d5d763b1e2acf209d62d22d184488e57";
inline constexpr const char* comments = "33ba35852cb50da46f5b5e889df7d159";
} // namespace fake_query_hash

// The user agent prefix the mobile API host insists on.
inline constexpr const char* kFakeMobileUserAgentPrefix = "Instagram ";

// Second loopback names of the fake (Qt WebEngine takes any "*.localhost" for loopback): its
// comments page sends an image and a script request to them, standing for the login provider and
// the service's graph host.
inline constexpr const char* kFakeLoginProviderHost = "login.localhost";
inline constexpr const char* kFakeGraphHost = "graph.localhost";

// ---- The data set -------------------------------------------------------------------------------

// An account. The viewer flags describe the signed-in account's relation to this user (the fake
// serves one viewer's view of the world, whichever session asks).
struct FakeUser {
    std::string id;       // numeric text
    std::string username;
    std::string fullName;
    std::string biography;
    std::string externalUrl;
    bool isPrivate = false;
    bool isVerified = false;

    bool followedByViewer = false;   // the viewer follows this user
    bool followsViewer = false;      // this user follows the viewer
    bool blockedByViewer = false;
    bool requestedByViewer = false;  // the viewer's follow request is pending
    bool hasBlockedViewer = false;
    bool hasRequestedViewer = false;

    // Counts answered by the service; when absent they are the sizes of the fake's lists.
    std::optional<int64_t> mediaCount;
    std::optional<int64_t> followerCount;
    std::optional<int64_t> followingCount;

    std::string password = "secret";  // what the sign-in page accepts
    bool needsChallenge = false;      // the sign-in page sends this user through "/challenge/" first
};

struct FakeHashtag {
    std::string id;    // numeric text
    std::string name;  // without "#"
    std::optional<int64_t> mediaCount;
};

struct FakeLocation {
    std::string id;    // numeric text
    std::string name;
    double lat = 0;
    double lng = 0;
    std::string address;
    std::string city;
    std::string shortName;
    std::string facebookPlacesId;
    std::optional<int64_t> mediaCount;
};

enum class FakeMediaKind { image, video, sidecar };

// One slide of a multi-slide post.
struct FakeSlide {
    std::string id;
    bool isVideo = false;
    int width = 640;
    int height = 640;
    std::string displayUrl;  // empty: served by the fake
    std::string videoUrl;    // empty: served by the fake (videos only)
};

struct FakePost {
    std::string id;          // numeric text
    std::string shortcode;   // empty: derived from the id
    FakeMediaKind kind = FakeMediaKind::image;
    std::string ownerId;
    std::string caption;     // empty: no caption edge
    int64_t takenAt = 0;     // seconds since 1970
    int width = 640;
    int height = 640;
    int64_t videoViews = 0;
    std::optional<int64_t> likeCount;     // absent: number of likes added
    std::optional<int64_t> commentCount;  // absent: number of comments added
    std::vector<FakeSlide> slides;        // sidecar posts
    std::vector<std::string> hashtags;    // names of hashtags that list this post
    std::string locationId;               // the place that lists this post

    // Media addresses; empty ones are made from the fake's own base address.
    std::string displayUrl;
    std::string videoUrl;
    std::string thumbnailSrc;
    bool hasThumbnailSrc = true;          // false: pages carry no "thumbnail_src"

    // Like the real service's lists, pages may leave out what only the details answer carries.
    bool pagesOmitVideoUrl = false;
    bool pagesOmitSlides = false;
    std::string typenameOverride;         // e.g. a feed unit that is no post
};

struct FakeComment {
    std::string id;
    std::string ownerId;
    std::string text;
    int64_t createdAt = 0;
};

// A search answer; entries refer to users, hashtags and places of the data set.
struct FakeSearchResults {
    std::vector<std::pair<int, std::string>> users;     // (position, user id)
    std::vector<std::pair<int, std::string>> hashtags;  // (position, hashtag name)
    std::vector<std::pair<int, std::string>> places;    // (position, place id)
    bool hasMore = false;
};

struct FakeSession {
    std::string sessionId;
    std::string userId;
    std::string csrfToken;
};

// ---- Requests -----------------------------------------------------------------------------------

// One request as the fake received it.
struct FakeRequest {
    int64_t sequence = 0;      // 1, 2, ... in arrival order
    std::string method;
    std::string path;          // percent-decoded
    std::string rawPath;       // as sent, before "?"
    std::string route;         // what the fake took it for (see FakeService::routeNames)
    std::map<std::string, std::string> query;  // decoded query parameters (first value of each name)
    std::map<std::string, std::string> form;   // decoded form body parameters (POST)
    std::vector<std::pair<std::string, std::string>> headers;
    std::map<std::string, std::string> cookies;
    std::string body;
    std::string queryHash;     // GraphQL requests
    nlohmann::json variables;  // GraphQL requests: the parsed "variables" (null when absent or not JSON)
    int status = 0;            // the status answered (0 while running)
    bool finished = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point ended;

    std::string header(const std::string& name) const;  // case-insensitive; empty when absent
    bool hasHeader(const std::string& name) const;
    std::string cookie(const std::string& name) const;
    bool hasCookie(const std::string& name) const;
    std::string param(const std::string& name) const;   // query parameter or empty
};

// Which requests a query or an override is about; empty members match anything.
struct FakeMatch {
    std::string method;      // "GET", "POST"
    std::string pathPrefix;  // compared with the decoded path
    std::string queryHash;   // GraphQL requests only
    std::string route;       // a route name

    static FakeMatch any() { return {}; }
    static FakeMatch path(std::string prefix) { FakeMatch m; m.pathPrefix = std::move(prefix); return m; }
    static FakeMatch graphql(std::string hash) {
        FakeMatch m;
        m.pathPrefix = "/graphql/query/";
        m.queryHash = std::move(hash);
        return m;
    }
    static FakeMatch named(std::string routeName) { FakeMatch m; m.route = std::move(routeName); return m; }
    FakeMatch& withMethod(std::string m) { method = std::move(m); return *this; }

    bool matches(const FakeRequest& request) const;
};

// A gate that held requests wait at until a test opens it. Shared between a test and an override.
class FakeLatch {
public:
    FakeLatch();
    ~FakeLatch();
    FakeLatch(const FakeLatch&) = delete;
    FakeLatch& operator=(const FakeLatch&) = delete;

    void open();
    bool isOpen() const;
    int waiting() const;     // requests held right now
    int arrived() const;     // requests that reached the latch so far

    // Waits until the latch opens; answers false when `abandon` was called first.
    bool wait();
    void abandon();          // releases every waiter without opening (service shutdown)

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Tells the fake to misbehave on matching requests. Built fluently:
//   service.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).nth(3).answerStatus(429));
struct FakeOverride {
    FakeMatch match;
    int onlyNth = 0;   // > 0: only the Nth matching request since the override was added (from 1)
    int times = 0;     // > 0: the first `times` matching requests, then it lapses

    std::chrono::milliseconds delay{0};  // wait before answering
    std::shared_ptr<FakeLatch> hold;     // wait for the latch before answering
    std::optional<int> status;           // answer this status instead of the real answer
    std::optional<std::string> body;     // answer this body (empty text: an empty body)
    std::string contentType;             // of `body`
    std::vector<std::pair<std::string, std::string>> headers;  // added to the answer (cookies, redirects)

    static FakeOverride on(FakeMatch m) { FakeOverride o; o.match = std::move(m); return o; }
    FakeOverride& nth(int n) { onlyNth = n; return *this; }
    FakeOverride& first(int n) { times = n; return *this; }
    FakeOverride& answerStatus(int code);                // with a small body that fits the status
    FakeOverride& answerEmptyBody();                     // 200, no body
    FakeOverride& answerNonJson();                       // 200, an HTML page
    FakeOverride& answerStatusFail();                    // 200, {"status":"fail"}
    FakeOverride& answerBody(std::string text, std::string type = "application/json", int code = 200);
    FakeOverride& delayBy(std::chrono::milliseconds d) { delay = d; return *this; }
    FakeOverride& holdUntil(std::shared_ptr<FakeLatch> latch) { hold = std::move(latch); return *this; }
    FakeOverride& withHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }

    bool replacesAnswer() const { return status.has_value() || body.has_value(); }
};

// ---- The service --------------------------------------------------------------------------------

class FakeService {
public:
    struct Options {
        int port = 0;       // 0: any free port
        int threads = 48;   // worker threads (held requests each keep one)
        size_t maxLoggedRequests = 0;  // > 0: the oldest answered requests are forgotten past this
        // Called on the serving thread once a request is answered (status set), for a program
        // that shows its traffic.
        std::function<void(const FakeRequest&)> answered;
    };

    FakeService();                       // starts at once on a free port
    explicit FakeService(Options options);
    ~FakeService();                      // releases held requests and stops
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool isRunning() const;
    int port() const;
    std::string baseUrl() const;         // "http://127.0.0.1:<port>", no trailing slash

    // Points the system at this fake for the rest of the process (VISTREL_WEB_URL, VISTREL_API_URL).
    void exportUrlsToEnvironment() const;

    // Route names found in FakeRequest::route.
    static std::vector<std::string> routeNames();

    // -- data set (every call may come from any thread) --
    void addUser(const FakeUser& user);                // replaces a user with the same id
    bool updateUser(const std::string& id, const std::function<void(FakeUser&)>& change);
    std::optional<FakeUser> user(const std::string& id) const;
    std::optional<FakeUser> userByName(const std::string& username) const;

    void addHashtag(const FakeHashtag& hashtag);
    void addLocation(const FakeLocation& location);

    // A post goes to its owner's list, its hashtags' lists and its place's list: `addPost` puts it
    // after the posts already there (older), `publishPost` before them (newest).
    void addPost(const FakePost& post);
    void publishPost(const FakePost& post);
    bool removePost(const std::string& postId);        // its page and media files answer 404 afterwards
    std::optional<FakePost> post(const std::string& postId) const;
    std::string shortcodeOf(const std::string& postId) const;
    static std::string shortcodeForId(const std::string& postId);
    std::vector<std::string> postIdsOf(const std::string& userId) const;  // newest first

    void addFeedPost(const std::string& postId, bool newest = false);
    void addFollower(const std::string& userId, const std::string& followerId);  // also fills following
    void addLike(const std::string& postId, const std::string& userId);
    void addComment(const std::string& postId, const FakeComment& comment);
    void setSearchResults(const std::string& query, const FakeSearchResults& results);

    // -- sessions --
    void addSession(const FakeSession& session);
    FakeSession signIn(const std::string& userId);     // a new session with fresh cookie values
    void removeSession(const std::string& sessionId);
    // A link on the sign-in page (id "elsewhere") to that address; none while empty.
    void setLoginPageLink(const std::string& url);
    // The session the sign-in pages completed last, if any.
    std::optional<FakeSession> lastLoginSession() const;

    // -- misbehaviour --
    int addOverride(const FakeOverride& override);     // answers an id for removeOverride
    void removeOverride(int id);
    void clearOverrides();

    // -- what was asked --
    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests(const FakeMatch& match) const;
    size_t requestCount(const FakeMatch& match = FakeMatch::any()) const;
    std::optional<FakeRequest> lastRequest(const FakeMatch& match = FakeMatch::any()) const;
    void clearRequests();
    int inFlight(const FakeMatch& match = FakeMatch::any()) const;
    // The largest number of matching requests that were being answered at the same moment.
    int maxConcurrent(const FakeMatch& match = FakeMatch::any()) const;

    // -- media --
    // A JPEG of the given size whose colours are derived from the seed (the fake's media files).
    static std::string makeJpeg(int width, int height, const std::string& seed);
    static std::string makeVideoBytes(const std::string& seed);  // looks like an mp4, plays as nothing
    // A few frames that a player plays to the end (FakeServiceMedia.cpp), and the switch that
    // serves them for every video address of the fake (an override: removeOverride ends it).
    static std::string makePlayableVideoBytes();
    int servePlayableVideos();

    // Addresses the fake serves for a post's media (what the pages answer when the post has none).
    std::string displayUrlFor(const std::string& mediaId) const;
    std::string thumbnailUrlFor(const std::string& mediaId) const;
    std::string videoUrlFor(const std::string& mediaId) const;
    std::string avatarUrlFor(const std::string& userId, int size = 150) const;

private:
    struct Impl;
    struct LoginPages;  // FakeServiceLogin.cpp
    static std::shared_ptr<LoginPages> makeLoginPages();
    void serveLogin(const FakeRequest& request, httplib::Response& res);
    std::shared_ptr<LoginPages> login_ = makeLoginPages();
    std::unique_ptr<Impl> impl_;
};

} // namespace testing_support
