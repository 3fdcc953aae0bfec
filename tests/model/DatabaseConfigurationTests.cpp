// The application's database file: where it lives, what it holds, how older files are migrated,
// when it is compacted, and what happens when it cannot be opened.
#include "ModelTestSupport.h"

#include "model/DatabaseConfiguration.h"
#include "model/Feed.h"
#include "model/Followers.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/User.h"

#include "platform/DispatchQueue.h"
#include "support/FileMode.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <deque>
#include <set>

using namespace model_tests;

namespace {

// A record of an old schema, for writing files as older versions of the application did.
class OldRecord : public store::Object {
public:
    // The record keeps only this pointer, so the schema has to outlive every record made from it.
    // OldFile sees to that by owning its schemas for as long as it lives.
    explicit OldRecord(const store::ClassSchema* schema) : schema_(schema) {}
    const store::ClassSchema& objectSchema() const override { return *schema_; }

private:
    const store::ClassSchema* schema_;
};

using Rows = std::vector<QVariantMap>;

// Writes a database file with the given schema version and classes on a queue of its own, whose
// handle is gone once the file is written, then puts it where the application looks for it.
class OldFile {
public:
    // The version does two jobs: it is stamped on the written file, and addMedia() reads it to
    // choose the columns of the post table.
    explicit OldFile(quint64 version) : version_(version) {}

    // Declares a class for write() to put in the file. The returned reference stays valid while
    // more classes are added, because a deque does not move its elements when it grows at the end.
    store::ClassSchema& addClass(const QString& name, const QString& primaryKey,
                                 std::vector<store::PropertySchema> properties) {
        schemas_.push_back(store::ClassSchema{name, primaryKey, std::move(properties), {}, {}});
        // The address is taken after the push, so it is that of the stored element and not of the
        // temporary. The factory below captures it, and with a vector the next addClass() could
        // leave it dangling.
        store::ClassSchema* schema = &schemas_.back();
        schema->make = [schema] { return std::make_shared<OldRecord>(schema); };
        return *schema;
    }

    // An old post table; v1 had the owner's name and picture as columns, later ones a typename.
    void addMedia() {
        namespace P = store::props;
        std::vector<store::PropertySchema> properties{P::text("id", QString(), true), P::text("code")};
        if (version_ <= 1) {
            properties.push_back(P::text("ownerUsername"));
            properties.push_back(P::text("ownerAvatarUrl"));
        } else {
            // The typename is optional, so a row can be written without one. The migration cases
            // rely on the difference between a missing kind and an empty one.
            properties.push_back(P::text("ownerJSON", "{}"));
            properties.push_back(P::optionalText("typename"));
        }
        addClass("Media", "id", properties);
    }

    // Old source tables, each with the count of new posts under its old name.
    void addSources() {
        namespace P = store::props;
        // Each call builds a fresh vector, so the username pushed for User does not turn up in
        // Hashtag or Location. The media list points at the class Media, which addMedia()
        // declares; the tests here add both.
        auto base = [] {
            return std::vector<store::PropertySchema>{P::text("id", QString(), true), P::integer("mediaCount"),
                                                      P::integer("newCount"), P::list("media", "Media"),
                                                      P::boolean("selected")};
        };
        addClass("MediaSource", "id", base());
        auto user = base();
        user.push_back(P::text("username"));
        addClass("User", "id", user);
        auto tag = base();
        tag.push_back(P::text("name"));
        // Tags are keyed by name and the other sources by id, which is why the tests create tag
        // rows without an id.
        addClass("Hashtag", "name", tag);
        auto place = base();
        place.push_back(P::text("name"));
        addClass("Location", "id", place);
        addClass("Feed", "id", base());
    }

    // Runs fill inside one write transaction on a file that has exactly the classes added so far,
    // so the add calls come first. No migration is set, since the file is made at this version.
    void write(const std::function<void(store::Database&, OldFile&)>& fill) {
        store::Configuration configuration;
        configuration.path = dir_.filePath("old.realm");
        configuration.schemaVersion = version_;
        for (const auto& schema : schemas_)
            configuration.classes.push_back(&schema);
        writeWith(configuration, fill);
    }

