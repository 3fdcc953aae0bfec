/*
 * Carries out HTTP requests and downloads on a dedicated network thread per session and hands the
 * result to the caller's queue. A call fills a shared State, which submit posts to that thread;
 * start checks the address, builds the Qt request and connects the reply, finished turns the reply
 * into a response, and deliver passes it on. The State is shared by the caller's handle and the
 * posted closures, with atomic flags for what both threads touch. Stopping first closes the door
 * to new closures, then aborts the replies and ends the thread; a registry does this for live
 * sessions when the application object goes away.
 */
#include "Http.h"

#include "CookieStorage.h"
#include "HttpCookieJar.h"
#include "JsonElement.h"
#include "ReplyStatusError.h"
#include "ServiceHosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

namespace platform {

// An absent header and one with an empty value both give an empty array, so callers cannot tell
// them apart here.
QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Pairs keep their order and duplicates stay. Separators inside a key or value are escaped, so
// they cannot split a pair: ("q", "a&b") and ("n", "") give "q=a%26b&n=".
QByteArray encodeParameters(const QList<QPair<QString, QString>>& parameters) {
    QByteArray out;
    for (const auto& [key, value] : parameters) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key);
        out += '=';
        out += QUrl::toPercentEncoding(value);
    }
    return out;
}

// What one request needs from submission to answer. Options, path, queue and completion are filled
// in before the State is posted and need no lock after that. The queue is a bare pointer, so it
// must outlive the request. The session is held weakly, so a handle kept by the caller does not
// keep a finished session alive.
struct HttpRequest::State {
    HttpRequestOptions options;
    bool isDownload = false;
    QString filePath;
    DispatchQueue* queue = nullptr;
    HttpSession::Completion completion;
    std::weak_ptr<detail::HttpSessionImpl> session;

    // Set by cancel on any thread; read by start, finished and deliver on the network thread.
    std::atomic<bool> cancelled{false};
    // Goes from true to false once, in deliver; whoever makes that change owns the answer.
    std::atomic<bool> running{true};

    // Network thread only.
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QFile> file; // a download's body until it is whole
    bool writeFailed = false;
};

namespace {

// The whole answer body, with room after it for the JSON parser's padding, so that an answer is
// parsed where it lies instead of being copied into a padded buffer first.
QByteArray readBody(QNetworkReply& reply) {
    const qint64 available = reply.bytesAvailable();
    // The subtraction keeps the size plus padding from overflowing qsizetype; an empty or
    // oversized body takes the plain path.
    if (available <= 0 || available > std::numeric_limits<qsizetype>::max() - ParsedJson::padding)
        return reply.readAll();
    QByteArray body;
    // Reserving first leaves the padding as spare capacity behind the data: 1000 available bytes
    // give size 1000 and capacity of at least 1000 plus the padding. The later resize only shrinks
    // and does not give that room back.
    body.reserve(qsizetype(available) + ParsedJson::padding);
    body.resize(qsizetype(available));
    const qint64 got = reply.read(body.data(), available);
    // read answers -1 on failure, which becomes an empty body rather than a negative size.
    body.resize(qsizetype(std::max<qint64>(got, 0)));
    if (reply.bytesAvailable() > 0)
        body += reply.readAll(); // more than it said (then the parser copies it)
    return body;
}


bool sameName(const QByteArray& a, const char* b) { return a.compare(QByteArray(b), Qt::CaseInsensitive) == 0; }

// Gives the enumerator's own name, such as "HostNotFoundError", or an empty string for a value the
// enum does not list.
QString errorName(QNetworkReply::NetworkError e) {
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(e));
}

// Messages are our own: Qt's texts quote the whole address.
HttpError transportError(QNetworkReply::NetworkError e) {
    // Cancellation, time-outs and write failures are sorted out in finished before this is
    // reached, so they have no case here.
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpError::transport(HttpError::CannotConnect, QStringLiteral("Could not connect to the server (%1).").arg(errorName(e)));
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
        return HttpError::transport(HttpError::BadServerResponse, QStringLiteral("The server answered badly (%1).").arg(errorName(e)));
    case QNetworkReply::InsecureRedirectError:
        return HttpError::transport(HttpError::Unknown, QStringLiteral("A redirect to another origin was refused."));
    default:
        return HttpError::transport(HttpError::Unknown, QStringLiteral("The request failed (%1).").arg(errorName(e)));
    }
}

