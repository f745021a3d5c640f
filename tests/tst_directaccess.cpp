/*
 * Checks how DirectAccess speaks HTTP over TLS by pointing it at a small server that lives in the
 * same process. A test installs a handler that turns a parsed request into the raw bytes of an
 * answer, starts a get() and runs the event loop, typically through fetch(), until the reply ends.
 * It then compares what the reply reports with what the server recorded: requests, accepted
 * connections and bytes written. The server has no thread of its own, so it accepts, reads and
 * answers only while a test spins the event loop. One server serves the whole run, and init()
 * clears its records and handler before each test function and data row.
 */
#include "app/tools.h"
#include "engine/directaccess.h"
#include "testmirror.h"
#include "testsupport.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSignalSpy>
#include <QSslServer>
#include <QSslSocket>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr qint64 MiB = 1 << 20;

// One request head as the server parsed it. Header fields stay in the order they arrived,
// duplicates included.
struct Request
{
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> fields;
    int connection = 0; // the accepted connection that carried it, from 1

    // Header names are compared without regard to case, as HTTP requires, and the first match
    // wins. An absent field gives an empty array, the same as a field sent with no value.
    QByteArray field(const QByteArray &name) const
    {
        for (const auto &field : fields) {
            if (field.first.compare(name, Qt::CaseInsensitive) == 0)
                return field.second;
        }
        return QByteArray();
    }
};

// What a handler wants sent, as raw bytes with head and body together, so a test can also send a
// malformed or truncated response. The constructor is implicit in its first argument and leaves
// the connection open unless told otherwise. When more is set, the server streams and never looks
// at close.
struct Answer
{
    Answer(const QByteArray &bytes, bool close = false)
        : bytes(bytes)
        , close(close)
    {
    }

    QByteArray bytes;
    bool close;                       // once the bytes are sent
    std::function<QByteArray()> more; // then these, as fast as the client takes them, for ever
};

// Builds a complete response whose Content-Length is the true size of body. Each line in fields
// must end with its own CRLF, because Content-Length is appended straight after it.
QByteArray response(const QByteArray &status, const QByteArray &body,
                    const QByteArray &fields = QByteArray())
{
    return "HTTP/1.1 " + status + "\r\n" + fields
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The body in chunks of pieceBytes, the first with an extension, then a trailer.
QByteArray chunkedResponse(const QByteArray &body, qsizetype pieceBytes)
{
    QByteArray text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Sizes are written in hexadecimal, as chunked coding wants. For 100'000 bytes in pieces of
    // 30'000 the chunks are 7530, 7530, 7530 and 2710, the last one short because mid() stops at
    // the end. An empty body skips the loop and leaves just the closing zero chunk. pieceBytes
    // must be above zero, or the loop would not advance.
    for (qsizetype at = 0; at < body.size(); at += pieceBytes) {
        const QByteArray piece = body.mid(at, pieceBytes);
        text += QByteArray::number(piece.size(), 16) + (at == 0 ? ";name=value" : "") + "\r\n"
                + piece + "\r\n";
    }
    return text + "0\r\nX-Trailer: done\r\n\r\n";
}

// An HTTPS server on 127.0.0.1 with the test certificate that keeps its connections open
// and answers every request on them from handler, as a mirror's web server does.
class KeepAliveServer : public QObject
{
public:
    // Only sets up TLS and the signal; nothing is accepted until listen() succeeds. The signal
    // used is the one emitted once a connection is ready in the pending queue, which for
    // QSslServer is after the handshake.
    explicit KeepAliveServer(quint16 port)
        : port(port)
    {
        server.setSslConfiguration(testServerConfiguration());
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, &KeepAliveServer::accept);
    }

    bool listen() { return server.listen(QHostAddress::LocalHost, port); }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(QString::number(port), path));
    }

    // Drops every open connection at once, as a server does with idle ones.
    void dropConnections()
    {
        // abort() closes at once and discards unsent data. The sockets delete themselves later,
        // through the deleteLater connected in accept(), so the list is not changed while this
        // loop runs.
        for (const QPointer<QSslSocket> &socket : std::as_const(open)) {
            if (socket)
                socket->abort();
        }
        open.clear();
    }

    void reset()
    {
        // Connections go first, so that a client left over from the previous test cannot add to
        // the counters cleared below. The default handler matters too: calling an empty
        // std::function would throw, so a request must always find one set.
        dropConnections();
        handler = [](const Request &) { return Answer{response("404 Not Found", "")}; };
        requests.clear();
        connections = 0;
        bytesSent = 0;
    }

    // Called synchronously from read(), once per request and after the request has been added to
    // requests.
    std::function<Answer(const Request &)> handler;
    QList<Request> requests;
    int connections = 0;
    // Plain bytes handed to the sockets since the last reset, before encryption and whether or not
    // the client has taken them.
    qint64 bytesSent = 0;