    // The file as the current application writes it, for reopening "after a restart".
    void writeCurrent(const std::function<void(store::Database&, OldFile&)>& fill) {
        // Version and classes come from the application's own configuration here. The version
        // given to the constructor and any added classes play no part, and fill creates records
        // through the real model types instead of create().
        writeWith(DatabaseConfiguration::make(dir_.filePath("old.realm")), fill);
    }

    // Finds the schema by name among the added classes, so it serves fill functions passed to
    // write(). A misspelt name throws rather than writing a row into the wrong table.
    std::shared_ptr<store::Object> create(store::Database& db, const QString& className, const QVariantMap& values) {
        for (const auto& schema : schemas_)
            if (schema.name == className)
                return db.create(schema, values);
        throw std::runtime_error("no such old class");
    }

private:
    // Returns void because the ASSERT macros need that. A failed assertion leaves only this
    // function, and the calling test goes on to open whatever is at the default path.
    void writeWith(const store::Configuration& configuration, const std::function<void(store::Database&, OldFile&)>& fill) {
        {
            platform::DispatchQueue queue("test.old-file");
            bool ok = false;
            QString error;
            // The handle is local to this block, so it is released on the queue that opened it,
            // before the queue shuts down and the files are copied.
            queue.sync([&] {
                auto db = store::Database::open(configuration, &error);
                // Leaving here keeps ok false and error filled, so a failed open is reported by
                // the same assertion as a failed write.
                if (!db)
                    return;
                ok = db->write([&] { fill(*db, *this); }, &error);
            });
            queue.shutdown();
            ASSERT_TRUE(ok) << error.toStdString();
        }
        const QString target = DatabaseConfiguration::defaultPath();
        // The empty suffix stands for the database file itself. The log and shared memory files
        // travel with it, as committed rows may still be in the log.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            // QFile::copy refuses to overwrite, so the target goes first. It is removed even when
            // there is no source file for the suffix, or a leftover log would be paired with a new
            // database.
            QFile::remove(target + suffix);
            if (QFile::exists(configuration.path + suffix)) {
                ASSERT_TRUE(QFile::copy(configuration.path + suffix, target + suffix));
            }
        }
    }

    quint64 version_;
    std::deque<store::ClassSchema> schemas_;
    QTemporaryDir dir_;
};

// Uses EXPECT because a function that returns a value cannot use ASSERT. The result may be null,
// so the callers assert it again before using it.
std::shared_ptr<store::Database> openMigrated() {
    QString error;
    auto db = DatabaseConfiguration::openDefault(&error);
    EXPECT_TRUE(db) << error.toStdString();
    return db;
}

// Collecting into a set makes the comparison independent of the order in which the table returns
// its rows.
std::set<QString> postIds(store::Database& db) {
    std::set<QString> ids;
    for (const auto& post : db.objects<Media>())
        ids.insert(post->id());
    return ids;
}

// The variant holds exactly this vector type, with base class pointers, so posts made by create()
// go into a list column without naming their record class.
QVariant list(const std::vector<std::shared_ptr<store::Object>>& objects) { return QVariant::fromValue(objects); }

} // namespace

TEST(DatabaseConfiguration, DefaultFileAndSchema) {
    const QString folder = DatabaseConfiguration::folder();
    EXPECT_TRUE(QDir(folder).exists()) << "made with its parents";
    EXPECT_TRUE(folder.endsWith("/com.quennet.vistrel"));
    // The data folder has to lie under the test home, or the tests would write into the real
    // user's data.
    EXPECT_TRUE(folder.startsWith(QString::fromLocal8Bit(qgetenv("VISTREL_TEST_HOME"))));

    const store::Configuration configuration = DatabaseConfiguration::make();
    EXPECT_EQ(configuration.path, folder + "/default.realm");
    EXPECT_EQ(configuration.schemaVersion, 7u);
    // Names are compared as a set, so the order in which the configuration lists its classes is
    // free.
    std::set<QString> names;
    for (const auto* schema : configuration.classes)
        names.insert(schema->name);
    EXPECT_EQ(names, (std::set<QString>{"Media", "MediaSource", "User", "Hashtag", "Location", "Feed", "Relations",
                                        "Followers", "Following"}));
    ASSERT_TRUE(configuration.migration);
    ASSERT_TRUE(configuration.shouldCompact);

    const quint64 mb = 1024 * 1024;
    // With 100 MB as the first amount, 40 asks for compaction while 50 and 60 do not, so exactly
    // half is still left alone.
    EXPECT_TRUE(configuration.shouldCompact(100 * mb, 40 * mb));
    EXPECT_FALSE(configuration.shouldCompact(100 * mb, 60 * mb));
    EXPECT_FALSE(configuration.shouldCompact(100 * mb, 50 * mb));
}

