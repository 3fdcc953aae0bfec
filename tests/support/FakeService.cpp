#include "FakeService.h"
#include "FakeServiceComments.h"

#include <httplib.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testing_support {

using json = nlohmann::json;

namespace {

constexpr int kDefaultPageSize = 12;
constexpr int kMaxPageSize = 50;
constexpr size_t kImageCacheLimit = 400;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::map<std::string, std::string> parseParams(const std::string& text) {
    std::map<std::string, std::string> params;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            std::string name = percentDecode(pair.substr(0, eq), true);
            std::string value = eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
            params.emplace(std::move(name), std::move(value));  // first value of a name wins
        }
        start = end + 1;
    }
    return params;
}

std::vector<std::string> splitSegments(const std::string& rawPath) {
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= rawPath.size()) {
        size_t end = rawPath.find('/', start);
        if (end == std::string::npos)
            end = rawPath.size();
        segments.push_back(percentDecode(rawPath.substr(start, end - start), false));
        start = end + 1;
    }
    return segments;  // "/a/b/" gives {"a", "b", ""}
}

// Ids are numbers on the mobile API host; keep text that is no number as text.
json idValue(const std::string& id) {
    if (!id.empty() && id.size() < 19 && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); }))
        return json(std::stoll(id));
    return json(id);
}

std::string base64Url(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int value = 0;
    int bits = -6;
    for (unsigned char c : bytes) {
        value = (value << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out += alphabet[(value >> bits) & 0x3F];
            bits -= 6;
        }
    }
    if (bits > -6)
        out += alphabet[((value << 8) >> (bits + 8)) & 0x3F];
    return out;
}

std::optional<std::string> unbase64Url(const std::string& text) {
    std::string out;
    int value = 0;
    int bits = -8;
    for (unsigned char c : text) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '-') d = 62;
        else if (c == '_') d = 63;
        else return std::nullopt;
        value = (value << 6) + d;
        bits += 6;
        if (bits >= 0) {
            out += char((value >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

std::string randomToken(size_t length) {
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard lock(mutex);
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    for (size_t i = 0; i < length; ++i)
        out += alphabet[pick(engine)];
    return out;
}

const char* typenameOf(FakeMediaKind kind) {
    switch (kind) {
    case FakeMediaKind::video: return "GraphVideo";
    case FakeMediaKind::sidecar: return "GraphSidecar";
    case FakeMediaKind::image: break;
    }
    return "GraphImage";
}

std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string htmlPage(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
           "</title></head><body>" + body + "</body></html>";
}

const std::string kNotFoundPage = htmlPage("Page Not Found", "<h2>Sorry, this page isn't available.</h2>");

void answerJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void answerFail(httplib::Response& res, int status, const std::string& message) {
    answerJson(res, status, json{{"message", message}, {"status", "fail"}});
}

void answerHtml(httplib::Response& res, int status, const std::string& page) {
    res.status = status;
    res.set_content(page, "text/html; charset=utf-8");
}

// A request being answered: its record plus what routing needs.
struct Exchange {
    FakeRequest record;
    std::vector<std::string> segments;
    std::optional<std::string> viewerId;  // the account of a valid session
};

} // namespace

// ---- FakeRequest, FakeMatch --------------------------------------------------------------------

std::string FakeRequest::header(const std::string& name) const {
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers)
        if (lower(key) == wanted)
            return value;
    return {};
}

bool FakeRequest::hasHeader(const std::string& name) const {
    const std::string wanted = lower(name);
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == wanted; });
}

std::string FakeRequest::cookie(const std::string& name) const {
    const auto it = cookies.find(name);
    return it == cookies.end() ? std::string() : it->second;
}

bool FakeRequest::hasCookie(const std::string& name) const { return cookies.count(name) > 0; }

std::string FakeRequest::param(const std::string& name) const {
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

bool FakeMatch::matches(const FakeRequest& request) const {
    if (!method.empty() && method != request.method)
        return false;
    if (!pathPrefix.empty() && !startsWith(request.path, pathPrefix))
        return false;
    if (!queryHash.empty() && queryHash != request.queryHash)
        return false;
    if (!route.empty() && route != request.route)
        return false;
    return true;
}

// ---- FakeLatch ----------------------------------------------------------------------------------

struct FakeLatch::State {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool abandoned = false;
    int waiting = 0;
    int arrived = 0;
};

FakeLatch::FakeLatch() : state_(std::make_unique<State>()) {}
FakeLatch::~FakeLatch() = default;

void FakeLatch::open() {
    {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
    }
    state_->cv.notify_all();
}

bool FakeLatch::isOpen() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

int FakeLatch::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
}

int FakeLatch::arrived() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrived;
}

bool FakeLatch::wait() {
    std::unique_lock lock(state_->mutex);
    ++state_->arrived;
    ++state_->waiting;
    state_->cv.wait(lock, [&] { return state_->open || state_->abandoned; });
    --state_->waiting;
    return state_->open;
}

void FakeLatch::abandon() {
    {
        std::lock_guard lock(state_->mutex);
        state_->abandoned = true;
    }
    state_->cv.notify_all();
}

// ---- FakeOverride -------------------------------------------------------------------------------

FakeOverride& FakeOverride::answerStatus(int code) {
    status = code;
    if (code == 429) {
        body = json{{"message", "Please wait a few minutes before you try again."}, {"status", "fail"}}.dump();
        contentType = "application/json; charset=utf-8";
    } else if (code == 404) {
        body = kNotFoundPage;
        contentType = "text/html; charset=utf-8";
    } else {
        body = htmlPage("Error", "<h1>" + std::to_string(code) + "</h1>");
        contentType = "text/html; charset=utf-8";
    }
    return *this;
}

FakeOverride& FakeOverride::answerEmptyBody() {
    status = 200;
    body = std::string();
    contentType = "application/json";
    return *this;
}

FakeOverride& FakeOverride::answerNonJson() {
    status = 200;
    body = htmlPage("Instagram", "<p>This is not the answer you are looking for.</p>");
    contentType = "text/html; charset=utf-8";
    return *this;
}

FakeOverride& FakeOverride::answerStatusFail() {
    status = 200;
    body = json{{"message", "fake failure"}, {"status", "fail"}}.dump();
    contentType = "application/json; charset=utf-8";
    return *this;
}

FakeOverride& FakeOverride::answerBody(std::string text, std::string type, int code) {
    status = code;
    body = std::move(text);
    contentType = std::move(type);
    return *this;
}

// ---- The service --------------------------------------------------------------------------------

struct FakeService::Impl {
    Options options;
    httplib::Server server;
    std::thread listener;
    int port = 0;
    std::string base;

    // Stop handling: delays wake up, latches are abandoned.
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;
    std::set<std::shared_ptr<FakeLatch>> heldLatches;

    mutable std::mutex dataMutex;
    std::map<std::string, FakeUser> users;
    std::map<std::string, std::vector<std::string>> userPosts;
    std::map<std::string, FakeHashtag> hashtags;  // by name
    std::map<std::string, std::vector<std::string>> hashtagPosts;
    std::map<std::string, FakeLocation> locations;
    std::map<std::string, std::vector<std::string>> locationPosts;
    std::map<std::string, FakePost> posts;
    std::map<std::string, std::string> codeToId;
    std::map<std::string, std::pair<int, int>> mediaSizes;  // post and slide ids
    std::set<std::string> goneMedia;
    std::vector<std::string> feedPosts;
    std::map<std::string, std::vector<std::string>> followers;
    std::map<std::string, std::vector<std::string>> following;
    std::map<std::string, std::vector<std::string>> likes;
    std::map<std::string, std::vector<FakeComment>> comments;
    std::map<std::string, FakeSearchResults> searchResults;
    std::map<std::string, FakeSession> sessions;
    struct OverrideEntry {
        int id;
        FakeOverride override;
        int seen = 0;
        int applied = 0;
    };
    std::vector<OverrideEntry> overrides;
    int nextOverrideId = 1;

