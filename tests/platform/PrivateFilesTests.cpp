// The application's own folders and files are owner-only whatever the umask; folders that are not
// its own, or links, are left as they are.
#include "platform/PrivateFiles.h"
#include "support/FileMode.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using testing_support::fileMode;

namespace {

// Gives each test a fixed umask of 022 and puts the old one back, since the mask belongs to the
// whole process. Under it a plainly created folder would be 0755 and a file 0644, so the
// owner-only modes the tests expect cannot come from the mask.
class PrivateFilesTest : public ::testing::Test {
protected:
    // umask returns the mask it replaces, which is the only value TearDown can restore.
    void SetUp() override { previous_ = ::umask(022); }
    void TearDown() override { ::umask(previous_); }
    QTemporaryDir dir;

private:
    mode_t previous_ = 0;
};

TEST_F(PrivateFilesTest, NewFoldersAndTheirMissingParentsAreOwnerOnly) {
    // QTemporaryDir makes its folder owner-only, so it is opened up first; otherwise a change to
    // it would not show.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString deep = dir.path() + "/a/b/c";
    ASSERT_TRUE(makePrivateFolder(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    for (const QString& folder : {dir.path() + "/a", dir.path() + "/a/b", deep})
        EXPECT_EQ(fileMode(folder), 0700) << folder.toStdString();
    EXPECT_EQ(fileMode(dir.path()), 0755) << "an existing folder on the way keeps its mode";
    EXPECT_TRUE(makePrivateFolder(deep)) << "already there";

    // A regular file in the middle of a path cannot hold a folder, so the call has to report
    // failure.
    QFile blocker(dir.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(makePrivateFolder(dir.path() + "/file/below"));
}

TEST_F(PrivateFilesTest, TighteningClosesAnOpenFolderButLeavesLinksAlone) {
    const QString open = dir.path() + "/open";
    ASSERT_TRUE(QDir().mkdir(open));
    // The mode is set outright, so the starting point does not depend on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
    EXPECT_TRUE(tightenPrivateFolder(open));
    EXPECT_EQ(fileMode(open), 0700);

    const QString target = dir.path() + "/target";
    ASSERT_TRUE(QDir().mkdir(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString link = dir.path() + "/link";
    ASSERT_TRUE(QFile::link(target, link));
    // The target's unchanged 0755 shows that the link was refused and not followed, as an ordinary
    // chmod would have done.
    EXPECT_FALSE(tightenPrivateFolder(link));
    EXPECT_EQ(fileMode(target), 0755);
    EXPECT_FALSE(tightenPrivateFolder(dir.path() + "/missing"));
}

TEST_F(PrivateFilesTest, NewFilesAreOwnerOnlyAndExistingOnesAreKept) {
    const QString path = dir.path() + "/data.db";
    ASSERT_TRUE(createPrivateFile(path));
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(QFileInfo(path).size(), 0);

    // Writes four bytes, so the size check below can tell a kept file from one created afresh with
    // size 0.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    EXPECT_TRUE(createPrivateFile(path));
    EXPECT_EQ(QFileInfo(path).size(), 4) << "never truncated";
    // Unlike makePrivateFolder, this does not create missing parents.
    EXPECT_FALSE(createPrivateFile(dir.path() + "/missing/x"));
}

TEST_F(PrivateFilesTest, AtLaunchTheDataAndCacheFoldersAreMadeOrTightened) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // The two folders start in different states, data present and open to others, cache absent, so
    // one call has to tighten the first and create the second.
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    QDir(cache).removeRecursively();
    makeApplicationFoldersPrivate();
    EXPECT_EQ(fileMode(data), 0700);
    EXPECT_EQ(fileMode(cache), 0700);
}

} // namespace
