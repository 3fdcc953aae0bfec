// Speed of the core (records, fetching, data manager) on realistic amounts of stored data.
#include "platform/Allocator.h"
#include "support/EventLoop.h"

#include "model/DataManager.h"
#include "model/Followers.h"
#include "model/Hashtag.h"
#include "model/Media.h"
#include "model/User.h"

#include "model/DatabaseConfiguration.h"
#include "model/SourceKind.h"
#include "platform/JsonElement.h"
#include "service/PostPage.h"
#include "support/FakeDataSet.h"
#include "support/FakeService.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

// The core's queues need a main thread with an event loop, and the data manager needs a home for
// its database and settings: one throw-away home and one application object for the whole program
// (whichever benchmark asks first makes them).
void ensureApplication() {
    static QTemporaryDir* home = nullptr;
    if (QCoreApplication::instance())
        return;
    home = new QTemporaryDir();
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, (home->path() + QLatin1Char('/') + QString::fromLatin1(var).toLower()).toLocal8Bit());
    qputenv("HOME", home->path().toLocal8Bit());
    qputenv("VISTREL_KEYRING", "off");
    static int argc = 1;
    static char name[] = "core_bench";
    static char* argv[] = {name, nullptr};
    QCoreApplication::setApplicationName(QStringLiteral("com.quennet.vistrel"));
    new QCoreApplication(argc, argv);
}

// ---- Clean-up -----------------------------------------------------------------------------------

// The tabs show nothing: the source list alone keeps its sources.
class NoTabs : public SourcesInUseProvider {
public:
    std::vector<std::shared_ptr<MediaSource>> collectObjectsInUse() override { return {}; }
};

constexpr int kSourcesPerHalf = 50;
constexpr int kFollowersPerList = 20;

// Half of the posts belong to listed users (each with a followers list) and a listed hashtag; the
// other half to users and hashtags that were only looked at, which the clean-up deletes.
void storeSources(store::Database& db, int postsPerSource, bool listed, int round) {
    const QString prefix = listed ? QStringLiteral("kept") : QStringLiteral("gone%1-").arg(round);
    db.write([&] {
        for (int s = 0; s < kSourcesPerHalf; ++s) {
            const QString sourceId = prefix + QString::number(s);
            std::vector<std::shared_ptr<Media>> posts;
            posts.reserve(static_cast<size_t>(postsPerSource));
            for (int p = 0; p < postsPerSource; ++p) {
                auto post = std::make_shared<Media>();
                post->setId(sourceId + QLatin1Char('_') + QString::number(p));
                post->setCaption(QStringLiteral("A caption of a post, long enough to be like the real ones #tag"));
                post->setDisplayUrl(QStringLiteral("https://cdn.example/t51/e35/") + post->id() + QStringLiteral("_n.jpg"));
                post->setOwnerId(sourceId);
                posts.push_back(std::move(post));
            }
            // Every tenth source is a hashtag, the rest are users.
            if (s % 10 == 0) {
                auto tag = db.create<Hashtag>({{"name", sourceId}, {"selected", listed}});
                tag->media().append(posts);
                continue;
            }
            auto user = db.create<User>({{"id", sourceId}, {"username", sourceId}, {"selected", listed}});
            user->media().append(posts);
            auto followers = std::make_shared<Followers>();
            db.add(followers);
            user->setFollowers(followers);
            for (int f = 0; f < kFollowersPerList; ++f)
                followers->users().append(db.create<User>({{"id", sourceId + QStringLiteral("-f") + QString::number(f)}}));
        }
    });
}

