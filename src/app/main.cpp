#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication::setApplicationName("com.quennet.vistrel");
    QApplication::setApplicationDisplayName("Vistrel");
    QApplication::setApplicationVersion(QStringLiteral(VISTREL_VERSION));
    QApplication app(argc, argv);

    QMainWindow window;
    window.setWindowTitle("Vistrel");
    window.resize(1200, 800);
    window.show();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationWillTerminateNotification);
        platform::DispatchQueue::closeMain();
    });
    QTimer::singleShot(0, [] {
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationDidFinishLaunchingNotification);
    });
    if (app.arguments().contains("--quit-after-launch"))
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
    return app.exec();
}