    mutable std::mutex logMutex;
    std::vector<FakeRequest> log;
    int64_t nextSequence = 1;

    // ---- lifecycle ----

    void start() {
        const size_t threads = size_t(std::max(4, options.threads));
        server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // One request per connection: no idle connection keeps a worker (or the shutdown) waiting.
        server.set_keep_alive_max_count(1);
        server.set_read_timeout(5, 0);
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server.Get(".*", handler);
        server.Post(".*", handler);
        if (options.port == 0) {
            port = server.bind_to_any_port("127.0.0.1");
            if (port <= 0)
                throw std::runtime_error("the fake service could not bind a loopback port");
        } else {
            if (!server.bind_to_port("127.0.0.1", options.port))
                throw std::runtime_error("the fake service could not bind port " + std::to_string(options.port));
            port = options.port;
        }
        base = "http://127.0.0.1:" + std::to_string(port);
        listener = std::thread([this] { server.listen_after_bind(); });
        // stop() is a no-op until the listen loop runs, so wait for it.
        for (int i = 0; i < 2000 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        {
            std::lock_guard lock(stopMutex);
            stopping = true;
            for (const auto& latch : heldLatches)
                latch->abandon();
        }
        stopCv.notify_all();
        server.stop();
        if (listener.joinable())
            listener.join();
    }

    bool isStopping() {
        std::lock_guard lock(stopMutex);
        return stopping;
    }

    // ---- request handling ----

    void handle(const httplib::Request& req, httplib::Response& res) {
        Exchange ex = describe(req);
        {
            std::lock_guard lock(logMutex);
            ex.record.sequence = nextSequence++;
            ex.record.started = std::chrono::steady_clock::now();
            log.push_back(ex.record);
            if (options.maxLoggedRequests > 0 && log.size() > options.maxLoggedRequests) {
                // A long-running fake forgets the older half of what was answered.
                const auto half = log.begin() + std::ptrdiff_t(log.size() / 2);
                log.erase(std::remove_if(log.begin(), half, [](const FakeRequest& r) { return r.finished; }), half);
            }
        }
        try {
            const std::optional<FakeOverride> chosen = pickOverride(ex.record);
            bool abandoned = false;
            if (chosen && chosen->delay.count() > 0) {
                std::unique_lock lock(stopMutex);
                stopCv.wait_for(lock, chosen->delay, [&] { return stopping; });
                abandoned = stopping;
            }
            if (chosen && chosen->hold && !abandoned) {
                {
                    std::lock_guard lock(stopMutex);
                    if (stopping)
                        chosen->hold->abandon();
                    heldLatches.insert(chosen->hold);
                }
                abandoned = !chosen->hold->wait();
            }
            if (abandoned) {
                answerHtml(res, 503, htmlPage("Unavailable", "<p>The service is stopping.</p>"));
            } else if (chosen && chosen->replacesAnswer()) {
                res.status = chosen->status.value_or(200);
                res.set_content(chosen->body.value_or(std::string()),
                                chosen->contentType.empty() ? "text/plain" : chosen->contentType.c_str());
            } else {
                route(ex, res);
            }
            if (chosen)
                for (const auto& [name, value] : chosen->headers)
                    res.set_header(name.c_str(), value);
        } catch (const std::exception&) {
            answerHtml(res, 500, htmlPage("Server Error", "<p>The fake service failed.</p>"));
        }
        {
            std::lock_guard lock(logMutex);
            const auto it = std::lower_bound(log.begin(), log.end(), ex.record.sequence,
                                             [](const FakeRequest& r, int64_t seq) { return r.sequence < seq; });
            if (it != log.end() && it->sequence == ex.record.sequence) {
                it->status = res.status;
                it->finished = true;
                it->ended = std::chrono::steady_clock::now();
            }
        }
        if (options.answered) {
            ex.record.status = res.status;
            ex.record.finished = true;
            ex.record.ended = std::chrono::steady_clock::now();
            options.answered(ex.record);
        }
    }

    Exchange describe(const httplib::Request& req) {
        Exchange ex;
        FakeRequest& r = ex.record;
        r.method = req.method;
        const auto question = req.target.find('?');
        r.rawPath = req.target.substr(0, question);
        r.path = percentDecode(r.rawPath, false);
        if (question != std::string::npos)
            r.query = parseParams(req.target.substr(question + 1));
        for (const auto& [key, value] : req.headers) {
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT")
                continue;  // bookkeeping of the HTTP library, not sent by the client
            r.headers.emplace_back(key, value);
            if (lower(key) == "cookie") {
                size_t start = 0;
                while (start < value.size()) {
                    size_t end = value.find(';', start);
                    if (end == std::string::npos)
                        end = value.size();
                    const std::string pair = trim(value.substr(start, end - start));
                    const auto eq = pair.find('=');
                    if (!pair.empty() && eq != std::string::npos)
                        r.cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
                    start = end + 1;
                }
            }
        }
        r.body = req.body;
        if (req.method == "POST" && startsWith(lower(req.get_header_value("Content-Type")), "application/x-www-form-urlencoded"))
            r.form = parseParams(req.body);
        ex.segments = splitSegments(r.rawPath);
        const auto& s = ex.segments;
        auto is = [&](std::initializer_list<const char*> pattern) {
            if (s.size() != pattern.size())
                return false;
            size_t i = 0;
            for (const char* p : pattern) {
                if (std::string(p) != "*" && s[i] != p)
                    return false;
                ++i;
            }
            return true;
        };
        if (r.path == "/graphql/query/") {
            r.route = "graphql";
            r.queryHash = r.param("query_hash");
            if (r.query.count("variables"))
                r.variables = json::parse(r.query["variables"], nullptr, false);
            if (r.variables.is_discarded())
                r.variables = nullptr;
        } else if (is({"api", "v1", "users", "*", "info", ""})) {
            r.route = "userInfo";
        } else if (is({"api", "v1", "users", "*", "usernameinfo", ""})) {
            r.route = "usernameInfo";
        } else if (is({"api", "v1", "tags", "*", "info", ""})) {
            r.route = "tagInfo";
        } else if (is({"api", "v1", "locations", "*", "info", ""})) {
            r.route = "locationInfo";
        } else if (is({"api", "v1", "friendships", "show", "*", ""})) {
            r.route = "friendshipShow";
        } else if (startsWith(r.path, "/api/")) {
            r.route = "apiUnknown";
        } else if (is({"web", "friendships", "*", "follow", ""})) {
            r.route = "follow";
        } else if (is({"web", "friendships", "*", "unfollow", ""})) {
            r.route = "unfollow";
        } else if (r.path == "/web/search/topsearch/") {
            r.route = "search";
        } else if (is({"p", "*", ""})) {
            r.route = r.param("__a") == "1" ? "postDetails" : "postPage";
        } else if (is({"p", "*", "comments", ""})) {
            r.route = "commentsPage";
        } else if (startsWith(r.path, "/media/") || startsWith(r.path, "/t/")) {
            r.route = "media";
        } else if (r.path == "/accounts/login/") {
            r.route = "login";
        } else {
            r.route = "page";
        }
        std::lock_guard lock(dataMutex);
        const auto session = sessions.find(r.cookie("sessionid"));
        if (r.hasCookie("sessionid") && session != sessions.end() && r.hasCookie("ds_user_id") &&
            session->second.userId == r.cookie("ds_user_id"))
            ex.viewerId = session->second.userId;
        return ex;
    }

    std::optional<FakeOverride> pickOverride(const FakeRequest& record) {
        std::lock_guard lock(dataMutex);
        std::optional<FakeOverride> chosen;
        for (auto& entry : overrides) {
            if (!entry.override.match.matches(record))
                continue;
            ++entry.seen;
            bool applies;
            if (entry.override.onlyNth > 0)
                applies = entry.seen == entry.override.onlyNth;
            else
                applies = entry.override.times <= 0 || entry.applied < entry.override.times;
            if (applies && !chosen) {
                ++entry.applied;
                chosen = entry.override;
            }
        }
        return chosen;
    }

    void route(Exchange& ex, httplib::Response& res) {
        const std::string& name = ex.record.route;
        if (name == "media")
            return serveMedia(ex, res);
        if (startsWith(ex.record.path, "/api/") &&
            !startsWith(ex.record.header("User-Agent"), kFakeMobileUserAgentPrefix))
            return answerFail(res, 400, "useragent mismatch");
        if (name == "login")
            return serveLogin(ex, res);
        if (ex.record.method != "GET" && name != "follow" && name != "unfollow")
            return answerHtml(res, 405, htmlPage("Not Allowed", ""));
        std::lock_guard lock(dataMutex);
        if (name == "graphql") return serveGraphql(ex, res);
        if (name == "userInfo") return serveUserInfo(ex, res, false);
        if (name == "usernameInfo") return serveUserInfo(ex, res, true);
        if (name == "tagInfo") return serveTagInfo(ex, res);
        if (name == "locationInfo") return serveLocationInfo(ex, res);
        if (name == "friendshipShow") return serveFriendshipShow(ex, res);
        if (name == "follow" || name == "unfollow") return serveFriendshipChange(ex, res, name == "follow");
        if (name == "search") return serveSearch(ex, res);
        if (name == "postDetails") return servePostDetails(ex, res);
        if (name == "postPage" || name == "commentsPage") return servePostPage(ex, res, name == "commentsPage");
        if (name == "page") return servePage(ex, res);
        answerFail(res, 404, "Page not found");
    }

    // ---- JSON shapes (dataMutex held) ----

    int64_t mediaCountOf(const FakeUser& user) const {
        if (user.mediaCount)
            return *user.mediaCount;
        const auto it = userPosts.find(user.id);
        return it == userPosts.end() ? 0 : int64_t(it->second.size());
    }

    int64_t listSize(const std::map<std::string, std::vector<std::string>>& lists, const std::string& key) const {
        const auto it = lists.find(key);
        return it == lists.end() ? 0 : int64_t(it->second.size());
    }

    int64_t followerCountOf(const FakeUser& user) const {
        return user.followerCount ? *user.followerCount : listSize(followers, user.id);
    }

    int64_t followingCountOf(const FakeUser& user) const {
        return user.followingCount ? *user.followingCount : listSize(following, user.id);
    }

    int64_t likeCountOf(const FakePost& post) const {
        return post.likeCount ? *post.likeCount : listSize(likes, post.id);
    }

    int64_t commentCountOf(const FakePost& post) const {
        if (post.commentCount)
            return *post.commentCount;
        const auto it = comments.find(post.id);
        return it == comments.end() ? 0 : int64_t(it->second.size());
    }

    std::string avatarUrl(const std::string& userId, int size) const {
        return base + "/media/avatars/" + userId + "_s" + std::to_string(size) + "x" + std::to_string(size) + ".jpg";
    }
    std::string displayUrl(const std::string& mediaId) const { return base + "/media/e35/" + mediaId + "_n.jpg"; }
    std::string thumbnailUrl(const std::string& mediaId) const {
        return base + "/media/s640x640/" + mediaId + "_n.jpg";
    }
    std::string videoUrl(const std::string& mediaId) const { return base + "/media/v/" + mediaId + "_n.mp4"; }

    bool canSeeContentOf(const FakeUser& user, const std::optional<std::string>& viewer) const {
        if (!user.isPrivate)
            return !user.hasBlockedViewer || !viewer;
        return viewer && (*viewer == user.id || user.followedByViewer);
    }

    // The short form of a user inside posts, lists of likes and relations.
    json userNode(const FakeUser& user) const {
        return json{{"id", user.id},
                    {"username", user.username},
                    {"full_name", user.fullName},
                    {"profile_pic_url", avatarUrl(user.id, 150)},
                    {"is_private", user.isPrivate},
                    {"is_verified", user.isVerified},
                    {"followed_by_viewer", user.followedByViewer},
                    {"requested_by_viewer", user.requestedByViewer}};
    }

    json userNodeById(const std::string& id) const {
        const auto it = users.find(id);
        if (it != users.end())
            return userNode(it->second);
        return json{{"id", id}, {"username", "user" + id}, {"profile_pic_url", avatarUrl(id, 150)}};
    }

    json slideNode(const FakeSlide& slide, const FakePost& post) const {
        json n{{"__typename", slide.isVideo ? "GraphVideo" : "GraphImage"},
               {"id", slide.id},
               {"shortcode", shortcodeFor(post) + slide.id.substr(slide.id.size() > 4 ? slide.id.size() - 4 : 0)},
               {"dimensions", {{"height", slide.height}, {"width", slide.width}}},
               {"display_url", slide.displayUrl.empty() ? displayUrl(slide.id) : slide.displayUrl},
               {"is_video", slide.isVideo}};
        if (slide.isVideo) {
            n["video_url"] = slide.videoUrl.empty() ? videoUrl(slide.id) : slide.videoUrl;
            n["video_view_count"] = 0;
        }
        return n;
    }

    std::string shortcodeFor(const FakePost& post) const {
        return post.shortcode.empty() ? FakeService::shortcodeForId(post.id) : post.shortcode;
    }

    json postNode(const FakePost& post, bool details) const {
        const bool isVideo = post.kind == FakeMediaKind::video;
        const std::string display = !post.displayUrl.empty() ? post.displayUrl
                                    : (post.kind == FakeMediaKind::sidecar && !post.slides.empty())
                                        ? (post.slides.front().displayUrl.empty() ? displayUrl(post.slides.front().id)
                                                                                  : post.slides.front().displayUrl)
                                        : displayUrl(post.id);
        json n;
        n["__typename"] = post.typenameOverride.empty() ? typenameOf(post.kind) : post.typenameOverride;
        n["id"] = post.id;
        n["shortcode"] = shortcodeFor(post);
        n["dimensions"] = {{"height", post.height}, {"width", post.width}};
        n["display_url"] = display;
        if (post.hasThumbnailSrc) {
            const std::string thumb = post.thumbnailSrc.empty() ? thumbnailUrl(post.id) : post.thumbnailSrc;
            n["thumbnail_src"] = thumb;
            json resources = json::array();
            for (int size : {150, 240, 320, 480, 640})
                resources.push_back({{"src", base + "/media/s" + std::to_string(size) + "x" + std::to_string(size) +
                                                 "/" + post.id + "_n.jpg"},
                                     {"config_width", size},
                                     {"config_height", size}});
            n["thumbnail_resources"] = resources;
        }
        n["is_video"] = isVideo;
        json captionEdges = json::array();
        if (!post.caption.empty())
            captionEdges.push_back({{"node", {{"text", post.caption}}}});
        n["edge_media_to_caption"] = {{"edges", captionEdges}};
        n["edge_media_to_comment"] = {{"count", commentCountOf(post)}};
        n["comments_disabled"] = false;
        n["taken_at_timestamp"] = post.takenAt;
        n["edge_liked_by"] = {{"count", likeCountOf(post)}};
        n["edge_media_preview_like"] = {{"count", likeCountOf(post)}};
        if (isVideo) {
            if (details || !post.pagesOmitVideoUrl)
                n["video_url"] = post.videoUrl.empty() ? videoUrl(post.id) : post.videoUrl;
            n["video_view_count"] = post.videoViews;
        }
        if (post.kind == FakeMediaKind::sidecar && (details || !post.pagesOmitSlides)) {
            json edges = json::array();
            for (const auto& slide : post.slides)
                edges.push_back({{"node", slideNode(slide, post)}});
            n["edge_sidecar_to_children"] = {{"edges", edges}};
        }
        const auto owner = users.find(post.ownerId);
        if (details) {
            if (owner != users.end()) {
                json o = userNode(owner->second);
                o["is_unpublished"] = false;
                o["edge_owner_to_timeline_media"] = {{"count", mediaCountOf(owner->second)}};
                o["edge_followed_by"] = {{"count", followerCountOf(owner->second)}};
                n["owner"] = o;
            } else {
                n["owner"] = {{"id", post.ownerId}};
            }
            if (!post.locationId.empty()) {
                const auto place = locations.find(post.locationId);
                if (place != locations.end())
                    n["location"] = {{"id", place->second.id}, {"has_public_page", true},
                                     {"name", place->second.name}, {"slug", lower(place->second.shortName)}};
            }
            n["viewer_has_liked"] = false;
        } else if (!post.ownerId.empty()) {
            json o{{"id", post.ownerId}};
            if (owner != users.end())
                o["username"] = owner->second.username;
            n["owner"] = o;
        }
        return n;
    }

    // A page of a connection: "count", "page_info", "edges". Cursors are opaque: they name the
    // list and the last item delivered, so a page after newer items were added continues where
    // the previous page ended.
    std::optional<json> page(const std::vector<std::string>& keys, const std::string& scope, const json& after,
                             const json& first, int64_t count, const std::function<json(const std::string&)>& node,
                             std::string& error) const {
        size_t start = 0;
        if (!after.is_null()) {
            if (!after.is_string()) {
                error = "invalid cursor";
                return std::nullopt;
            }
            const std::string cursor = after.get<std::string>();
            if (!cursor.empty()) {
                const auto decoded = unbase64Url(cursor);
                const std::string prefix = scope + "\n";
                if (!decoded || !startsWith(*decoded, prefix)) {
                    error = "invalid cursor";
                    return std::nullopt;
                }
                const std::string rest = decoded->substr(prefix.size());
                const auto nl = rest.find('\n');
                const std::string lastKey = rest.substr(0, nl);
                size_t offset = 0;
                try {
                    offset = nl == std::string::npos ? 0 : size_t(std::stoull(rest.substr(nl + 1)));
                } catch (const std::exception&) {
                    error = "invalid cursor";
                    return std::nullopt;
                }
                const auto found = std::find(keys.begin(), keys.end(), lastKey);
                start = found != keys.end() ? size_t(found - keys.begin()) + 1 : std::min(offset, keys.size());
            }
        }
        int size = kDefaultPageSize;
        if (first.is_number_integer() || first.is_number_float())
            size = std::clamp(int(first.get<double>()), 0, kMaxPageSize);
        else if (first.is_string())
            size = std::clamp(std::atoi(first.get<std::string>().c_str()), 0, kMaxPageSize);
        json edges = json::array();
        size_t end = std::min(keys.size(), start + size_t(size));
        for (size_t i = start; i < end; ++i)
            edges.push_back({{"node", node(keys[i])}});
        const bool hasNext = end < keys.size();
        json cursor = nullptr;
        if (hasNext && end > 0)
            cursor = base64Url(scope + "\n" + keys[end - 1] + "\n" + std::to_string(end));
        return json{{"count", count},
                    {"page_info", {{"has_next_page", hasNext}, {"end_cursor", cursor}}},
                    {"edges", edges}};
    }

    static json variable(const json& vars, const char* name) {
        if (vars.is_object() && vars.contains(name))
            return vars.at(name);
        return nullptr;
    }

    static std::string textVariable(const json& vars, const char* name) {
        const json v = variable(vars, name);
        if (v.is_string())
            return v.get<std::string>();
        if (v.is_number_integer())
            return std::to_string(v.get<int64_t>());
        return {};
    }

    // ---- endpoints (dataMutex held) ----

    void serveGraphql(Exchange& ex, httplib::Response& res) {
        const FakeRequest& r = ex.record;
        const json& vars = r.variables;
        if (!vars.is_object())
            return answerFail(res, 400, "invalid variables");
        const std::string& hash = r.queryHash;
        std::string error;
        auto finish = [&](const std::optional<json>& data) {
            if (!data)
                return answerFail(res, 400, error);
            answerJson(res, 200, json{{"data", *data}, {"status", "ok"}});
        };
        auto postNodeOf = [this](const std::string& id) { return postNode(posts.at(id), false); };
        static const std::vector<std::string> none;

        if (hash == fake_query_hash::userPosts) {
            const std::string id = textVariable(vars, "id");
            const auto user = users.find(id);
            if (user == users.end())
                return finish(json{{"user", nullptr}});
            const auto list = userPosts.find(id);
            const auto& keys = canSeeContentOf(user->second, ex.viewerId) && list != userPosts.end() ? list->second : none;
            auto p = page(keys, "u" + id, variable(vars, "after"), variable(vars, "first"), mediaCountOf(user->second),
                          postNodeOf, error);
            return finish(p ? std::optional<json>(json{{"user", {{"edge_owner_to_timeline_media", *p}}}}) : std::nullopt);
        }
        if (hash == fake_query_hash::hashtagPosts) {
            const std::string name = textVariable(vars, "tag_name");
            const auto tag = hashtags.find(name);
            if (tag == hashtags.end())
                return finish(json{{"hashtag", nullptr}});
            const auto list = hashtagPosts.find(name);
            const auto& keys = list != hashtagPosts.end() ? list->second : none;
            const int64_t count = tag->second.mediaCount.value_or(int64_t(keys.size()));
            auto p = page(keys, "t" + name, variable(vars, "after"), variable(vars, "first"), count, postNodeOf, error);
            if (!p)
                return finish(std::nullopt);
            return finish(json{{"hashtag",
                                {{"id", tag->second.id},
                                 {"name", tag->second.name},
                                 {"allow_following", true},
                                 {"is_following", false},
                                 {"profile_pic_url", displayUrl("tag" + tag->second.id)},
                                 {"edge_hashtag_to_media", *p},
                                 {"edge_hashtag_to_top_posts", {{"edges", json::array()}}}}}});
        }
        if (hash == fake_query_hash::locationPosts) {
            const std::string id = textVariable(vars, "id");
            const auto place = locations.find(id);
            if (place == locations.end())
                return finish(json{{"location", nullptr}});
            const auto list = locationPosts.find(id);
            const auto& keys = list != locationPosts.end() ? list->second : none;
            const int64_t count = place->second.mediaCount.value_or(int64_t(keys.size()));
            auto p = page(keys, "l" + id, variable(vars, "after"), variable(vars, "first"), count, postNodeOf, error);
            if (!p)
                return finish(std::nullopt);
            return finish(json{{"location",
                                {{"id", place->second.id},
                                 {"name", place->second.name},
                                 {"has_public_page", true},
                                 {"lat", place->second.lat},
                                 {"lng", place->second.lng},
                                 {"slug", lower(place->second.shortName)},
                                 {"edge_location_to_media", *p},
                                 {"edge_location_to_top_posts", {{"count", 0}, {"edges", json::array()}}}}}});
        }
        if (hash == fake_query_hash::feed) {
            if (!ex.viewerId)
                return requireLogin(res);
            auto p = page(feedPosts, "f" + *ex.viewerId, variable(vars, "fetch_media_item_cursor"),
                          variable(vars, "fetch_media_item_count"), int64_t(feedPosts.size()), postNodeOf, error);
            if (!p)
                return finish(std::nullopt);
            json viewer{{"id", *ex.viewerId}, {"edge_web_feed_timeline", *p}};
            const auto me = users.find(*ex.viewerId);
            if (me != users.end()) {
                viewer["username"] = me->second.username;
                viewer["profile_pic_url"] = avatarUrl(me->second.id, 150);
            }
            return finish(json{{"user", viewer}});
        }
        if (hash == fake_query_hash::followers || hash == fake_query_hash::following) {
            if (!ex.viewerId)
                return requireLogin(res);
            const bool isFollowers = hash == fake_query_hash::followers;
            const std::string id = textVariable(vars, "id");
            const auto user = users.find(id);
            if (user == users.end())
                return finish(json{{"user", nullptr}});
            const auto& lists = isFollowers ? followers : following;
            const auto list = lists.find(id);
            const auto& keys = canSeeContentOf(user->second, ex.viewerId) && list != lists.end() ? list->second : none;
            const int64_t count = isFollowers ? followerCountOf(user->second) : followingCountOf(user->second);
            auto p = page(keys, (isFollowers ? "fr" : "fg") + id, variable(vars, "after"), variable(vars, "first"),
                          count, [this](const std::string& uid) { return userNodeById(uid); }, error);
            if (!p)
                return finish(std::nullopt);
            return finish(json{{"user", {{isFollowers ? "edge_followed_by" : "edge_follow", *p}}}});
        }
        if (hash == fake_query_hash::likes || hash == fake_query_hash::comments) {
            if (!ex.viewerId)
                return requireLogin(res);
            const bool isLikes = hash == fake_query_hash::likes;
            const std::string code = textVariable(vars, "shortcode");
            const auto id = codeToId.find(code);
            if (id == codeToId.end())
                return finish(json{{"shortcode_media", nullptr}});
            const FakePost& post = posts.at(id->second);
            std::optional<json> p;
            if (isLikes) {
                const auto list = likes.find(post.id);
                const auto& keys = list != likes.end() ? list->second : none;
                p = page(keys, "lk" + code, variable(vars, "after"), variable(vars, "first"), likeCountOf(post),
                         [this](const std::string& uid) { return userNodeById(uid); }, error);
            } else {
                std::vector<std::string> keys;
                std::map<std::string, const FakeComment*> byId;
                const auto list = comments.find(post.id);
                if (list != comments.end())
                    for (const auto& c : list->second) {
                        keys.push_back(c.id);
                        byId[c.id] = &c;
                    }
                p = page(keys, "cm" + code, variable(vars, "after"), variable(vars, "first"), commentCountOf(post),
                         [&](const std::string& cid) {
                             const FakeComment& c = *byId.at(cid);
                             json owner = userNodeById(c.ownerId);
                             return json{{"id", c.id},
                                         {"text", c.text},
                                         {"created_at", c.createdAt},
                                         {"did_report_as_spam", false},
                                         {"owner",
                                          {{"id", owner["id"]},
                                           {"is_verified", owner.value("is_verified", false)},
                                           {"profile_pic_url", owner["profile_pic_url"]},
                                           {"username", owner["username"]}}},
                                         {"viewer_has_liked", false}};
                         },
                         error);
            }
            if (!p)
                return finish(std::nullopt);
            return finish(json{{"shortcode_media",
                                {{"id", post.id},
                                 {"shortcode", shortcodeFor(post)},
                                 {isLikes ? "edge_liked_by" : "edge_media_to_comment", *p}}}});
        }
        answerFail(res, 400, "invalid query_hash");
    }

    void requireLogin(httplib::Response& res) {
        answerJson(res, 401, json{{"message", "Please wait a few minutes before you try again."},
                                  {"require_login", true},
                                  {"status", "fail"}});
    }

    void serveUserInfo(Exchange& ex, httplib::Response& res, bool byName) {
        const std::string key = ex.segments[3];
        const FakeUser* user = nullptr;
        if (byName) {
            for (const auto& [id, u] : users)
                if (u.username == key)
                    user = &u;
        } else {
            const auto it = users.find(key);
            if (it != users.end())
                user = &it->second;
        }
        if (!user)
            return answerFail(res, 404, "User not found");
        const json info{{"pk", idValue(user->id)},
                        {"pk_id", user->id},
                        {"username", user->username},
                        {"full_name", user->fullName},
                        {"biography", user->biography},
                        {"external_url", user->externalUrl},
                        {"profile_pic_url", avatarUrl(user->id, 150)},
                        {"hd_profile_pic_url_info", {{"url", avatarUrl(user->id, 320)}, {"width", 320}, {"height", 320}}},
                        {"is_private", user->isPrivate},
                        {"is_verified", user->isVerified},
                        {"is_business", false},
                        {"media_count", mediaCountOf(*user)},
                        {"follower_count", followerCountOf(*user)},
                        {"following_count", followingCountOf(*user)}};
        answerJson(res, 200, json{{"user", info}, {"status", "ok"}});
    }

    void serveTagInfo(Exchange& ex, httplib::Response& res) {
        const auto tag = hashtags.find(ex.segments[3]);
        if (tag == hashtags.end())
            return answerFail(res, 404, "Tag not found");
        const int64_t count = tag->second.mediaCount.value_or(listSize(hashtagPosts, tag->first));
        answerJson(res, 200, json{{"id", idValue(tag->second.id)},
                                  {"name", tag->second.name},
                                  {"media_count", count},
                                  {"profile_pic_url", displayUrl("tag" + tag->second.id)},
                                  {"following", 0},
                                  {"status", "ok"}});
    }

    json placeLocation(const FakeLocation& place) const {
        return json{{"pk", idValue(place.id)},
                    {"short_name", place.shortName},
                    {"name", place.name},
                    {"address", place.address},
                    {"city", place.city},
                    {"lng", place.lng},
                    {"lat", place.lat},
                    {"external_source", "facebook_places"},
                    {"facebook_places_id", idValue(place.facebookPlacesId.empty() ? place.id : place.facebookPlacesId)}};
    }

    void serveLocationInfo(Exchange& ex, httplib::Response& res) {
        const auto place = locations.find(ex.segments[3]);
        if (place == locations.end())
            return answerFail(res, 404, "Location not found");
        const int64_t count = place->second.mediaCount.value_or(listSize(locationPosts, place->first));
        answerJson(res, 200, json{{"location", placeLocation(place->second)}, {"media_count", count}, {"status", "ok"}});
    }

    void serveFriendshipShow(Exchange& ex, httplib::Response& res) {
        if (!ex.viewerId)
            return answerFail(res, 403, "login_required");
        const auto user = users.find(ex.segments[4]);
        if (user == users.end())
            return answerFail(res, 404, "User not found");
        const FakeUser& u = user->second;
        answerJson(res, 200, json{{"following", u.followedByViewer},
                                  {"followed_by", u.followsViewer},
                                  {"blocking", u.blockedByViewer},
                                  {"muting", false},
                                  {"is_private", u.isPrivate},
                                  {"incoming_request", u.hasRequestedViewer},
                                  {"outgoing_request", u.requestedByViewer},
                                  {"is_bestie", false},
                                  {"is_restricted", false},
                                  {"status", "ok"}});
    }

    void serveFriendshipChange(Exchange& ex, httplib::Response& res, bool follow) {
        const FakeRequest& r = ex.record;
        if (r.method != "POST")
            return answerHtml(res, 405, htmlPage("Not Allowed", ""));
        const std::string token = r.header("X-CSRFToken");
        if (token.empty() || token != r.cookie("csrftoken") || !r.hasHeader("Referer"))
            return answerHtml(res, 403, htmlPage("Forbidden", "<h1>CSRF verification failed.</h1>"));
        if (!ex.viewerId)
            return answerFail(res, 403, "login_required");
        const auto user = users.find(ex.segments[2]);
        if (user == users.end())
            return answerFail(res, 404, "User not found");
        FakeUser& u = user->second;
        const std::string& viewer = *ex.viewerId;
        auto removeFrom = [](std::vector<std::string>& list, const std::string& id) {
            list.erase(std::remove(list.begin(), list.end(), id), list.end());
        };
        if (!follow) {
            u.followedByViewer = false;
            u.requestedByViewer = false;
            removeFrom(followers[u.id], viewer);
            removeFrom(following[viewer], u.id);
            return answerJson(res, 200, json{{"status", "ok"}});
        }
        if (u.isPrivate && !u.followedByViewer) {
            u.requestedByViewer = true;
            return answerJson(res, 200, json{{"result", "requested"}, {"status", "ok"}});
        }
        if (!u.followedByViewer) {
            u.followedByViewer = true;
            u.requestedByViewer = false;
            followers[u.id].insert(followers[u.id].begin(), viewer);
            following[viewer].insert(following[viewer].begin(), u.id);
        }
        answerJson(res, 200, json{{"status", "ok"}});
    }

    void serveSearch(Exchange& ex, httplib::Response& res) {
        const std::string query = lower(trim(ex.record.param("query")));
        FakeSearchResults results;
        const auto explicitResults = searchResults.find(query);
        if (explicitResults != searchResults.end()) {
            results = explicitResults->second;
        } else if (!query.empty()) {
            const std::string needle = query[0] == '#' ? query.substr(1) : query;
            int position = 0;
            for (const auto& [id, u] : users)
                if (lower(u.username).find(needle) != std::string::npos ||
                    lower(u.fullName).find(needle) != std::string::npos)
                    if (results.users.size() < 30)
                        results.users.emplace_back(position++, id);
            for (const auto& [name, tag] : hashtags)
                if (lower(name).find(needle) != std::string::npos && results.hashtags.size() < 10)
                    results.hashtags.emplace_back(position++, name);
            for (const auto& [id, place] : locations)
                if (lower(place.name).find(needle) != std::string::npos && results.places.size() < 10)
                    results.places.emplace_back(position++, id);
        }
        json usersJson = json::array();
        for (const auto& [position, id] : results.users) {
            const auto u = users.find(id);
            if (u == users.end())
                continue;
            usersJson.push_back({{"position", position},
                                 {"user",
                                  {{"pk", u->second.id},
                                   {"username", u->second.username},
                                   {"full_name", u->second.fullName},
                                   {"is_private", u->second.isPrivate},
                                   {"profile_pic_url", avatarUrl(u->second.id, 150)},
                                   {"is_verified", u->second.isVerified},
                                   {"follower_count", followerCountOf(u->second)},
                                   {"byline", std::to_string(followerCountOf(u->second)) + " followers"},
                                   {"friendship_status",
                                    {{"following", u->second.followedByViewer},
                                     {"is_private", u->second.isPrivate},
                                     {"outgoing_request", u->second.requestedByViewer}}}}}});
        }
        json tagsJson = json::array();
        for (const auto& [position, name] : results.hashtags) {
            const auto tag = hashtags.find(name);
            if (tag == hashtags.end())
                continue;
            tagsJson.push_back({{"position", position},
                                {"hashtag",
                                 {{"name", tag->second.name},
                                  {"id", idValue(tag->second.id)},
                                  {"media_count", tag->second.mediaCount.value_or(listSize(hashtagPosts, name))},
                                  {"search_result_subtitle", "posts"}}}});
        }
        json placesJson = json::array();
        for (const auto& [position, id] : results.places) {
            const auto place = locations.find(id);
            if (place == locations.end())
                continue;
            placesJson.push_back({{"position", position},
                                  {"place",
                                   {{"location", placeLocation(place->second)},
                                    {"title", place->second.name},
                                    {"subtitle", place->second.address},
                                    {"media_bundles", json::array()},
                                    {"slug", lower(place->second.shortName)}}}});
        }
        answerJson(res, 200, json{{"users", usersJson},
                                  {"places", placesJson},
                                  {"hashtags", tagsJson},
                                  {"has_more", results.hasMore},
                                  {"rank_token", "0.0"},
                                  {"clear_client_cache", false},
                                  {"status", "ok"}});
    }

    const FakePost* visiblePostByCode(const std::string& code, const std::optional<std::string>& viewer) const {
        const auto id = codeToId.find(code);
        if (id == codeToId.end())
            return nullptr;
        const FakePost& post = posts.at(id->second);
        const auto owner = users.find(post.ownerId);
        if (owner != users.end() && !canSeeContentOf(owner->second, viewer))
            return nullptr;
        return &post;
    }

    void servePostDetails(Exchange& ex, httplib::Response& res) {
        const FakePost* post = visiblePostByCode(ex.segments[1], ex.viewerId);
        if (!post)
            return answerHtml(res, 404, kNotFoundPage);
        answerJson(res, 200, json{{"graphql", {{"shortcode_media", postNode(*post, true)}}}});
    }

    void servePostPage(Exchange& ex, httplib::Response& res, bool commentsPage) {
        const FakePost* post = visiblePostByCode(ex.segments[1], ex.viewerId);
        if (!post)
            return answerHtml(res, 404, kNotFoundPage);
        const auto owner = users.find(post->ownerId);
        const std::string ownerName = owner != users.end() ? owner->second.username : post->ownerId;
        std::string body = "<article><header><a href=\"/" + htmlEscape(ownerName) + "/\">" + htmlEscape(ownerName) +
                           "</a></header><img src=\"" + htmlEscape(displayUrl(post->id)) + "\" width=\"320\">";
        if (!post->caption.empty())
            body += "<p>" + htmlEscape(post->caption) + "</p>";
        if (commentsPage) {
            body += "<ul>";
            const auto list = comments.find(post->id);
            if (list != comments.end())
                for (const auto& c : list->second) {
                    const auto author = users.find(c.ownerId);
                    const std::string name = author != users.end() ? author->second.username : c.ownerId;
                    body += "<li><a href=\"/" + htmlEscape(name) + "/\">" + htmlEscape(name) + "</a> " +
                            htmlEscape(c.text) + "</li>";
                }
            body += "</ul>";
            body += fakeCommentsPageExtras(*post, ownerName, list != comments.end() ? list->second : std::vector<FakeComment>{},
                                           [&](const std::string& id) { return users.count(id) ? users.at(id).username : id; }, base);
        }
        body += "</article>";
        answerHtml(res, 200, htmlPage(ownerName + " on Instagram", body));
    }

    void servePage(Exchange& ex, httplib::Response& res) {
        const auto& s = ex.segments;
        if (ex.record.path == "/") {
            std::string body = "<h1>Vistrel fake service</h1><ul>";
            for (const auto& [id, u] : users)
                if (mediaCountOf(u) > 0)
                    body += "<li><a href=\"/" + htmlEscape(u.username) + "/\">" + htmlEscape(u.username) + "</a></li>";
            body += "</ul>";
            return answerHtml(res, 200, htmlPage("Instagram", body));
        }
        if (s.size() == 2 && s[1].empty()) {
            for (const auto& [id, u] : users)
                if (u.username == s[0])
                    return answerHtml(res, 200,
                                      htmlPage(u.fullName + " (@" + u.username + ")",
                                               "<h1>" + htmlEscape(u.username) + "</h1><p>" +
                                                   htmlEscape(u.biography) + "</p>"));
        }
        if (s.size() == 4 && s[0] == "explore" && s[1] == "tags" && hashtags.count(s[2]))
            return answerHtml(res, 200, htmlPage("#" + s[2], "<h1>#" + htmlEscape(s[2]) + "</h1>"));
        if (s.size() >= 4 && s[0] == "explore" && s[1] == "locations" && locations.count(s[2]))
            return answerHtml(res, 200, htmlPage(locations.at(s[2]).name, "<h1>" + htmlEscape(locations.at(s[2]).name) + "</h1>"));
        answerHtml(res, 404, kNotFoundPage);
    }

    void serveLogin(Exchange& ex, httplib::Response& res) {
        const FakeRequest& r = ex.record;
        std::string csrf = r.cookie("csrftoken");
        if (csrf.empty()) {
            csrf = randomToken(32);
            res.set_header("Set-Cookie", "csrftoken=" + csrf + "; Path=/; SameSite=Lax");
        }
        std::string error;
        if (r.method == "POST") {
            const auto name = r.form.find("username");
            std::optional<FakeSession> session;
            {
                std::lock_guard lock(dataMutex);
                for (const auto& [id, u] : users)
                    if (name != r.form.end() && u.username == name->second) {
                        session = FakeSession{randomToken(40), id, csrf};
                        sessions[session->sessionId] = *session;
                    }
            }
            if (session) {
                res.set_header("Set-Cookie", "sessionid=" + session->sessionId + "; Path=/; HttpOnly; SameSite=Lax");
                res.set_header("Set-Cookie", "ds_user_id=" + session->userId + "; Path=/; SameSite=Lax");
                res.status = 302;
                res.set_header("Location", "/");
                res.set_content("", "text/html");
                return;
            }
            error = "<p class=\"error\">Sorry, your password was incorrect.</p>";
        }
        answerHtml(res, 200,
                   htmlPage("Login", "<h1>Log in</h1>" + error +
                                         "<form method=\"post\" action=\"/accounts/login/\">"
                                         "<input name=\"username\" placeholder=\"Username\" autofocus>"
                                         "<input name=\"password\" type=\"password\" placeholder=\"Password\">"
                                         "<button type=\"submit\">Log in</button></form>"));
    }

    // ---- media files ----

    std::mutex imageMutex;
    std::map<std::string, std::string> imageCache;

    void serveMedia(Exchange& ex, httplib::Response& res) {
        const std::string file = ex.segments.empty() ? std::string() : ex.segments.back();
        const std::string stem = file.substr(0, file.find_first_of("_."));
        const auto dot = file.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : lower(file.substr(dot + 1));
        std::pair<int, int> size{320, 320};
        {
            std::lock_guard lock(dataMutex);
            if (goneMedia.count(stem))
                return answerHtml(res, 404, kNotFoundPage);
            const auto known = mediaSizes.find(stem);
            if (known != mediaSizes.end())
                size = known->second;
        }
        if (extension == "mp4") {
            res.status = 200;
            res.set_content(FakeService::makeVideoBytes(stem), "video/mp4");
            return;
        }
        static const std::regex sizePattern("(^|[/_])s([0-9]{1,4})x([0-9]{1,4})([/_.]|$)");
        std::smatch m;
        if (std::regex_search(ex.record.path, m, sizePattern)) {
            // A square thumbnail of a post keeps its side; avatars and resized copies alike.
            size = {std::stoi(m[2]), std::stoi(m[3])};
        }
        size.first = std::clamp(size.first, 1, 2048);
        size.second = std::clamp(size.second, 1, 2048);
        const std::string key = stem + "/" + std::to_string(size.first) + "x" + std::to_string(size.second);
        std::string bytes;
        {
            std::lock_guard lock(imageMutex);
            const auto cached = imageCache.find(key);
            if (cached != imageCache.end())
                bytes = cached->second;
        }
        if (bytes.empty()) {
            bytes = FakeService::makeJpeg(size.first, size.second, stem);
            std::lock_guard lock(imageMutex);
            if (imageCache.size() >= kImageCacheLimit)
                imageCache.clear();
            imageCache[key] = bytes;
        }
        res.status = 200;
        res.set_header("Cache-Control", "max-age=1209600");
        res.set_content(bytes, "image/jpeg");
    }

    // ---- data set changes (dataMutex held) ----

    void insertPost(const FakePost& input, bool newest) {
        FakePost post = input;
        if (post.shortcode.empty())
            post.shortcode = FakeService::shortcodeForId(post.id);
        const bool existed = posts.count(post.id) > 0;
        if (existed)
            codeToId.erase(posts.at(post.id).shortcode);
        posts[post.id] = post;
        codeToId[post.shortcode] = post.id;
        goneMedia.erase(post.id);
        mediaSizes[post.id] = {post.width, post.height};
        for (const auto& slide : post.slides) {
            mediaSizes[slide.id] = {slide.width, slide.height};
            goneMedia.erase(slide.id);
        }
        auto place = [&](std::vector<std::string>& list) {
            if (std::find(list.begin(), list.end(), post.id) != list.end())
                return;
            if (newest)
                list.insert(list.begin(), post.id);
            else
                list.push_back(post.id);
        };
        if (!post.ownerId.empty())
            place(userPosts[post.ownerId]);
        for (const auto& name : post.hashtags) {
            if (!hashtags.count(name))
                hashtags[name] = FakeHashtag{std::to_string(17841400000000000ULL + std::hash<std::string>{}(name) % 100000000ULL), name, std::nullopt};
            place(hashtagPosts[name]);
        }
        if (!post.locationId.empty()) {
            if (!locations.count(post.locationId)) {
                FakeLocation l;
                l.id = post.locationId;
                l.name = "Place " + post.locationId;
                l.shortName = l.name;
                locations[l.id] = l;
            }
            place(locationPosts[post.locationId]);
        }
    }
};

// ---- FakeService --------------------------------------------------------------------------------

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->start();
}