void BM_Cleanup(benchmark::State& state) {
    ensureApplication();
    const int totalPosts = static_cast<int>(state.range(0));
    const int postsPerSource = totalPosts / (2 * kSourcesPerHalf);
    // No countdown may start a clean-up of its own while the benchmark stores.
    DataManager::timing().cleanupCountdown = std::chrono::hours(1);
    DataManager& dm = DataManager::shared();
    if (!dm.database()) {
        state.SkipWithError("the database could not be opened");
        return;
    }
    SourcesInUseProvider::setShared(std::make_shared<NoTabs>());
    auto db = dm.database();
    db->write([&] { db->remove(db->objects<Media>()); db->remove(db->objects<User>()); db->remove(db->objects<Hashtag>()); });
    storeSources(*db, postsPerSource, true, 0);

    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        storeSources(*db, postsPerSource, false, ++round);
        if (db->objects<Media>().size() != static_cast<size_t>(2 * kSourcesPerHalf * postsPerSource)) {
            state.SkipWithError("the posts were not stored");
            break;
        }
        state.ResumeTiming();

        dm.performCleanup();
        testing_support::runUntil([&] { return !dm.cleanup; }, std::chrono::minutes(5));

        state.PauseTiming();
        if (db->objects<Media>().size() != static_cast<size_t>(kSourcesPerHalf * postsPerSource))
            state.SkipWithError("the clean-up did not delete the unreferenced half");
        state.ResumeTiming();
    }
    state.counters["posts"] = totalPosts;
}


// ---- Page merge ---------------------------------------------------------------------------------

// A real answer of the service's post page query: 50 posts of a user of the generated data set,
// as the fake service sends them (images, videos and multi-slide posts).
platform::Json realPostPage() {
    testing_support::FakeService service;
    testing_support::FakeDataSet::populate(service);
    httplib::Client client("127.0.0.1", service.port());
    const std::string variables =
        std::string(R"({"id":")") + testing_support::FakeDataSet::annaId + R"(","first":50})";
    auto result = client.Get("/graphql/query/",
                             {{"query_hash", testing_support::fake_query_hash::userPosts}, {"variables", variables}},
                             httplib::Headers{});
    if (!result || result->status != 200)
        return {};
    return platform::Json::parse(result->body, nullptr, false);
}

// Seconds since 1970 of the first benchmark page's oldest new post, later than any stored one.
constexpr qint64 kFirstPostTime = 1800000000;

// The answer of the newest page: 49 posts nobody has seen yet on top of the stored first post, so
// the merge lays them on top of the list. They are newer than every post before them, newest
// first, as a source's newest page is.
QByteArray newestPageBody(platform::Json page, int& next, const QString& storedFirst) {
    auto& edges = page["data"]["user"]["edge_owner_to_timeline_media"]["edges"];
    const qint64 newest = kFirstPostTime + next + static_cast<qint64>(edges.size()) - 2;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const std::string id = std::to_string(900000000000LL + next++);
        edges[i]["node"]["id"] = id;
        edges[i]["node"]["shortcode"] = "c" + id;
        edges[i]["node"]["taken_at_timestamp"] = newest - static_cast<qint64>(i);
    }
    edges[edges.size() - 1]["node"]["id"] = storedFirst.toStdString();
    return QByteArray::fromStdString(page.dump());
}

