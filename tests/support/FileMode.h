#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace testing_support {

// The permission bits of a file or folder (links followed), or -1 when there is none.
inline int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

} // namespace testing_support