FakeService::~FakeService() { impl_->stop(); }

bool FakeService::isRunning() const { return impl_->server.is_running(); }
int FakeService::port() const { return impl_->port; }
std::string FakeService::baseUrl() const { return impl_->base; }

void FakeService::exportUrlsToEnvironment() const {
    ::setenv("VISTREL_WEB_URL", impl_->base.c_str(), 1);
    ::setenv("VISTREL_API_URL", impl_->base.c_str(), 1);
}

std::vector<std::string> FakeService::routeNames() {
    return {"graphql", "userInfo",   "usernameInfo", "tagInfo",     "locationInfo", "friendshipShow", "apiUnknown",
            "follow",  "unfollow",   "search",       "postDetails", "postPage",     "commentsPage",   "media",
            "login",   "page"};
}

void FakeService::addUser(const FakeUser& user) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->users[user.id] = user;
}

bool FakeService::updateUser(const std::string& id, const std::function<void(FakeUser&)>& change) {
    std::lock_guard lock(impl_->dataMutex);
    const auto it = impl_->users.find(id);
    if (it == impl_->users.end())
        return false;
    change(it->second);
    it->second.id = id;
    return true;
}

std::optional<FakeUser> FakeService::user(const std::string& id) const {
    std::lock_guard lock(impl_->dataMutex);
    const auto it = impl_->users.find(id);
    if (it == impl_->users.end())
        return std::nullopt;
    return it->second;
}

