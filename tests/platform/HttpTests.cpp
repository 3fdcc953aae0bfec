// The HTTP session over real HTTP on loopback: a small cpp-httplib server per test.
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "support/EventLoop.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace platform;
using namespace std::chrono_literals;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// What the server saw of one request.
struct Seen {
    std::string method;
    std::string path;
    std::string rawQuery;
    std::string body;
    httplib::Headers headers;
    httplib::Params query; // decoded from the target only
    httplib::Params form;  // decoded from the body only

    // Header names are matched without regard to case. A missing header reads as empty, so a test
    // comparing with "" cannot tell it from one sent empty.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // The marker keeps a missing key apart from one sent with an empty value, which a test below
    // relies on.
    std::string queryValue(const std::string& key) const {
        auto it = query.find(key);
        return it == query.end() ? std::string("<absent>") : it->second;
    }
    std::string formValue(const std::string& key) const {
        auto it = form.find(key);
        return it == form.end() ? std::string("<absent>") : it->second;
    }
};

// A server on a port of its own with a few shared routes; tests add others through http().
// Handlers run on the server's threads, so the state they share with the test is guarded by
// mutex_, and the accessors return copies or plain numbers.
class LoopbackServer {
public:
    LoopbackServer() {
        // One request per connection, so that stopping never waits for an idle keep-alive.
        server_.set_keep_alive_max_count(1);
        // After routing, when the body has been read.
        server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) { record(req); });
        server_.Get("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("echo", "text/plain"); });
        server_.Post("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("echo", "text/plain"); });
        server_.Delete("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("echo", "text/plain"); });
        // Holds the answer until released (or for at most five seconds).
        server_.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            held_.notify_all();
            // Counts arrivals and is never lowered, not even when the client has gone: a second
            // held request on the same server shows up as 2.
            ++holding_;
            // Waiting gives the mutex up, so holding() and record() keep working meanwhile.
            // released_ stays true once set, and later requests to this route are then answered at
            // once.
            releasedCv_.wait_for(lock, 5s, [this] { return released_; });
            res.set_content("held", "text/plain");
        });
        server_.Get("/delay", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
            res.set_content(req.get_param_value("ms"), "text/plain");
        });
        // Binding before the thread starts makes the port known to url() and leaves port_
        // unchanged from then on.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() acts on a running server only. Without this wait, a very short test could call it
        // too early and then hang in the join.
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~LoopbackServer() {
        // Has to come first: the listening thread ends after its handlers do, so a held one would
        // delay the join by up to five seconds.
        release();
        server_.stop();
        thread_.join();
    }

    httplib::Server& http() { return server_; }
    int port() const { return port_; }
    // Takes text that starts with a slash and may already hold a query, such as "/echo?x=1".
    QUrl url(const QString& pathAndQuery) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery));
    }

    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t seenCount() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    int holding() {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    // The flag is set under the mutex, so a handler that has just found it false cannot miss the
    // notification before it starts to wait.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        releasedCv_.notify_all();
    }

private:
    // Runs after the route's handler but before the answer is sent. A finished fetch is therefore
    // already in seen_, while a request still held in /hold is not.
    void record(const httplib::Request& req) {
        Seen s;
        s.method = req.method;
        s.path = req.path;
        // For "/echo?x=1" the raw query is "x=1"; without a question mark it stays empty. httplib
        // merges query and form values in req.params, so both are parsed apart here to show where
        // each one travelled.
        const auto q = req.target.find('?');
        s.rawQuery = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        httplib::detail::parse_query_text(s.rawQuery, s.query);
        s.body = req.body;
        // A prefix test, so a content type followed by "; charset=..." still counts as a form.
        if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
            httplib::detail::parse_query_text(req.body, s.form);
        s.headers = req.headers;
        // The record is built in a local first, so the mutex is held for the append alone.
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(s));
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable held_;
    std::condition_variable releasedCv_;
    bool released_ = false;
    int holding_ = 0;
    std::vector<Seen> seen_;
};

// One answer, collected on whatever queue it was delivered to.
struct Answer {
    std::mutex mutex;
    std::optional<HttpResponse> response;
    // Counts deliveries rather than noting one, so that a completion called twice is caught.
    int calls = 0;
    bool onMainThread = false;

    // The returned function keeps a pointer to this object, which therefore has to outlive the
    // request.
    HttpSession::Completion completion() {
        return [this](const HttpResponse& r) {
            std::lock_guard lock(mutex);
            response = r;
            ++calls;
            onMainThread = DispatchQueue::isMainThread();
        };
    }
    bool arrived() {
        std::lock_guard lock(mutex);
        return response.has_value();
    }
    // Keeps the event loop turning while it waits, which delivery to the main queue depends on. If
    // nothing arrives within ten seconds, the check fails and an empty response is returned, so
    // the caller never reads an unset optional.
    HttpResponse wait() {
        EXPECT_TRUE(runUntil([this] { return arrived(); }, 10s));
        std::lock_guard lock(mutex);
        return response.value_or(HttpResponse{});
    }
};

// Makes one request and waits for its answer. Delivery is on the main queue, so call it on the
// main thread and outside any block that keeps the main loop from turning.
HttpResponse fetch(HttpRequestOptions options) {
    Answer answer;
    HttpSession::shared().request(std::move(options), DispatchQueue::main(), answer.completion());
    return answer.wait();
}

