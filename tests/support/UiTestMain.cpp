// The main of the window's test programs: like the core's (a process and a fresh temporary home per
// test), with a QApplication on the offscreen platform, a full-HD screen, en_US and UTC, so that what
// the widgets show is the same on every machine.
#include "platform/DispatchQueue.h"
#include "support/TestHome.h"
#include "shell/ProcessEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Qt 6.4's offscreen screen is 800 × 800, smaller than the main window; a config file gives it 1920 × 1080.
QString writeScreenConfig(const QTemporaryDir& home) {
    const QString path = home.path() + "/offscreen-screen.json";
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true, "screens": [)"
                   R"({"name": "Offscreen", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                   R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    return path;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    home.setAutoRemove(true);
    testing_support::useTemporaryHome(home);
    // Tests never reach a desktop keyring; secrets go to the owner-only fallback files.
    qputenv("VISTREL_KEYRING", "off");
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("TZ", "UTC");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + writeScreenConfig(home)).toLocal8Bit());
    shell::prepareProcessEnvironment();

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication::setApplicationName("com.quennet.vistrel");
    QCoreApplication::setOrganizationName("");
    // Qt WebEngine needs shared GL contexts, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    platform::DispatchQueue::shutdownAll();
    return result;
}
