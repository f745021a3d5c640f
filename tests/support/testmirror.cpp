/*
 * Serves files over HTTPS on loopback and misbehaves as told, so that a client can be tried
 * against slow, broken or endless answers. A TestMirror holds files and rules by path, and gives
 * each accepted socket a MirrorConnection, which reads one request, logs it and answers by the
 * rule found. The body then goes out at once, in chunks, on a timer, in bursts or without end; the
 * finite ways finish in finishIfDone(). A TestRepository joins three mirrors to one RequestLog,
 * which keeps their requests in a common order.
 */
#include "testmirror.h"

#include "testsupport.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

#ifndef STARTER_TEST_DATA_DIR
#error "STARTER_TEST_DATA_DIR must name tests/data"
#endif

QStringList RequestLog::paths() const
{
    QStringList result;
    for (const RecordedRequest &request : requests)
        result << request.path;
    return result;
}

QStringList RequestLog::mirrorsOf(const QString &path) const
{
    // Repeats are kept: two tries at one mirror and a third elsewhere give primary, primary,
    // reserve.
    QStringList result;
    for (const RecordedRequest &request : requests) {
        if (request.path == path)
            result << request.mirror;
    }
    return result;
}

QStringList RequestLog::orderAfterManifest() const
{
    QStringList order;
    for (const RecordedRequest &request : requests)
        order << request.mirror + QLatin1Char(':') + request.path;
    // The first request is taken to be the manifest's and dropped; with an empty log the result is
    // empty too.
    return order.mid(1);
}

PathRule PathRule::answering(int status)
{
    // Like the makers below, this starts from a default rule and sets just its own fields, so a
    // test can add further ones to the result.
    PathRule rule;
    rule.status = status;
    return rule;
}

PathRule PathRule::dropping()
{
    PathRule rule;
    rule.reset = true;
    return rule;
}

PathRule PathRule::trickling(qint64 bytesPerSecond)
{
    PathRule rule;
    rule.bytesPerSecond = bytesPerSecond;
    return rule;
}

PathRule PathRule::silentFor(int milliseconds)
{
    PathRule rule;
    rule.delayMs = milliseconds;
    return rule;
}

PathRule PathRule::flooding()
{
    PathRule rule;
    rule.endless = true;
    rule.flood = true;
    return rule;
}

PathRule PathRule::dripping(int intervalMs)
{
    PathRule rule;
    rule.dripIntervalMs = intervalMs;
    return rule;
}

PathRule PathRule::cutting(const QList<qint64> &offsets)
{
    PathRule rule;
    rule.cutAt = offsets;
    return rule;
}

// N of a "Range: bytes=N-" header among the request's headers, else -1.
static qint64 rangeStartIn(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.toLower().startsWith("range:"))
            continue;
        const QByteArray value = trimmed.mid(6).trimmed();
        // Only the open-ended form counts. "bytes=0-99" and "bytes=-500" give -1, and the request
        // is then treated as one without a range.
        if (!value.startsWith("bytes=") || !value.endsWith('-'))
            return -1;
        bool ok = false;
        // Six characters of "bytes=" and the final dash are left out: "bytes=500-" is 10 long, so
        // 3 characters from position 6 give 500.
        const qint64 start = value.mid(6, value.size() - 7).toLongLong(&ok);
        return ok ? start : -1;
    }
    return -1;
}

PathRule PathRule::bursting(qint64 bytes, int intervalMs, const QList<qint64> &leads)
{
    PathRule rule;
    rule.burstBytes = bytes;
    rule.burstIntervalMs = intervalMs;
    rule.burstLeads = leads;
    return rule;
}

QSslConfiguration serverConfiguration(const QString &certificateFile, const QString &keyFile)
{
    QFile certificate(certificateFile);
    QFile key(keyFile);
    certificate.open(QIODevice::ReadOnly);
    key.open(QIODevice::ReadOnly);
    QSslConfiguration result = QSslConfiguration::defaultConfiguration();
    result.setLocalCertificate(QSslCertificate(certificate.readAll(), QSsl::Pem));
    // The key file has to hold an RSA key in PEM form, as QSslKey is told here.
    result.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem));
    result.setPeerVerifyMode(QSslSocket::VerifyNone);
    return result;
}

QSslConfiguration testServerConfiguration()
{
    // Read from disk once and shared by the mirrors that use the default certificate.
    static const QSslConfiguration configuration
            = serverConfiguration(QStringLiteral(STARTER_TEST_DATA_DIR "/server.pem"),
                                  QStringLiteral(STARTER_TEST_DATA_DIR "/server.key"));
    return configuration;
}