std::optional<FakeUser> FakeService::userByName(const std::string& username) const {
    std::lock_guard lock(impl_->dataMutex);
    for (const auto& [id, u] : impl_->users)
        if (u.username == username)
            return u;
    return std::nullopt;
}

void FakeService::addHashtag(const FakeHashtag& hashtag) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->hashtags[hashtag.name] = hashtag;
}

void FakeService::addLocation(const FakeLocation& location) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->locations[location.id] = location;
}

void FakeService::addPost(const FakePost& post) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->insertPost(post, false);
}

void FakeService::publishPost(const FakePost& post) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->insertPost(post, true);
}

bool FakeService::removePost(const std::string& postId) {
    std::lock_guard lock(impl_->dataMutex);
    auto& d = *impl_;
    const auto it = d.posts.find(postId);
    if (it == d.posts.end())
        return false;
    d.goneMedia.insert(postId);
    for (const auto& slide : it->second.slides)
        d.goneMedia.insert(slide.id);
    d.codeToId.erase(it->second.shortcode);
    d.posts.erase(it);
    auto drop = [&](std::vector<std::string>& list) { list.erase(std::remove(list.begin(), list.end(), postId), list.end()); };
    for (auto& [key, list] : d.userPosts) drop(list);
    for (auto& [key, list] : d.hashtagPosts) drop(list);
    for (auto& [key, list] : d.locationPosts) drop(list);
    drop(d.feedPosts);
    d.likes.erase(postId);
    d.comments.erase(postId);
    return true;
}

