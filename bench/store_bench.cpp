// The store's speed against the bare engine doing the same work: merging a page on top of a
// source's list, opening a list, the main handle catching up with a background page, and
// deleting the posts no list holds.
#include "model/DatabaseConfiguration.h"
#include "model/Media.h"
#include "platform/Allocator.h"
#include "platform/DispatchQueue.h"
#include "store/Database.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace store;

namespace {

// A post-like record with the columns of the application's posts.
class BenchPost : public Object {
public:
    enum Property { Id, Caption, Code, Date, Width, Height, IsVideo, DisplayUrl, ThumbnailUrl, Typename, VideoUrl, Likes,
                    Comments, OwnerId, OwnerJson, Sources, Tags };
    static const ClassSchema& schema() {
        static const ClassSchema s{"Post",
                                   "id",
                                   {props::text("id", {}, true), props::text("caption"), props::text("code"), props::date("date", true, true),
                                    props::integer("width"), props::integer("height"), props::boolean("isVideo"), props::text("displayUrl"),
                                    props::text("thumbnailUrl"), props::optionalText("typename"), props::optionalText("videoUrl"),
                                    props::integer("likesCount"), props::integer("commentsCount"), props::text("ownerId"),
                                    props::text("ownerJSON", "{}"), props::inverse("sources", "Source", "posts"),
                                    props::inverse("tags", "Tag", "posts")},
                                   [] { return std::make_shared<BenchPost>(); },
                                   {}};
        return s;
    }
    const ClassSchema& objectSchema() const override { return schema(); }

    static std::shared_ptr<BenchPost> make(const QString& id) {
        auto p = std::make_shared<BenchPost>();
        p->setValue(Id, id);
        p->setValue(Caption, QStringLiteral("A caption of a post, long enough to be like the real ones #tag"));
        p->setValue(Code, id.right(11));
        p->setValue(Width, 1080);
        p->setValue(Height, 1350);
        p->setValue(DisplayUrl, QStringLiteral("https://cdn.example/t51/e35/") + id + QStringLiteral("_n.jpg"));
        p->setValue(Typename, QStringLiteral("GraphImage"));
        p->setValue(Likes, 1234);
        p->setValue(OwnerId, QStringLiteral("12345"));
        p->setValue(OwnerJson, QStringLiteral("{\"username\":\"someone\"}"));
        return p;
    }
};

class BenchSource : public Object {
public:
    enum Property { Id, Selected, Posts };
    static const ClassSchema& schema() {
        static const ClassSchema s{"Source", "id", {props::text("id", {}, true), props::boolean("selected"), props::list("posts", "Post")},
                                   [] { return std::make_shared<BenchSource>(); }, {}};
        return s;
    }
    const ClassSchema& objectSchema() const override { return schema(); }
    ListBase posts() const { return listBase(Posts); }
};

class BenchTag : public Object {
public:
    static const ClassSchema& schema() {
        static const ClassSchema s{"Tag", "id", {props::text("id", {}, true), props::list("posts", "Post")},
                                   [] { return std::make_shared<BenchTag>(); }, {}};
        return s;
    }
    const ClassSchema& objectSchema() const override { return schema(); }
};

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

Configuration config(const QString& name) {
    Configuration c;
    c.path = folder().path() + "/" + name + ".sqlite";
    c.schemaVersion = 1;
    c.classes = {&BenchPost::schema(), &BenchSource::schema(), &BenchTag::schema()};
    return c;
}

std::vector<std::shared_ptr<Object>> page(int& next) {
    std::vector<std::shared_ptr<Object>> out;
    out.reserve(50);
    for (int i = 0; i < 50; ++i)
        out.push_back(BenchPost::make(QStringLiteral("post%1").arg(next++, 9, 10, QLatin1Char('0'))));
    return out;
}

// A file whose source "s" lists n posts, and the next free post number.
struct Seeded {
    Configuration config;
    int next = 0;
};

Seeded& seeded(const QString& name, int n) {
    static std::map<QString, Seeded> files;
    QString key = name + QString::number(n);
    auto it = files.find(key);
    if (it != files.end())
        return it->second;
    Seeded s;
    s.config = config(key);
    auto db = Database::open(s.config);
    db->write([&] {
        auto source = db->create(BenchSource::schema(), {{"id", "s"}});
        for (int done = 0; done < n; done += 50)
            source->listBase(BenchSource::Posts).append(page(s.next));
    });
    return files.emplace(key, s).first->second;
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The store's checkpoint policy on a bare file: no copy at commit; a thread with its own
// connection copies the log in the background once a page's commit leaves enough of it uncopied.
class BackgroundCheckpointer {
public:
    explicit BackgroundCheckpointer(const QByteArray& path) : thread_([this, path] { run(path); }) {}
    ~BackgroundCheckpointer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    static int hook(void* self, sqlite3*, const char*, int frames) {
        static_cast<BackgroundCheckpointer*>(self)->noteFrames(frames);
        return SQLITE_OK;
    }

private:
    void noteFrames(int frames) {
        std::lock_guard lock(mutex_);
        if (frames < lastFrames_)
            copied_ = 0; // the log started again from its beginning
        lastFrames_ = frames;
        if (frames - copied_ < kCheckpointFrames)
            return;
        requested_ = true;
        wake_.notify_one();
    }
    void run(const QByteArray& path) {
        sqlite3* db = nullptr;
        sqlite3_open(path.constData(), &db);
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return requested_ || stop_; });
                if (stop_)
                    break;
                requested_ = false;
            }
            int logFrames = 0, copied = 0;
            if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) == SQLITE_OK) {
                std::lock_guard lock(mutex_);
                copied_ = copied;
            }
        }
        sqlite3_close(db);
    }
    static constexpr int kCheckpointFrames = 1000;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stop_ = false;
    int lastFrames_ = 0;
    int copied_ = 0;
    std::thread thread_;
};