// A loopback port where nothing listens.
// A loopback port that refuses connections for as long as this lives: bound, never listening, so
// that no server of a test running in parallel can take it meanwhile.
class RefusingPort {
public:
    // The port in the zeroed address is 0, which asks the system for a free one; getsockname then
    // reads back which it was. It comes in network byte order, hence ntohs.
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port_)); }

private:
    int fd_;
    int port_ = 0;
};

} // namespace

// ---- encoding and headers ----

TEST(HttpSession, GetParametersGoIntoTheQueryAfterAnExistingOne) {
    LoopbackServer server;
    HttpRequestOptions o;
    o.url = server.url("/echo?x=1");
    o.parameters = {{"query_hash", "abc"},
                    {"variables", R"({"id":"1 2","first":12})"},
                    {"tricky", "a+b&c=d/é?#%"},
                    {"empty", ""}};
    const HttpResponse r = fetch(o);
    ASSERT_FALSE(r.error) << r.error.message.toStdString();
    EXPECT_EQ(r.status, 200);
    ASSERT_EQ(server.seenCount(), 1u);
    const Seen s = server.seen().front();
    EXPECT_EQ(s.method, "GET");
    EXPECT_TRUE(s.body.empty());
    // The order is checked on the raw text: the query already in the address comes first, then the
    // parameters as listed. The comparison stops at "variables=", since the value after it is
    // percent-encoded.
    EXPECT_EQ(s.rawQuery.rfind("x=1&query_hash=abc&variables=", 0), 0u) << s.rawQuery;
    EXPECT_EQ(s.queryValue("x"), "1");
    EXPECT_EQ(s.queryValue("variables"), R"({"id":"1 2","first":12})");
    // A raw "+" would read back as a space, a raw "&" would split the value.
    EXPECT_EQ(s.queryValue("tricky"), "a+b&c=d/é?#%");
    // An empty value is still sent with its key; had it been dropped, this would read "<absent>".
    EXPECT_EQ(s.queryValue("empty"), "");
}

TEST(HttpSession, ParametersGoWhereTheMethodPutsThem) {
    struct Case {
        QByteArray method;
        bool inQuery;
    };
    for (const Case& c : {Case{"GET", true}, Case{"DELETE", true}, Case{"POST", false}}) {
        SCOPED_TRACE(c.method.toStdString());
        // A fresh server for each method keeps the count at one and the front entry the right one.
        LoopbackServer server;
        HttpRequestOptions o;
        o.url = server.url("/echo");
        o.method = c.method;
        // The space in "user id" checks that names are encoded as well as values, and the second
        // value holds characters that have a meaning in both queries and forms.
        o.parameters = {{"user id", "42"}, {"note", "x+y z&w"}};
        const HttpResponse r = fetch(o);
        ASSERT_FALSE(r.error) << r.error.message.toStdString();
        ASSERT_EQ(server.seenCount(), 1u);
        const Seen s = server.seen().front();
        EXPECT_EQ(s.method, c.method.toStdString());
        if (c.inQuery) {
            EXPECT_EQ(s.queryValue("user id"), "42");
            EXPECT_EQ(s.queryValue("note"), "x+y z&w");
            EXPECT_TRUE(s.body.empty());
        } else {
            // The parameters must move to the body, not be sent in both places.
            EXPECT_TRUE(s.rawQuery.empty());
            EXPECT_EQ(s.header("Content-Type").rfind("application/x-www-form-urlencoded", 0), 0u) << s.header("Content-Type");
            EXPECT_EQ(s.formValue("user id"), "42");
            EXPECT_EQ(s.formValue("note"), "x+y z&w");
        }
    }
}

TEST(HttpSession, SendsCallerHeadersAndADefaultUserAgentOnlyWhenNoneIsGiven) {
    LoopbackServer server;
    HttpRequestOptions withHeaders;
    withHeaders.url = server.url("/echo");
    withHeaders.headers = {{"User-Agent", "Instagram 238.0.0.13.112"}, {"X-IG-App-ID", "936619743392459"}};
    ASSERT_FALSE(fetch(withHeaders).error);
    HttpRequestOptions plain;
    plain.url = server.url("/echo");
    ASSERT_FALSE(fetch(plain).error);

    // The fetches ran one after the other and each was recorded before its answer left, so index 0
    // is the request with headers and index 1 the plain one.
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("User-Agent"), "Instagram 238.0.0.13.112");
    EXPECT_EQ(seen[0].header("X-IG-App-ID"), "936619743392459");
    EXPECT_EQ(seen[1].header("User-Agent"), HttpSession::defaultUserAgent().toStdString());
    // Both requests share one session; the first one's headers must not stick to it.
    EXPECT_EQ(seen[1].header("X-IG-App-ID"), "");
}

