/*
 * Accepts connections on loopback and hands each to a Tunnel, a child of the proxy that deletes
 * itself once either side closes. A tunnel gathers bytes until a blank line ends the request head,
 * picks its answer from the proxy's public fields, and after connecting upstream copies bytes both
 * ways. Heads and targets are recorded on the shared ConnectProxy, where a test reads them. All of
 * it runs from socket signals on one event loop.
 */
#include "connectproxy.h"

#include <QNetworkProxy>
#include <QTcpSocket>

namespace {

// One client connection: its CONNECT head, then bytes both ways until either side closes.
class Tunnel : public QObject
{
public:
    Tunnel(ConnectProxy *proxy, QTcpSocket *client)
        : QObject(proxy)
        , proxy(proxy)
        , client(client)
    {
        client->setParent(this);
        upstream.setParent(this);
        // An application-wide proxy may name this very proxy, and the outgoing connection must not
        // loop back into it.
        upstream.setProxy(QNetworkProxy::NoProxy);
        connect(client, &QTcpSocket::readyRead, this, &Tunnel::fromClient);
        connect(client, &QTcpSocket::disconnected, this, &Tunnel::close);
        connect(&upstream, &QTcpSocket::readyRead, this,
                [this] { this->client->write(upstream.readAll()); });
        connect(&upstream, &QTcpSocket::disconnected, this, &Tunnel::close);
        // Before the upstream connection stands, an error becomes a 502; afterwards the
        // disconnected signal ends the tunnel.
        connect(&upstream, &QTcpSocket::errorOccurred, this, [this] {
            if (!established) {
                this->client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                this->client->disconnectFromHost();
            }
        });
        connect(&upstream, &QTcpSocket::connected, this, [this] {
            established = true;
            this->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            // Bytes the client sent behind its head waited in pending, and must go out before
            // anything fromClient() passes on directly.
            if (!pending.isEmpty())
                upstream.write(pending);
            pending.clear();
        });
    }

private:
    void fromClient()
    {
        if (established) {
            upstream.write(client->readAll());
            return;
        }
        pending += client->readAll();
        // A client may ask again on the same connection after a 407.
        while (!headRead) {
            const int end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The blank line stays in head, so even the last header ends in \r\n, which the
            // credentials match in answer() needs.
            const QByteArray head = pending.left(end + 4);
            pending.remove(0, end + 4);
            answer(head);
        }
    }

    void answer(const QByteArray &head)
    {
        proxy->heads.append(head);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        const QByteArray target = requestLine.value(1);
        if (requestLine.value(0) != "CONNECT" || target.lastIndexOf(':') < 0) {
            headRead = true;
            client->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // With tunnelsBeforeAnswer at 2, the first two CONNECTs are tunnelled and the third gets
        // the set answer. A 407 adds no target, so it does not count.
        const ConnectProxy::Answer answer = proxy->targets.size() < proxy->tunnelsBeforeAnswer
                                                    ? ConnectProxy::Answer::Tunnel
                                                    : proxy->answer;
        if (answer == ConnectProxy::Answer::Close) {
            headRead = true;
            client->abort();
            deleteLater();
            return;
        }
        if (answer == ConnectProxy::Answer::AskForCredentials
            && !head.contains("\r\nProxy-Authorization: Basic "
                              + proxy->acceptedCredentials.toBase64() + "\r\n")) {
            client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                          "Content-Length: 0\r\n\r\n");
            // headRead stays false here, so the loop in fromClient() reads the client's next
            // attempt as a new head.
            return;
        }
        headRead = true;
        proxy->targets.append(QString::fromLatin1(target));
        // The host is ignored: "example.org:8443" leads to port 8443 on loopback.
        const quint16 port = target.mid(target.lastIndexOf(':') + 1).toUShort();
        upstream.connectToHost(QHostAddress::LocalHost, port);
    }

    void close()
    {
        client->disconnectFromHost();
        upstream.disconnectFromHost();
        deleteLater();
    }

    ConnectProxy *proxy;
    QTcpSocket *client;
    QTcpSocket upstream;
    QByteArray pending;
    bool headRead = false;
    bool established = false;
};

} // namespace

ConnectProxy::ConnectProxy(quint16 port, QObject *parent)
    : QObject(parent)
    , listenPort(port)
{
    connect(&server, &QTcpServer::newConnection, this, &ConnectProxy::onConnection);
}

bool ConnectProxy::listen()
{
    return server.listen(QHostAddress::LocalHost, listenPort);
}

QString ConnectProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(listenPort);
}

void ConnectProxy::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = server.nextPendingConnection())
        new Tunnel(this, socket);
}
