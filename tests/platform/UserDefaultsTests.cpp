/*
 * Writes typed values through one UserDefaults object and reads them back through another on the
 * same file, which shows that a setValue is on disk by the time it returns. The fixture gives each
 * test a path in a temporary folder; small helpers read and write the raw file and report its mode
 * and inode. A file that cannot be read or parsed counts as empty, gives one warning and stays as
 * it is until the next write replaces it. Only the last test touches the standard, process-wide
 * object.
 */
#include "platform/UserDefaults.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::UserDefaults;
using testing_support::LogCapture;

namespace {

// Keeps just the permission bits. A file that is missing gives 0, which can never pass for 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

ino_t inodeOf(const QString& path) {
    // The structure starts zeroed, so a failed stat gives inode 0 and not leftover memory.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this one has to be void. The bytes are on
// disk once f is closed at the end. The folder must exist already.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it has to be declared after it. Nothing here creates the "prefs" folder:
    // the first setValue has to do that.
    QString path = dir.filePath("prefs/defaults.cbor");
};

} // namespace

TEST_F(UserDefaultsTest, ValuesReadBackWithTheirTypesInANewInstance) {
    // The 123 milliseconds would be lost if dates were stored in whole seconds.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc());
    // The bytes begin with a NUL and are not valid UTF-8, so storing them as text would damage
    // them.
    const QByteArray bytes("\x00\xff\x80 raw", 7);
    const QVariantList list{1, QStringLiteral("two"), 3.5, true};
    const QVariantMap tab{{"Type", "Vistrel.User"}, {"Pk", "42"}, {"State", bytes}, {"Selected", true}};
    {
        UserDefaults d(path);
        EXPECT_TRUE(d.setValue("flag", true));
        EXPECT_TRUE(d.setValue("count", 7));
        // This is 2^53 + 1, the first whole number that a double cannot hold: stored as one it
        // would come back ending in 992.
        EXPECT_TRUE(d.setValue("big", qint64(9007199254740993LL)));
        EXPECT_TRUE(d.setValue("scale", 0.75));
        EXPECT_TRUE(d.setValue("name", QStringLiteral("caf\u00e9")));
        EXPECT_TRUE(d.setValue("when", when));
        EXPECT_TRUE(d.setValue("bytes", bytes));
        EXPECT_TRUE(d.setValue("list", list));
        EXPECT_TRUE(d.setValue("Tabs", QVariantList{tab, QVariantMap{}}));
    }
    UserDefaults d(path);
    // The type is compared as well, because a flag stored as the number 1 would still read as
    // true.
    EXPECT_EQ(d.value("flag").metaType().id(), QMetaType::Bool);
    EXPECT_TRUE(d.boolean("flag"));
    EXPECT_EQ(d.integer("count"), 7);
    EXPECT_EQ(d.integer("big"), 9007199254740993LL);
    EXPECT_EQ(d.value("scale").metaType().id(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(d.real("scale"), 0.75);
    EXPECT_EQ(d.string("name"), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(d.date("when"), when);
    EXPECT_EQ(d.data("bytes"), bytes);
    EXPECT_EQ(d.array("list"), list);
    auto tabs = d.array("Tabs");
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->size(), 2);
    EXPECT_EQ(tabs->at(0).toMap(), tab);
    EXPECT_EQ(tabs->at(0).toMap().value("Selected").metaType().id(), QMetaType::Bool);
    EXPECT_TRUE(tabs->at(1).toMap().isEmpty());

    // The file itself is one CBOR map, not text.
    const QCborValue onDisk = QCborValue::fromCbor(readAll(path));
    ASSERT_TRUE(onDisk.isMap());
    EXPECT_TRUE(onDisk.toMap().value(QStringLiteral("flag")).isBool());
    EXPECT_TRUE(onDisk.toMap().value(QStringLiteral("scale")).isDouble());
}

TEST_F(UserDefaultsTest, TypedReadsOfAbsentAndOtherTypedValues) {
    UserDefaults d(path);
    EXPECT_FALSE(d.value("absent").isValid());
    EXPECT_FALSE(d.string("absent"));
    EXPECT_FALSE(d.boolean("absent"));
    EXPECT_EQ(d.integer("absent"), 0);
    EXPECT_EQ(d.real("absent"), 0.0);
    EXPECT_FALSE(d.date("absent"));
    EXPECT_FALSE(d.data("absent"));
    EXPECT_FALSE(d.array("absent"));
    EXPECT_FALSE(d.dictionary("absent"));

    d.setValue("number", 12);
    d.setValue("text", QStringLiteral("42"));
    d.setValue("word", QStringLiteral("hello"));
    d.setValue("real", 2.9);
    // The getters for text, bytes, dates and dictionaries do not convert: a value of another type
    // reads as absent.
    EXPECT_FALSE(d.string("number"));
    EXPECT_FALSE(d.data("text"));
    EXPECT_FALSE(d.date("number"));
    EXPECT_FALSE(d.dictionary("text"));
    // The number getters do convert: "42" gives 42, a word gives 0 and 2.9 is cut to 2, not
    // rounded to 3.
    EXPECT_EQ(d.integer("text"), 42);
    EXPECT_EQ(d.integer("word"), 0);
    EXPECT_EQ(d.integer("real"), 2);
    EXPECT_DOUBLE_EQ(d.real("number"), 12.0);
    EXPECT_TRUE(d.boolean("number"));
    EXPECT_FALSE(d.boolean("word"));
}

TEST_F(UserDefaultsTest, RemoveContainsAndRegisteredDefaults) {
    UserDefaults d(path);
    d.registerDefaults({{"Version", "0"}, {"DownloadPath", "/tmp"}});
    EXPECT_EQ(d.string("Version"), QStringLiteral("0"));
    // A registered default answers reads, but it is not a stored value, so contains stays false.
    EXPECT_FALSE(d.contains("Version"));
    d.setValue("Version", QStringLiteral("1.0"));
    EXPECT_TRUE(d.contains("Version"));
    EXPECT_EQ(d.string("Version"), QStringLiteral("1.0"));
    EXPECT_TRUE(d.remove("Version"));
    EXPECT_FALSE(d.contains("Version"));
    // Removing the stored "1.0" uncovers the registered "0" again.
    EXPECT_EQ(d.string("Version"), QStringLiteral("0"));

    d.setValue("MediaSource", QByteArray("x"));
    d.setValue("MediaSource", QVariant()); // an invalid value removes
    EXPECT_FALSE(d.contains("MediaSource"));
    // A new object on the same path proves that the removal reached the disk.
    EXPECT_FALSE(UserDefaults(path).contains("MediaSource"));
}

TEST_F(UserDefaultsTest, FileIsOwnerOnlyAndReplacedAtomically) {
    // Without a mask the file's mode is the one asked for by the code. The mask is restored before
    // the checks, so that a failure cannot leave it changed.
    const mode_t old = ::umask(0);
    UserDefaults d(path);
    d.setValue("a", 1);
    ::umask(old);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    const ino_t first = inodeOf(path);
    d.setValue("b", 2);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    // A new file is renamed over the old one, so a reader never sees half a file.
    EXPECT_NE(inodeOf(path), first);
    // Counts what is left beside the file: a temporary file with the same ending would make it
    // two.
    const QStringList left = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files);
    EXPECT_EQ(left.filter(".cbor").size(), 1) << left.join(',').toStdString();
}

TEST_F(UserDefaultsTest, DamagedFileStartsEmptyAndIsReplacedOnTheNextWrite) {
    // writeAll does not create folders, and no UserDefaults object has written here yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QCborValue valid(QCborMap{{QStringLiteral("keep"), 1}});
    // Four kinds of damage: plain text, a valid map cut to its first 4 bytes, valid CBOR that is a
    // number and not a map, and a whole map with one byte too many. The last shows that trailing
    // bytes condemn a file even if its start can be read.
    for (const QByteArray& damage : {QByteArray("not cbor at all"), valid.toCbor().left(4), QCborValue(42).toCbor(),
                                     valid.toCbor() + QByteArray("\x01", 1)}) {
        SCOPED_TRACE(damage.toHex().toStdString());
        writeAll(path, damage);
        LogCapture log(QtWarningMsg); // warnings and up
        UserDefaults d(path);
        EXPECT_FALSE(d.contains("keep"));
        EXPECT_FALSE(d.value("keep").isValid());
        EXPECT_TRUE(d.allKeys().isEmpty());
        EXPECT_EQ(d.integer("keep"), 0);
        EXPECT_EQ(readAll(path), damage); // reading alone leaves it
        // Four reads went before, yet there is one warning: the damage is reported per object, not
        // per read.
        EXPECT_EQ(log.lines().size(), 1) << log.lines().join('\n').toStdString();

        EXPECT_TRUE(d.setValue("fresh", true));
        EXPECT_TRUE(d.boolean("fresh"));
        // "keep" must not come back from the damaged bytes.
        EXPECT_EQ(UserDefaults(path).allKeys(), QStringList{"fresh"});
        EXPECT_EQ(modeOf(path), mode_t(0600));
        EXPECT_EQ(log.lines().size(), 1);
    }
}

TEST_F(UserDefaultsTest, UnreadableFileStartsEmptyAndIsReplaced) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    UserDefaults(path).setValue("old", 1);
    // Replacing a file by a rename needs write permission on its folder, not on the file, so a
    // write can still succeed afterwards.
    QFile::setPermissions(path, QFileDevice::Permissions());
    LogCapture log(QtWarningMsg); // warnings and up
    UserDefaults d(path);
    EXPECT_FALSE(d.contains("old"));
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(d.setValue("new", 2));
    EXPECT_EQ(UserDefaults(path).integer("new"), 2);
    EXPECT_FALSE(UserDefaults(path).contains("old"));
}

