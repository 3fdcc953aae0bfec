/*
 * Gives the process its own home by creating the folders and then setting the environment. Call it
 * before anything reads these variables.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>

namespace testing_support {

void useTemporaryHome(const QTemporaryDir& home) {
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        // For example, XDG_DATA_HOME becomes "xdg_data_home" inside the home.
        QString dir = home.path() + "/" + QString::fromLatin1(var).toLower();
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("VISTREL_TEST_HOME", home.path().toLocal8Bit());
}

} // namespace testing_support