TEST(HttpSession, AnErrorStatusIsAnAnswerWithBodyAndHeaders) {
    LoopbackServer server;
    server.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_header("X-Reason", "gone");
        res.set_content(R"({"status":"fail"})", "application/json");
    });
    server.http().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_content("slow down", "text/plain");
    });
    HttpRequestOptions o;
    o.url = server.url("/missing");
    const HttpResponse missing = fetch(o);
    // The error is kept for requests that got no usable answer. A 404 is an answer, so the caller
    // has to look at status.
    EXPECT_FALSE(missing.error) << missing.error.message.toStdString();
    EXPECT_TRUE(missing.hasResponse());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, QByteArray(R"({"status":"fail"})"));
    // The server sent "X-Reason"; the lookup ignores case.
    EXPECT_EQ(missing.header("x-reason"), QByteArray("gone"));
    EXPECT_EQ(missing.url, o.url);
    o.url = server.url("/busy");
    const HttpResponse busy = fetch(o);
    EXPECT_FALSE(busy.error);
    EXPECT_EQ(busy.status, 429);
}

TEST(HttpSession, TransportFailuresHaveTheirOwnCodesAndNoResponse) {
    HttpRequestOptions refused;
    // Has to live until the fetch is over, since its destructor frees the port for others.
    RefusingPort closedPort;
    refused.url = closedPort.url();
    const HttpResponse r = fetch(refused);
    EXPECT_EQ(r.error.code, HttpError::CannotConnect);
    EXPECT_EQ(r.error.domain, QString::fromLatin1(kHttpErrorDomain));
    EXPECT_FALSE(r.hasResponse());
    EXPECT_FALSE(r.error.isCancelled());

    // Plain http leaves the machine for no one: refused before any connection is tried.
    HttpRequestOptions insecure;
    // Names under .invalid do not resolve, so a lookup would have ended in a different code. The
    // servers in these tests are plain http as well, which shows that loopback addresses are
    // exempt from this rule.
    insecure.url = QUrl(QStringLiteral("http://service.invalid/"));
    const HttpResponse i = fetch(insecure);
    EXPECT_EQ(i.error.code, HttpError::InsecureAddress);
    EXPECT_FALSE(i.hasResponse());
}

// ---- cookies ----

TEST(HttpSession, SendsStoredCookiesAndStoresSetCookieAnswers) {
    LoopbackServer server;
    server.http().Get("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "csrftoken=tok123; Path=/");
        // set_header adds a line rather than replacing one, so the answer carries two Set-Cookie
        // headers. This cookie has a lifetime, while the other lasts for the session.
        res.set_header("Set-Cookie", "ds_user_id=42; Path=/; Max-Age=3600");
        res.set_content("ok", "text/plain");
    });
    QNetworkCookie session("sessionid", "sess-secret");
    // Cookies are not bound to a port, so the bare address matches the server wherever it was
    // bound.
    session.setDomain(QStringLiteral("127.0.0.1"));
    CookieStorage::shared().setCookie(session);

    HttpRequestOptions o;
    o.url = server.url("/login");
    ASSERT_FALSE(fetch(o).error);
    o.url = server.url("/echo");
    ASSERT_FALSE(fetch(o).error);

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The first request carries exactly what was stored beforehand; the cookies set by its answer
    // can appear from the second request on.
    EXPECT_EQ(seen[0].header("Cookie"), "sessionid=sess-secret");
    const std::string second = seen[1].header("Cookie");
    // Searched for one by one, because the order of cookies within the header is not fixed here.
    EXPECT_NE(second.find("sessionid=sess-secret"), std::string::npos) << second;
    EXPECT_NE(second.find("csrftoken=tok123"), std::string::npos) << second;
    EXPECT_NE(second.find("ds_user_id=42"), std::string::npos) << second;

    const auto stored = CookieStorage::shared().cookiesForUrl(server.url("/"));
    ASSERT_TRUE(stored.has_value());
    std::map<QByteArray, QByteArray> byName;
    for (const auto& c : *stored)
        byName[c.name()] = c.value();
    // Indexing the map adds an empty value for a missing name, so a cookie that was not stored
    // fails the comparison instead of crashing.
    EXPECT_EQ(byName["csrftoken"], "tok123");
    EXPECT_EQ(byName["ds_user_id"], "42");
}

TEST(HttpSession, WithoutSendCookiesNothingIsSentOrStored) {
    LoopbackServer server;
    server.http().Get("/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "tracker=1; Path=/");
        res.set_content("ok", "text/plain");
    });
    QNetworkCookie session("sessionid", "s1");
    session.setDomain(QStringLiteral("127.0.0.1"));
    // A matching cookie is put in first. The empty header below then shows that sending was held
    // back, not that there was nothing to send.
    CookieStorage::shared().setCookie(session);

    HttpRequestOptions o;
    o.url = server.url("/set");
    o.sendCookies = false;
    ASSERT_FALSE(fetch(o).error);
    EXPECT_EQ(server.seen().front().header("Cookie"), "");
    // Looks through the whole storage rather than one address, so a cookie filed under another
    // domain or path would be found too.
    for (const auto& c : CookieStorage::shared().allCookies())
        EXPECT_NE(c.name(), QByteArray("tracker"));
}

TEST(HttpSession, ACallersCookieHeaderIsSentAsGiven) {
    LoopbackServer server;
    // Uses the same name as the caller's cookie: merging the two sources would send sessionid
    // twice or with the wrong value.
    QNetworkCookie stored("sessionid", "from-storage");
    stored.setDomain(QStringLiteral("127.0.0.1"));
    CookieStorage::shared().setCookie(stored);
    HttpRequestOptions o;
    o.url = server.url("/echo");
    o.headers = {{"Cookie", "sessionid=from-caller; csrftoken=c"}};
    ASSERT_FALSE(fetch(o).error);
    EXPECT_EQ(server.seen().front().header("Cookie"), "sessionid=from-caller; csrftoken=c");
}

