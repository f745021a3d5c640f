/*
 * Creates the direct replies and keeps at most one idle connection per origin for them. A reply
 * takes a connection out of the table before it sends, and may put it back once its answer is
 * complete. While a connection is in the table, this object is its parent and listens for its end.
 */
#include "engine/directaccess.h"

#include "engine/directreply.h"
#include "engine/systemproxy.h"

#include <QSslSocket>
#include <QUrl>

DirectAccess::DirectAccess(QObject *parent)
    : QObject(parent)
{
}

DirectAccess::~DirectAccess()
{
    qDeleteAll(idle);
}

bool DirectAccess::takes(const QUrl &url)
{
    const QString scheme = url.scheme();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
           && !url.host().isEmpty()
           && SystemProxy::routeFor(url).kind == SystemProxy::Route::Kind::Direct;
}

QNetworkReply *DirectAccess::get(const QNetworkRequest &request)
{
    auto *reply = new DirectReply(*this, request, this);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { emit finished(reply); });
    return reply;
}

QSslSocket *DirectAccess::takeConnection(const QString &origin)
{
    QSslSocket *socket = idle.take(origin);
    if (socket) {
        // Otherwise the next answer's first readyRead would make forget() abort the connection in
        // use.
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
    }
    return socket;
}

void DirectAccess::keepConnection(const QString &origin, QSslSocket *socket)
{
    if (QSslSocket *previous = idle.value(origin))
        forget(previous);
    socket->setParent(this);
    idle.insert(origin, socket);
    // An idle connection that closes, fails or is sent anything unasked is done with.
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { forget(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { forget(socket); });
    connect(socket, &QIODevice::readyRead, this, [this, socket] { forget(socket); });
}

void DirectAccess::forget(QSslSocket *socket)
{
    for (auto it = idle.begin(); it != idle.end(); ++it) {
        if (it.value() == socket) {
            idle.erase(it);
            break;
        }
    }
    // Disconnected first, since abort() can emit disconnected and enter forget() again. Deletion
    // waits for the event loop because the socket may be the one emitting the signal.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