QByteArray gzipped(const QByteArray &data, int repeats)
{
    z_stream stream{};
    // 16 above the window bits: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return QByteArray();
    QByteArray out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    // The same data is fed into one stream repeats times, so a body that unpacks to a huge size
    // needs little memory here. With repeats at 3, the first two rounds pass Z_NO_FLUSH and the
    // third Z_FINISH, which writes the trailer.
    for (int i = 0; i < repeats; ++i) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = uInt(data.size());
        const int flush = i + 1 == repeats ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer.data());
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// One accepted connection: reads one request, answers it by its path's rule, closes.
class MirrorConnection : public QObject
{
public:
    MirrorConnection(TestMirror *mirror, QSslSocket *socket)
        : QObject(mirror)
        , mirror(mirror)
        , socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, &MirrorConnection::onReadyRead);
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(&pump, &QTimer::timeout, this, &MirrorConnection::sendSome);
        // The request may have arrived before readyRead was connected, and no further signal would
        // then announce it.
        onReadyRead();
    }

private:
    void onReadyRead()
    {
        // One request is served per connection, so whatever follows its head is ignored.
        if (answered)
            return;
        buffer += socket->readAll();
        const int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        answered = true;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QByteArray target = requestLine.value(1);
        // The query is cut off before decoding, so an encoded "?" stays part of the path:
        // "/a%20b.jar?x=1" becomes "a b.jar". The log keeps the raw target beside it.
        const QByteArray rawPath
                = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        path = QUrl::fromPercentEncoding(rawPath);
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        rangeFrom = rangeStartIn(buffer.left(end));
        // Logged before the rule acts, so requests that are dropped or left waiting are recorded
        // as well.
        mirror->requestLog->requests.append({mirror->name(), path, QString::fromLatin1(target),
                                             rangeFrom, mirror->requestLog->clock.elapsed()});
        // The connection keeps its own copy, so a later setRule() affects new requests and not
        // this one.
        rule = mirror->ruleFor(path);
        if (rule.reset) {
            socket->abort();
            return;
        }
        // With this as context, the call lapses if the client leaves and the connection is deleted
        // during the delay. The file is looked up after the delay, not before.
        QTimer::singleShot(rule.delayMs, this, &MirrorConnection::sendHeaders);
    }

    void sendHeaders()
    {
        const bool found = mirror->hasFile(path);
        // A status other than 200 in the rule stands as given. A 200 turns into 404 when there is
        // neither file nor redirect, and into 302 when a location is set.
        int status = rule.status;
        if (status == 200 && !found && rule.location.isEmpty())
            status = 404;
        body = status == 200 ? mirror->file(path) : QByteArray("error body");
        if (!rule.location.isEmpty() && rule.status == 200)
            status = 302;
        QByteArray contentRange;
        // For a body of 1000 bytes and a start of 400, the answer is 206 with "bytes 400-999/1000"
        // and the last 600 bytes. WrongStart announces and sends "bytes 0-999/1000" instead. A
        // start at or past the end gets 416.
        if (status == 200 && rangeFrom >= 0 && rule.range != PathRule::Range::Ignored) {
            const qint64 size = body.size();
            if (rule.range == PathRule::Range::Refused || rangeFrom >= size) {
                status = 416;
                contentRange = "bytes */" + QByteArray::number(size);
                body = "error body";
            } else {
                status = 206;
                const qint64 first = rule.range == PathRule::Range::WrongStart ? 0 : rangeFrom;
                contentRange = "bytes " + QByteArray::number(first) + '-'
                               + QByteArray::number(size - 1) + '/' + QByteArray::number(size);
                body = body.mid(first);
                offset = first;
            }
        }
        // A cut ahead of where this answer starts ends it there.
        for (const qint64 cut : std::as_const(rule.cutAt)) {
            // Cuts are offsets in the file, while closeAt counts bytes of this answer. With cuts
            // at 300 and 700, a fresh request closes after 300 bytes, one resumed at 300 after 400
            // more, and one resumed at 700 runs to the end.
            if (cut > offset && (closeAt < 0 || cut - offset < closeAt))
                closeAt = cut - offset;
        }
        // closeAfterBytes counts from the start of this answer, and the nearer of the two ends
        // wins.
        if (rule.closeAfterBytes >= 0 && (closeAt < 0 || rule.closeAfterBytes < closeAt))
            closeAt = rule.closeAfterBytes;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " "
                          + (status == 200   ? "OK"
                             : status == 404 ? "Not Found"
                             : status == 302 ? "Found"
                             : status == 206 ? "Partial Content"
                                             : "Test Status")
                          + "\r\nConnection: close\r\n";
        if (!contentRange.isEmpty())
            head += "Content-Range: " + contentRange + "\r\n";
        if (!rule.location.isEmpty())
            head += "Location: " + rule.location + "\r\n";
        for (const auto &header : rule.headers)
            head += header.first + ": " + header.second + "\r\n";
        // The blank line that would end the head is not sent, so the client goes on reading
        // headers for as long as flood() supplies them.
        if (rule.endlessHeaders) {
            socket->write(head);
            connect(socket, &QSslSocket::encryptedBytesWritten, this, &MirrorConnection::flood);
            flood();
            return;
        }
        if (rule.gzipWhenAccepted && requestHeader("accept-encoding").contains("gzip")) {
            // Compression comes before Content-Length is written, so the length, and any stall or
            // close point, counts compressed bytes.
            body = gzipped(body);
            head += "Content-Encoding: gzip\r\n";
        }
        if (rule.chunked) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            socket->write(head);
            writeChunked();
            return;
        }
        // The whole body is announced even when a rule cuts or stalls it, so the client can tell
        // that bytes are missing. An endless answer has no length to give.
        if (!rule.endless)
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "\r\n";
        socket->write(head);

        if (rule.flood) {
            // Refilled as the client drains it, so the server's own buffer stays small.
            connect(socket, &QSslSocket::encryptedBytesWritten, this, &MirrorConnection::flood);
            flood();
            return;
        }
        if (rule.dripIntervalMs > 0) {
            pump.start(rule.dripIntervalMs);
            return;
        }
        if (rule.burstIntervalMs > 0) {
            // The timer was connected to sendSome(), which would otherwise send its own pieces
            // between the bursts.
            disconnect(&pump, &QTimer::timeout, this, nullptr);
            connect(&pump, &QTimer::timeout, this, &MirrorConnection::sendBurst);
            pump.start(rule.burstIntervalMs);
            // The first burst goes out at once instead of after one interval.
            sendBurst();
            return;
        }
        if (rule.bytesPerSecond > 0 || rule.endless) {
            // Twenty ticks a second, which is why sendSome() divides the rate by 20.
            pump.start(50);
            return;
        }
        const qint64 limit = bodyLimit();
        socket->write(body.left(limit));
        sent = limit;
        finishIfDone();
    }

    // The value of a header of the request, by its name in lower case.
    QByteArray requestHeader(const QByteArray &name) const
    {
        const QByteArray head = buffer.left(buffer.indexOf("\r\n\r\n"));
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    void writeChunked()
    {
        constexpr qsizetype chunkSize = 1 << 20;
        for (qsizetype at = 0; at < body.size(); at += chunkSize) {
            const QByteArray chunk = body.mid(at, chunkSize);
            // Chunk sizes are in hexadecimal: a body of 2.5 MiB goes out as 100000, 100000 and
            // 80000. An empty body has just the closing zero chunk.
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
        }
        socket->write("0\r\n\r\n");
        sent = body.size();
        finishIfDone();
    }

    void flood()
    {
        static const QByteArray piece(256 * 1024, 'x');
        static const QByteArray headerLines = QByteArray("X-Filler: ")
                                                      .append(QByteArray(1000, 'h'))
                                                      .append("\r\n")
                                                      .repeated(256);
        // Bytes waiting for encryption and bytes already encrypted both count towards the 1 MiB
        // limit. encryptedBytesWritten calls this again when some have left.
        while (socket->state() == QAbstractSocket::ConnectedState
               && socket->encryptedBytesToWrite() + socket->bytesToWrite() < 1024 * 1024) {
            if (socket->write(rule.endlessHeaders ? headerLines : piece) < 0)
                return;
        }
    }

    void sendSome()
    {
        // An endless answer without a rate uses 2000 bytes a second, or 100 a tick. The minimum of
        // 1 keeps very low rates moving, so a rate of 10 really sends 20 bytes a second.
        const qint64 rate = rule.bytesPerSecond > 0 ? rule.bytesPerSecond : 2000;
        qint64 chunk = rule.dripIntervalMs > 0 ? 1 : qMax<qint64>(1, rate / 20);
        if (rule.endless) {
            // Filler takes the place of the file's content, and sent is left alone because there
            // is no end to reach.
            socket->write(QByteArray(int(chunk), 'x'));
            return;
        }
        chunk = qMin(chunk, bodyLimit() - sent);
        if (chunk > 0) {
            socket->write(body.mid(sent, chunk));
            sent += chunk;
        }
        finishIfDone();
    }

    void sendBurst()
    {
        const qint64 burstEnd = qMin(sent + rule.burstBytes, bodyLimit());
        // A burst is split into a lead and a rest sent 20 ms later. With bursts of 1000 and leads
        // of 100 and 900, the first goes as 100 then 900, the second as 900 then 100, and the
        // third starts the list again. Without leads the whole burst goes first and the rest is
        // empty.
        const qint64 lead = rule.burstLeads.isEmpty()
                                    ? rule.burstBytes
                                    : rule.burstLeads.at(bursts % rule.burstLeads.size());
        ++bursts;
        const qint64 leadEnd = qMin(sent + lead, burstEnd);
        socket->write(body.mid(sent, leadEnd - sent));
        sent = leadEnd;
        // The interval between bursts has to exceed these 20 ms, because the next burst starts
        // from the sent value set here.
        QTimer::singleShot(20, this, [this, burstEnd] {
            socket->write(body.mid(sent, burstEnd - sent));
            sent = burstEnd;
            finishIfDone();
        });
    }

    // How much of the body this rule lets out.
    qint64 bodyLimit() const
    {
        qint64 limit = body.size();
        if (rule.stallAfterBytes >= 0)
            limit = qMin(limit, rule.stallAfterBytes);
        if (closeAt >= 0)
            limit = qMin(limit, closeAt);
        return limit;
    }

    void finishIfDone()
    {
        // A stall point at or beyond the body's end has no effect. Where stall and close points
        // coincide, the stall wins and the connection stays open.
        const bool stalled
                = rule.stallAfterBytes >= 0 && sent >= rule.stallAfterBytes && sent < body.size();
        if (stalled) {
            pump.stop();
            return; // stays open, sending nothing more
        }
        if (sent >= body.size() || (closeAt >= 0 && sent >= closeAt)) {
            pump.stop();
            // disconnectFromHost() lets queued bytes go out before closing, where abort() would
            // discard them.
            socket->disconnectFromHost();
        }
    }

    TestMirror *mirror;
    QSslSocket *socket;
    QByteArray buffer;
    bool answered = false;
    QString path;
    PathRule rule;
    QByteArray body;
    qint64 sent = 0;
    qint64 rangeFrom = -1;
    qint64 offset = 0;   // where in the file the body starts
    qint64 closeAt = -1; // body bytes after which the connection closes, or -1
    int bursts = 0;
    QTimer pump;
};