// ---- redirects ----

TEST(HttpSession, RequestsWithHeadersFollowOnlySameOriginRedirects) {
    LoopbackServer home;
    // The two servers differ by port alone, which is enough to make them different origins.
    LoopbackServer other;
    home.http().Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    const std::string away = "http://127.0.0.1:" + std::to_string(other.port()) + "/echo";
    home.http().Get("/away", [away](const httplib::Request&, httplib::Response& res) { res.set_redirect(away); });
    const QList<QPair<QByteArray, QByteArray>> headers = {{"X-CSRFToken", "secret-token"}};

    HttpRequestOptions o;
    o.headers = headers;
    o.url = home.url("/here");
    HttpResponse same = fetch(o);
    EXPECT_FALSE(same.error) << same.error.message.toStdString();
    EXPECT_EQ(same.body, QByteArray("echo"));
    EXPECT_EQ(same.url, home.url("/echo"));
    // Two requests reached this server: /here and the /echo it pointed to. The second must still
    // carry the caller's header.
    ASSERT_EQ(home.seenCount(), 2u);
    EXPECT_EQ(home.seen()[1].header("X-CSRFToken"), "secret-token");

    o.url = home.url("/away");
    HttpResponse refused = fetch(o);
    EXPECT_TRUE(refused.error);
    // The refusal must not look like a cancellation, or a caller that ignores cancelled requests
    // would miss it.
    EXPECT_FALSE(refused.error.isCancelled());
    // Checks the other server itself, because an error at the client would not prove that the
    // header stayed at home.
    EXPECT_EQ(other.seenCount(), 0u) << "the token went to another origin";

    // Without the caller's headers nothing can leak, so the redirect is followed.
    o.headers.clear();
    HttpResponse followed = fetch(o);
    EXPECT_FALSE(followed.error) << followed.error.message.toStdString();
    EXPECT_EQ(followed.body, QByteArray("echo"));
    EXPECT_EQ(other.seenCount(), 1u);
}

// ---- cancellation, time-out ----

TEST(HttpSession, CancelWhileRunningFailsWithMinus999) {
    LoopbackServer server;
    Answer answer;
    HttpRequestOptions o;
    o.url = server.url("/hold");
    auto request = HttpSession::shared().request(o, DispatchQueue::main(), answer.completion());
    EXPECT_TRUE(request->isRunning());
    // Waits until the handler has the request, so the cancel meets one that is truly under way
    // rather than one still connecting.
    ASSERT_TRUE(runUntil([&] { return server.holding() == 1; }, 5s));
    request->cancel();
    const HttpResponse r = answer.wait();
    EXPECT_TRUE(r.error.isCancelled());
    EXPECT_EQ(r.error.code, -999);
    EXPECT_EQ(r.error.domain, QString::fromLatin1(kHttpErrorDomain));
    EXPECT_FALSE(request->isRunning());
    // Lets the server send its answer after all. If the cancelled request still listened, the
    // pause would bring a second delivery and calls would be 2.
    server.release();
    runFor(150ms);
    EXPECT_EQ(answer.calls, 1);
}

TEST(HttpSession, CancelRightAfterStartingFailsWithMinus999FromAnyThread) {
    LoopbackServer server;
    DispatchQueue worker("test.issuer");
    Answer answer;
    std::shared_ptr<HttpRequest> request;
    worker.sync([&] {
        HttpRequestOptions o;
        o.url = server.url("/hold");
        request = HttpSession::shared().request(o, DispatchQueue::main(), answer.completion());
        // Cancelled in the same block that made it, so the request may not have reached the
        // network yet. The completion must still be called, once and with the same code.
        request->cancel();
    });
    const HttpResponse r = answer.wait();
    EXPECT_EQ(r.error.code, HttpError::Cancelled);
    server.release();
    runFor(100ms);
    EXPECT_EQ(answer.calls, 1);
}

TEST(HttpSession, CancelAfterTheAnswerChangesNothing) {
    LoopbackServer server;
    Answer answer;
    HttpRequestOptions o;
    o.url = server.url("/echo");
    auto request = HttpSession::shared().request(o, DispatchQueue::main(), answer.completion());
    const HttpResponse r = answer.wait();
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(request->isRunning());
    // The answer has been delivered, so cancelling must not call the completion again with an
    // error.
    request->cancel();
    runFor(100ms);
    EXPECT_EQ(answer.calls, 1);
}