HttpError cancelledError() { return HttpError::transport(HttpError::Cancelled, QStringLiteral("The request was cancelled.")); }

// Compares exact bytes, so the method must already be upper case, as start makes it.
bool parametersInQuery(const QByteArray& method) { return method == "GET" || method == "HEAD" || method == "DELETE"; }

} // namespace

namespace detail {

// The network thread of one session and what lives on it. Other threads reach the engine, manager
// and replies only through closures queued to the engine, so those objects need no lock of their
// own.
struct HttpSessionImpl {
    QString name;
    QThread thread;
    QObject* engine = nullptr;             // lives on `thread`
    QNetworkAccessManager* manager = nullptr; // made on `thread` on first use
    std::mutex mutex;
    // Decides whether post still accepts closures; stopping below decides whether deliver still
    // hands out answers, and can be read without the mutex.
    bool stopped = false;                  // under mutex
    std::atomic<bool> stopping{false};

    explicit HttpSessionImpl(const QString& n) : name(n) {
        thread.setObjectName(name);
        engine = new QObject;
        engine->moveToThread(&thread);
        // Objects marked for deletion are still destroyed as the thread finishes, so the engine
        // dies on the thread it lives on.
        QObject::connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
        thread.start();
    }

    ~HttpSessionImpl() { stop(); }

    // Answers false once the session is stopped. The mutex is held while queuing, so each accepted
    // closure is ahead of the one stop queues and runs before the manager is deleted.
    bool post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (stopped)
            return false;
        return QMetaObject::invokeMethod(engine, std::move(fn), Qt::QueuedConnection);
    }