TestMirror::TestMirror(const QString &name, quint16 port, RequestLog *log, QObject *parent)
    : QObject(parent)
    , mirrorName(name)
    , listenPort(port)
    , requestLog(log)
{
    server.setSslConfiguration(testServerConfiguration());
    // This signal comes once the connection is in the pending queue; newConnection can come
    // earlier, when onConnection() would find nothing to take.
    connect(&server, &QTcpServer::pendingConnectionAvailable, this, &TestMirror::onConnection);
}

bool TestMirror::listen()
{
    return server.listen(QHostAddress::LocalHost, listenPort);
}

QString TestMirror::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1/").arg(listenPort);
}

void TestMirror::useCertificate(const QString &certificateFile, const QString &keyFile)
{
    server.setSslConfiguration(serverConfiguration(certificateFile, keyFile));
}

void TestMirror::setFile(const QString &path, const QByteArray &body)
{
    files.insert(path, body);
}

void TestMirror::removeFile(const QString &path)
{
    files.remove(path);
}

void TestMirror::setRule(const QString &path, const PathRule &rule)
{
    // Paths are matched whole, percent-decoded and without the leading slash, as the connection
    // looks them up.
    rules.insert(path, rule);
}

void TestMirror::clearRules()
{
    rules.clear();
    // The default rule is reset too, or it would go on shaping answers for paths without a rule of
    // their own.
    defaultRule = PathRule();
}