TEST(HttpSession, ASilentServerTimesOutWithMinus1001) {
    LoopbackServer server;
    HttpRequestOptions o;
    o.url = server.url("/hold");
    o.timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const HttpResponse r = fetch(o);
    // A time-out and a cancellation both cut a request short, yet they must stay distinguishable
    // to the caller.
    EXPECT_EQ(r.error.code, HttpError::TimedOut);
    EXPECT_FALSE(r.error.isCancelled());
    // Only that it ends on its own: the server would hold the answer far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// ---- delivery ----

// All six requests are held at the server at once, then answered one at a time in an order unlike
// the order they were made in: each answer is delivered, on the queue, before the next is let go.
TEST(HttpSession, AnswersArriveOnASerialQueueInArrivalOrder) {
    // The handlers fill arrived and the test fills open. All of them wait on one condition
    // variable, each for its own number, so notify_all is needed: waking a single handler could
    // pick one whose gate is still shut.
    struct Gates {
        std::mutex mutex;
        std::condition_variable changed;
        std::set<int> arrived;
        std::set<int> open;
        void letGo(int n) {
            {
                std::lock_guard lock(mutex);
                open.insert(n);
            }
            changed.notify_all();
        }
        size_t arrivedCount() {
            std::lock_guard lock(mutex);
            return arrived.size();
        }
    } gates;
    LoopbackServer server;
    server.http().Get("/gate", [&gates](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.get_param_value("n"));
        std::unique_lock lock(gates.mutex);
        gates.arrived.insert(n);
        gates.changed.notify_all();
        gates.changed.wait_for(lock, 20s, [&] { return gates.open.count(n) > 0; });
        res.set_content(std::to_string(n), "text/plain");
    });
    const std::vector<int> made = {0, 1, 2, 3, 4, 5};
    const std::vector<int> answered = {3, 1, 5, 0, 4, 2};
    // Lets every held handler go, so that the server stops promptly even when a check failed.
    struct LetAllGo {
        // The object is declared after server and so destroyed before it: the gates open before
        // the server's destructor waits for its handlers. release() would not help here, as it
        // wakes /hold alone.
        Gates& gates;
        const std::vector<int>& all;
        ~LetAllGo() {
            for (int n : all)
                gates.letGo(n);
        }
    } letAllGo{gates, made};

    DispatchQueue queue("test.answers");
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> offQueue{0};
    for (int n : made) {
        HttpRequestOptions o;
        o.url = server.url(QStringLiteral("/gate?n=%1").arg(n));
        // n is copied because the loop variable is gone by the time the answer comes; the rest is
        // captured by reference and outlives the checks.
        HttpSession::shared().request(o, queue, [&, n](const HttpResponse& r) {
            if (!queue.isCurrent())
                ++offQueue;
            EXPECT_EQ(r.body.toInt(), n);
            std::lock_guard lock(m);
            order.push_back(n);
        });
    }
    const auto delivered = [&] {
        std::lock_guard lock(m);
        return order.size();
    };
    // Reached only if the session keeps six requests to one host open at once; with a lower limit
    // this would time out.
    ASSERT_TRUE(runUntil([&] { return gates.arrivedCount() == made.size(); }, 20s));
    EXPECT_EQ(delivered(), 0u);
    for (size_t i = 0; i < answered.size(); ++i) {
        gates.letGo(answered[i]);
        // Waiting for each delivery fixes the order of arrival: gate 3 opens, one delivery is
        // seen, and only then does gate 1 open. Opening them together would leave the order to
        // chance.
        ASSERT_TRUE(runUntil([&] { return delivered() == i + 1; }, 20s)) << "answer " << answered[i];
    }
    runFor(50ms); // a second delivery of any answer would show here
    std::lock_guard lock(m);
    EXPECT_EQ(order, answered);
    EXPECT_EQ(offQueue, 0);
}

TEST(HttpSession, DeliversToTheQueueTheCallerNamesFromAnyThread) {
    LoopbackServer server;
    DispatchQueue serial("test.serial");
    struct Target {
        const char* name;
        DispatchQueue* queue;
        bool expectMain;
    };
    for (const Target& t : {Target{"main", &DispatchQueue::main(), true}, Target{"serial", &serial, false},
                            Target{"global", &DispatchQueue::global(), false}}) {
        SCOPED_TRACE(t.name);
        Answer answer;
        std::atomic<bool> onTarget{false};
        // A bare thread without an event loop, which ends before the answer is awaited. Neither
        // sending nor delivery may depend on it staying alive.
        std::thread issuer([&] {
            HttpRequestOptions o;
            o.url = server.url("/echo");
            HttpSession::shared().request(o, *t.queue, [&, cb = answer.completion()](const HttpResponse& r) {
                // Set before cb is called: cb marks the answer as arrived, and the test may read
                // onTarget right after that.
                onTarget = t.queue->isCurrent();
                cb(r);
            });
        });
        issuer.join();
        const HttpResponse r = answer.wait();
        EXPECT_FALSE(r.error);
        EXPECT_EQ(answer.onMainThread, t.expectMain);
        EXPECT_TRUE(onTarget);
    }
}

// ---- downloads ----

class HttpDownload : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test works with a folder
    // that could not be made.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        server.http().Get("/file.jpg", [](const httplib::Request&, httplib::Response& res) {
            // 200000 characters and a three-letter tail, 200003 bytes in all. The tail shows that
            // the end was written too, not just the right number of bytes.
            res.set_content(std::string(200000, 'x') + "end", "image/jpeg");
        });
        server.http().Get("/nothing.jpg", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
    }
    // Uses the downloads() session instead of shared(). The default time-out is longer than the
    // ten seconds that wait() allows, so a stuck download is reported by the wait.
    HttpResponse download(const QString& path, const QString& file, std::chrono::milliseconds timeout = 20s) {
        Answer answer;
        HttpRequestOptions o;
        o.url = server.url(path);
        o.timeout = timeout;
        HttpSession::downloads().download(o, file, DispatchQueue::main(), answer.completion());
        return answer.wait();
    }
    // Hidden files are listed as well, so a temporary file with a leading dot would not go
    // unnoticed.
    QStringList leftovers() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir folder;
    LoopbackServer server;
};