// What the store does for a page on top of a list, with nothing of the store around it: the
// post table's columns and indexes, an upsert by primary key per post, the list entries on top,
// the list's count, one commit per page, WAL with normal sync and the checkpoint in the background.
void BM_BareSqliteInsertPage(benchmark::State& state) {
    const int stored = static_cast<int>(state.range(0));
    // A fresh file each run, as the store's benchmark starts from a file seeded for it: a file
    // left by an earlier run (the library calls this several times per size) would turn the
    // inserts into updates of rows it already holds and refuse the list entries' positions.
    const QString file = folder().path() + QStringLiteral("/bare%1.sqlite").arg(stored);
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(file + suffix);
    const QByteArray path = file.toUtf8();
    sqlite3* db = nullptr;
    sqlite3_open(path.constData(), &db);
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;");
    exec(db, "CREATE TABLE Post(_id INTEGER PRIMARY KEY, id TEXT, caption TEXT, code TEXT, date INTEGER, width INTEGER, height INTEGER,"
             " isVideo INTEGER, displayUrl TEXT, thumbnailUrl TEXT, typename TEXT, videoUrl TEXT, likesCount INTEGER,"
             " commentsCount INTEGER, ownerId TEXT, ownerJSON TEXT);"
             "CREATE UNIQUE INDEX post_id ON Post(id); CREATE INDEX post_date ON Post(date);"
             "CREATE TABLE list(owner INTEGER NOT NULL, pos INTEGER NOT NULL, target INTEGER NOT NULL, PRIMARY KEY(owner, pos)) WITHOUT ROWID;"
             "CREATE INDEX list_target ON list(target, owner);"
             "CREATE TABLE list_count(owner INTEGER PRIMARY KEY, n INTEGER NOT NULL);"
             "INSERT INTO list_count VALUES(1, 0);");
    BackgroundCheckpointer checkpointer(path);
    sqlite3_wal_hook(db, &BackgroundCheckpointer::hook, &checkpointer);
    sqlite3_stmt* upsertPost = nullptr;
    sqlite3_stmt* insertLink = nullptr;
    sqlite3_stmt* addCount = nullptr;
    sqlite3_stmt* trim = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Post(id, caption, code, date, width, height, isVideo, displayUrl, thumbnailUrl, typename,"
                           " videoUrl, likesCount, commentsCount, ownerId, ownerJSON) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                           " ON CONFLICT(id) DO UPDATE SET caption=excluded.caption, code=excluded.code, date=excluded.date,"
                           " width=excluded.width, height=excluded.height, isVideo=excluded.isVideo, displayUrl=excluded.displayUrl,"
                           " thumbnailUrl=excluded.thumbnailUrl, typename=excluded.typename, videoUrl=excluded.videoUrl,"
                           " likesCount=excluded.likesCount, commentsCount=excluded.commentsCount, ownerId=excluded.ownerId,"
                           " ownerJSON=excluded.ownerJSON RETURNING _id",
                       -1, &upsertPost, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO list(owner, pos, target) VALUES(1, ?, ?)", -1, &insertLink, nullptr);
    sqlite3_prepare_v2(db, "UPDATE list_count SET n = n + ? WHERE owner = 1", -1, &addCount, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM list WHERE owner = 1 AND pos IN (SELECT pos FROM list WHERE owner = 1 ORDER BY pos DESC"
                           " LIMIT (SELECT n - ?1 FROM list_count WHERE owner = 1))",
                       -1, &trim, nullptr);
    int next = 0;
    qint64 top = 0;
    auto insertPage = [&] {
        exec(db, "BEGIN IMMEDIATE");
        for (int i = 0; i < 50; ++i) {
            QByteArray id = QStringLiteral("post%1").arg(next++, 9, 10, QLatin1Char('0')).toUtf8();
            QByteArray caption("A caption of a post, long enough to be like the real ones #tag");
            QByteArray url = "https://cdn.example/t51/e35/" + id + "_n.jpg";
            sqlite3_bind_text(upsertPost, 1, id.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsertPost, 2, caption.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsertPost, 3, id.right(11).constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_null(upsertPost, 4);
            sqlite3_bind_int64(upsertPost, 5, 1080);
            sqlite3_bind_int64(upsertPost, 6, 1350);
            sqlite3_bind_int64(upsertPost, 7, 0);
            sqlite3_bind_text(upsertPost, 8, url.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsertPost, 9, "", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsertPost, 10, "GraphImage", -1, SQLITE_TRANSIENT);
            sqlite3_bind_null(upsertPost, 11);
            sqlite3_bind_int64(upsertPost, 12, 1234);
            sqlite3_bind_int64(upsertPost, 13, 0);
            sqlite3_bind_text(upsertPost, 14, "12345", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(upsertPost, 15, "{\"username\":\"someone\"}", -1, SQLITE_TRANSIENT);
            sqlite3_step(upsertPost);
            const qint64 rowId = sqlite3_column_int64(upsertPost, 0);
            sqlite3_reset(upsertPost);
            // The page's order on top of the list: its first post gets the lowest position.
            sqlite3_bind_int64(insertLink, 1, top - 50 + i);
            sqlite3_bind_int64(insertLink, 2, rowId);
            sqlite3_step(insertLink);
            sqlite3_reset(insertLink);
        }
        top -= 50;
        sqlite3_bind_int64(addCount, 1, 50);
        sqlite3_step(addCount);
        sqlite3_reset(addCount);
        exec(db, "COMMIT");
    };
    auto trimTo = [&](int n) {
        exec(db, "BEGIN IMMEDIATE");
        sqlite3_bind_int64(trim, 1, n);
        sqlite3_step(trim);
        sqlite3_reset(trim);
        exec(db, "UPDATE list_count SET n = (SELECT COUNT(*) FROM list WHERE owner = 1) WHERE owner = 1");
        exec(db, "COMMIT");
    };
    for (int i = 0; i < stored / 50; ++i) // as many rows as the store's list starts with
        insertPage();
    for (auto _ : state) {
        insertPage();
        state.PauseTiming();
        trimTo(stored);
        state.ResumeTiming();
    }
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT n FROM list_count WHERE owner = 1", -1, &count, nullptr);
    if (sqlite3_step(count) == SQLITE_ROW)
        state.counters["listSize"] = static_cast<double>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    for (sqlite3_stmt* st : {upsertPost, insertLink, addCount, trim})
        sqlite3_finalize(st);
    sqlite3_wal_hook(db, nullptr, nullptr);
    sqlite3_close(db);
}

// Removes the bottom entries of the source's list down to n, outside the timed part.
void trimList(Database& db, Object& source, size_t n) {
    db.write([&] {
        auto list = source.listBase(BenchSource::Posts);
        while (list.size() > n)
            list.remove(list.size() - 1);
    });
}

void BM_MergePageOnTop(benchmark::State& state) {
    const size_t stored = static_cast<size_t>(state.range(0));
    Seeded& s = seeded("merge", static_cast<int>(stored));
    auto db = Database::open(s.config);
    auto source = db->find(BenchSource::schema(), "s");
    for (auto _ : state) {
        // The page comes mapped from the service's answer; what is measured is its write.
        auto posts = page(s.next);
        auto start = std::chrono::steady_clock::now();
        db->write([&] { source->listBase(BenchSource::Posts).insertAtTop(posts); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        trimList(*db, *source, stored);
    }
    state.counters["listSize"] = static_cast<double>(source->listBase(BenchSource::Posts).size());
}

void BM_OpenListFirst100(benchmark::State& state) {
    Seeded& s = seeded("open", static_cast<int>(state.range(0)));
    platform::DispatchQueue queue("bench.open");
    for (auto _ : state) {
        queue.sync([&] {
            auto db = Database::open(s.config); // fresh: nothing else holds this queue's handle
            auto list = db->find(BenchSource::schema(), "s")->listBase(BenchSource::Posts);
            benchmark::DoNotOptimize(list.size());
            for (size_t i = 0; i < 100; ++i)
                benchmark::DoNotOptimize(list.at(i)->value(BenchPost::Caption));
        });
    }
}

void BM_RefreshAfterBackgroundPage(benchmark::State& state) {
    const size_t stored = static_cast<size_t>(state.range(0));
    Seeded& s = seeded("refresh", static_cast<int>(stored));
    auto main = Database::open(s.config);
    auto list = main->find(BenchSource::schema(), "s")->listBase(BenchSource::Posts);
    size_t inserted = 0;
    auto token = list.observe([&](const CollectionChange& c) { inserted += c.insertions.size(); });
    QCoreApplication::processEvents(); // the first call
    platform::DispatchQueue queue("bench.background");
    for (auto _ : state) {
        queue.sync([&] {
            auto bg = Database::open(s.config);
            auto posts = page(s.next);
            bg->write([&] { bg->find(BenchSource::schema(), "s")->listBase(BenchSource::Posts).insertAtTop(posts); });
        });
        auto start = std::chrono::steady_clock::now();
        main->refresh();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        queue.sync([&] {
            auto bg = Database::open(s.config);
            trimList(*bg, *bg->find(BenchSource::schema(), "s"), stored);
        });
        main->refresh();
    }
    state.counters["listSize"] = static_cast<double>(list.size());
    if (inserted != 50 * static_cast<size_t>(state.iterations()))
        state.SkipWithError("the list observer missed insertions");
}

void BM_DeleteUnreferenced(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int listed = n / 10;
    auto c = config("delete");
    auto db = Database::open(c);
    int next = 0;
    db->write([&] {
        auto source = db->create(BenchSource::schema(), {{"id", "s"}});
        auto tag = db->create(BenchTag::schema(), {{"id", "t"}});
        for (int done = 0; done < listed; done += 50) {
            auto posts = page(next);
            source->listBase(BenchSource::Posts).append(posts);
            tag->listBase(1).append(std::vector<std::shared_ptr<Object>>(posts.begin(), posts.begin() + 10));
        }
    });
    for (auto _ : state) {
        db->write([&] {
            for (int done = listed; done < n; done += 50)
                for (auto& p : page(next))
                    db->add(p);
        });
        // The clean-up runs once the database has been quiet for seconds: by then the log of
        // the writes before it has been copied into the file.
        sqlite3* raw = nullptr;
        sqlite3_open(c.path.toUtf8().constData(), &raw);
        sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close(raw);
        auto start = std::chrono::steady_clock::now();
        db->write([&] { db->remove(db->objects(BenchPost::schema()).where(q::inverseEmpty("sources") && q::inverseEmpty("tags"))); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["left"] = static_cast<double>(db->objects(BenchPost::schema()).size());
}

// The process's resident size in bytes.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE));
}

// A file of n of the application's posts the size of real ones (about 380 characters of text
// each), or the same posts with every text empty, written on a queue of its own so that the main
// handle starts with none of them.
Configuration materialiseFile(int n, bool withTexts) {
    Configuration c = DatabaseConfiguration::make(folder().path() + QStringLiteral("/materialise%1%2.realm").arg(n).arg(withTexts ? "" : "empty"));
    platform::DispatchQueue queue("bench.seed");
    queue.sync([&] {
        auto db = Database::open(c);
        db->write([&] {
            for (int i = 0; i < n; ++i) {
                const QString id = QStringLiteral("2%1").arg(i, 18, 10, QLatin1Char('0'));
                auto p = std::make_shared<Media>();
                p->setId(id);
                p->setDate(QDateTime::fromSecsSinceEpoch(1'600'000'000 + i));
                p->setWidth(1080);
                p->setHeight(1350);
                p->setLikesCount(1234 + i);
                p->setCommentsCount(56);
                if (withTexts) {
                    p->setCaption(QStringLiteral("Evening light over the fjord, the last ferry of the day leaving the harbour "
                                                 "while the town turns its lamps on, seen from the old pier at summer's end. "
                                                 "#fjord #evening #ferry #norway %1")
                                      .arg(i, 6, 10, QLatin1Char('0')));
                    p->setCode(QStringLiteral("B%1").arg(i, 10, 36, QLatin1Char('x')));
                    p->setDisplayUrl(QStringLiteral("https://scontent.cdninstagram.com/v/t51.2885-15/e35/") + id +
                                     QStringLiteral("_n.jpg?_nc_ht=scontent"));
                    p->setTypeName(QStringLiteral("GraphImage"));
                    p->setOwnerId(QStringLiteral("1234567890"));
                    p->setOwnerJSON(QStringLiteral(R"({"id":"1234567890","username":"fjordlight"})"));
                } else {
                    p->setOwnerJSON(QString());
                    p->setSlidesJSON(QString());
                }
                db->add(p);
            }
        });
    });
    return c;
}

// Posts read through a handle, kept alive together with it.
struct Materialised {
    std::shared_ptr<Database> db;
    std::vector<std::shared_ptr<Object>> posts;
};

// The resident growth per post of materialising every post of the file through the main handle,
// each post held alive with every text property read. The posts stay in `kept`, so that a later
// measurement cannot reuse their memory and look smaller than it is.
double materialisedBytesPerPost(const Configuration& c, int n, Materialised& kept) {
    kept.db = Database::open(c);
    auto posts = kept.db->objects(Media::schema());
    const auto& properties = Media::schema().properties;
    std::vector<int> texts;
    for (size_t p = 0; p < properties.size(); ++p)
        if (properties[p].type == PropertyType::Text)
            texts.push_back(int(p));
    kept.posts.reserve(size_t(n));
    ::malloc_trim(0);
    const double before = residentBytes();
    for (size_t i = 0; i < posts.size(); ++i) {
        auto post = posts.at(i);
        for (int p : texts)
            benchmark::DoNotOptimize(post->value(p).toString().size());
        kept.posts.push_back(std::move(post));
    }
    const double grown = residentBytes() - before;
    if (kept.posts.size() != size_t(n))
        return -1;
    return grown / n;
}

void BM_MaterialisePosts(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Configuration empty = materialiseFile(n, false);
    const Configuration real = materialiseFile(n, true);
    double fixed = 0, perPost = 0;
    for (auto _ : state) {
        Materialised emptyPosts, realPosts;
        fixed = materialisedBytesPerPost(empty, n, emptyPosts);
        auto start = std::chrono::steady_clock::now();
        perPost = materialisedBytesPerPost(real, n, realPosts);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (fixed < 0 || perPost < 0)
        state.SkipWithError("not every post was read");
    state.counters["bytes_per_post"] = perPost;
    state.counters["fixed_bytes_per_post"] = fixed;
}

} // namespace

BENCHMARK(BM_BareSqliteInsertPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergePageOnTop)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenListFirst100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshAfterBackgroundPage)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// One iteration: memory freed by a first pass would hide the growth of a second.
BENCHMARK(BM_MaterialisePosts)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteUnreferenced)->Arg(100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    platform::tuneAllocator(); // as the application does
    QCoreApplication app(argc, argv); // the benchmark's thread is the main thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
