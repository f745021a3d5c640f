/*
 * Carries a GET from connection to finished signal, driven by socket signals on one thread.
 * Opening a connection leads to sendRequest(); arriving bytes queue readSocket(), which passes
 * them through feed() and the parser into the pending pieces that readData() hands out. A redirect
 * starts the next attempt inside the same reply, and so does a kept connection that turns out
 * dead. Each signal emitted may run code that aborts the reply, so steps after it check ended, and
 * the attempt number shows whether the connection was replaced. Both complete() and fail() end the
 * reply for good.
 */
#include "engine/directreply.h"

#include "engine/directaccess.h"
#include "engine/http1request.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>

#include <cstring>

namespace {

// What the socket may hold of what it decrypted, and what one read takes of it.
constexpr qint64 socketBufferBytes = qint64(1) << 20;
// QNetworkReply reports progress at most this often, and at the end.
constexpr qint64 progressIntervalMs = 100;
constexpr int defaultRedirects = 50;

bool isRedirect(int status)
{
    // 300 and 304 are left out: they reach the reader as ordinary answers, even with a Location
    // field.
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307
           || status == 308;
}

// The errors QNetworkAccessManager gives for the same answers.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        // Codes without a case of their own fall into two groups: 502 gives UnknownServerError,
        // 429 gives UnknownContentError.
        return status > 500 ? QNetworkReply::UnknownServerError
                            : QNetworkReply::UnknownContentError;
    }
}

QNetworkReply::NetworkError errorForSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

using namespace Http1Request;

DirectReply::DirectReply(DirectAccess &access, const QNetworkRequest &request, QObject *parent)
    : QNetworkReply(parent)
    , access(&access)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    // Unbuffered, so QIODevice does not read ahead into a buffer of its own and pendingBytes stays
    // the measure of what is held.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // The allowance covers the whole chain of redirects: startAttempt() does not refill it. Zero
    // or a negative limit means the default.
    redirectsLeft = request.maximumRedirectsAllowed() > 0 ? request.maximumRedirectsAllowed()
                                                          : defaultRedirects;
    openConnection(true);
}

DirectReply::~DirectReply()
{
    releaseSocket(false);
}

void DirectReply::startAttempt()
{
    // Everything that describes one answer is reset here, before a connection is chosen. The
    // raised attempt number tells a read loop or a queued call from the previous attempt that its
    // connection is no longer the current one.
    parser = HttpResponseParser();
    responseStarted = false;
    bytesAfterResponse = false;
    handshakeErrors.clear();
    bodyReceived = 0;
    sinceProgress.invalidate();
    ++attempt;
}

void DirectReply::openConnection(bool mayReuse)
{
    startAttempt();
    const QNetworkProxy proxy = proxyFor(url());
    origin = originOf(url(), proxy);
    // access is a QPointer and turns null once the DirectAccess is being destroyed, so it is
    // tested before each use.
    socket = mayReuse && access ? access->takeConnection(origin) : nullptr;
    socketReused = socket != nullptr;
    if (socketReused) {
        socket->setParent(this);
        watch(socket);
        // A kept connection is already connected and, for https, encrypted. Neither signal would
        // come again, so the request is sent at once.
        sendRequest();
        return;
    }
    socket = new QSslSocket(this);
    socket->setProxy(proxy);
    // A request is one write; it waits for nothing.
    connect(socket, &QAbstractSocket::connected, socket, [connection = socket] {
        connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    });
    // Once this buffer is full the socket stops reading from the network, which slows the sender
    // down when the reader lags. A kept connection still has the limit from its first use.
    socket->setReadBufferSize(socketBufferBytes);
    watch(socket);
    const QString host = url().host();
    const quint16 port = quint16(url().port(defaultPort(url())));
    if (url().scheme() == QLatin1String("https")) {
        QSslConfiguration configuration = request().sslConfiguration();
        // The parser reads HTTP/1.1 text, so the TLS negotiation must not settle on HTTP/2.
        configuration.setAllowedNextProtocols({QSslConfiguration::NextProtocolHttp1_1});
        socket->setSslConfiguration(configuration);
        // For https, connected comes before the handshake; the request has to wait for encrypted.
        connect(socket, &QSslSocket::encrypted, this, &DirectReply::sendRequest);
        socket->connectToHostEncrypted(host, port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &DirectReply::sendRequest);
        socket->connectToHost(host, port);
    }
}

