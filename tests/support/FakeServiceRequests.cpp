/*
 * Turns an incoming HTTP request into the record that routing, overrides and tests look at, and
 * holds the tools for changing or delaying its answer. A request is first described: its target,
 * headers, cookies and form are parsed, its route is named and its session is looked up. The
 * finished record is then matched against the registered overrides, whose answers are filled in by
 * the builder methods here. Sessions and overrides are read under dataMutex, while a latch has a
 * mutex of its own.
 */
#include "FakeServiceImpl.h"

namespace testing_support {

// ---- FakeRequest, FakeMatch --------------------------------------------------------------------

std::string FakeRequest::header(const std::string& name) const {
    // Names are compared without regard to case, and the first of several equal headers wins. An
    // absent header and an empty one both give an empty string; hasHeader tells them apart.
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

// An empty field sets no condition, so a match with no fields filled in accepts every request. The
// prefix is compared with the decoded path.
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
    // Guards all the fields below; the condition variable signals changes of the two flags.
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Releases the waiters without counting as opened, so that stopping the service does not hang
    // on a closed latch.
    bool abandoned = false;
    int waiting = 0;
    // Only ever grows, whereas waiting falls again as requests leave.
    int arrived = 0;
};

FakeLatch::FakeLatch() : state_(std::make_unique<State>()) {}
// Defined here because destroying the state needs its complete type.
FakeLatch::~FakeLatch() = default;

// A latch stays open: requests that arrive later pass without blocking.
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

// Blocks the calling thread until the latch is opened or abandoned, and returns true only if it
// was opened. The condition is checked before sleeping and after each wake-up, so an opening that
// came first is not missed.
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
    // The body follows the code: JSON for 429, the not-found page for 404, and for any other code
    // a plain page showing the number.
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
    // A success status with a JSON type but nothing to parse, so a client cannot rely on the
    // status alone.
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
    // The failure is told only in the JSON; the HTTP status still reports success.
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

// ---- Request records and overrides of the service ---------------------------------------------

Exchange FakeService::Impl::describe(const httplib::Request& req) {
    Exchange ex;
    FakeRequest& r = ex.record;
    r.method = req.method;
    const auto question = req.target.find('?');
    r.rawPath = req.target.substr(0, question);
    // Routes and overrides compare the decoded path; the raw one is kept for splitting into
    // segments.
    r.path = percentDecode(r.rawPath, false);
    if (question != std::string::npos)
        r.query = parseParams(req.target.substr(question + 1));
    for (const auto& [key, value] : req.headers) {
        if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT")
            continue;  // bookkeeping of the HTTP library, not sent by the client
        r.headers.emplace_back(key, value);
        if (lower(key) == "cookie") {
            size_t start = 0;
            // Splits "a=1; b=x=y" into a with "1" and b with "x=y": only the first "=" separates.
            // Pieces without "=" are skipped, and a repeated name keeps its last value.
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
    // Compared as a prefix, since the type may be followed by a charset.
    if (req.method == "POST" && startsWith(lower(req.get_header_value("Content-Type")), "application/x-www-form-urlencoded"))
        r.form = parseParams(req.body);
    // Split from the raw path, in which an encoded slash (%2F) does not yet look like a separator.
    ex.segments = splitSegments(r.rawPath);
    const auto& s = ex.segments;
    // Compares segment by segment, and the counts must agree. "*" accepts any one segment, and the
    // closing "" in the patterns asks for an empty last segment.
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
    // The first branch that fits names the route, so the exact API patterns must stay ahead of the
    // general "/api/" test, and "page" takes whatever is left.
    if (r.path == "/graphql/query/") {
        r.route = "graphql";
        r.queryHash = r.param("query_hash");
        if (r.query.count("variables"))
            r.variables = json::parse(r.query["variables"], nullptr, false);
        // Parsing reports bad JSON as a discarded value instead of throwing. It is turned into
        // null, so malformed and absent variables look the same to later code.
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
        // The same address serves two answers: "__a=1" asks for the post's data, anything else for
        // its page.
        r.route = r.param("__a") == "1" ? "postDetails" : "postPage";
    } else if (is({"p", "*", "comments", ""})) {
        r.route = "commentsPage";
    } else if (startsWith(r.path, "/media/") || startsWith(r.path, "/t/")) {
        r.route = "media";
    } else if (r.path == "/accounts/login/" || r.path == "/challenge/") {
        r.route = r.path == "/challenge/" ? "challenge" : "login";
    } else {
        r.route = "page";
    }
    std::lock_guard lock(dataMutex);
    const auto session = sessions.find(r.cookie("sessionid"));
    // The viewer is set only when both cookies are present and name the same account. Otherwise
    // the request goes on as signed out. Checking that sessionid is present matters because
    // cookie() gives an empty string for a missing one.
    if (r.hasCookie("sessionid") && session != sessions.end() && r.hasCookie("ds_user_id") &&
        session->second.userId == r.cookie("ds_user_id"))
        ex.viewerId = session->second.userId;
    return ex;
}

// The earliest registered override that applies wins. It is returned as a copy, since the list may
// change once the lock is released.
std::optional<FakeOverride> FakeService::Impl::pickOverride(const FakeRequest& record) {
    std::lock_guard lock(dataMutex);
    std::optional<FakeOverride> chosen;
    for (auto& entry : overrides) {
        if (!entry.override.match.matches(record))
            continue;
        // Counted for each matching entry, even after another was chosen, which is why the loop
        // does not stop early. With onlyNth at 2, the first matching request passes, the second is
        // due and the third passes again.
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

} // namespace testing_support