private:
    void accept()
    {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (server.hasPendingConnections()) {
            auto *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection());
            if (!socket)
                continue;
            open.append(socket);
            const int number = ++connections;
            // Unparsed bytes must survive between reads, as a head can arrive in parts. The buffer
            // is shared with the lambda below and is freed when the socket, and with it the
            // connection, is destroyed.
            auto received = std::make_shared<QByteArray>();
            connect(socket, &QIODevice::readyRead, socket,
                    [this, socket, number, received] { read(socket, number, *received); });
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            // The request may have come with the handshake.
            read(socket, number, *received);
        }
    }

    // Cuts complete request heads off the front of received and answers them in order; an
    // incomplete head stays in the buffer for the next readyRead. Request bodies are not handled:
    // whatever follows the blank line is taken as the next head, which suits GET requests.
    void read(QSslSocket *socket, int connection, QByteArray &received)
    {
        received += socket->readAll();
        for (qsizetype end = received.indexOf("\r\n\r\n"); end >= 0;
             end = received.indexOf("\r\n\r\n")) {
            const QList<QByteArray> lines = received.left(end).split('\n');
            received.remove(0, end + 4);
            Request request;
            request.connection = connection;
            // The second word of the request line, so "GET /old HTTP/1.1" gives "/old". value()
            // yields an empty array where at() would assert on a malformed line.
            request.target = lines.value(0).split(' ').value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // Splitting at the line feed leaves a carriage return on each line, which
                // trimmed() removes.
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                request.fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }
            requests.append(request);
            const Answer answer = handler(request);
            write(socket, answer.bytes);
            if (answer.more) {
                stream(socket, answer.more);
                // An endless answer leaves no place for another response on this connection, so
                // further requests in the buffer are dropped.
                return;
            }
            if (answer.close) {
                // Qt finishes writing the queued bytes before it closes, so the client still gets
                // everything in answer.bytes.
                socket->disconnectFromHost();
                return;
            }
        }
    }

    // Keeps only a little ahead of what the client takes, so what is sent is about what
    // the client has read.
    void stream(QSslSocket *socket, const std::function<QByteArray()> &more)
    {
        // Both buffers count, since written data sits first as plain text and then as encrypted
        // bytes. The check comes before each piece, so the limit of 64 KiB can be passed by one
        // piece. more must not return an empty array while connected, or the loop would never end.
        const auto topUp = [this, socket, more] {
            while (socket->state() == QAbstractSocket::ConnectedState
                   && socket->bytesToWrite() + socket->encryptedBytesToWrite() < 64 * 1024)
                write(socket, more());
        };
        // Refills whenever the network takes encrypted data. The socket is the context object, so
        // the refilling stops when it is destroyed; the call that follows starts the cycle.
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, topUp);
        topUp();
    }

    void write(QSslSocket *socket, const QByteArray &bytes)
    {
        socket->write(bytes);
        bytesSent += bytes.size();
    }

    QSslServer server;
    quint16 port;
    // Guarded pointers, because a socket deletes itself after disconnecting while its entry stays
    // here until dropConnections().
    QList<QPointer<QSslSocket>> open;
};

// What fetch() saw of one reply. The progress values stay -1 if downloadProgress was never
// emitted, which sets that case apart from a report of zero bytes.
struct Fetched
{
    bool finished = false;
    QByteArray body; // read as it came, and what was left at the end
    qint64 lastReceived = -1;
    qint64 lastTotal = -1;
};