void DirectReply::watch(QSslSocket *connection)
{
    // The socket reports each TLS record it decrypts (16 KiB); what it holds is read once it
    // has decrypted all that came, in one piece.
    connect(connection, &QIODevice::readyRead, this, &DirectReply::queueRead);
    connect(connection, &QAbstractSocket::errorOccurred, this, &DirectReply::onSocketError);
    connect(connection, &QAbstractSocket::disconnected, this, &DirectReply::onClosed);
    connect(connection, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        QStringList texts;
        for (const QSslError &error : errors)
            texts.append(error.errorString());
        // Kept for onSocketError(), which puts these texts into the reply's error when the
        // handshake fails.
        handshakeErrors = texts.join(QLatin1String("; "));
    });
}

void DirectReply::sendRequest()
{
    if (ended || !socket)
        return;
    socket->write(getBytes(request(), url()));
}

void DirectReply::readSocket(bool everything)
{
    // Cleared before the guard and the reading, so that a readyRead arriving meanwhile can queue
    // another pass.
    readQueued = false;
    // A slot on readyRead may run an event loop and land here again; the outer loop then carries
    // on with the reading.
    if (ended || !socket || reading)
        return;
    reading = true;
    const int thisAttempt = attempt;
    // The held amount is tested before a read, not after: with one byte less than 4 MiB pending,
    // one more read of up to 1 MiB is still made. Whatever stays in the socket is fetched after
    // readData() has made room.
    while (!ended && socket && attempt == thisAttempt && socket->bytesAvailable() > 0
           && (everything || pendingBytes < heldBytes)
           && parser.state() != HttpResponseParser::State::Done) {
        const qint64 before = pendingBytes;
        // The same buffer each time, unless the reader still holds the last one; it grows
        // to the largest read (a small file's answer takes a few KiB).
        const qsizetype size = qsizetype(qMin(socket->bytesAvailable(), socketBufferBytes));
        // feed() may have put inbox itself into pending, sharing its data. Resizing it then would
        // copy the old bytes only to overwrite them, so a new array is started.
        if (!pending.empty() || inbox.capacity() < size) {
            inbox = QByteArray();
            inbox.reserve(size);
        }
        inbox.resize(size);
        const qint64 count = socket->read(inbox.data(), inbox.size());
        if (count <= 0)
            break;
        inbox.resize(qsizetype(count));
        responseStarted = true;
        if (!feed(inbox))
            break;
        // A read that brought only header bytes adds nothing to pending and emits no readyRead.
        if (pendingBytes > before) {
            emit readyRead();
            if (!ended)
                reportProgress(false);
        }
    }
    reading = false;
    // The answer is completed only after the loop, with reading cleared, so the last readyRead
    // comes before finished. Body bytes not yet taken stay readable afterwards.
    if (!ended && attempt == thisAttempt && parser.state() == HttpResponseParser::State::Done)
        complete();
}

bool DirectReply::feed(const QByteArray &bytes)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const bool inHead = parser.state() == HttpResponseParser::State::Head;
        HttpResponseParser::Piece piece;
        const qsizetype taken
                = parser.parse(bytes.constData() + offset, bytes.size() - offset, &piece);
        if (piece.length > 0) {
            const qsizetype from = offset + piece.offset;
            // A read that is all body is shared without a copy. When 1000 bytes hold a 300-byte
            // head and 700 bytes of body, only those 700 are copied.
            pending.push_back(piece.length == bytes.size() ? bytes : bytes.mid(from, piece.length));
            pendingBytes += piece.length;
            bodyReceived += piece.length;
        }
        offset += taken;
        const HttpResponseParser::State state = parser.state();
        if (state == HttpResponseParser::State::Failed) {
            fail(ProtocolFailure, parser.failure());
            return false;
        }
        // Bytes beyond the end of the answer were not asked for, and such a connection is not
        // kept. If the answer ends at byte 900 of 1000, this becomes true. It is set before
        // takeHead() because followRedirect() relies on it.
        if (state == HttpResponseParser::State::Done)
            bytesAfterResponse = offset < bytes.size();
        // True once per answer, on the piece that completes its head, so the headers are set
        // before any of its body is announced.
        if (inHead && state != HttpResponseParser::State::Head) {
            const int thisAttempt = attempt;
            takeHead();
            if (ended || attempt != thisAttempt)
                return false;
        }
        if (state == HttpResponseParser::State::Done)
            return true;
        // If the parser takes nothing, another round would see the same bytes and the loop would
        // not end.
        if (taken == 0)
            break;
    }
    return true;
}

