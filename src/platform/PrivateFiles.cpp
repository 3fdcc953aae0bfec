/*
 * Makes folders and files that only their owner can open, through POSIX calls that set the mode at
 * creation. Making a folder leaves the mode of an existing one alone. The launch step therefore
 * tightens each folder after making it.
 */
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool makePrivateFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Parents first, each made with the owner-only mode (mkpath would take the umask's).
    qsizetype from = 1;
    // For /a/b the first pass makes /a (slash at 2); the second finds no slash, makes /a/b and
    // ends.
    for (;;) {
        const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        const QString part = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash < 0)
            break;
        from = slash + 1;
    }
    // EEXIST also comes back for a plain file of that name, so the result is checked.
    return QFileInfo(clean).isDir();
}

bool tightenPrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat does not follow a link, so a link fails the directory test.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) == 0)
        return true;
    // Masking only takes bits away: 0755 becomes 0700, 0550 becomes 0500.
    return ::chmod(native.constData(), info.st_mode & 0700) == 0;
}

bool createPrivateFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    ::close(fd);
    return true;
}

void makeApplicationFoldersPrivate() {
    for (auto location : {QStandardPaths::AppDataLocation, QStandardPaths::CacheLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && makePrivateFolder(folder))
            tightenPrivateFolder(folder);
    }
}

} // namespace platform