// Waits for the reply's end, reading its body as it comes, as the engine does.
Fetched fetch(QNetworkReply *reply)
{
    Fetched fetched;
    const QMetaObject::Connection reading
            = QObject::connect(reply, &QIODevice::readyRead, reply,
                               [&fetched, reply] { fetched.body += reply->readAll(); });
    const QMetaObject::Connection progress
            = QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                               [&fetched](qint64 received, qint64 total) {
                                   fetched.lastReceived = received;
                                   fetched.lastTotal = total;
                               });
    // The spy waits for a signal still to come, so fetch() must be called before the reply
    // finishes; for one already finished it would wait the full five seconds and report false.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    fetched.finished = finished.wait(5000);
    // Both lambdas write to a local variable through a reference, so they must be gone before this
    // function returns, even when the wait timed out.
    QObject::disconnect(reading);
    QObject::disconnect(progress);
    fetched.body += reply->readAll();
    return fetched;
}

} // namespace

// DirectAccess against a keep-alive server in this process.
class tst_DirectAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void requestsInARowShareOneConnection_data();
    void requestsInARowShareOneConnection();
    void requestCarriesItsHeaders();
    void errorStatusKeepsItsBody_data();
    void errorStatusKeepsItsBody();
    void bodyCutShortIsRemoteHostClosed();
    void endlessHeadFailsEarly();
    void redirectIsFollowed_data();
    void redirectIsFollowed();
    void redirectToPlainHttpIsRefused();
    void redirectsAreBounded_data();
    void redirectsAreBounded();
    void abortInsideReadyReadFinishesAtOnce();
    void keptConnectionClosedByTheServerIsReplaced_data();
    void keptConnectionClosedByTheServerIsReplaced();

private:
    // Shared by all test functions, which is why init() has to reset it.
    KeepAliveServer server{TEST_PORT_BASE};
};

void tst_DirectAccess::initTestCase()
{
    Tools::trustRepositoryCertificates();
    // QSignalSpy keeps signal arguments as QVariant, so the pointer type must be known to the
    // meta-type system for the finished signal of DirectAccess to be recorded and read back.
    qRegisterMetaType<QNetworkReply *>();
    // Fails if the port is taken, and Qt Test then runs none of the test functions.
    QVERIFY(server.listen());
}

void tst_DirectAccess::init()
{
    server.reset();
}

void tst_DirectAccess::requestsInARowShareOneConnection_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("announced"); // with a Content-Length

    // Large enough to need many reads, so the rows cover bodies that arrive whole as well as in
    // pieces.
    const QByteArray large = patterned(6 * MiB);
    QTest::newRow("content length") << response("200 OK", "hello") << QByteArray("hello") << true;
    QTest::newRow("chunked") << chunkedResponse(patterned(100'000), 30'000) << patterned(100'000)
                             << false;
    QTest::newRow("several MiB") << response("200 OK", large) << large << true;
    QTest::newRow("several MiB chunked") << chunkedResponse(large, 256 * 1024) << large << false;
}

void tst_DirectAccess::requestsInARowShareOneConnection()
{
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, body);
    QFETCH(bool, announced);

    // Here response is the fetched column, which hides the function of the same name.
    server.handler = [response](const Request &) { return Answer{response}; };
    DirectAccess access;
    QSignalSpy accessFinished(&access, &DirectAccess::finished);
    for (int i = 0; i < 2; ++i) {
        QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/file"))));
        const Fetched fetched = fetch(reply);
        QVERIFY(fetched.finished);
        QVERIFY2(reply->error() == QNetworkReply::NoError, qPrintable(reply->errorString()));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(fetched.body.size(), body.size());
        QVERIFY(fetched.body == body);
        // Progress counts body bytes after decoding: the chunk sizes, the extension and the
        // trailer must not show up in it.
        QCOMPARE(fetched.lastReceived, qint64(body.size()));
        if (announced) {
            QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(),
                     qint64(body.size()));
            QCOMPARE(fetched.lastTotal, qint64(body.size()));
        } else {
            QCOMPARE(reply->rawHeader("Transfer-Encoding"), QByteArray("chunked"));
        }
        QCOMPARE(accessFinished.size(), i + 1);
        QCOMPARE(accessFinished.at(i).at(0).value<QNetworkReply *>(), reply);
    }
    // Two requests over one accepted connection prove the reuse, and that connection must still be
    // held after the second reply. In the chunked rows this also needs the trailer to be consumed,
    // or its bytes would be read as the start of the next response.
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.connections, 1);
    QCOMPARE(access.keptConnections(), 1);
}