// What the user browsed stays theirs: the data folder and the database with its -wal and -shm
// files are owner-only, made so whatever the umask, and an older folder open to others is closed.
TEST(DatabaseConfiguration, TheDataFolderAndTheDatabaseFilesAreOwnerOnly) {
    // Under this umask new folders would normally get 0755 and new files 0644, so the modes
    // expected below cannot come from the umask. It applies to the whole process and is put back
    // at the end.
    const mode_t previous = ::umask(022);
    {
        // The handle stays open while the modes are read, because SQLite normally removes the -wal
        // and -shm files when the last connection closes. The write makes sure there is something
        // in them.
        auto db = DatabaseConfiguration::openDefault();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->write([&] { db->create<Hashtag>({{"name", "fjord"}}); }));
        const QString path = DatabaseConfiguration::defaultPath();
        EXPECT_EQ(testing_support::fileMode(DatabaseConfiguration::folder()), 0700);
        for (const QString& file : {path, path + "-wal", path + "-shm"}) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_EQ(testing_support::fileMode(file), 0600);
        }
    }
    const QString folder = DatabaseConfiguration::folder();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0); // as older versions left it
    // Asking for the path is enough to tighten an existing folder: 0755 becomes 0700, and the path
    // returned is the same as before.
    EXPECT_EQ(DatabaseConfiguration::folder(), folder);
    EXPECT_EQ(testing_support::fileMode(folder), 0700);
    ::umask(previous);
}

TEST(DatabaseConfiguration, EveryQueueOpensItsOwnHandleOnTheDefault) {
    auto main = openMigrated();
    ASSERT_TRUE(main);
    // Opening without a configuration depends on openDefault() having run before. On the same
    // queue it gives back the very same handle, not a second one.
    EXPECT_EQ(store::Database::open(), main);
    EXPECT_EQ(main->path(), DatabaseConfiguration::defaultPath());
    platform::DispatchQueue queue("test.queue");
    std::shared_ptr<store::Database> other;
    queue.sync([&] {
        other = store::Database::open();
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->write([&] { other->create<Feed>({{"id", "feed"}}); }));
    });
    EXPECT_NE(other, main);
    // The last reference is dropped before the queue it was opened on is shut down.
    other.reset();
    queue.shutdown();
    // Brings the first handle up to the commit made on the other queue before the record is looked
    // up through it.
    main->refresh();
    EXPECT_TRUE(main->find<Feed>("feed"));
}