std::optional<FakePost> FakeService::post(const std::string& postId) const {
    std::lock_guard lock(impl_->dataMutex);
    const auto it = impl_->posts.find(postId);
    if (it == impl_->posts.end())
        return std::nullopt;
    return it->second;
}

std::string FakeService::shortcodeOf(const std::string& postId) const {
    std::lock_guard lock(impl_->dataMutex);
    const auto it = impl_->posts.find(postId);
    return it == impl_->posts.end() ? shortcodeForId(postId) : it->second.shortcode;
}

std::string FakeService::shortcodeForId(const std::string& postId) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    uint64_t value = 0;
    try {
        value = std::stoull(postId);
    } catch (const std::exception&) {
        value = std::hash<std::string>{}(postId);
    }
    std::string code;
    do {
        code.insert(code.begin(), alphabet[value % 64]);
        value /= 64;
    } while (value > 0);
    return code;
}

std::vector<std::string> FakeService::postIdsOf(const std::string& userId) const {
    std::lock_guard lock(impl_->dataMutex);
    const auto it = impl_->userPosts.find(userId);
    return it == impl_->userPosts.end() ? std::vector<std::string>{} : it->second;
}

void FakeService::addFeedPost(const std::string& postId, bool newest) {
    std::lock_guard lock(impl_->dataMutex);
    auto& feed = impl_->feedPosts;
    if (std::find(feed.begin(), feed.end(), postId) != feed.end())
        return;
    if (newest)
        feed.insert(feed.begin(), postId);
    else
        feed.push_back(postId);
}