TEST_F(HttpDownload, WritesTheWholeBodyToTheFile) {
    const QString file = folder.filePath("1.jpg");
    const HttpResponse r = download("/file.jpg", file);
    ASSERT_FALSE(r.error) << r.error.message.toStdString();
    EXPECT_EQ(r.status, 200);
    // The content goes to the file alone; the response carries the status and leaves body empty.
    EXPECT_TRUE(r.body.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    EXPECT_EQ(data.size(), 200003);
    EXPECT_TRUE(data.endsWith("end"));
    // The finished file stands alone, with no partial one left beside it.
    EXPECT_EQ(leftovers(), QStringList{"1.jpg"});
}

TEST_F(HttpDownload, AnErrorStatusIsWrittenTooForTheCallerToJudge) {
    const QString file = folder.filePath("2.jpg");
    const HttpResponse r = download("/nothing.jpg", file);
    EXPECT_FALSE(r.error);
    // The file now holds the server's error text, so status is what tells the caller that this is
    // no picture.
    EXPECT_EQ(r.status, 404);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not here"));
}

TEST_F(HttpDownload, NeverReplacesAFileNorMakesAFolder) {
    const QString existing = folder.filePath("3.jpg");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Known content, so that the check below notices truncation as well as replacement.
        f.write("mine");
    }
    const HttpResponse r = download("/file.jpg", existing);
    EXPECT_EQ(r.error.code, HttpError::CannotWriteFile);
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("mine"));

    const HttpResponse missing = download("/file.jpg", folder.filePath("no/such/4.jpg"));
    EXPECT_EQ(missing.error.code, HttpError::CannotWriteFile);
    // Not even the first missing level may be made; the caller has to provide the folder.
    EXPECT_FALSE(QDir(folder.filePath("no")).exists());
    EXPECT_EQ(leftovers(), QStringList{"3.jpg"});
}

TEST_F(HttpDownload, ACancelledOrTimedOutDownloadLeavesNoFile) {
    const QString file = folder.filePath("5.jpg");
    // The next download uses the same name. Since an existing file is never replaced, anything
    // left by this time-out would make it fail for a different reason.
    const HttpResponse timedOut = download("/hold", file, 250ms);
    EXPECT_EQ(timedOut.error.code, HttpError::TimedOut);

    Answer answer;
    HttpRequestOptions o;
    o.url = server.url("/hold");
    auto request = HttpSession::downloads().download(o, file, DispatchQueue::main(), answer.completion());
    // The timed-out request was counted as the first arrival, so 2 means that this one is being
    // held.
    ASSERT_TRUE(runUntil([&] { return server.holding() == 2; }, 5s));
    request->cancel();
    EXPECT_TRUE(answer.wait().error.isCancelled());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(',').toStdString();
}

// ---- the JSON-to-record serializer ----

namespace {

struct Rec {
    QString id;
    QString name;
};

// Gives the serializer three outcomes to handle: null for a missing id, an exception for an id
// that is not text, and a record otherwise. A name of the wrong type is passed over and stays
// empty.
std::shared_ptr<Rec> mapRec(const nlohmann::json& j) {
    if (!j.contains("id")) // the mapping's own refusal
        return nullptr;
    auto r = std::make_shared<Rec>();
    r->id = QString::fromStdString(j.at("id").get<std::string>()); // throws for a non-text id
    if (j.contains("name") && j["name"].is_string())
        r->name = QString::fromStdString(j["name"].get<std::string>());
    return r;
}

} // namespace