void tst_DirectAccess::requestCarriesItsHeaders()
{
    const QByteArray file = "0123456789abcdef";
    // The server does not act on Range; it always sends the last six bytes, "abcdef", which are
    // positions 10 to 15 of 16. What the client asked for is checked separately from the recorded
    // request.
    server.handler = [file](const Request &) {
        return Answer{
                response("206 Partial Content", file.mid(10), "Content-Range: bytes 10-15/16\r\n")};
    };
    DirectAccess access;
    QNetworkRequest request(server.url(QStringLiteral("/files/a.bin?v=2")));
    request.setRawHeader("Range", "bytes=10-");
    QNetworkReply *reply = access.get(request);
    const Fetched fetched = fetch(reply);
    QVERIFY(fetched.finished);

    QCOMPARE(server.requests.size(), 1);
    const Request &received = server.requests.constFirst();
    QCOMPARE(received.target, QByteArray("/files/a.bin?v=2"));
    // The port belongs in Host because it is not the default one for HTTPS.
    QCOMPARE(received.field("Host"), "127.0.0.1:" + QByteArray::number(TEST_PORT_BASE));
    QCOMPARE(received.field("Range"), QByteArray("bytes=10-"));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QCOMPARE(reply->rawHeader("Content-Range"), QByteArray("bytes 10-15/16"));
    QCOMPARE(fetched.body, file.mid(10));
}

void tst_DirectAccess::errorStatusKeepsItsBody_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");

    QTest::newRow("404") << QByteArray("404 Not Found") << QNetworkReply::ContentNotFoundError;
    QTest::newRow("403") << QByteArray("403 Forbidden") << QNetworkReply::ContentAccessDenied;
    QTest::newRow("410") << QByteArray("410 Gone") << QNetworkReply::ContentGoneError;
    QTest::newRow("503") << QByteArray("503 Service Unavailable")
                         << QNetworkReply::ServiceUnavailableError;
}

void tst_DirectAccess::errorStatusKeepsItsBody()
{
    QFETCH(QByteArray, status);
    QFETCH(QNetworkReply::NetworkError, error);

    const QByteArray page = "<html>" + status + "</html>";
    server.handler = [status, page](const Request &) { return Answer{response(status, page)}; };
    DirectAccess access;
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/missing"))));
    // Attached after get(), so the test also relies on errors being reported later and not from
    // inside get().
    QSignalSpy errors(reply, &QNetworkReply::errorOccurred);
    const Fetched fetched = fetch(reply);
    QVERIFY(fetched.finished);

    QCOMPARE(reply->error(), error);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(0).value<QNetworkReply::NetworkError>(), error);
    // The status line is split by position: "404 Not Found" gives 404 from the first three
    // characters and "Not Found" from the fifth on.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
             status.left(3).toInt());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
             QString::fromLatin1(status.mid(4)));
    QCOMPARE(fetched.body, page);
}