void FakeService::addFollower(const std::string& userId, const std::string& followerId) {
    std::lock_guard lock(impl_->dataMutex);
    auto& list = impl_->followers[userId];
    if (std::find(list.begin(), list.end(), followerId) == list.end())
        list.push_back(followerId);
    auto& back = impl_->following[followerId];
    if (std::find(back.begin(), back.end(), userId) == back.end())
        back.push_back(userId);
}

void FakeService::addLike(const std::string& postId, const std::string& userId) {
    std::lock_guard lock(impl_->dataMutex);
    auto& list = impl_->likes[postId];
    if (std::find(list.begin(), list.end(), userId) == list.end())
        list.push_back(userId);
}

void FakeService::addComment(const std::string& postId, const FakeComment& comment) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->comments[postId].push_back(comment);
}

void FakeService::setSearchResults(const std::string& query, const FakeSearchResults& results) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->searchResults[lower(trim(query))] = results;
}

void FakeService::addSession(const FakeSession& session) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->sessions[session.sessionId] = session;
}

FakeSession FakeService::signIn(const std::string& userId) {
    FakeSession session{randomToken(40), userId, randomToken(32)};
    addSession(session);
    return session;
}

void FakeService::removeSession(const std::string& sessionId) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->sessions.erase(sessionId);
}