void DirectReply::takeHead()
{
    const HttpResponseParser::Head &head = parser.head();
    const QVariant policy = request().attribute(QNetworkRequest::RedirectPolicyAttribute);
    const bool manual
            = policy.isValid() && policy.toInt() == int(QNetworkRequest::ManualRedirectPolicy);
    // Only the manual policy hands a redirect to the reader; without a policy it is followed. A
    // redirect status without a Location is treated as an ordinary answer.
    if (isRedirect(head.status) && !manual && !head.field("Location").isEmpty()) {
        followRedirect(head.field("Location"));
        return;
    }
    for (const QByteArray &name : rawHeaderList())
        setRawHeader(name, QByteArray()); // an earlier answer's (a redirect's) are not these
    for (const auto &field : head.fields) {
        // For a repeated field the first occurrence sets the header from head.field(), and later
        // ones are skipped.
        if (!hasRawHeader(field.first))
            setRawHeader(field.first, head.field(field.first));
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.status);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(head.reason));
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute,
                 url().scheme() == QLatin1String("https"));
    emit metaDataChanged();
}

void DirectReply::followRedirect(const QByteArray &location)
{
    const QUrl target = url().resolved(QUrl::fromEncoded(location));
    // Counted down before the test: with a limit of 2, two redirects leave 0 and the third gives
    // -1 and fails.
    if (--redirectsLeft < 0) {
        fail(TooManyRedirectsError,
             QStringLiteral("Too many redirects, the last to %1").arg(target.toString()));
        return;
    }
    const QString scheme = target.scheme();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        fail(ProtocolUnknownError, QStringLiteral("Redirect to an unsupported address: %1")
                                           .arg(QString::fromLatin1(location.left(200))));
        return;
    }
    // As QNetworkAccessManager's default policy: never from https:// to http://.
    if (url().scheme() == QLatin1String("https") && scheme == QLatin1String("http")) {
        fail(InsecureRedirectError,
             QStringLiteral("Insecure redirect to %1").arg(target.toString()));
        return;
    }
    // Decided before openConnection() resets the parser and replaces origin. A redirect whose body
    // has not fully arrived costs the connection; a finished one to the same origin can use it
    // again straight away.
    releaseSocket(parser.state() == HttpResponseParser::State::Done && parser.keepsConnection()
                  && !bytesAfterResponse && socket && socket->bytesAvailable() == 0);
    setUrl(target);
    emit redirected(target);
    // A slot on redirected may have aborted the reply, and no new connection may be opened then.
    if (!ended)
        openConnection(true);
}

void DirectReply::complete()
{
    // Released before any signal, so a request made from a finished slot can already take this
    // connection.
    releaseSocket(parser.keepsConnection() && !bytesAfterResponse && socket
                  && socket->bytesAvailable() == 0);
    ended = true;
    const HttpResponseParser::Head &head = parser.head();
    const NetworkError error = head.status >= 400 ? errorForStatus(head.status) : NoError;
    if (error != NoError) {
        setError(error, QStringLiteral("Error transferring %1 - server replied: %2")
                                .arg(url().toString(), QString::fromLatin1(head.reason)));
    }
    // Must come before reportProgress(), which looks at isFinished() to choose the total.
    setFinished(true);
    reportProgress(true);
    if (error != NoError)
        emit errorOccurred(error);
    emit finished();
}

void DirectReply::fail(NetworkError error, const QString &text)
{
    if (ended)
        return;
    // Set before anything is emitted, so an abort() called from a slot returns at once and
    // finished is not emitted twice.
    ended = true;
    releaseSocket(false);
    setError(error, text);
    setFinished(true);
    emit errorOccurred(error);
    emit finished();
}

void DirectReply::abort()
{
    if (ended)
        return;
    // As Qt's replies: closed, what was not read is gone.
    pending.clear();
    pendingOffset = 0;
    pendingBytes = 0;
    // Done before fail(), so slots on errorOccurred and finished already see a closed device with
    // nothing left to read.
    QIODevice::close();
    fail(OperationCanceledError, QStringLiteral("Operation canceled"));
}

void DirectReply::onSocketError(QAbstractSocket::SocketError error)
{
    if (ended || !socket)
        return;
    // A close by the server is not yet a failure: it may be what marks the end of the body, so
    // onClosed() decides.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onClosed();
        return;
    }
    if (retriedOnNewConnection())
        return;
    // Read now, because fail() lets go of the socket.
    QString text = socket->errorString();
    if (error == QAbstractSocket::SslHandshakeFailedError && !handshakeErrors.isEmpty())
        text = QStringLiteral("SSL handshake failed: %1").arg(handshakeErrors);
    else if (error == QAbstractSocket::HostNotFoundError)
        text = QStringLiteral("Host %1 not found").arg(url().host());
    fail(errorForSocket(error), text);
}