void tst_DirectAccess::bodyCutShortIsRemoteHostClosed()
{
    const QByteArray body = patterned(200'000);
    const qsizetype sent = 80'000;
    server.handler = [body, sent](const Request &) {
        // Drops the last 120'000 bytes, so the head still announces 200'000 while only 80'000
        // follow before the close.
        return Answer{response("200 OK", body).chopped(body.size() - sent), true};
    };
    DirectAccess access;
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/cut"))));
    const Fetched fetched = fetch(reply);
    QVERIFY(fetched.finished);

    QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Every byte that came is there, and nothing else.
    QCOMPARE(fetched.body.size(), sent);
    QVERIFY(fetched.body == body.left(sent));
    // A connection that ended inside a body cannot carry another request, so it must not be kept.
    QCOMPARE(access.keptConnections(), 0);
}

void tst_DirectAccess::endlessHeadFailsEarly()
{
    server.handler = [](const Request &) {
        // The status line and the filler fields each end with a CRLF, but the blank line that
        // would end the head never comes.
        Answer answer{"HTTP/1.1 200 OK\r\n"};
        answer.more = [] { return QByteArray("X-Filler: 0123456789abcdef\r\n").repeated(100); };
        return answer;
    };
    // Stays -1 until the reply finishes. The count is taken inside the finished signal, so bytes
    // the server writes afterwards do not blur it.
    qint64 sentAtEnd = -1;
    DirectAccess access;
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/endless"))));
    connect(reply, &QNetworkReply::finished, this,
            [this, &sentAtEnd] { sentAtEnd = server.bytesSent; });
    // A reply that kept taking the head would let the server go on past this.
    const qint64 bound = MiB;
    // Waits for whichever comes first, the end of the reply or too many bytes, so a reply that
    // never gives up fails here without using the whole timeout.
    QVERIFY(QTest::qWaitFor([&] { return sentAtEnd >= 0 || server.bytesSent > bound; }, 5000));
    QVERIFY2(sentAtEnd >= 0 && sentAtEnd < bound,
             qPrintable(QStringLiteral("%1 bytes of head sent before the end")
                                .arg(QString::number(server.bytesSent))));
    QCOMPARE(reply->error(), QNetworkReply::ProtocolFailure);
}

void tst_DirectAccess::redirectIsFollowed_data()
{
    QTest::addColumn<QByteArray>("status");
    for (const char *status : {"301 Moved Permanently", "302 Found", "303 See Other",
                               "307 Temporary Redirect", "308 Permanent Redirect"})
        QTest::newRow(status) << QByteArray(status);
}

void tst_DirectAccess::redirectIsFollowed()
{
    QFETCH(QByteArray, status);

    server.handler = [status](const Request &request) {
        // Location is a bare path, so the client has to resolve it against the URL it requested.
        // X-Old and the body "moved" mark the first response, to show whether any of it leaks into
        // the final reply.
        if (request.target == "/old")
            return Answer{response(status, "moved", "Location: /new/place\r\nX-Old: yes\r\n")};
        return Answer{response("200 OK", "the new place")};
    };
    DirectAccess access;
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/old"))));
    QSignalSpy redirected(reply, &QNetworkReply::redirected);
    const Fetched fetched = fetch(reply);
    QVERIFY(fetched.finished);

    const QUrl target = server.url(QStringLiteral("/new/place"));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(redirected.size(), 1);
    QCOMPARE(redirected.at(0).at(0).toUrl(), target);
    QCOMPARE(reply->url(), target);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(fetched.body, QByteArray("the new place"));
    // The headers are the target's alone.
    QVERIFY(!reply->hasRawHeader("X-Old"));
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.requests.at(1).target, QByteArray("/new/place"));
}

void tst_DirectAccess::redirectToPlainHttpIsRefused()
{
    // Same host but plain http on the neighbouring port. The redirect must be refused before it is
    // announced, hence no redirected signal, and the server sees the first request alone.
    const QByteArray location
            = "http://127.0.0.1:" + QByteArray::number(TEST_PORT_BASE + 1) + "/plain";
    server.handler = [location](const Request &) {
        return Answer{response("302 Found", "", "Location: " + location + "\r\n")};
    };
    DirectAccess access;
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/secure"))));
    QSignalSpy redirected(reply, &QNetworkReply::redirected);
    const Fetched fetched = fetch(reply);
    QVERIFY(fetched.finished);

    QCOMPARE(reply->error(), QNetworkReply::InsecureRedirectError);
    QCOMPARE(redirected.size(), 0);
    QCOMPARE(server.requests.size(), 1);
}

void tst_DirectAccess::redirectsAreBounded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("redirects");

    // From "/hop/50" the client asks for 50 down to 0, which makes 51 requests and 50 redirects.
    // From "/hop/51" it has used up its 50 redirects on reaching "/hop/1", whose answer would be
    // the 51st, so it stops there, again after 51 requests.
    QTest::newRow("fifty hops") << QStringLiteral("/hop/50") << QNetworkReply::NoError << 50;
    QTest::newRow("fifty-one hops")
            << QStringLiteral("/hop/51") << QNetworkReply::TooManyRedirectsError << 50;
    QTest::newRow("loop") << QStringLiteral("/loop") << QNetworkReply::TooManyRedirectsError << 50;
}