int FakeService::addOverride(const FakeOverride& override) {
    std::lock_guard lock(impl_->dataMutex);
    const int id = impl_->nextOverrideId++;
    impl_->overrides.push_back({id, override});
    return id;
}

void FakeService::removeOverride(int id) {
    std::lock_guard lock(impl_->dataMutex);
    auto& list = impl_->overrides;
    list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& e) { return e.id == id; }), list.end());
}

void FakeService::clearOverrides() {
    std::lock_guard lock(impl_->dataMutex);
    impl_->overrides.clear();
}

std::vector<FakeRequest> FakeService::requests() const {
    std::lock_guard lock(impl_->logMutex);
    return impl_->log;
}

std::vector<FakeRequest> FakeService::requests(const FakeMatch& match) const {
    std::lock_guard lock(impl_->logMutex);
    std::vector<FakeRequest> out;
    for (const auto& r : impl_->log)
        if (match.matches(r))
            out.push_back(r);
    return out;
}

size_t FakeService::requestCount(const FakeMatch& match) const {
    std::lock_guard lock(impl_->logMutex);
    return size_t(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const auto& r) { return match.matches(r); }));
}

std::optional<FakeRequest> FakeService::lastRequest(const FakeMatch& match) const {
    std::lock_guard lock(impl_->logMutex);
    for (auto it = impl_->log.rbegin(); it != impl_->log.rend(); ++it)
        if (match.matches(*it))
            return *it;
    return std::nullopt;
}