TEST(HttpResponseSerializer, DecodesTheAnswerAsTheRulesSay) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        // Parts are separated by dots, and a number picks an array element: "items.1" in
        // [{"id":"a"},{"id":"b"}] gives the record "b". An empty path means the whole document.
        std::string keyPath;
        int errorCode; // 0: decoded
        const char* domain;
        // The id expected in the record; null where decoding has to fail.
        const char* id;
    };
    const char* S = kSerializerErrorDomain;
    // Two lines are easy to blur: an empty body is NoBody, but one of spaces is DecodingFailed;
    // and an error status alone is no failure, so a 500 or 404 with a good record decodes.
    const std::vector<Case> cases = {
        {"whole body", 200, R"({"id":"7","name":"n"})", "", 0, "", "7"},
        {"key path present", 200, R"({"data":{"user":{"id":"1"}}})", "data.user", 0, "", "1"},
        {"key path through an array", 200, R"({"items":[{"id":"a"},{"id":"b"}]})", "items.1", 0, "", "b"},
        {"status is not checked", 500, R"({"id":"9"})", "", 0, "", "9"},
        {"status 404 with a record", 404, R"({"graphql":{"id":"4"}})", "graphql", 0, "", "4"},
        {"empty body", 200, "", "", HttpError::NoBody, S, nullptr},
        {"empty body with an error status", 500, "", "", HttpError::NoBody, S, nullptr},
        {"not JSON", 200, "<html>nope</html>", "", HttpError::DecodingFailed, S, nullptr},
        {"only spaces", 200, "   ", "", HttpError::DecodingFailed, S, nullptr},
        {"fragment is not an object", 200, R"("just text")", "", HttpError::DecodingFailed, S, nullptr},
        {"fragment number", 200, "42", "", HttpError::DecodingFailed, S, nullptr},
        {"array is not an object", 200, R"([{"id":"1"}])", "", HttpError::DecodingFailed, S, nullptr},
        {"key path missing", 200, R"({"data":{}})", "data.user", HttpError::DecodingFailed, S, nullptr},
        {"key path through null", 200, R"({"data":null})", "data.user", HttpError::DecodingFailed, S, nullptr},
        {"value at key path is null", 200, R"({"data":{"user":null}})", "data.user", HttpError::DecodingFailed, S, nullptr},
        {"value at key path is text", 200, R"({"data":"x"})", "data", HttpError::DecodingFailed, S, nullptr},
        {"mapping refuses", 200, R"({"name":"no id"})", "", HttpError::DecodingFailed, S, nullptr},
        {"mapping meets a wrong type", 200, R"({"id":12})", "", HttpError::DecodingFailed, S, nullptr},
        {"truncated JSON", 200, R"({"id":"1")", "", HttpError::DecodingFailed, S, nullptr},
    };
    LoopbackServer server;
    std::mutex routeMutex;
    std::map<std::string, std::pair<int, std::string>> routes;
    for (size_t i = 0; i < cases.size(); ++i)
        routes["/case/" + std::to_string(i)] = {cases[i].status, cases[i].body};
    // One pattern serves all cases. The index in the path picks the status and body, so "/case/0"
    // answers with the first entry.
    server.http().Get(R"(/case/\d+)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(routeMutex);
        const auto& [status, body] = routes.at(req.path);
        res.status = status;
        res.set_content(body, "application/json");
    });

    DispatchQueue queue("test.serializer");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        Decoded<Rec> result;
        bool ranOnQueue = false;
        HttpRequestOptions o;
        o.url = server.url(QStringLiteral("/case/%1").arg(i));
        requestRecord<Rec>(o, c.keyPath, mapRec, queue, [&](const Decoded<Rec>& d) {
            result = d;
            ranOnQueue = queue.isCurrent();
            // Set last: the atomic store makes the plain result and ranOnQueue visible to the test
            // thread that waits for it.
            done = true;
        });
        ASSERT_TRUE(runUntil([&] { return done.load(); }, 10s));
        EXPECT_TRUE(ranOnQueue);
        // The response comes along even when decoding fails, so the caller can still see the
        // status.
        EXPECT_EQ(result.response.status, c.status);
        EXPECT_EQ(result.error.code, c.errorCode) << result.error.message.toStdString();
        if (c.errorCode == 0) {
            ASSERT_TRUE(result.value);
            EXPECT_EQ(result.value->id, QString::fromLatin1(c.id));
        } else {
            EXPECT_FALSE(result.value);
            EXPECT_EQ(result.error.domain, QString::fromLatin1(c.domain));
        }
    }
}

TEST(HttpResponseSerializer, TransportFailuresPassThroughUnchanged) {
    LoopbackServer server;
    // Runs one request that must fail before there is a body, with or without cancelling it, and
    // checks that the mapping was not called. The locals are captured by reference, so it waits
    // for the completion before it returns.
    auto decode = [](HttpRequestOptions o, bool cancel) {
        std::atomic<bool> done{false};
        Decoded<Rec> result;
        bool mapped = false;
        auto request = requestRecord<Rec>(
            o, "", [&](const nlohmann::json& j) { mapped = true; return mapRec(j); }, DispatchQueue::main(),
            [&](const Decoded<Rec>& d) {
                result = d;
                done = true;
            });
        if (cancel)
            request->cancel();
        EXPECT_TRUE(runUntil([&] { return done.load(); }, 10s));
        EXPECT_FALSE(mapped);
        EXPECT_FALSE(result.value);
        return result;
    };
    HttpRequestOptions refused;
    RefusingPort closedPort;
    refused.url = closedPort.url();
    const Decoded<Rec> r = decode(refused, false);
    EXPECT_EQ(r.error.code, HttpError::CannotConnect);
    // The domain is the session's, not the serializer's: the failure is handed on rather than
    // wrapped in a decoding error.
    EXPECT_EQ(r.error.domain, QString::fromLatin1(kHttpErrorDomain));

    HttpRequestOptions held;
    held.url = server.url("/hold");
    const Decoded<Rec> c = decode(held, true);
    EXPECT_TRUE(c.error.isCancelled());
    EXPECT_EQ(c.error.domain, QString::fromLatin1(kHttpErrorDomain));
}

