#include "platform/DispatchQueue.h"
#include "shell/ApplicationDelegate.h"
#include "shell/ProcessEnvironment.h"
#include "shell/SingleInstance.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication::setApplicationName("com.quennet.vistrel");
    QApplication::setApplicationDisplayName("Vistrel");
    QApplication::setApplicationVersion(QStringLiteral(VISTREL_VERSION));
    shell::prepareProcessEnvironment();
    // Qt WebEngine needs shared GL contexts, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    // A second launch is a click on the icon: the running one comes forward, this one ends before
    // it opens the database or reads a secret.
    if (SingleInstance::handOverToRunning())
        return 0;
    SingleInstance instance;
    if (!instance.listen() && SingleInstance::handOverToRunning())
        return 0;

    auto delegate = std::make_shared<ApplicationDelegate>();
    QObject::connect(&instance, &SingleInstance::reopenRequested, delegate.get(), &ApplicationDelegate::reopen);
    if (!delegate->launch())
        return 1;
    if (app.arguments().contains("--quit-after-launch"))
        QTimer::singleShot(300, delegate.get(), &ApplicationDelegate::requestQuit);
    int result = app.exec();
    platform::DispatchQueue::shutdownAll();
    return result;
}