PathRule TestMirror::ruleFor(const QString &path) const
{
    return rules.value(path, defaultRule);
}

void TestMirror::onConnection()
{
    while (server.hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection());
        // The connection takes over the socket as its child, and both are deleted when the client
        // disconnects.
        if (socket)
            new MirrorConnection(this, socket);
    }
}

TestRepository::TestRepository(quint16 portBase)
    : primary(QStringLiteral("primary"), portBase, &log)
    , reserve(QStringLiteral("reserve"), quint16(portBase + 1), &log)
    , backup(QStringLiteral("backup"), quint16(portBase + 2), &log)
{
}

bool TestRepository::listen()
{
    // Stops at the first mirror that cannot listen; those before it are left listening.
    return primary.listen() && reserve.listen() && backup.listen();
}

void TestRepository::setFile(const QString &path, const QByteArray &body)
{
    // Tests that need the mirrors to differ change one of them after this call.
    primary.setFile(path, body);
    reserve.setFile(path, body);
    backup.setFile(path, body);
}

void TestRepository::setManifest(const QByteArray &body)
{
    setFile(manifestPathForThisMachine(), body);
}

void TestRepository::reset()
{
    // The mirrors go on listening, so a test can reset between runs without rebinding ports.
    // Files, rules and recorded requests go, but a certificate set with useCertificate() stays.
    for (TestMirror *mirror : {&primary, &reserve, &backup}) {
        mirror->clearRules();
        mirror->clearFiles();
    }
    log.requests.clear();
    // Request times are read from this clock, so they count from the reset.
    log.clock.restart();
}