void FakeService::clearRequests() {
    std::lock_guard lock(impl_->logMutex);
    // Requests still being answered stay, so that their end is recorded and counted.
    auto& log = impl_->log;
    log.erase(std::remove_if(log.begin(), log.end(), [](const auto& r) { return r.finished; }), log.end());
}

int FakeService::inFlight(const FakeMatch& match) const {
    std::lock_guard lock(impl_->logMutex);
    return int(std::count_if(impl_->log.begin(), impl_->log.end(),
                             [&](const auto& r) { return !r.finished && match.matches(r); }));
}

int FakeService::maxConcurrent(const FakeMatch& match) const {
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> events;
    {
        std::lock_guard lock(impl_->logMutex);
        for (const auto& r : impl_->log) {
            if (!match.matches(r))
                continue;
            events.emplace_back(r.started, +1);
            if (r.finished)
                events.emplace_back(r.ended, -1);
        }
    }
    // An answer that ends at the moment another starts does not overlap it.
    std::sort(events.begin(), events.end());
    int current = 0;
    int highest = 0;
    for (const auto& [time, delta] : events) {
        current += delta;
        highest = std::max(highest, current);
    }
    return highest;
}

std::string FakeService::displayUrlFor(const std::string& mediaId) const { return impl_->displayUrl(mediaId); }
std::string FakeService::thumbnailUrlFor(const std::string& mediaId) const { return impl_->thumbnailUrl(mediaId); }
std::string FakeService::videoUrlFor(const std::string& mediaId) const { return impl_->videoUrl(mediaId); }
std::string FakeService::avatarUrlFor(const std::string& userId, int size) const {
    return impl_->avatarUrl(userId, size);
}

std::string FakeService::makeJpeg(int width, int height, const std::string& seed) {
    const size_t h = std::hash<std::string>{}(seed);
    const int hue = int(h % 360);
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor::fromHsv(hue, 160, 230));
    gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromHsv((hue + 180) % 360, 120, 250, 200));
    const int side = std::min(width, height);
    const int cx = int((h >> 9) % 1000) * width / 1000;
    const int cy = int((h >> 19) % 1000) * height / 1000;
    painter.drawEllipse(QPoint(cx, cy), side / 4, side / 4);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes.toStdString();
}

std::string FakeService::makeVideoBytes(const std::string& seed) {
    auto box = [](const std::string& type, const std::string& payload) {
        const uint32_t size = uint32_t(8 + payload.size());
        std::string out;
        out += char((size >> 24) & 0xFF);
        out += char((size >> 16) & 0xFF);
        out += char((size >> 8) & 0xFF);
        out += char(size & 0xFF);
        return out + type + payload;
    };
    std::string brand = std::string("isom") + std::string("\0\0\x02\0", 4) + "isomiso2avc1mp41";
    std::string data;
    while (data.size() < 2048)
        data += seed.empty() ? std::string("vistrel") : seed;
    data.resize(2048);
    return box("ftyp", brand) + box("free", "") + box("mdat", data);
}

} // namespace testing_support
