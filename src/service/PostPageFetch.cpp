// The paged fetch of a source's posts: the newest page laid on top of what is stored, later pages
// appended, one request per source at a time.
#include "model/MediaSource.h"

#include "model/NotificationNames.h"
#include "platform/ConsoleOutput.h"
#include "InstagramClient.h"
#include "platform/MainThreadShared.h"
#include "PostPage.h"
#include "ServiceQueues.h"
#include "RequestRegistry.h"

#include "model/SourceKind.h"

#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/ServiceHosts.h"
#include "store/RecordHelpers.h"

#include <algorithm>

using platform::DispatchQueue;
using platform::HttpRequest;
using platform::HttpResponse;

namespace {

struct PageOutcome {
    bool failed = false;
    qint64 nodeCount = 0;
    // A next page that ends at the cursor it was asked with: asking on would bring it again.
    bool stalled = false;
};

using PageCompletion = std::function<void(const PageOutcome&)>;

// One fetch from its start to its end notification. Main thread only, apart from riding along in
// the page completions.
struct PageFetch {
    enum class Mode { Latest, Next, UpToCount };

    std::shared_ptr<MediaSource> source;
    std::optional<store::RecordRef> entry;
    Mode mode = Mode::Latest;
    qint64 count = 0;  // posts asked for per page
    qint64 target = 0; // UpToCount: the number of posts wanted
    qint64 total = 0;  // UpToCount: nodes of the pages answered so far
    std::shared_ptr<HttpRequest> request; // the page request running now
};

// Main thread: starts one page request; the answer is mapped and stored on the ms-queue and the
// completion runs there.
std::shared_ptr<HttpRequest> fetchPage(const MediaSource& source, bool reset, qint64 count, PageCompletion completion) {
    const SourceKind& kind = source.kind();
    const std::optional<QString> cursor = reset ? std::nullopt : source.cursor();
    const auto variables = JSON::serialize(kind.fetchQueryVariables(source, cursor, count));
    const auto ref = store::RecordRef::of(source);
    InstagramClient::Parameters parameters;
    parameters.insert(QStringLiteral("query_hash"), kind.fetchQueryHash());
    parameters.insert(QStringLiteral("variables"), variables ? QString::fromUtf8(*variables) : QString());
    return InstagramClient::shared().makeRequest(
        platform::ServiceHosts::webUrl(QStringLiteral("/graphql/query/")), InstagramClient::Method::Get, parameters,
        msQueue(), [&kind, ref, reset, cursor, completion = std::move(completion)](const HttpResponse& response) {
            const auto page = post_page::decode(response, kind);
            if (page.error) {
                completion({true, 0});
                console::writeBody(response.body);
                return;
            }
            const auto stored = post_page::store(ref, *page.value, reset);
            const bool stalled = cursor && page.value->hasNext() && page.value->cursor() == cursor;
            completion({stored.error.has_value(), stored.nodeCount, stalled});
        });
}

void postFetchNotification(const QString& name, const PageFetch& fetch, std::optional<bool> failed = std::nullopt) {
    QVariantMap info;
    if (failed)
        info.insert(names::failedKey, *failed);
    platform::NotificationCenter::defaultCenter().post(name, fetch.source, info);
}

// The end of a fetch. A fetch that was replaced leaves the entry of the one that replaced it.
void endFetch(PageFetch& fetch, bool failed) {
    if (!fetch.entry)
        return;
    RequestRegistry::shared().removeIfSame(RequestRegistry::fetchMedia, *fetch.entry, fetch.request);
    postFetchNotification(names::mediaSourceDidFetchNotification, fetch, failed);
}

// The end of the newest or the next page: receivers of the end notification see the stored page.
void finishFetch(PageFetch& fetch, const PageOutcome& outcome) {
    if (fetch.entry)
        RequestRegistry::shared().removeIfSame(RequestRegistry::fetchMedia, *fetch.entry, fetch.request);
    store::refreshMainDatabase();
    if (fetch.entry)
        postFetchNotification(names::mediaSourceDidFetchNotification, fetch, outcome.failed);
}

PageCompletion onMain(std::shared_ptr<PageFetch> fetch, void (*step)(const std::shared_ptr<PageFetch>&, const PageOutcome&)) {
    return [fetch = std::move(fetch), step](const PageOutcome& outcome) {
        DispatchQueue::main().async([fetch, step, outcome] { step(fetch, outcome); });
    };
}

// The loop step of a fetch of pages up to a number of posts.
void continueFetch(const std::shared_ptr<PageFetch>& fetch, const PageOutcome& outcome) {
    store::refreshMainDatabase();
    fetch->total += outcome.nodeCount;
    // A newer fetch of the source owns the entry now: this loop has been replaced and stops.
    const bool ownsEntry = !fetch->entry || RequestRegistry::shared().get(RequestRegistry::fetchMedia, *fetch->entry) == fetch->request;
    const MediaSource& source = *fetch->source;
    if (!outcome.failed && !outcome.stalled && ownsEntry && !source.isInvalidated() && source.hasNext() &&
        source.cursor() && fetch->total < fetch->target) {
        auto request = fetchPage(source, false, fetch->count, onMain(fetch, &continueFetch));
        fetch->request = request;
        if (fetch->entry)
            RequestRegistry::shared().set(RequestRegistry::fetchMedia, *fetch->entry, request);
        return;
    }
    endFetch(*fetch, outcome.failed);
}

void startFetch(MediaSource& source, PageFetch::Mode mode, qint64 target) {
    store::refreshMainDatabase();
    // A source deleted meanwhile has nothing to fetch for.
    if (source.isInvalidated())
        return;
    if (mode != PageFetch::Mode::Latest && !source.hasNext())
        return;
    const auto entry = RequestRegistry::entryOf(source);
    if (entry)
        if (auto running = RequestRegistry::shared().get(RequestRegistry::fetchMedia, *entry))
            running->cancel();

    auto fetch = makeMainThreadShared<PageFetch>();
    fetch->source = source.mediaSource();
    fetch->entry = entry;
    fetch->mode = mode;
    fetch->count = mode == PageFetch::Mode::UpToCount ? std::min(source.kind().batchSize(), target)
                                                      : source.kind().batchSize();
    fetch->target = target;

    const bool reset = mode == PageFetch::Mode::Latest;
    PageCompletion completion;
    if (mode == PageFetch::Mode::UpToCount)
        completion = onMain(fetch, &continueFetch);
    else
        completion = onMain(fetch, [](const std::shared_ptr<PageFetch>& f, const PageOutcome& o) { finishFetch(*f, o); });
    auto request = fetchPage(source, reset, fetch->count, std::move(completion));
    fetch->request = request;
    if (entry) {
        RequestRegistry::shared().set(RequestRegistry::fetchMedia, *entry, request);
        postFetchNotification(names::mediaSourceStartFetchNotification, *fetch);
    }
}

} // namespace

void MediaSource::fetchLatest() { startFetch(*this, PageFetch::Mode::Latest, 0); }

void MediaSource::fetchNext() { startFetch(*this, PageFetch::Mode::Next, 0); }

void MediaSource::fetchMedia(qint64 count) {
    if (count < 1)
        return;
    startFetch(*this, PageFetch::Mode::UpToCount, count);
}