void BM_MapAndMergePage(benchmark::State& state) {
    ensureApplication();
    static const platform::Json page = realPostPage();
    if (!page.is_object() || page["data"]["user"]["edge_owner_to_timeline_media"]["edges"].size() != 50) {
        state.SkipWithError("no page from the fake service");
        return;
    }
    // Seeded once per size: the benchmark library calls this function several times per size, and
    // each page it merges grows the list, so seeding again would measure ever larger lists.
    struct Seeded {
        std::shared_ptr<store::Database> db;
        std::shared_ptr<User> user;
    };
    static std::map<int, Seeded> seededBySize;
    static QTemporaryDir folder;
    const int stored = static_cast<int>(state.range(0));
    auto& seeded = seededBySize[stored];
    if (!seeded.db) {
        seeded.db = store::Database::open(
            DatabaseConfiguration::make(folder.filePath(QStringLiteral("merge%1.realm").arg(stored))));
        if (!seeded.db) {
            state.SkipWithError("the database could not be opened");
            return;
        }
        seeded.db->write([&] {
            seeded.user = seeded.db->create<User>({{"id", QStringLiteral("1")}, {"username", QStringLiteral("someone")},
                                                  {"cursor", QStringLiteral("stored")}});
            std::vector<std::shared_ptr<Media>> posts;
            posts.reserve(static_cast<size_t>(stored));
            for (int i = 0; i < stored; ++i) {
                auto post = std::make_shared<Media>();
                post->setId(QStringLiteral("seed%1").arg(i, 9, 10, QLatin1Char('0')));
                post->setCaption(QStringLiteral("A caption of a post, long enough to be like the real ones #tag"));
                post->setOwnerId(QStringLiteral("1"));
                posts.push_back(std::move(post));
            }
            seeded.user->media().append(posts);
        });
    }
    auto db = seeded.db;
    auto user = seeded.user;
    static int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        platform::HttpResponse response;
        response.status = 200;
        response.body = newestPageBody(page, next, user->media().at(0)->id());
        response.body.reserve(response.body.size() + platform::ParsedJson::padding); // as the HTTP layer leaves it
        state.ResumeTiming();

        const auto decoded = post_page::decode(response, User::sourceKind());
        if (!decoded.value || !db->write([&] { post_page::merge(*db, *user, *decoded.value, true); })) {
            state.SkipWithError("the page was not stored");
            break;
        }

        // Back to the stored size, so that every page meets a list of that length.
        state.PauseTiming();
        db->write([&] {
            auto list = user->media();
            while (list.size() > static_cast<size_t>(stored))
                list.remove(list.size() - 1);
        });
        state.ResumeTiming();
    }
    state.counters["listSize"] = static_cast<double>(user->media().size());
}