TEST(HttpResponseSerializer, PlainJsonAnswersAllowFragments) {
    LoopbackServer server;
    server.http().Get("/follow", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"result":"following","status":"ok"})", "application/json");
    });
    server.http().Get("/fragment", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"("ok")", "application/json"); });
    server.http().Get("/garbage", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
    auto json = [&](const QString& path) {
        // The outer optional says whether an answer came, the inner one whether it was JSON. At
        // the end both "no answer" and "no JSON" become an empty result, but a missing answer has
        // already failed the check.
        std::optional<std::optional<nlohmann::json>> out;
        HttpRequestOptions o;
        o.url = server.url(path);
        requestJson(o, DispatchQueue::main(), [&](const HttpResponse&, const std::optional<nlohmann::json>& j) { out = j; });
        EXPECT_TRUE(runUntil([&] { return out.has_value(); }, 10s));
        return out.value_or(std::nullopt);
    };
    const auto follow = json("/follow");
    ASSERT_TRUE(follow);
    EXPECT_EQ((*follow)["result"], "following");
    const auto fragment = json("/fragment");
    ASSERT_TRUE(fragment);
    // A bare JSON string is accepted here, whereas requestRecord refuses it because a record needs
    // an object.
    EXPECT_EQ(*fragment, "ok");
    EXPECT_FALSE(json("/garbage"));
}

// ---- secrets stay out of the log ----

namespace {

// Everything the process prints while it lives: Qt messages and the raw stdout and stderr.
class OutputCapture {
public:
    OutputCapture() {
        // Text still buffered from before would otherwise be written into the capture file later
        // on.
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        // Copies of the real descriptors, kept so that stop() can put them back.
        savedOut_ = dup(1);
        savedErr_ = dup(2);
        // Redirecting the descriptors rather than the C streams also catches output that bypasses
        // stdio. Both go into the same file.
        dup2(fileno(file_), 1);
        dup2(fileno(file_), 2);
        messages().clear();
        // Qt takes a plain function pointer, so the lambda can capture nothing; that is why the
        // message text and its mutex are static. While this handler is installed, Qt messages are
        // collected here instead of being printed.
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
            std::lock_guard lock(mutex());
            messages() += QString::fromLatin1(ctx.category ? ctx.category : "") + QLatin1Char(' ') + msg + QLatin1Char('\n');
        });
    }
    ~OutputCapture() { stop(); }

    // Ends the capture and returns the text. The file pointer is cleared on the first call, so the
    // destructor's later call restores nothing twice and a repeated call returns the same text.
    QString stop() {
        if (file_) {
            qInstallMessageHandler(previous_);
            // The flush has to come before the descriptors are switched back, or the last buffered
            // output would go to the terminal and be missing from the capture.
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(savedOut_, 1);
            dup2(savedErr_, 2);
            close(savedOut_);
            close(savedErr_);
            // The duplicated descriptors share the file's position, which now stands at the end of
            // what was written.
            std::rewind(file_);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
                raw_.append(buffer, qsizetype(n));
            std::fclose(file_);
            file_ = nullptr;
        }
        std::lock_guard lock(mutex());
        return messages() + QString::fromLocal8Bit(raw_);
    }

private:
    // Shared by all captures in the process. The constructor clears it, so two captures must not
    // overlap.
    static QString& messages() {
        static QString m;
        return m;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    FILE* file_ = nullptr;
    int savedOut_ = -1;
    int savedErr_ = -1;
    QByteArray raw_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace

TEST(HttpSecrets, NoCookieValueOrTokenReachesTheLog) {
    OutputCapture capture; // before the cookie storage exists: its start-up note is included
    {
        // The inner scope ends the server before the capture stops, so anything printed during
        // shutdown is searched too.
        LoopbackServer server;
        server.http().Get("/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "csrftoken=CSRF-SECRET-1; Path=/");
            res.set_header("Set-Cookie", "sessionid=SESSION-SECRET-2; Path=/; HttpOnly");
            res.set_content("ok", "text/plain");
        });
        QNetworkCookie stored("ds_user_id", "USERID-SECRET-3");
        stored.setDomain(QStringLiteral("127.0.0.1"));
        CookieStorage::shared().setCookie(stored);
        HttpRequestOptions o;
        o.url = server.url("/login");
        o.headers = {{"X-CSRFToken", "HEADER-SECRET-4"}};
        ASSERT_FALSE(fetch(o).error);
        o.url = server.url("/hold");
        o.timeout = 200ms; // a failure path too
        EXPECT_EQ(fetch(o).error.code, HttpError::TimedOut);
        // Writing the store and reading it back are two more places that handle cookie values and
        // might report them.
        ASSERT_TRUE(CookieStorage::shared().flush());
        CookieStorage::shared().reloadFromDisk();
        // An unreadable store is reported, its content is not.
        QFile f(CookieStorage::fallbackFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Secrets are placed in the damaged content itself, so a message quoting what it failed to
        // parse would be caught.
        f.write("garbage CSRF-SECRET-1 SESSION-SECRET-2");
        f.close();
        CookieStorage::shared().reloadFromDisk();
    }
    // Stopped before the final checks, so that their failure messages reach the real output.
    const QString out = capture.stop();
    for (const char* secret : {"CSRF-SECRET-1", "SESSION-SECRET-2", "USERID-SECRET-3", "HEADER-SECRET-4"})
        EXPECT_FALSE(out.contains(QLatin1String(secret))) << secret << " in:\n" << out.toStdString();
    // The note must appear once, although the storage is reloaded twice. Together with the next
    // check it also proves that messages were being captured, without which the search for secrets
    // would pass on empty text.
    EXPECT_EQ(out.count(QLatin1String("owner-only file")), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("could not be read"))) << out.toStdString();
}