    // Repeated calls do nothing. The mutex is released before the blocking call below, because a
    // closure still running on the network thread may itself call post and would otherwise wait
    // forever.
    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopped)
                return;
            stopped = true;
        }
        // Must be set before the aborts: abort runs finished and deliver at once, and deliver has
        // to see the flag.
        stopping = true;
        // From the network thread itself a blocking call or a wait would wait for its own caller,
        // so only the event loop is told to quit.
        if (QThread::currentThread() != &thread) {
            QMetaObject::invokeMethod(engine, [this] {
                // Aborted here (no answer goes out any more), so no reply finishes inside its destructor.
                if (manager)
                    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>())
                        if (reply->isRunning())
                            reply->abort();
                delete manager;
                manager = nullptr;
            }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        } else {
            thread.quit();
        }
    }

    // Network thread only: the manager must be created on the thread of its parent, the engine. It
    // takes ownership of the cookie jar.
    QNetworkAccessManager& networkManager() {
        if (!manager) {
            manager = new QNetworkAccessManager(engine);
            manager->setCookieJar(new HttpCookieJar);
        }
        return *manager;
    }

    // The exchange lets only the first call through, so a completion cannot run twice. Nothing is
    // handed on once the session is stopping.
    void deliver(const std::shared_ptr<HttpRequest::State>& st, HttpResponse response) {
        if (!st->running.exchange(false) || stopping)
            return;
        if (st->cancelled && !response.error) {
            // Cancelled after the answer was read but before it was handed over: the caller was
            // promised a cancellation.
            HttpResponse cancelled;
            cancelled.url = response.url;
            cancelled.error = cancelledError();
            response = std::move(cancelled);
        }
        auto completion = std::move(st->completion);
        // A moved-from function has no defined content, so it is cleared; a handle the caller
        // keeps then no longer holds what the completion captured.
        st->completion = nullptr;
        if (completion)
            st->queue->async([completion = std::move(completion), response = std::move(response)] { completion(response); });
    }

    void fail(const std::shared_ptr<HttpRequest::State>& st, HttpError error) {
        HttpResponse r;
        r.url = st->options.url;
        r.error = std::move(error);
        deliver(st, std::move(r));
    }

    // Network thread.
    void start(const std::shared_ptr<HttpRequest::State>& st) {
        // Covers a cancel that came while this closure was still queued, when there was no reply
        // to abort.
        if (st->cancelled)
            return fail(st, cancelledError());
        const HttpRequestOptions& o = st->options;
        // A copy: the query is added to it only, so HttpRequest::url() and early failures report
        // the address as the caller gave it.
        QUrl url = o.url;
        if (!url.isValid() || url.host().isEmpty())
            return fail(st, HttpError::transport(HttpError::Unknown, QStringLiteral("The address is not valid.")));
        if (!ServiceHosts::isAllowedServiceUrl(url))
            return fail(st, HttpError::transport(HttpError::InsecureAddress,
                                                 QStringLiteral("Only https, or http to a loopback address, is allowed.")));

        const QByteArray method = o.method.toUpper();
        const QByteArray encoded = encodeParameters(o.parameters);
        const bool inQuery = parametersInQuery(method);
        if (inQuery && !encoded.isEmpty()) {
            // Read fully encoded so that existing escapes survive. "v=2" with the parameter a=1
            // becomes "v=2&a=1"; without an existing query no leading "&" is written.
            const QString existing = url.query(QUrl::FullyEncoded);
            url.setQuery(existing.isEmpty() ? QString::fromLatin1(encoded) : existing + QLatin1Char('&') + QString::fromLatin1(encoded));
        }

        QNetworkRequest request(url);
        // Zero (or less) means no time-out, as for QNetworkRequest.
        request.setTransferTimeout(int(std::clamp<qint64>(o.timeout.count(), 0, std::numeric_limits<int>::max())));
        bool hasUserAgent = false, hasContentType = false, hasCookie = false;
        // setRawHeader replaces an earlier value of the same name, so of duplicate headers the
        // last one is sent. The flags record which defaults must not be applied afterwards.
        for (const auto& [key, value] : o.headers) {
            request.setRawHeader(key, value);
            hasUserAgent |= sameName(key, "User-Agent");
            hasContentType |= sameName(key, "Content-Type");
            hasCookie |= sameName(key, "Cookie");
        }
        if (!hasUserAgent)
            request.setRawHeader("User-Agent", HttpSession::defaultUserAgent());
        // A caller's own Cookie header is sent as given; the storage's would replace it.
        if (!o.sendCookies || hasCookie)
            request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        // Separate from the test above: a caller with its own Cookie header but sendCookies left
        // on still has the answer's Set-Cookie stored.
        if (!o.sendCookies)
            request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        // The caller's headers (session cookies, tokens) are copied onto a followed redirect, so
        // they may only go back to the origin that was asked.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             o.headers.isEmpty() ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                 : QNetworkRequest::SameOriginRedirectPolicy);

        if (st->isDownload) {
            const QFileInfo target(st->filePath);
            // exists() follows links and is false for a dangling one, hence the second test.
            if (target.exists() || target.isSymLink())
                return fail(st, HttpError::transport(HttpError::CannotWriteFile, QStringLiteral("The file already exists.")));
            if (!target.absoluteDir().exists())
                return fail(st, HttpError::transport(HttpError::CannotWriteFile, QStringLiteral("The folder does not exist.")));
            // The part file sits in the target's own folder, so the final rename stays on one file
            // system. "a.zip" with the random number 31 gives ".a.zip.1f.part"; NewOnly refuses a
            // name already taken.
            const QString partName = QStringLiteral(".%1.%2.part")
                                         .arg(target.fileName())
                                         .arg(QRandomGenerator::global()->generate64(), 0, 16);
            st->file = std::make_unique<QFile>(target.absoluteDir().filePath(partName));
            if (!st->file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                st->file.reset();
                return fail(st, HttpError::transport(HttpError::CannotWriteFile, QStringLiteral("The file could not be created.")));
            }
        }

        QNetworkAccessManager& nam = networkManager();
        QNetworkReply* reply;
        // The remaining inQuery method is DELETE, sent without a body. Others carry the encoded
        // parameters as the body, labelled as a form unless the caller named a content type.
        if (method == "GET")
            reply = nam.get(request);
        else if (method == "HEAD")
            reply = nam.head(request);
        else if (inQuery)
            reply = nam.sendCustomRequest(request, method);
        else {
            if (!hasContentType)
                request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
            reply = method == "POST" ? nam.post(request, encoded) : nam.sendCustomRequest(request, method, encoded);
        }
        st->reply = reply;
        // Connecting after the send loses nothing, since the reply's signals come from this
        // thread's event loop. The captured st keeps the State alive as long as the reply.
        if (st->isDownload)
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [st, reply] { writeChunk(*st, *reply); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, st, reply] { finished(st, reply); });
    }

    // Writes what has arrived, so a large download is not gathered in memory. Also called from
    // finished for the last bytes.
    static void writeChunk(HttpRequest::State& st, QNetworkReply& reply) {
        if (!st.file || st.writeFailed || !reply.isOpen())
            return;
        const QByteArray chunk = reply.readAll();
        if (st.file->write(chunk) != chunk.size()) {
            // Set before abort, which enters finished at once: there the flag selects the write
            // error instead of a time-out and keeps this function from running again.
            st.writeFailed = true;
            reply.abort();
        }
    }

    // Network thread: the reply is done (answered, failed, timed out or aborted).
    void finished(const std::shared_ptr<HttpRequest::State>& st, QNetworkReply* reply) {
        // Deferred because this runs inside the reply's own signal. Clearing st->reply makes a
        // cancel closure that is still queued find nothing to abort.
        reply->deleteLater();
        st->reply = nullptr;
        HttpResponse r;
        r.url = reply->url();
        // Without an HTTP answer the attribute is empty and toInt gives 0, the value hasResponse()
        // tests for.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.headers = reply->rawHeaderPairs();
        if (reply->isOpen()) {
            if (st->isDownload)
                writeChunk(*st, *reply);
            else
                r.body = readBody(*reply);
        }

        const QNetworkReply::NetworkError e = reply->error();
        // The order matters: a cancel, a failed write and a transfer time-out can all end in
        // OperationCanceledError. With the first two ruled out by their flags, what remains is
        // reported as a time-out. An error that isStatusError accepts, with a status present,
        // leaves the error empty, so the caller judges status and body.
        if (st->cancelled)
            r.error = cancelledError();
        else if (st->writeFailed)
            r.error = HttpError::transport(HttpError::CannotWriteFile, QStringLiteral("The file could not be written."));
        else if (e == QNetworkReply::OperationCanceledError || e == QNetworkReply::TimeoutError)
            r.error = HttpError::transport(HttpError::TimedOut, QStringLiteral("The request timed out."));
        else if (e != QNetworkReply::NoError && !(r.status != 0 && isStatusError(e)))
            r.error = transportError(e);

        if (st->file) {
            const QString partPath = st->file->fileName();
            // QFile buffers its writes, so a full disk may show only here. The file is closed
            // before it is renamed or removed, and a failure at any step removes the part file.
            const bool flushed = st->file->flush();
            st->file->close();
            st->file.reset();
            if (!r.error && !flushed)
                r.error = HttpError::transport(HttpError::CannotWriteFile, QStringLiteral("The file could not be written."));
            // rename never replaces: a file that appeared meanwhile is kept.
            if (!r.error && !QFile::rename(partPath, st->filePath))
                r.error = HttpError::transport(HttpError::CannotWriteFile, QStringLiteral("The file could not be placed."));
            if (r.error)
                QFile::remove(partPath);
        }
        deliver(st, std::move(r));
    }

    // The session link is set before posting, so the State is complete when the network thread
    // first sees it.
    std::shared_ptr<HttpRequest> submit(std::shared_ptr<HttpRequest::State> st, const std::shared_ptr<HttpSessionImpl>& self) {
        st->session = self;
        auto handle = std::make_shared<HttpRequest>(st);
        if (!post([this, st] { start(st); }))
            fail(st, HttpError::transport(HttpError::Unknown, QStringLiteral("The session has ended.")));
        return handle;
    }
};

} // namespace detail

