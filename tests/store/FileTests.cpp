// The file: what fails to open (and stays untouched), migration of older files, compaction, and
// a writer killed in the middle of a write.
#include "TestRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/DispatchQueue.h"
#include "store/detail/FramedLogVfs.h"
#include "support/EventLoop.h"
#include "support/CountingVfs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace store;
using namespace storetest;

namespace {

// A missing or unreadable file gives the same empty array as an empty one. The newer-version test
// relies on this when it reads a log that is no longer there.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folders are made first because QFile does not create them. The bytes are flushed when f goes
// out of scope, so they are on disk before the caller opens the path.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Plain SQLite on the file, for checks the store does not offer.
qint64 sqlScalar(const QString& path, const char* sql) {
    // Opened read-only, so a check neither creates a missing file nor changes one. The result
    // stays -1 when the open, the statement or the first step fails, which no count or version
    // expected here equals.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    qint64 out = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = sqlite3_column_int64(st, 0);
    // The statement is finalized before the close, since sqlite3_close refuses a connection that
    // still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The text form of sqlScalar; a failure gives an empty string, the same as an empty value, so
// callers compare with text that is not empty.
QString sqlText(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    QString out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// One content that SQLite cannot open as a database; the name becomes part of both the test's name
// and its path.
struct BadFile {
    const char* name;
    QByteArray bytes;
};
// googletest finds this by its name and prints the case's name instead of dumping its bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class NotADatabase : public ::testing::TestWithParam<BadFile> {};

TEST_P(NotADatabase, FailsWithAClearErrorAndIsLeftUntouched) {
    auto config = storetest::configuration(QStringLiteral("bad-%1").arg(GetParam().name));
    writeFile(config.path, GetParam().bytes);
    QString error;
    EXPECT_EQ(Database::open(config, &error), nullptr);
    EXPECT_TRUE(error.contains("not a database")) << error.toStdString();
    EXPECT_EQ(readAll(config.path), GetParam().bytes);
    // A log beside the file would mean that the open had begun to set up write-ahead logging
    // before it knew what the file was.
    EXPECT_FALSE(QFile::exists(config.path + "-wal"));
    // Still refused the second time: a failed first open is not remembered as done.
    EXPECT_EQ(Database::open(config, &error), nullptr);
}

// The cases differ in how far they get: "SQLite format" is the first 13 bytes of the real 16-byte
// header string, so a check of the prefix alone would accept it, and 4096 bytes of 0x7f are long
// enough to hold a whole header.
INSTANTIATE_TEST_SUITE_P(Store, NotADatabase,
                         ::testing::Values(BadFile{"text", QByteArray("these are my notes\n")},
                                           BadFile{"binary", QByteArray(4096, '\x7f')},
                                           BadFile{"shortHeader", QByteArray("SQLite format")},
                                           BadFile{"json", QByteArray("{\"posts\": []}")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenFailures, ADirectoryOrNoPathOrABadSchemaIsRefused) {
    auto config = storetest::configuration("directory");
    // mkpath makes a folder at the database's own path, not just its parents.
    QDir().mkpath(config.path);
    QString error;
    EXPECT_EQ(Database::open(config, &error), nullptr);
    EXPECT_TRUE(error.contains("not a file")) << error.toStdString();

    Configuration none;
    EXPECT_EQ(Database::open(none, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    // The inverse points at a property "nothing" of Post. The error has to contain that name, so
    // that whoever wrote the schema can find the entry. The schema is static because the
    // configuration holds only a pointer to it.
    static const ClassSchema broken{"Broken", "", {props::inverse("owners", "Post", "nothing")}, nullptr, {}};
    auto bad = storetest::configuration("badschema");
    bad.classes.push_back(&broken);
    EXPECT_EQ(Database::open(bad, &error), nullptr);
    EXPECT_TRUE(error.contains("nothing")) << error.toStdString();
}

TEST(OpenFailures, MissingFoldersAreMade) {
    // None of the parent folders is made here, so a successful open shows that Database::open made
    // the whole chain.
    auto config = storetest::configuration("deep/down/the/folders/db");
    QString error;
    ASSERT_TRUE(Database::open(config, &error)) << error.toStdString();
    EXPECT_TRUE(QFile::exists(config.path));
}

// The shape of the test classes in version 1 of the file.
class OldPost : public Object {
public:
    // The name "Post" is what ties this class to the current Post: both describe the same table.
    // ownerName is here so that the migration has a column to read and the new schema one to drop.
    static const ClassSchema& schema() {
        static const ClassSchema s{"Post",
                                   "id",
                                   {props::text("id", {}, true), props::text("caption"), props::text("ownerName", {}, true),
                                    props::optionalText("typename"), props::integer("likes")},
                                   [] { return std::make_shared<OldPost>(); },
                                   {}};
        return s;
    }
    const ClassSchema& objectSchema() const override { return schema(); }
};

class OldUser : public Object {
public:
    // The order of the properties counts: posts is at index 2, and makeOldFile appends to
    // listBase(2). nick is the column that becomes username.
    static const ClassSchema& schema() {
        static const ClassSchema s{"User",
                                   "id",
                                   {props::text("id", {}, true), props::text("nick"), props::list("posts", "Post"),
                                    props::integer("count")},
                                   [] { return std::make_shared<OldUser>(); },
                                   {}};
        return s;
    }
    const ClassSchema& objectSchema() const override { return schema(); }
};

// Writes a version-1 file in a child process, so that this process's first open is still ahead.
void makeOldFile(const QString& path, quint64 version = 1) {
    // The child's result is its exit code: 3 when the open failed, 4 when the write failed, 0 when
    // the file is ready. The assertion below turns the first two into a failure at the helper, not
    // a puzzling one in the migration.
    int code = runInChild([&] {
        Configuration old;
        old.path = path;
        old.schemaVersion = version;
        old.classes = {&OldPost::schema(), &OldUser::schema()};
        auto db = Database::open(old);
        if (!db)
            return 3;
        bool ok = db->write([&] {
            auto u = db->create(OldUser::schema(), {{"id", "u1"}, {"nick", "anna"}, {"count", 4}});
            // Each row is for one branch of migrateToTwo: p1 has an owner, p2 has none but is a
            // GraphStory, the row with the empty id is to be deleted, and p3 has an owner and an
            // empty typename.
            for (auto [id, owner, type] : std::vector<std::tuple<const char*, const char*, const char*>>{
                     {"p1", "anna", "GraphImage"}, {"p2", "", "GraphStory"}, {"", "ghost", ""}, {"p3", "bob", ""}}) {
                auto p = db->create(OldPost::schema(), {{"id", id}, {"caption", QStringLiteral("c-%1").arg(id)}, {"ownerName", owner},
                                                        {"typename", type}, {"likes", 5}});
                // The post with the empty id goes into the list too, so deleting it must also take
                // it out of the user's list, which goes from four entries to three.
                u->listBase(2).append(p);
            }
        });
        return ok ? 0 : 4;
    });
    ASSERT_EQ(code, 0);
}

// Gets the file from version 1 to 2. A failed assertion here only returns from this function and
// does not stop the open around it.
void migrateToTwo(Migration& m, quint64 oldVersion) {
    ASSERT_EQ(oldVersion, 1u);
    ASSERT_EQ(m.newVersion(), 2u);
    // The map holds the values as the old file has them, so ownerName can still be read although
    // the current class has no such property; row takes the values for the new columns.
    m.enumerateObjects("Post", [&](const QVariantMap& old, MigrationRow& row) {
        if (old.value("id").toString().isEmpty()) {
            // Returns right after the deletion, so no value is set on a row that is gone.
            m.deleteObject(row);
            return;
        }
        // p1 turns from "c-p1" into "c-p1 by anna"; p2 has no owner and keeps "c-p2".
        if (!old.value("ownerName").toString().isEmpty())
            row.setValue("caption", old.value("caption").toString() + " by " + old.value("ownerName").toString());
        if (old.value("typename").toString() == "GraphStory")
            row.setValue("isVideo", true);
    });
    // Without the rename, nick would be dropped and username added empty, as the test with a file
    // of the same version shows.
    m.renameProperty("User", "nick", "username");
}

TEST(Migration, AnOlderFileIsMigratedInOneStep) {
    auto config = storetest::configuration("migrate", 2);
    makeOldFile(config.path);
    // Starts at a number that is neither version, so the check for 1 also proves that the
    // migration ran.
    quint64 seenVersion = 99;
    config.migration = [&](Migration& m, quint64 oldVersion) {
        seenVersion = oldVersion;
        migrateToTwo(m, oldVersion);
    };
    QString error;
    auto db = Database::open(config, &error);
    ASSERT_TRUE(db) << error.toStdString();
    EXPECT_EQ(seenVersion, 1u);
    EXPECT_EQ(sqlScalar(config.path, "PRAGMA user_version"), 2);

    // Four posts were written and one deleted.
    EXPECT_EQ(db->objects<Post>().size(), 3u);
    EXPECT_EQ(db->find<Post>("p1")->caption(), "c-p1 by anna");
    EXPECT_EQ(db->find<Post>("p2")->caption(), "c-p2");
    EXPECT_TRUE(db->find<Post>("p2")->isVideo());
    EXPECT_FALSE(db->find<Post>("p3")->isVideo()); // added with its default
    EXPECT_EQ(db->find<Post>("p3")->likes(), 5);
    auto u = db->find<User>("u1");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->username(), "anna"); // renamed, values kept
    EXPECT_EQ(u->count(), 4);
    // The deleted post left the list; the list's size agrees.
    EXPECT_EQ(idsOf(u->posts()), (std::vector<QString>{"p1", "p2", "p3"}));
    // Dropped columns are gone from the file.
    EXPECT_EQ(sqlScalar(config.path, "SELECT COUNT(*) FROM pragma_table_info('Post') WHERE name = 'ownerName'"), 0);
    // With nick gone, the values found under username were moved by the rename and not left in a
    // second column.
    EXPECT_EQ(sqlScalar(config.path, "SELECT COUNT(*) FROM pragma_table_info('User') WHERE name = 'nick'"), 0);
}

TEST(Migration, AFailedMigrationLeavesTheFileAsItWas) {
    auto config = storetest::configuration("failing", 2);
    makeOldFile(config.path);
    // Throws only after the rename and the changed captions, so both have to be undone, not merely
    // never begun.
    config.migration = [](Migration& m, quint64) {
        m.renameProperty("User", "nick", "username");
        m.enumerateObjects("Post", [&](const QVariantMap&, MigrationRow& row) { row.setValue("caption", "half done"); });
        throw std::runtime_error("cannot migrate this");
    };
    QString error;
    EXPECT_EQ(Database::open(config, &error), nullptr);
    EXPECT_TRUE(error.contains("cannot migrate this")) << error.toStdString();
    EXPECT_EQ(sqlScalar(config.path, "PRAGMA user_version"), 1);
    EXPECT_EQ(sqlScalar(config.path, "SELECT COUNT(*) FROM pragma_table_info('User') WHERE name = 'nick'"), 1);
    EXPECT_EQ(sqlScalar(config.path, "SELECT COUNT(*) FROM pragma_table_info('Post') WHERE name = 'ownerName'"), 1);
    EXPECT_EQ(sqlText(config.path, "SELECT caption FROM Post WHERE id = 'p1'"), "c-p1");
    // The old classes have no Tag, so its table would come from the new schema; its absence shows
    // that tables made during the failed open are gone as well.
    EXPECT_EQ(sqlScalar(config.path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'Tag'"), 0);
    // A later open with a working migration still migrates.
    config.migration = migrateToTwo;
    // Uses the same path in the same process, so a failed open must not be remembered as a
    // finished one.
    auto db = Database::open(config, &error);
    ASSERT_TRUE(db) << error.toStdString();
    EXPECT_EQ(db->find<User>("u1")->username(), "anna");
}

TEST(Migration, AFileOfTheSameVersionOpensWithoutAMigrationStep) {
    auto config = storetest::configuration("same", 2);
    // Writes the old columns under version number 2, so the file differs from the classes although
    // the versions agree.
    makeOldFile(config.path, 2);
    bool ran = false;
    config.migration = [&](Migration&, quint64) { ran = true; };
    QString error;
    auto db = Database::open(config, &error);
    ASSERT_TRUE(db) << error.toStdString();
    EXPECT_FALSE(ran);
    EXPECT_EQ(sqlScalar(config.path, "PRAGMA user_version"), 2);
    // The schema still follows the classes: new columns with defaults, old ones dropped.
    EXPECT_EQ(db->find<Post>("p1")->score(), 0.0);
    // The user had "anna" under nick, but without a rename step the value is dropped with its
    // column and username starts empty.
    EXPECT_EQ(db->find<User>("u1")->username(), "");
    EXPECT_EQ(sqlScalar(config.path, "SELECT COUNT(*) FROM pragma_table_info('Post') WHERE name = 'ownerName'"), 0);
}

// The post as a later version of the file has it: it gains a column and a list.
class LaterPost : public Object {
public:
    static const ClassSchema& schema() {
        // Built by a lambda that is called once, because the copy of Post's schema has to be
        // changed before it becomes const. The new properties go at the end, so the indexes of the
        // existing ones stay as they are.
        static const ClassSchema s = [] {
            ClassSchema later = Post::schema();
            later.properties.push_back(props::integer("rating"));
            later.properties.push_back(props::list("related", "Post"));
            // The copied factory would still make Post objects, whose objectSchema() knows neither
            // rating nor related.
            later.make = [] { return std::make_shared<LaterPost>(); };
            return later;
        }();
        return s;
    }
    const ClassSchema& objectSchema() const override { return schema(); }
};

const ClassSchema& laterPostSchema() { return LaterPost::schema(); }

Configuration laterConfiguration(const QString& path) {
    Configuration later;
    later.path = path;
    later.schemaVersion = 3;
    later.classes = allClasses();
    // Replaces the first class, so this depends on Post being first in allClasses(); after a
    // change of order, Post would stay as it is and another class would be lost.
    later.classes[0] = &laterPostSchema();
    return later;
}

void execSql(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails at the statement instead of leaving a new
    // empty database behind.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST(Migration, AFileOfANewerVersionIsRefusedAndKeepsWhatOnlyThatVersionKnows) {
    // As the newer build left it while still running (its log not yet moved into the file), and
    // as a plain rollback-journal file, which switching to a write-ahead log would rewrite.
    for (bool keepLog : {true, false}) {
        SCOPED_TRACE(keepLog ? "with its log" : "rollback journal");
        auto config = storetest::configuration(keepLog ? "newer-log" : "newer-journal", 2);
        // Written in a child so that the refused opens below come first in this process. The child
        // ends with its log still beside the file, as the check on "-wal" confirms.
        const int written = runInChild([&] {
            auto db = Database::open(laterConfiguration(config.path));
            if (!db)
                return 3;
            return db->write([&] {
                auto p1 = db->create(laterPostSchema(), {{"id", "p1"}, {"caption", "first"}, {"rating", 9}});
                auto p2 = db->create(laterPostSchema(), {{"id", "p2"}});
                p1->listBase(laterPostSchema().indexOf("related")).append(p2);
            }) ? 0 : 4;
        });
        ASSERT_EQ(written, 0);
        ASSERT_TRUE(QFile::exists(config.path + "-wal"));
        // Leaving write-ahead mode moves the log's content into the file and deletes the log, so
        // in this round all the data is in the main file.
        if (!keepLog)
            execSql(config.path, "PRAGMA journal_mode=DELETE");
        const QByteArray before = readAll(config.path);
        const QByteArray logBefore = readAll(config.path + "-wal");
        ASSERT_FALSE(before.isEmpty());
        // Makes sure each round tests what it names: the log has content in the first, and reads
        // as empty in the second because it no longer exists.
        ASSERT_EQ(logBefore.isEmpty(), !keepLog);

        QString error;
        for (int attempt = 0; attempt < 2; ++attempt) { // refused every time, not only on the first try
            EXPECT_EQ(Database::open(config, &error), nullptr);
            EXPECT_TRUE(error.contains("written by a newer version of the application (schema version 3; this version reads up to 2)"))
                << error.toStdString();
            EXPECT_EQ(readAll(config.path), before);
            EXPECT_EQ(readAll(config.path + "-wal"), logBefore);
        }

        // Equal bytes show that nothing was written; this open shows that the newer version can
        // still use the file, with its own column and list intact.
        auto db = Database::open(laterConfiguration(config.path), &error);
        ASSERT_TRUE(db) << error.toStdString();
        auto p1 = db->find(laterPostSchema(), "p1");
        ASSERT_TRUE(p1);
        EXPECT_EQ(p1->value("caption").toString(), "first");
        EXPECT_EQ(p1->value("rating").toLongLong(), 9);
        EXPECT_EQ(p1->listBase(laterPostSchema().indexOf("related")).size(), 1u);
        EXPECT_EQ(sqlScalar(config.path, "PRAGMA user_version"), 3);
    }
}

// The answer the compaction rule gives; the same file is built for both, so any difference in size
// comes from that answer.
struct CompactCase {
    const char* name;
    bool compact;
};
void PrintTo(const CompactCase& c, std::ostream* os) { *os << c.name; }

class Compaction : public ::testing::TestWithParam<CompactCase> {};

TEST_P(Compaction, TheRuleSeesTotalAndUsedBytesAndDecides) {
    auto config = storetest::configuration(QStringLiteral("compact-%1").arg(GetParam().name));
    // Done in a child so that the open with the rule is this process's first. 2000 posts with 2000
    // characters each make about 4 MB.
    ASSERT_EQ(runInChild([&] {
                  auto db = Database::open(config);
                  QString big(2000, QLatin1Char('x'));
                  bool ok = db->write([&] {
                      for (int i = 0; i < 2000; ++i)
                          db->create<Post>({{"id", QString::number(i)}, {"caption", big}});
                  });
                  // Deletes 1997 of the 2000 posts. SQLite keeps the emptied pages in the file as
                  // free pages, which is the gap between total and used that the rule is shown.
                  ok = ok && db->write([&] { db->remove(db->objects<Post>().where(!q::in("id", {"1", "2", "3"}))); });
                  return ok ? 0 : 1;
              }),
              0);
    // Fold the log into the file so that its size is what the rule is told.
    sqlite3* raw = nullptr;
    // A plain connection does this, because an open through the store would be the first one and
    // use up the moment when the rule is asked.
    sqlite3_open(config.path.toUtf8().constData(), &raw);
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    const qint64 before = QFileInfo(config.path).size();
    quint64 total = 0, used = 0;
    config.shouldCompact = [&](quint64 t, quint64 u) {
        total = t;
        used = u;
        return GetParam().compact;
    };
    QString error;
    auto db = Database::open(config, &error);
    ASSERT_TRUE(db) << error.toStdString();
    // Total is the file's size on disk before the open, so the rule must be asked before anything
    // is compacted.
    EXPECT_EQ(total, static_cast<quint64>(before));
    EXPECT_LT(used * 2, total); // most of the file is free pages
    const qint64 after = QFileInfo(config.path).size();
    // Three captions, about 6 KB, remain of some 4 MB, so the compacted file must fall below a
    // quarter of its old size. A refusal must leave the size exactly as it was.
    if (GetParam().compact)
        EXPECT_LT(after * 4, before);
    else
        EXPECT_EQ(after, before);
    EXPECT_EQ(db->objects<Post>().size(), 3u);
    EXPECT_EQ(db->find<Post>("2")->caption().size(), 2000);
}

INSTANTIATE_TEST_SUITE_P(Store, Compaction, ::testing::Values(CompactCase{"yes", true}, CompactCase{"no", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A statement on a raw connection, its first column as text (empty without a row).
std::string firstText(sqlite3* db, const char* sql) {
    // Unlike sqlText this runs on the caller's own connection, so the answer is what that
    // connection sees at that moment. A statement that cannot be prepared gives its error as the
    // text, which then shows in the failed comparison.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return std::string("error: ") + sqlite3_errmsg(db);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

// The page size a log's header gives.
qint64 logPageSize(const QString& logPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    // A log starts with a 32-byte header that holds the page size as four big-endian bytes at
    // offset 8, so 12 bytes are enough to read it. The bytes 00 00 10 00 give 4096. A missing or
    // shorter log gives 0.
    const QByteArray header = log.read(32);
    if (header.size() < 12)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(header.constData()) + 8;
    return (qint64(b[0]) << 24) | (qint64(b[1]) << 16) | (qint64(b[2]) << 8) | qint64(b[3]);
}

TEST(WriteAheadLog, EachFrameOfAPageReachesTheLogInOneWriteAndAnotherConnectionAtOnce) {
    // Declared before the database, so it is in place when the file is opened and, as locals are
    // destroyed in reverse order, still there when the database closes.
    testing_support::CountingVfs counting;
    auto config = storetest::configuration("one-write");
    auto db = Database::open(config);
    ASSERT_TRUE(db->write([&] { db->create<Post>({{"id", "first"}}); })); // the log has its header
    const QString logPath = config.path + "-wal";
    // A frame is a 24-byte header and one page, so 4120 bytes with pages of 4096. Dividing the
    // log's growth by this gives the number of frames.
    const qint64 frameBytes = 24 + logPageSize(logPath);
    const qint64 logBefore = QFileInfo(logPath).size();
    const long writesBefore = counting.logWrites();
    const QString caption(1000, QLatin1Char('c'));
    ASSERT_TRUE(db->write([&] {
        for (int i = 0; i < 50; ++i)
            db->create<Post>({{"id", QString::number(i)}, {"caption", caption}});
    }));
    // SQLite alone writes a frame as its header and then its page.
    const qint64 frames = (QFileInfo(logPath).size() - logBefore) / frameBytes;
    // 50 captions of 1000 bytes are 50,000 bytes, or 12.2 pages of 4096, so fewer than 13 frames
    // could not hold them.
    EXPECT_GE(frames, 13); // 50 KB of captions
    // SQLite's own two writes per frame would give twice this number, 26 for 13 frames. Equality
    // also rules out a write that was held back.
    EXPECT_EQ(counting.logWrites() - writesBefore, frames);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(config.path.toUtf8().constData(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The 51st post is "first", whose empty caption adds nothing to the 50 × 1000 characters. The
    // store's handle is still open, so a commit that had not reached the log would be missing
    // here.
    EXPECT_EQ(firstText(other, "SELECT COUNT(*) || ' ' || SUM(LENGTH(caption)) FROM Post"), "51 50000");
    sqlite3_close(other);
}

// A raw connection through the store's file layer, set up as the store's are (no checkpoint at
// commit), with a cache of eight pages: a transaction of some megabytes spills its frames into the
// log long before its commit.
sqlite3* smallCacheWriter(const QString& path) {
    // The caller owns the connection and closes it; nullptr means that it could not be opened.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        store::detail::framedLogVfs()) != SQLITE_OK)
        return nullptr;
    // Waits up to two seconds for another connection's lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 2000);
    // A positive cache_size counts pages; a negative one would count KiB. Write-ahead mode is
    // stored in the file, but the other three settings last only as long as this connection and
    // have to be made on each.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=8; PRAGMA wal_autocheckpoint=0;",
                 nullptr, nullptr, nullptr);
    return db;
}

QString freshPath(const char* name) {
    // The log and its shared-memory file go too: a log left from an earlier run could otherwise be
    // taken for part of the new database.
    const QString path = storetest::dbPath(QString::fromLatin1(name));
    QDir().mkpath(QFileInfo(path).path());
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    return path;
}

// 3000 blobs of 2000 bytes are 6 MB against a cache of eight pages, so most frames reach the log
// before the commit. Random bytes also keep unchanged rows from matching the zero blobs of the
// update.
constexpr const char* kFill = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
                              "INSERT INTO t SELECT x, randomblob(2000) FROM c";
// Every even row changed again in the same transaction: SQLite writes those pages over their frames
// and, at the commit, rewrites the checksums of every frame after the first one changed.
constexpr const char* kChangeAgain = "UPDATE t SET v = zeroblob(1500) WHERE k % 2 = 0";
// The comparison gives 0 or 1, so its sum counts the rewritten rows. After both statements 1500
// odd rows have 2000 bytes and 1500 even ones 1500, which is 3,000,000 + 2,250,000 = 5,250,000:
// "3000 5250000 1500".
constexpr const char* kSummary = "SELECT COUNT(*) || ' ' || SUM(LENGTH(v)) || ' ' || SUM(v = zeroblob(1500)) FROM t";

TEST(WriteAheadLog, ATransactionLargerThanTheCacheIsWholeOnceCommittedAndGoneOnceRolledBack) {
    const QString path = freshPath("spilled");
    sqlite3* writer = smallCacheWriter(path);
    ASSERT_TRUE(writer);
    ASSERT_EQ(sqlite3_exec(writer, "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3* reader = nullptr;
    // The reader stays open through both transactions, so it has to tell spilled frames from
    // committed ones while they are in the log it reads.
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);

    ASSERT_EQ(sqlite3_exec(writer, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, kFill, nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(firstText(reader, "SELECT COUNT(*) FROM t"), "0"); // not committed: nobody sees it
    ASSERT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    // The writer is asked as well, since it must forget its own spilled frames and not only hide
    // them from others.
    EXPECT_EQ(firstText(writer, "SELECT COUNT(*) FROM t"), "0");
    EXPECT_EQ(firstText(reader, "SELECT COUNT(*) FROM t"), "0");

    // The same fill runs again after the rollback, so its frames take the place of the abandoned
    // ones in the log.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, kFill, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, kChangeAgain, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(firstText(reader, kSummary), "3000 5250000 1500");
    sqlite3_close(reader);
    sqlite3_close(writer);

    // The last connection to close copies the log into the file, so this reads the pages after
    // that copy, while the reader above took them from the log.
    sqlite3* reopened = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &reopened, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(firstText(reopened, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(firstText(reopened, kSummary), "3000 5250000 1500");
    sqlite3_close(reopened);
}

TEST(WriteAheadLog, ATransactionThatChangedFramesTwiceSurvivesTheProcessEndingRightAfterItsCommit) {
    // The process ends as a kill would end it: nothing this layer might still hold reaches the file.
    const QString path = freshPath("rewritten");
    const int code = runInChild([&] {
        sqlite3* writer = smallCacheWriter(path);
        // BEGIN is in the same call as the table, so the table is committed first and the fill and
        // the update share one transaction.
        if (!writer || sqlite3_exec(writer, "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB); BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(writer, kFill, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(writer, kChangeAgain, nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return 3;
        // Ends the child without sqlite3_close or any destructor, so the log is not copied into
        // the file and the next open has to recover the transaction from the log alone.
        _exit(0);
    });
    ASSERT_EQ(code, 0);
    sqlite3* reopened = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &reopened, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(firstText(reopened, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(firstText(reopened, kSummary), "3000 5250000 1500");
    sqlite3_close(reopened);
}

TEST(WriteAheadLog, ARolledBackTransactionLeavesTheNextWritersCommitAlone) {
    // The other writer's frames go where the rolled-back ones went; the first connection reads and
    // closes afterwards.
    const QString path = freshPath("rolled-back");
    // Stays open while the second connection writes, so whatever it still held from its rollback
    // could land on the other's frames when it reads or closes.
    sqlite3* first = smallCacheWriter(path);
    ASSERT_TRUE(first);
    ASSERT_EQ(sqlite3_exec(first, "CREATE TABLE t(k INTEGER PRIMARY KEY, v BLOB)", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(first, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(first, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
                                  "INSERT INTO t SELECT x, randomblob(2000) FROM c",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(first, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);

    // Opened only after the rollback. Its insert has no BEGIN, so it commits on its own when the
    // statement ends.
    sqlite3* second = smallCacheWriter(path);
    ASSERT_TRUE(second);
    ASSERT_EQ(sqlite3_exec(second, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200) "
                                   "INSERT INTO t SELECT x, zeroblob(1500) FROM c",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The first connection has to find the other's 200 rows, not its own abandoned 1000.
    EXPECT_EQ(firstText(first, "SELECT COUNT(*) FROM t"), "200");
    // The first closes before the second, so a late write at its close would damage a log that is
    // still in use and show in the integrity check.
    sqlite3_close(first);
    sqlite3_close(second);

    sqlite3* reopened = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &reopened, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(firstText(reopened, "PRAGMA integrity_check"), "ok");
    // 200 rows of 1500 zero bytes are 300,000 bytes, and all 200 match the blob, so none of the
    // random rows came back.
    EXPECT_EQ(firstText(reopened, kSummary), "200 300000 200");
    sqlite3_close(reopened);
}

TEST(WriteAheadLog, StaysBoundedWhileTheMainHandleKeepsReading) {
    // The main handle always holds a read state; the log must still be copied and reused.
    auto config = storetest::configuration("wal");
    auto main = Database::open(config);
    platform::DispatchQueue queue("store.tests.wal");
    int next = 0;
    const QString caption(2000, QLatin1Char('w'));
    for (int round = 0; round < 400; ++round) {
        queue.sync([&] {
            // The background handle lives for one round and is opened anew in the next, so only
            // the main handle's read state lasts through the whole fill.
            auto bg = Database::open(config);
            ASSERT_TRUE(bg->write([&] {
                for (int i = 0; i < 50; ++i)
                    bg->create<Post>({{"id", QString::number(next++)}, {"caption", caption}});
            }));
        });
        testing_support::runFor(std::chrono::milliseconds(2)); // the main loop refreshes the handle
    }
    // Brings the main handle to the last commit before counting; 400 rounds of 50 make 20,000
    // posts.
    main->refresh();
    EXPECT_EQ(main->objects<Post>().size(), 20000u);
    // About 60 MB went through the log; it is reused rather than grown.
    EXPECT_LT(QFileInfo(config.path + "-wal").size(), 24 * 1024 * 1024);
}

TEST(WriteAheadLog, ASteadyFillSyncsTheDiskAtMostOncePerFivePages) {
    // Each copy of the log into the file syncs it; copying after every page would sync per page.
    testing_support::CountingVfs counting;
    auto config = storetest::configuration("syncs");
    auto main = Database::open(config);
    platform::DispatchQueue queue("store.tests.syncs");
    // A page here is one write of 50 posts, not a page of the database file.
    constexpr int pages = 400;
    int next = 0;
    const QString caption(2000, QLatin1Char('s'));
    for (int round = 0; round < pages; ++round) {
        queue.sync([&] {
            auto bg = Database::open(config);
            ASSERT_TRUE(bg->write([&] {
                for (int i = 0; i < 50; ++i)
                    bg->create<Post>({{"id", QString::number(next++)}, {"caption", caption}});
            }));
        });
        testing_support::runFor(std::chrono::milliseconds(2));
    }
    main->refresh();
    EXPECT_EQ(main->objects<Post>().size(), 50u * pages);
    // At most 80 syncs for 400 writes. The limit on the log's size just below keeps this from
    // being met by simply not copying the log at all.
    EXPECT_LE(counting.syncs(), pages / 5);
    EXPECT_LT(QFileInfo(config.path + "-wal").size(), 24 * 1024 * 1024);
}

TEST(Crash, AWriterKilledMidWriteLeavesTheLastCommittedState) {
    // The delays move the kill to different points of a batch, since where it lands cannot be
    // chosen directly.
    for (int delayMs : {0, 2, 5, 11}) {
        auto config = storetest::configuration(QStringLiteral("killed%1").arg(delayMs));
        // The child writes one byte to progress[1] after each commit and the parent counts them
        // from progress[0].
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            close(progress[0]);
            auto db = Database::open(config);
            if (!db)
                _exit(3);
            // Has no end of its own; the child leaves it through the kill or when its byte cannot
            // be written.
            for (int batch = 1;; ++batch) {
                db->write([&] {
                    // The id "counter" is the same in every batch, so this updates one row. It
                    // commits together with its 500 posts, which lets the number of posts be
                    // checked against it later.
                    db->create<Post>({{"id", "counter"}, {"likes", batch}});
                    for (int i = 0; i < 500; ++i)
                        db->create<Post>({{"id", QStringLiteral("b%1-%2").arg(batch).arg(i)}, {"caption", QString(100, 'c')}});
                });
                // Sent only after write has returned, so the parent never counts a batch that is
                // still open.
                char one = 1;
                if (write(progress[1], &one, 1) != 1)
                    _exit(4);
            }
        }
        // The parent gives up its own copy of the write end; while that was open, the reading loop
        // after the kill would wait forever instead of reaching the end.
        close(progress[1]);
        int commits = 0;
        char byte;
        // Waits for three commits so that the kill hits a writer at work. The loop also ends if
        // the child dies early, as the read then returns 0.
        while (commits < 3 && read(progress[0], &byte, 1) == 1)
            ++commits;
        usleep(static_cast<useconds_t>(delayMs * 1000));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so its file locks are released before the database
        // is opened again.
        waitpid(child, &status, 0);
        // Counts the commits that were reported during the delay and are still in the pipe.
        while (read(progress[0], &byte, 1) == 1)
            ++commits;
        close(progress[0]);
        // A child that left with code 3 or 4 was not interrupted in a write, so the round would
        // prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer should have been killed, status " << status;

        QString error;
        auto db = Database::open(config, &error);
        ASSERT_TRUE(db) << error.toStdString();
        auto counter = db->find<Post>("counter");
        ASSERT_TRUE(counter);
        qint64 batches = counter->likes();
        EXPECT_GE(batches, commits); // every reported commit is there
        EXPECT_LE(batches, commits + 1); // at most the one that committed as it was killed
        // With 4 batches there must be 4 × 500 posts and the counter, 2001 in all; a partly kept
        // batch would give a number in between.
        EXPECT_EQ(db->objects<Post>().size(), static_cast<size_t>(batches * 500 + 1)); // no half batch
        EXPECT_EQ(sqlText(config.path, "PRAGMA integrity_check"), "ok");
    }
}

} // namespace