TEST(DatabaseConfiguration, Version1PostsGetTheirOwnerAsJSON) {
    OldFile file(1);
    file.addMedia();
    file.write([](store::Database& db, OldFile& f) {
        // Empty columns are left out of the JSON: this row becomes a username alone, the next one
        // an empty object. The last row has no id and is dropped even though it names an owner.
        f.create(db, "Media", {{"id", "a"}, {"ownerUsername", "a"}, {"ownerAvatarUrl", ""}});
        f.create(db, "Media", {{"id", "b"}, {"ownerUsername", ""}, {"ownerAvatarUrl", ""}});
        f.create(db, "Media", {{"id", "c"}, {"ownerUsername", "c"}, {"ownerAvatarUrl", "https://h/c.jpg"}});
        f.create(db, "Media", {{"id", ""}, {"ownerUsername", "gone"}});
    });
    auto db = openMigrated();
    ASSERT_TRUE(db);
    EXPECT_EQ(postIds(*db), (std::set<QString>{"a", "b", "c"}));
    EXPECT_EQ(db->find<Media>("a")->ownerJSON(), R"({"username":"a"})");
    EXPECT_EQ(db->find<Media>("b")->ownerJSON(), "{}");
    auto c = db->find<Media>("c");
    // Two keys are compared as parsed JSON, so their order in the text does not matter. The single
    // key of the first post is compared as exact text.
    EXPECT_EQ(JSON::parse(c->ownerJSON()), json(R"({"username": "c", "profile_pic_url": "https://h/c.jpg"})"));
    ASSERT_TRUE(c->owner());
    EXPECT_EQ(c->owner()->avatarUrl(), "https://h/c.jpg");
    EXPECT_EQ(c->slidesJSON(), "[]") << "new properties get their defaults";
}

// One migration per process: each case is its own test, named after the version it starts from.
class SourceMigrationTest : public ::testing::TestWithParam<quint64> {};

TEST_P(SourceMigrationTest, OldNewCountIsNotCarriedIntoTheKinds) {
    OldFile file(GetParam());
    file.addMedia();
    file.addSources();
    file.write([](store::Database& db, OldFile& f) {
        auto post = f.create(db, "Media", {{"id", "p"}});
        // Made a qint64 on purpose, as a plain 5 would give a variant holding an int. It is not
        // zero, so a count that was carried over would show up in the checks.
        const QVariant count = QVariant::fromValue<qint64>(5);
        f.create(db, "User", {{"id", "1"}, {"username", "anna"}, {"newCount", count}, {"selected", true},
                              {"media", list({post})}});
        f.create(db, "Hashtag", {{"name", "t"}, {"newCount", count}});
        f.create(db, "Location", {{"id", "9"}, {"name", "here"}, {"newCount", count}});
        f.create(db, "Feed", {{"id", "feed"}, {"newCount", count}});
        f.create(db, "MediaSource", {{"id", "base"}, {"newCount", count}});
    });
    auto db = openMigrated();
    ASSERT_TRUE(db);
    auto user = db->find<User>("1");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->updateCount(), 0);
    EXPECT_EQ(user->username(), "anna");
    EXPECT_TRUE(user->selected());
    // The post has an id and no kind, so the migration keeps it, and the link from the list
    // survives with it.
    EXPECT_EQ(user->media().size(), 1u);
    EXPECT_TRUE(user->hasNext()) << "new properties get their defaults";
    EXPECT_EQ(db->find<Hashtag>("t")->updateCount(), 0);
    EXPECT_EQ(db->find<Location>("9")->updateCount(), 0);
    EXPECT_EQ(db->find<Feed>("feed")->updateCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(FromVersion, SourceMigrationTest, ::testing::Values(1u, 2u, 3u),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

class PostMigrationTest : public ::testing::TestWithParam<quint64> {};

TEST_P(PostMigrationTest, DropsPostsWithoutIdAndOddKindsFromVersions5And6) {
    const quint64 version = GetParam();
    OldFile file(version);
    file.addMedia();
    file.addSources();
    file.write([](store::Database& db, OldFile& f) {
        // Five posts go in. From versions 2 to 4 only the one with the empty id is dropped and
        // four remain; from 5 and 6 the story goes as well and three remain.
        std::vector<std::shared_ptr<store::Object>> posts{
            f.create(db, "Media", {{"id", "story"}, {"typename", "GraphStory"}}),
            f.create(db, "Media", {{"id", "video"}, {"typename", "GraphVideo"}}),
            f.create(db, "Media", {{"id", "emptyKind"}, {"typename", ""}}),
            f.create(db, "Media", {{"id", "noKind"}}),
            f.create(db, "Media", {{"id", ""}, {"typename", "GraphImage"}}),
        };
        f.create(db, "User", {{"id", "1"}, {"username", "anna"}, {"media", list(posts)}});
    });
    auto db = openMigrated();
    ASSERT_TRUE(db);
    std::set<QString> expected{"video", "emptyKind", "noKind"};
    if (version < 5)
        expected.insert("story");
    EXPECT_EQ(postIds(*db), expected);
    auto user = db->find<User>("1");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->media().size(), expected.size()) << "deleted posts leave the source's list";
    EXPECT_EQ(user->updateCount(), 0);
}

// Starts at 2 because the version 1 post table has no typename column, and the rows above set one.
INSTANTIATE_TEST_SUITE_P(FromVersion, PostMigrationTest, ::testing::Values(2u, 3u, 4u, 5u, 6u),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

TEST(DatabaseConfiguration, CurrentFileOpensAgainIntactAfterARestart) {
    OldFile file(7);
    file.writeCurrent([](store::Database& db, OldFile&) {
        auto post = Media::jsonMapping().map(fixture("post_details.json")["graphql"]["shortcode_media"]);
        auto user = User::jsonMapping().map(fixture("user_web.json"));
        user->setSelected(true);
        user->setLastUpdate(QDateTime::fromMSecsSinceEpoch(1500000000123, Qt::UTC));
        user->setCursor(QString("QVFE"));
        // The post is never added by itself. It reaches the file because adding the user also
        // stores what its list holds.
        user->media().append(post);
        db.add(user);
        auto followers = std::make_shared<Followers>();
        db.add(followers);
        user->setFollowers(followers);
        auto fan = std::make_shared<User>();
        fan->setId("2");
        // The list belongs to a stored record by now, so appending stores the fan too. Followers
        // had to be added first for this to happen inside the transaction.
        followers->users().append(fan);
        followers->setCursor(QString("f1"));
        // Without a migration nothing is deleted, even a post without an id.
        db.create<Media>({{"id", ""}});
    });
    auto db = openMigrated();
    ASSERT_TRUE(db);
    auto user = db->find<User>("1001");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username(), "anna");
    EXPECT_EQ(user->avatarUrlHD(), QString("https://cdn.example.net/p/anna_320.jpg"));
    EXPECT_EQ(user->followersCount(), 1200);
    EXPECT_TRUE(user->selected());
    // The odd 123 milliseconds show that times are kept finer than whole seconds.
    EXPECT_EQ(user->lastUpdate(), QDateTime::fromMSecsSinceEpoch(1500000000123, Qt::UTC));
    EXPECT_EQ(user->cursor(), QString("QVFE"));
    ASSERT_EQ(user->media().size(), 1u);
    auto post = user->media().at(0);
    EXPECT_EQ(post->id(), "2001");
    EXPECT_EQ(post->caption(), "First light, edited");
    EXPECT_EQ(post->date(), QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC));
    EXPECT_EQ(post->typeName(), QString("GraphImage"));
    // An absent video address has to come back as absent, not as an empty text.
    EXPECT_EQ(post->videoUrl(), std::nullopt);
    ASSERT_TRUE(user->followers());
    EXPECT_EQ(user->followers()->cursor(), QString("f1"));
    ASSERT_EQ(user->followers()->users().size(), 1u);
    EXPECT_EQ(user->followers()->users().at(0)->id(), "2");
    EXPECT_EQ(postIds(*db), (std::set<QString>{"", "2001"}));
}

TEST(DatabaseConfiguration, AFileThatIsNoDatabaseIsReportedAndLeftAlone) {
    const QString path = DatabaseConfiguration::defaultPath();
    const QByteArray garbage("this is not a database file, but the user's data all the same\n");
    {
        // The inner scope closes the file, so all of the bytes are on disk before the open is
        // tried.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage.repeated(100));
    }
    QString message;
    auto db = DatabaseConfiguration::openDefault(&message);
    EXPECT_EQ(db, nullptr);
    // The message is meant for people, so it shows the path with the separators of the platform.
    EXPECT_TRUE(message.contains(QDir::toNativeSeparators(path))) << message.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A byte for byte comparison: a failed open must neither truncate the file nor replace it with
    // a new database.
    EXPECT_EQ(file.readAll(), garbage.repeated(100));
}
