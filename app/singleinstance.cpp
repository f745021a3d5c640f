#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QLocalSocket>

namespace {

const QByteArray showRequest = "show\n";

// One name per files directory, the same for every start of this user.
QString serverNameFor(const QString &filesDir)
{
    // Qt's SHA-256: setting libcrypto up for one short name cost the first frame
    // milliseconds.
    const QByteArray digest = QCryptographicHash::hash(
            QDir::cleanPath(QDir(filesDir).absolutePath()).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("vellamorin-starter-") + QString::fromLatin1(digest.toHex().left(24));
}

} // namespace

SingleInstance::SingleInstance(const QString &filesDir, QObject *parent)
    : QObject(parent)
    , lockPath(QDir(filesDir).filePath(lockFileName()))
    , lock(lockPath)
    , serverName(serverNameFor(filesDir))
{
    // A run lasts as long as its downloads: only a lock whose process is gone is stale.
    lock.setStaleLockTime(0);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::tryAcquire()
{
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError) {
        // The lock file's content says little (empty, garbage, a pid the system has given to
        // another program): another starter is working only when one answers here.
        if (askRunningToShow(1000, false))
            return false;
        // A live holder keeps the file locked (open on Windows), so removal fails for it; a
        // start that raced this one to the same stale file finds the new lock taken.
        lock.removeStaleLockFile();
        if (!lock.tryLock(0))
            return false;
        takenOver = true;
    }
    if (!lock.isLocked()) {
        // No lock can be made there at all: ending silently would leave the player with
        // nothing, so the run goes on and meets the real problem with its own box.
        qWarning().noquote()
                << QStringLiteral("[App] Cannot take the lock %1; going on without").arg(lockPath);
        return true;
    }
    // Only the lock holder may take the name over, so a socket left by a crash is removed
    // here and never by a later start. Only this user may connect.
    QLocalServer::removeServer(serverName);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(serverName))
        qWarning().noquote() << QStringLiteral("[App] Cannot listen for later starts: %1")
                                        .arg(server.errorString());
    return true;
}

bool SingleInstance::askRunningToShow(int timeoutMs)
{
    return askRunningToShow(timeoutMs, true);
}

bool SingleInstance::askRunningToShow(int timeoutMs, bool show)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!show) {
        socket.disconnectFromServer();
        return true;
    }
    socket.write(showRequest);
    // On Windows the pipe may take it all at once, and then there is nothing to wait for.
    const bool written = socket.waitForBytesWritten(timeoutMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Anything else a peer may send is ignored.
            if (socket->readAll().contains(showRequest))
                emit showRequested();
        });
    }
}