void DirectReply::onClosed()
{
    if (ended || !socket)
        return;
    if (reading) {
        // Inside a read: looked at again once it is over, unless a redirect has moved on to
        // another connection meanwhile.
        const int closedAttempt = attempt;
        QMetaObject::invokeMethod(
                this,
                [this, closedAttempt] {
                    if (attempt == closedAttempt)
                        onClosed();
                },
                Qt::QueuedConnection);
        return;
    }
    // What the socket still holds belongs to the answer, which may be a redirect that
    // goes on over another connection.
    const int closedAttempt = attempt;
    // The limit on held bytes is ignored here: nothing will read from this socket later, so what
    // it holds must be taken now.
    readSocket(true);
    if (ended || !socket || attempt != closedAttempt)
        return;
    if (retriedOnNewConnection())
        return;
    // The parser decides whether the answer may end here. If it is not done after this, the body
    // or head was cut short.
    parser.connectionClosed();
    if (parser.state() == HttpResponseParser::State::Done)
        complete();
    else
        fail(RemoteHostClosedError, QStringLiteral("Connection closed: %1").arg(parser.failure()));
}

bool DirectReply::retriedOnNewConnection()
{
    // A kept connection the server gave up meanwhile: the request goes again over a new one.
    if (!socketReused || responseStarted)
        return false;
    releaseSocket(false);
    openConnection(false);
    return true;
}

void DirectReply::releaseSocket(bool keep)
{
    if (!socket)
        return;
    QSslSocket *connection = socket;
    // Cleared and disconnected before abort(), which can emit disconnected at once and would
    // otherwise lead back into onClosed().
    socket = nullptr;
    disconnect(connection, nullptr, this, nullptr);
    if (keep && access && connection->state() == QAbstractSocket::ConnectedState) {
        access->keepConnection(origin, connection);
        return;
    }
    connection->abort();
    // Deleted later, because this may run inside one of the socket's own signals.
    connection->deleteLater();
}

void DirectReply::reportProgress(bool always)
{
    // The timer is invalid at the start of each attempt, so the first report goes out without
    // delay.
    if (!always && sinceProgress.isValid() && sinceProgress.elapsed() < progressIntervalMs)
        return;
    sinceProgress.start();
    // At the end the total is known whatever the framing, as Qt reports it.
    const qint64 total
            = isFinished() && parser.contentLength() < 0 ? bodyReceived : parser.contentLength();
    emit downloadProgress(bodyReceived, total);
}

void DirectReply::queueRead()
{
    // Several readyRead signals before the event loop runs lead to one read.
    if (readQueued || ended)
        return;
    readQueued = true;
    QMetaObject::invokeMethod(
            this, [this] { readSocket(false); }, Qt::QueuedConnection);
}

qint64 DirectReply::bytesAvailable() const
{
    return pendingBytes + QIODevice::bytesAvailable();
}

void DirectReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    // Zero does not mean unlimited here, as it does for Qt's replies; it restores the default.
    heldBytes = size > 0 ? size : defaultHeldBytes;
}

qint64 DirectReply::readData(char *data, qint64 maxSize)
{
    qint64 copied = 0;
    // One call can span several pieces. With pieces of 3 and 5 bytes and room for 4, it copies 3
    // and then 1, leaving pendingOffset at 1 and 4 bytes pending.
    while (copied < maxSize && !pending.empty()) {
        const QByteArray &front = pending.front();
        const qint64 count = qMin(maxSize - copied, qint64(front.size() - pendingOffset));
        std::memcpy(data + copied, front.constData() + pendingOffset, size_t(count));
        copied += count;
        pendingOffset += qsizetype(count);
        if (pendingOffset == front.size()) {
            pending.pop_front();
            pendingOffset = 0;
        }
    }
    pendingBytes -= copied;
    // A reader that let the held bytes fill up makes room: reading goes on.
    if (!reading && socket && socket->bytesAvailable() > 0 && pendingBytes < heldBytes)
        queueRead();
    // -1 marks the end of the body; before the reply has ended, 0 only means that nothing is here
    // yet.
    if (copied == 0 && ended)
        return -1;
    return copied;
}