// The mapping part of a page alone: the body parsed and every post mapped, nothing stored.
void BM_DecodePostPage(benchmark::State& state) {
    ensureApplication();
    static const platform::Json page = realPostPage();
    int next = 0;
    platform::HttpResponse response;
    response.status = 200;
    response.body = newestPageBody(page, next, QStringLiteral("stored"));
    response.body.reserve(response.body.size() + platform::ParsedJson::padding); // as the HTTP layer leaves it
    for (auto _ : state) {
        const auto decoded = post_page::decode(response, User::sourceKind());
        if (!decoded.value || decoded.value->nodes().size() != 50) {
            state.SkipWithError("the page was not mapped");
            break;
        }
    }
    state.counters["bodyBytes"] = static_cast<double>(response.body.size());
}
// The same body parsed by nlohmann::json alone, the yardstick of the decode.
void BM_ParsePageNlohmann(benchmark::State& state) {
    ensureApplication();
    static const platform::Json page = realPostPage();
    int next = 0;
    const QByteArray body = newestPageBody(page, next, QStringLiteral("stored"));
    for (auto _ : state) {
        auto parsed = platform::Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (parsed.is_discarded()) {
            state.SkipWithError("the page is not JSON");
            break;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bodyBytes"] = static_cast<double>(body.size());
}
} // namespace

BENCHMARK(BM_Cleanup)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePostPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePageNlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapAndMergePage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// ---- Downloads ----------------------------------------------------------------------------------
// 200 posts of four files each from the fake service on loopback, by the download manager and by
// curl with eight parallel transfers over the same files. The figure is the ratio of the two.

#include "model/Media.h"
#include "service/DownloadManager.h"
#include "support/FakeService.h"
#include "model/SourcesInUseProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace download_bench {

constexpr int kPosts = 200;
constexpr int kFilesPerPost = 4;

struct Setup {
    std::unique_ptr<testing_support::FakeService> service;
    std::vector<std::shared_ptr<Media>> posts;
    std::vector<std::string> urls;
};

Setup& setup() {
    static Setup* s = [] {
        ensureApplication();
        auto* made = new Setup;
        made->service = std::make_unique<testing_support::FakeService>();
        made->service->exportUrlsToEnvironment();
        for (int p = 0; p < kPosts; ++p) {
            auto post = std::make_shared<Media>();
            const std::string id = std::to_string(700000 + p);
            post->setId(QString::fromStdString(id));
            post->setCode(QString::fromStdString("b" + id));
            post->setTypeName(QStringLiteral("GraphSidecar"));
            nlohmann::json edges = nlohmann::json::array();
            for (int f = 0; f < kFilesPerPost; ++f) {
                const std::string slide = id + "s" + std::to_string(f);
                // Four images in all (the fake makes each once), under 800 addresses.
                const std::string url = made->service->baseUrl() + "/media/e35/b" + std::to_string(f) + "_" + slide + ".jpg";
                made->urls.push_back(url);
                edges.push_back({{"node", {{"__typename", "GraphImage"}, {"id", slide}, {"display_url", url}}}});
            }
            post->setSlidesJSON(QString::fromStdString(edges.dump()));
            made->posts.push_back(post);
        }
        return made;
    }();
    return *s;
}

// One whole download into the download folder; answers the failed count.
int downloadOnce() {
    // The application's own event loop, as when the user downloads.
    QEventLoop loop;
    std::optional<int> failed;
    DownloadManager::shared().downloadMedia(setup().posts, std::nullopt, {}, [&](int n) {
        failed = n;
        loop.quit();
    });
    if (!failed)
        loop.exec();
    return failed.value_or(-1);
}

bool curlOnce(const QString& folder) {
    QFile config(folder + QStringLiteral("/urls.txt"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    int n = 0;
    for (const auto& url : setup().urls)
        config.write(QStringLiteral("url = \"%1\"\noutput = \"%2/%3.jpg\"\n")
                         .arg(QString::fromStdString(url), folder)
                         .arg(n++)
                         .toUtf8());
    config.close();
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--parallel"),
                                        QStringLiteral("--parallel-max"), QStringLiteral("8"), QStringLiteral("--config"),
                                        config.fileName()});
    return curl.waitForFinished(300000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

void BM_DownloadPosts(benchmark::State& state) {
    setup();
    {
        QTemporaryDir warm; // the fake makes each JPEG once
        DownloadManager::shared().setBasePath(warm.path());
        downloadOnce();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        // Choosing the folder (stored in the user defaults) is not part of the download.
        DownloadManager::shared().setBasePath(dir->path());
        state.ResumeTiming();
        if (downloadOnce() != 0)
            state.SkipWithError("a post failed");
        state.PauseTiming();
        dir.reset(); // removing 1,000 files is not part of the download
        state.ResumeTiming();
    }
    state.counters["files"] = kPosts * kFilesPerPost;
}

void BM_DownloadPostsCurl(benchmark::State& state) {
    setup();
    QProcess probe;
    probe.start(QStringLiteral("curl"), {QStringLiteral("--version")});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        state.SkipWithError("curl is not installed");
        return;
    }
    {
        QTemporaryDir warm;
        curlOnce(warm.path());
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        state.ResumeTiming();
        if (!curlOnce(dir->path()))
            state.SkipWithError("curl failed");
        state.PauseTiming();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["files"] = kPosts * kFilesPerPost;
}

} // namespace download_bench

BENCHMARK(download_bench::BM_DownloadPosts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(download_bench::BM_DownloadPostsCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// --dump-page=FILE writes the page body the merge benchmarks use (for the Python peer) and ends.
int main(int argc, char** argv) {
    platform::tuneAllocator(); // as the application does
    const std::string dumpFlag = "--dump-page=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(dumpFlag, 0) != 0)
            continue;
        ensureApplication();
        int next = 0;
        QFile out(QString::fromStdString(arg.substr(dumpFlag.size())));
        const QByteArray body = newestPageBody(realPostPage(), next, QStringLiteral("stored"));
        return out.open(QIODevice::WriteOnly) && out.write(body) == body.size() ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
