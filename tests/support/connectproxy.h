#pragma once

#include <QObject>
#include <QStringList>
#include <QTcpServer>

// An HTTP proxy on 127.0.0.1 that only tunnels (CONNECT), as the proxies of schools and
// companies do for HTTPS. Whatever host it is asked for is this machine, at the port asked
// for, so made-up names reach the loopback mirrors.
class ConnectProxy : public QObject
{
    Q_OBJECT

public:
    explicit ConnectProxy(quint16 port, QObject *parent = nullptr);
    bool listen();
    QString address() const; // "127.0.0.1:port"

    QStringList targets;     // "host:port" of every CONNECT, in order
    QList<QByteArray> heads; // every request head as received

private:
    void onConnection();

    quint16 listenPort;
    QTcpServer server;
};
