#include "platform/DispatchQueue.h"
#include "shell/ApplicationDelegate.h"
#include "shell/ProcessEnvironment.h"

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

    auto delegate = std::make_shared<ApplicationDelegate>();
    if (!delegate->launch())
        return 1;
    if (app.arguments().contains("--quit-after-launch"))
        QTimer::singleShot(300, delegate.get(), &ApplicationDelegate::requestQuit);
    int result = app.exec();
    platform::DispatchQueue::shutdownAll();
    return result;
}
