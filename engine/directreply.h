#pragma once

#include "engine/httpresponseparser.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QPointer>

#include <deque>

class DirectAccess;
class QSslSocket;

// One GET request of DirectAccess: sent, read and answered on this thread. Unlike Qt's
// replies, one holds at most its read buffer's size (defaultHeldBytes when none is set) of a
// body nobody reads, and reads the connection no further until then.
class DirectReply : public QNetworkReply
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DirectReply)

public:
    // What the reply holds of a body its reader has not taken, unless asked for more.
    static constexpr qint64 defaultHeldBytes = qint64(4) << 20;

    DirectReply(DirectAccess &access, const QNetworkRequest &request, QObject *parent);
    ~DirectReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    void startAttempt();
    // A kept connection to the same origin is taken when mayReuse.
    void openConnection(bool mayReuse);
    void watch(QSslSocket *connection);
    void sendRequest();
    // Takes what the socket holds, up to heldBytes unless everything.
    void readSocket(bool everything);
    void queueRead();
    // Feeds one piece read from the socket to the parser; false once the reply has ended
    // or has begun another request (a redirect).
    bool feed(const QByteArray &bytes);
    void takeHead();
    void followRedirect(const QByteArray &location);
    void complete();
    void fail(NetworkError error, const QString &text);
    void onSocketError(QAbstractSocket::SocketError error);
    void onClosed();
    bool retriedOnNewConnection();
    // Gives the connection back to be kept, or closes it.
    void releaseSocket(bool keep);
    void reportProgress(bool always);

    QPointer<DirectAccess> access;
    QSslSocket *socket = nullptr;
    QString origin;
    bool socketReused = false;
    bool responseStarted = false;
    bool bytesAfterResponse = false;
    QString handshakeErrors;
    HttpResponseParser parser;
    QByteArray inbox;               // the last read from the socket
    std::deque<QByteArray> pending; // body bytes not yet read
    qsizetype pendingOffset = 0;    // into pending.front()
    qint64 pendingBytes = 0;
    qint64 heldBytes = defaultHeldBytes;
    qint64 bodyReceived = 0;
    QElapsedTimer sinceProgress;
    int redirectsLeft = 0;
    int attempt = 0; // a redirect or a new connection starts the next
    bool ended = false;
    bool reading = false;    // inside readSocket()
    bool readQueued = false; // a readSocket() is posted
};
