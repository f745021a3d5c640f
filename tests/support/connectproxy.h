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

    // What it does with a CONNECT.
    enum class Answer {
        Tunnel,
        AskForCredentials, // 407 unless the head carries acceptedCredentials
        Close,             // closes the connection without a word
    };
    Q_ENUM(Answer)
    Answer answer = Answer::Tunnel;
    QByteArray acceptedCredentials = "player:secret";
    // This many CONNECTs are tunnelled whatever the answer.
    int tunnelsBeforeAnswer = 0;

    QStringList targets;     // "host:port" of every CONNECT tunnelled, in order
    QList<QByteArray> heads; // every request head as received

private:
    void onConnection();

    quint16 listenPort;
    QTcpServer server;
};