HttpRequest::HttpRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}
HttpRequest::~HttpRequest() = default;

// The flag is set before the abort is posted. If start has not run yet it sees the flag; if a
// reply exists, the closure aborts it on the network thread, the only one that may touch it.
void HttpRequest::cancel() {
    if (!state_->running)
        return;
    state_->cancelled = true;
    if (auto session = state_->session.lock())
        session->post([st = state_] {
            if (st->reply)
                st->reply->abort(); // finishes the reply at once, as cancelled
        });
}

bool HttpRequest::isRunning() const { return state_->running; }

QUrl HttpRequest::url() const { return state_->options.url; }

namespace {

// Every live session stops when the application object goes away, before Qt's own teardown, so
// no network thread outlives the objects it uses.
struct SessionRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<detail::HttpSessionImpl>> sessions;

    static SessionRegistry& instance() {
        static SessionRegistry* registry = new SessionRegistry; // used from a post routine: never destroyed
        return *registry;
    }
    // The first session registers the post routine, once for the process. Expired entries are
    // dropped at each call, so the list does not grow with short-lived sessions.
    void add(const std::shared_ptr<detail::HttpSessionImpl>& session) {
        static std::once_flag once;
        std::call_once(once, [] { qAddPostRoutine([] { SessionRegistry::instance().stopAll(); }); });
        std::lock_guard lock(mutex);
        std::erase_if(sessions, [](const auto& w) { return w.expired(); });
        sessions.push_back(session);
    }
    void stopAll() {
        // Strong references are collected under the lock and the sessions stopped outside it,
        // since each stop waits for a thread. The references keep a session alive even if its
        // owner lets go meanwhile.
        std::vector<std::shared_ptr<detail::HttpSessionImpl>> live;
        {
            std::lock_guard lock(mutex);
            for (const auto& w : sessions)
                if (auto s = w.lock())
                    live.push_back(std::move(s));
        }
        for (const auto& s : live)
            s->stop();
    }
};

} // namespace