TEST_F(UserDefaultsTest, SynchronizeSeesAnotherWritersFile) {
    UserDefaults d(path);
    d.setValue("LastLogEvent", 1);
    EXPECT_EQ(d.integer("LastLogEvent"), 1);
    // Another process replaces the file.
    const QByteArray other = QCborValue(QCborMap{{QStringLiteral("LastLogEvent"), 2}, {QStringLiteral("x"), true}}).toCbor();
    // Deleting first makes the next write create a new file, much as a rename by another process
    // would. A handle kept on the old file would miss it.
    QFile::remove(path);
    writeAll(path, other);
    EXPECT_TRUE(d.synchronize());
    // The object answered 1 a moment ago, so 2 can only come from reading the file again.
    EXPECT_EQ(d.integer("LastLogEvent"), 2);
    EXPECT_TRUE(d.boolean("x"));
}

TEST_F(UserDefaultsTest, WritesFromManyThreadsAllLand) {
    // All threads share this object. Each write replaces the whole file, so two that overlapped
    // without a lock could drop each other's keys. Four threads with ten keys each must leave 40.
    UserDefaults d(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 10; ++i) {
                d.setValue(QStringLiteral("k%1_%2").arg(t).arg(i), i);
                d.integer(QStringLiteral("k%1_%2").arg(t).arg(i));
            }
        });
    for (auto& th : threads)
        th.join();
    UserDefaults again(path);
    EXPECT_EQ(again.allKeys().size(), 40);
    EXPECT_EQ(again.integer("k3_9"), 9);
}

TEST(UserDefaults, StandardLivesInTheApplicationsConfigFolder) {
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    EXPECT_TRUE(UserDefaults::standardFilePath().startsWith(expected + "/"));
    EXPECT_TRUE(UserDefaults::standardFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    auto& defaults = UserDefaults::standard();
    // Every caller gets the same object, so a change made in one place is seen in the others.
    EXPECT_EQ(&defaults, &UserDefaults::standard());
    EXPECT_TRUE(defaults.setValue("NSQuitAlwaysKeepsWindows", true));
    EXPECT_TRUE(QFileInfo::exists(UserDefaults::standardFilePath()));
    EXPECT_EQ(modeOf(UserDefaults::standardFilePath()), mode_t(0600));
}
