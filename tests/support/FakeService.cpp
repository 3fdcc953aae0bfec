/*
 * Runs an HTTP server on the loopback address that answers from data held in memory and logs each
 * request. A worker takes a request through handle(), which logs it, applies a chosen override or
 * passes it to route(), and then records the end. Tests fill and change the data through the
 * public methods meanwhile. Three locks split the shared state: dataMutex for the content and
 * overrides, logMutex for the log, stopMutex for shutting down. stop() first wakes the workers
 * that are waiting, then ends the server.
 */
#include "FakeService.h"
#include "FakeServiceImpl.h"

#include <sys/socket.h>

namespace testing_support {

// ---- The service --------------------------------------------------------------------------------


void FakeService::Impl::start() {
    // Held or delayed answers occupy a worker, so there are at least four even if fewer are asked
    // for.
    const size_t threads = size_t(std::max(4, options.threads));
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // One request per connection: no idle connection keeps a worker (or the shutdown) waiting.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(5, 0);
    // The library listens with a backlog of five: a client that opens a dozen connections at once
    // (every request needs a new one) gets some dropped, and the kernel retries those only a second
    // later. The socket is remembered here and listens again with a real server's backlog below.
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
        // Setting a callback replaces the library's own, so its default options are applied here
        // by hand.
        httplib::default_socket_options(sock);
        listening = sock;
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // One handler takes every path; choosing by path happens in route().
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
    // The callback above fills in the socket while binding, so this must come after the bind.
    if (listening < 0 || ::listen(listening, SOMAXCONN) != 0)
        throw std::runtime_error("the fake service could not widen its listen backlog");
    base = "http://127.0.0.1:" + std::to_string(port);
    listener = std::thread([this] { server.listen_after_bind(); });
    // stop() is a no-op until the listen loop runs, so wait for it.
    for (int i = 0; i < 2000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters. A worker still sleeping in a delay or held by a latch would keep the server
// from finishing, so these are released before the server stops and the thread is joined.
void FakeService::Impl::stop() {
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

bool FakeService::Impl::isStopping() {
    std::lock_guard lock(stopMutex);
    return stopping;
}

// Runs on several workers at once. The request is logged before it is answered, so a test can see
// it while it is delayed or held.
void FakeService::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    Exchange ex = describe(req);
    {
        std::lock_guard lock(logMutex);
        // Number and entry are made under one lock, so the log stays sorted by sequence. The
        // search at the end relies on that.
        ex.record.sequence = nextSequence++;
        ex.record.started = std::chrono::steady_clock::now();
        log.push_back(ex.record);
        // Zero means no limit. With a limit of 100, the 101st entry triggers a pass over the
        // oldest 50. Unfinished ones among them stay, because their end has yet to be recorded.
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
            // Sleeps for the delay but wakes as soon as stop() sets the flag.
            stopCv.wait_for(lock, chosen->delay, [&] { return stopping; });
            abandoned = stopping;
        }
        if (chosen && chosen->hold && !abandoned) {
            {
                std::lock_guard lock(stopMutex);
                // stop() walks heldLatches under the same lock. Either it finds this latch there,
                // or it came first and the flag is seen here. Without this check a latch added
                // late would wait on.
                if (stopping)
                    chosen->hold->abandon();
                heldLatches.insert(chosen->hold);
            }
            // Waits without stopMutex, which stop() needs in order to abandon the latch.
            abandoned = !chosen->hold->wait();
        }
        if (abandoned) {
            answerHtml(res, 503, htmlPage("Unavailable", "<p>The service is stopping.</p>"));
        } else if (chosen && chosen->replacesAnswer()) {
            // Parts the override leaves open get defaults: status 200, an empty body, plain text.
            // An override that replaces nothing still delays, holds or adds headers to the normal
            // answer.
            res.status = chosen->status.value_or(200);
            res.set_content(chosen->body.value_or(std::string()),
                            chosen->contentType.empty() ? "text/plain" : chosen->contentType.c_str());
        } else {
            route(ex, res);
        }
        // Applied last, so that the headers go on a normal answer as well as on a replaced one.
        if (chosen)
            for (const auto& [name, value] : chosen->headers)
                res.set_header(name.c_str(), value);
    } catch (const std::exception&) {
        // An exception while answering becomes a 500, so the request still gets its end recorded
        // below.
        answerHtml(res, 500, htmlPage("Server Error", "<p>The fake service failed.</p>"));
    }
    {
        std::lock_guard lock(logMutex);
        // Looked up again by number, because trimming or clearRequests() may have moved the entry
        // since. This happens before the library sends the answer, so a client that has its answer
        // finds the request finished.
        const auto it = std::lower_bound(log.begin(), log.end(), ex.record.sequence,
                                         [](const FakeRequest& r, int64_t seq) { return r.sequence < seq; });
        if (it != log.end() && it->sequence == ex.record.sequence) {
            it->status = res.status;
            it->finished = true;
            it->ended = std::chrono::steady_clock::now();
        }
    }
    // Called without logMutex, so the callback can read the log.
    if (options.answered) {
        ex.record.status = res.status;
        ex.record.finished = true;
        ex.record.ended = std::chrono::steady_clock::now();
        options.answered(ex.record);
    }
}

// The order of the checks is part of the behaviour. Media is served first, without a check of the
// user agent or a lock here; sign-in comes before the method check, so it may be posted.
void FakeService::Impl::route(Exchange& ex, httplib::Response& res) {
    const std::string& name = ex.record.route;
    if (name == "media")
        return serveMedia(ex, res);
    // Applies to every path under "/api/", whether or not the route exists, so a wrong user agent
    // gets 400 rather than 404.
    if (startsWith(ex.record.path, "/api/") &&
        !startsWith(ex.record.header("User-Agent"), kFakeMobileUserAgentPrefix))
        return answerFail(res, 400, "useragent mismatch");
    if (name == "login" || name == "challenge")
        return owner->serveLogin(ex.record, res);
    // Changing a friendship is the one remaining thing that may be posted; a posted "graphql"
    // request gets 405.
    if (ex.record.method != "GET" && name != "follow" && name != "unfollow")
        return answerHtml(res, 405, htmlPage("Not Allowed", ""));
    // Held until the answer is built, so each answer shows one consistent state. Requests from
    // here on are therefore handled one at a time.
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
    // Names without a branch above, such as "apiUnknown", end here.
    answerFail(res, 404, "Page not found");
}

// The caller holds dataMutex. Adding a known id replaces the post's data but leaves it where it
// stands in the lists.
void FakeService::Impl::insertPost(const FakePost& input, bool newest) {
    FakePost post = input;
    if (post.shortcode.empty())
        post.shortcode = FakeService::shortcodeForId(post.id);
    const bool existed = posts.count(post.id) > 0;
    // The new version may have another shortcode, so the old one is dropped before the new one is
    // entered.
    if (existed)
        codeToId.erase(posts.at(post.id).shortcode);
    posts[post.id] = post;
    codeToId[post.shortcode] = post.id;
    // Undoes what removePost() noted, so the media of a post that returns is no longer marked
    // gone.
    goneMedia.erase(post.id);
    mediaSizes[post.id] = {post.width, post.height};
    for (const auto& slide : post.slides) {
        mediaSizes[slide.id] = {slide.width, slide.height};
        goneMedia.erase(slide.id);
    }
    // Puts the id at the front or the back unless the list already has it.
    auto place = [&](std::vector<std::string>& list) {
        if (std::find(list.begin(), list.end(), post.id) != list.end())
            return;
        if (newest)
            list.insert(list.begin(), post.id);
        else
            list.push_back(post.id);
    };
    // A post without an owner, such as the data set's feed unit, is stored but joins no user's
    // list.
    if (!post.ownerId.empty())
        place(userPosts[post.ownerId]);
    for (const auto& name : post.hashtags) {
        // Tags added beforehand keep their details. An unknown one gets an id computed from its
        // name, the same for that name throughout a run.
        if (!hashtags.count(name))
            hashtags[name] = FakeHashtag{std::to_string(17841400000000000ULL + std::hash<std::string>{}(name) % 100000000ULL), name, std::nullopt};
        place(hashtagPosts[name]);
    }
    if (!post.locationId.empty()) {
        // An unknown place is made up likewise: id "7" becomes "Place 7".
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

// ---- FakeService --------------------------------------------------------------------------------

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
    // Owner and options are set before start(), because the server threads use both as soon as
    // requests arrive.
    impl_->owner = this;
    impl_->options = options;
    impl_->start();
}

// The workers use impl_, so they have to end before it is destroyed.
FakeService::~FakeService() { impl_->stop(); }

bool FakeService::isRunning() const { return impl_->server.is_running(); }
int FakeService::port() const { return impl_->port; }
std::string FakeService::baseUrl() const { return impl_->base; }

// Replaces values that are already set, for the whole process. They stay after the service is
// gone.
void FakeService::exportUrlsToEnvironment() const {
    ::setenv("VISTREL_WEB_URL", impl_->base.c_str(), 1);
    ::setenv("VISTREL_API_URL", impl_->base.c_str(), 1);
}

// Must match the names route() compares with. "apiUnknown" is the exception: it has no branch and
// leads to the 404.
std::vector<std::string> FakeService::routeNames() {
    return {"graphql", "userInfo",   "usernameInfo", "tagInfo",     "locationInfo", "friendshipShow", "apiUnknown",
            "follow",  "unfollow",   "search",       "postDetails", "postPage",     "commentsPage",   "media",
            "login",   "challenge", "page"};
}

void FakeService::addUser(const FakeUser& user) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->users[user.id] = user;
}

// The change runs under dataMutex, so requests that need the data wait until it returns. Returns
// false for an unknown id without calling it.
bool FakeService::updateUser(const std::string& id, const std::function<void(FakeUser&)>& change) {
    std::lock_guard lock(impl_->dataMutex);
    const auto it = impl_->users.find(id);
    if (it == impl_->users.end())
        return false;
    change(it->second);
    // The id is also the map key, so a change to it is undone.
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

// Searches through all users, as the map is keyed by id. If two share a name, the first in map
// order is returned.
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

// Appends to the lists, so posts are to be added newest first.
void FakeService::addPost(const FakePost& post) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->insertPost(post, false);
}

// Puts a new post at the front of its owner's, hashtags' and place's lists. The feed is not
// touched; addFeedPost() does that.
void FakeService::publishPost(const FakePost& post) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->insertPost(post, true);
}

// Removes the post from every list and drops its likes and comments, so one added again under the
// same id starts without them.
bool FakeService::removePost(const std::string& postId) {
    std::lock_guard lock(impl_->dataMutex);
    auto& d = *impl_;
    const auto it = d.posts.find(postId);
    if (it == d.posts.end())
        return false;
    // The slide ids are read from the post, so this has to happen before it is erased.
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

// A post that is not stored gets the code its id would produce.
std::string FakeService::shortcodeOf(const std::string& postId) const {
    std::lock_guard lock(impl_->dataMutex);
    const auto it = impl_->posts.find(postId);
    return it == impl_->posts.end() ? shortcodeForId(postId) : it->second.shortcode;
}

// Writes the id as a number in base 64, highest digit first: 64 gives "BA". An id that does not
// start with a number, or is too large for 64 bits, is hashed instead.
std::string FakeService::shortcodeForId(const std::string& postId) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    uint64_t value = 0;
    try {
        value = std::stoull(postId);
    } catch (const std::exception&) {
        value = std::hash<std::string>{}(postId);
    }
    std::string code;
    // The body runs at least once, so 0 gives "A" and not an empty code.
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

// An id already in the feed keeps its place, even with newest set. The post itself is not looked
// up.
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

// Keeps both directions in step: the follower is entered for the user and the user for the
// follower. Repeating a call changes nothing.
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
    // Unlike likes, comments are not checked for duplicates; one person may write several.
    impl_->comments[postId].push_back(comment);
}

void FakeService::setSearchResults(const std::string& query, const FakeSearchResults& results) {
    std::lock_guard lock(impl_->dataMutex);
    // Queries that differ in case or outer spaces share one entry, and a later call replaces it.
    impl_->searchResults[lower(trim(query))] = results;
}

void FakeService::addSession(const FakeSession& session) {
    std::lock_guard lock(impl_->dataMutex);
    impl_->sessions[session.sessionId] = session;
}

// Opens a session directly, without the sign-in pages. addSession() takes the lock, so none is
// taken here.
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
    // Numbers go up and are not reset by clearOverrides(), so an old one cannot remove a newer
    // override.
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

// Returns a copy, which stays as it is while workers keep logging.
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

// Goes backwards, so the request that started last wins, even if it is still being answered.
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

// Counts delayed and held requests too, since they are logged on arrival.
int FakeService::inFlight(const FakeMatch& match) const {
    std::lock_guard lock(impl_->logMutex);
    return int(std::count_if(impl_->log.begin(), impl_->log.end(),
                             [&](const auto& r) { return !r.finished && match.matches(r); }));
}

// Turns each request into +1 at its start and -1 at its end, sorts these by time and keeps the
// highest running sum. Spans 0-10, 5-15 and 10-20 give 1, 2, 1, 2, 1, 0, so the answer is 2.
// Entries already dropped from the log do not count.
int FakeService::maxConcurrent(const FakeMatch& match) const {
    std::vector<std::pair<std::chrono::steady_clock::time_point, int>> events;
    {
        std::lock_guard lock(impl_->logMutex);
        for (const auto& r : impl_->log) {
            if (!match.matches(r))
                continue;
            // A request without an end yet has no -1, so it overlaps everything that starts after
            // it.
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

} // namespace testing_support