void tst_DirectAccess::redirectsAreBounded()
{
    QFETCH(QString, path);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, redirects);

    // "/hop/N" sends to "/hop/N-1", down to "/hop/0", which answers.
    server.handler = [](const Request &request) {
        // Any other path gives -1 and is redirected to itself, which makes the loop row.
        const int left = request.target.startsWith("/hop/") ? request.target.mid(5).toInt() : -1;
        if (left == 0)
            return Answer{response("200 OK", "arrived")};
        const QByteArray next = left > 0 ? "/hop/" + QByteArray::number(left - 1) : request.target;
        return Answer{response("302 Found", "", "Location: " + next + "\r\n")};
    };
    DirectAccess access;
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(path)));
    QSignalSpy redirected(reply, &QNetworkReply::redirected);
    const Fetched fetched = fetch(reply);
    QVERIFY(fetched.finished);

    QCOMPARE(reply->error(), error);
    QCOMPARE(redirected.size(), redirects);
    QCOMPARE(server.requests.size(), redirects + 1);
    if (error == QNetworkReply::NoError)
        QCOMPARE(fetched.body, QByteArray("arrived"));
}

void tst_DirectAccess::abortInsideReadyReadFinishesAtOnce()
{
    const QByteArray large = patterned(4 * MiB);
    server.handler = [large](const Request &request) {
        return Answer{response("200 OK", request.target == "/large" ? large : QByteArray("small"))};
    };
    int readyReads = 0;
    qsizetype finishedInAbort = -1;
    qsizetype errorsInAbort = -1;
    DirectAccess access;
    QSignalSpy accessFinished(&access, &DirectAccess::finished);
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/large"))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QSignalSpy errors(reply, &QNetworkReply::errorOccurred);
    connect(reply, &QIODevice::readyRead, this, [&] {
        // Later signals are still counted but do not abort again, so the check at the end can tell
        // whether the aborted reply stayed silent.
        if (++readyReads > 1)
            return;
        reply->abort();
        // Read directly after abort() returns and still inside the slot, so a value of 1 shows
        // that the signals were emitted during the call and not from a later event.
        finishedInAbort = finished.size();
        errorsInAbort = errors.size();
    });
    QTRY_COMPARE(readyReads, 1);

    QCOMPARE(finishedInAbort, 1);
    QCOMPARE(errorsInAbort, 1);
    QCOMPARE(errors.at(0).at(0).value<QNetworkReply::NetworkError>(),
             QNetworkReply::OperationCanceledError);
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QVERIFY(reply->isFinished());

    // The next request opens a connection of its own; the aborted one says nothing more.
    QNetworkReply *next = access.get(QNetworkRequest(server.url(QStringLiteral("/small"))));
    const Fetched fetched = fetch(next);
    QVERIFY(fetched.finished);
    QCOMPARE(fetched.body, QByteArray("small"));
    // The aborted connection still had the rest of the large body on its way, which would come
    // before any new response, so it cannot be reused.
    QCOMPARE(server.connections, 2);
    QCOMPARE(readyReads, 1);
    QCOMPARE(finished.size(), 1);
    // The aborted reply counts here as well: DirectAccess announces it just like the one that
    // succeeded.
    QCOMPARE(accessFinished.size(), 2);
}

void tst_DirectAccess::keptConnectionClosedByTheServerIsReplaced_data()
{
    QTest::addColumn<bool>("noticed"); // the client saw the close before the next request

    QTest::newRow("noticed while idle") << true;
    QTest::newRow("found out by the next request") << false;
}

void tst_DirectAccess::keptConnectionClosedByTheServerIsReplaced()
{
    QFETCH(bool, noticed);

    server.handler = [](const Request &) { return Answer{response("200 OK", "fresh")}; };
    DirectAccess access;
    QVERIFY(fetch(access.get(QNetworkRequest(server.url(QStringLiteral("/a"))))).finished);
    QCOMPARE(access.keptConnections(), 1);

    server.dropConnections();
    // QTRY_COMPARE spins the event loop, which lets the client see the close. In the other row no
    // events run between the drop and the next get(), so the client still counts the dead
    // connection as kept when it is asked for "/b".
    if (noticed)
        QTRY_COMPARE(access.keptConnections(), 0);
    QNetworkReply *reply = access.get(QNetworkRequest(server.url(QStringLiteral("/b"))));
    const Fetched fetched = fetch(reply);
    QVERIFY(fetched.finished);

    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(fetched.body, QByteArray("fresh"));
    QCOMPARE(server.connections, 2);
    // Just one "/b" reached the handler, and it came over the second accepted connection, so
    // replacing the connection neither lost nor repeated the request.
    QCOMPARE(server.requests.size(), 2);
    QCOMPARE(server.requests.at(1).connection, 2);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DirectAccess)
#include "tst_directaccess.moc"