HttpSession::HttpSession(const QString& name) {
    CookieStorage::shared(); // read the stored cookies before the first request; outlives the sessions
    d_ = std::make_shared<detail::HttpSessionImpl>(name);
    SessionRegistry::instance().add(d_);
}

// Stops explicitly, because stopAll may hold another reference at this moment and delay the
// destructor of the shared part.
HttpSession::~HttpSession() { d_->stop(); }

// Never destroyed, like downloads() below; the registry stops its thread instead.
HttpSession& HttpSession::shared() {
    static HttpSession* session = new HttpSession(QStringLiteral("com.quennet.vistrel.network"));
    return *session;
}

HttpSession& HttpSession::downloads() {
    static HttpSession* session = new HttpSession(QStringLiteral("com.quennet.vistrel.downloads"));
    return *session;
}

std::shared_ptr<HttpRequest> HttpSession::request(HttpRequestOptions options, DispatchQueue& queue, Completion completion) {
    auto st = std::make_shared<HttpRequest::State>();
    st->options = std::move(options);
    st->queue = &queue;
    st->completion = std::move(completion);
    return d_->submit(std::move(st), d_);
}

// The path is not checked here: start does that on the network thread, so a bad path is reported
// through the completion.
std::shared_ptr<HttpRequest> HttpSession::download(HttpRequestOptions options, const QString& filePath, DispatchQueue& queue,
                                                   Completion completion) {
    auto st = std::make_shared<HttpRequest::State>();
    st->options = std::move(options);
    st->isDownload = true;
    st->filePath = filePath;
    st->queue = &queue;
    st->completion = std::move(completion);
    return d_->submit(std::move(st), d_);
}

void HttpSession::shutdown() { d_->stop(); }

QByteArray HttpSession::defaultUserAgent() {
    QByteArray version = QCoreApplication::applicationVersion().toUtf8();
    // Keeps the version part from being empty when the application has set none.
    if (version.isEmpty())
        version = "1.0";
    return "Vistrel/" + version + " (com.quennet.vistrel; Qt " + qVersion() + ")";
}

} // namespace platform
