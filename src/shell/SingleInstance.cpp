#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

Q_LOGGING_CATEGORY(lcInstance, "vistrel.instance")

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.setMaxPendingConnections(4);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::takeConnection);
}

SingleInstance::~SingleInstance() { server_.close(); }

QString SingleInstance::socketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + QCoreApplication::applicationName() + QStringLiteral(".instance");
}

bool SingleInstance::handOverToRunning() {
    QLocalSocket socket;
    socket.connectToServer(socketPath(), QIODevice::ReadWrite);
    if (!socket.waitForConnected(int(kTimeout.count())))
        return false;
    socket.write(QByteArray(kReopenWord) + '\n');
    if (!socket.waitForBytesWritten(int(kTimeout.count())))
        return false;
    // The running one answers once it has taken the word; an old or stuck one gets no more time.
    socket.waitForReadyRead(int(kTimeout.count()));
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    const QString path = socketPath();
    if (server_.listen(path))
        return true;
    if (server_.serverError() == QAbstractSocket::AddressInUseError) {
        // A name nobody answers on is what a crashed process left behind; one that answers belongs
        // to a launch that started at the same moment, and stays.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(int(kTimeout.count()))) {
            probe.abort();
            return false;
        }
        QLocalServer::removeServer(path);
        if (server_.listen(path))
            return true;
    }
    qCWarning(lcInstance).noquote() << "Cannot listen for later launches on" << path << ":" << server_.errorString();
    return false;
}

void SingleInstance::takeConnection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setReadBufferSize(kMaxMessage);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that says nothing sensible in time is dropped.
        QTimer::singleShot(kTimeout, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine() && socket->bytesAvailable() < kMaxMessage)
                return;
            const QByteArray line = socket->readLine(kMaxMessage).trimmed();
            const bool reopen = line == kReopenWord;
            if (reopen)
                socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            if (reopen)
                emit reopenRequested();
        });
    }
}
