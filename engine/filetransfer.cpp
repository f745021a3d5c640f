#include "engine/filetransfer.h"

#include "engine/networkaccess.h"
#include <QDebug>

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// The first byte of a "Content-Range: bytes first-last/size" answer, or -1.
qint64 firstByteOf(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.startsWith("bytes "))
        return -1;
    const int dash = value.indexOf('-');
    bool ok = false;
    const qint64 first = value.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return dash > 6 && ok ? first : -1;
}

} // namespace

FileTransfer::FileTransfer(QObject *parent)
    : QObject(parent)
{
    requestTimer.setSingleShot(true);
    stallTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% early: 11.4 s instead of 12 s.
    requestTimer.setTimerType(Qt::PreciseTimer);
    stallTimer.setTimerType(Qt::PreciseTimer);
    connect(&requestTimer, &QTimer::timeout, this,
            [this] { emit abortWanted(QStringLiteral("request-timeout")); });
    connect(&stallTimer, &QTimer::timeout, this,
            [this] { emit abortWanted(QStringLiteral("stall-timeout")); });
    // The file set aside is placed once its digests are in, however the next one comes.
    heldCheck.setInterval(10);
    connect(&heldCheck, &QTimer::timeout, this, [this] {
        held.placeIfChecked(placed);
        if (!held.awaitsDigests())
            heldCheck.stop();
    });
}

FileTransfer::~FileTransfer()
{
    stop();
}

void FileTransfer::beginFile(const QString &filesDir, const ExpectedContent &expected)
{
    filesDirectory = filesDir;
    expectedSize = expected.size.value_or(-1);
    incoming->begin(filesDir, expected);
    attempts.clear();
    requestFrom = incoming->size();
    reported = 0;
    counted = 0;
    resumed = false;
    refusedRange = false;
    clock.invalidate();
}

QNetworkReply *FileTransfer::startFile(NetworkAccess &network, const QNetworkRequest &request,
                                       const QString &mirror, const Watchdogs &watchdogs)
{
    return start(network, request, mirror, watchdogs, true);
}

QNetworkReply *FileTransfer::startAnswer(NetworkAccess &network, const QNetworkRequest &request,
                                         const QString &mirror, const Watchdogs &watchdogs,
                                         const AnswerLimit &limit)
{
    shortAnswer.reset(limit.maximumBytes);
    answerTooLargeReason = limit.abortReason;
    QNetworkReply *reply = start(network, request, mirror, watchdogs, false);
    // Refused before its body comes when it announces more than the limit.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, limit] {
        if (isCurrent(reply)
            && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                       > limit.maximumBytes)
            emit abortWanted(limit.abortReason);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (isCurrent(reply))
            takeAnswer(reply);
    });
    return reply;
}

void FileTransfer::takeAnswer(QNetworkReply *reply)
{
    if (!shortAnswer.take(reply))
        emit abortWanted(answerTooLargeReason);
}

CappedBody &FileTransfer::answer(QNetworkReply *reply)
{
    if (isCurrent(reply))
        shortAnswer.take(reply);
    return shortAnswer;
}

QNetworkReply *FileTransfer::start(NetworkAccess &network, QNetworkRequest request,
                                   const QString &mirror, const Watchdogs &watchdogs, bool withBody)
{
    requestFrom = withBody && incoming->canResume() ? incoming->size() : 0;
    reported = 0;
    arrived = 0;
    bodyAnswer = Answer::Pending;
    refusedRange = false;
    fileRequest = withBody;
    if (withBody)
        ++attempts[mirror];
    if (requestFrom > 0) {
        resumed = true;
        request.setRawHeader("Range", "bytes=" + QByteArray::number(requestFrom) + '-');
        qDebug().noquote() << QStringLiteral("[Download] Asking for the rest: resumed at %1 of "
                                             "%2 bytes url=%3 mirror=%4 attempt=%5")
                                      .arg(QString::number(requestFrom),
                                           expectedSize >= 0 ? QString::number(expectedSize)
                                                             : QStringLiteral("unknown"),
                                           request.url().toString(), mirror,
                                           QString::number(attempts.value(mirror)));
    }

    // Qt can keep a body whose size is announced, up to replyBufferBytes, in one buffer of
    // that size, which its network thread fills without handing each piece of a few KiB
    // over as an event of its own: it then keeps pace with the mirror. What it saves that
    // thread the taker of the pieces pays at the end of the body, so only where the digests
    // are computed beside it.
    if (withBody && incoming->digestsAlongside())
        request.setAttribute(QNetworkRequest::MaximumDownloadBufferSizeAttribute, replyBufferBytes);
    QNetworkReply *reply = network.fetch(request);
    current = reply;
    clock.restart();
    reply->setReadBufferSize(replyBufferBytes);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, reply](qint64 bytesReceived, qint64) { onProgress(reply, bytesReceived); });
    if (withBody) {
        connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
            if (isCurrent(reply))
                acceptsBody(reply);
        });
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
            if (!isCurrent(reply))
                return;
            // Every byte that has arrived: take() leaves nothing waiting in the reply.
            arrived += reply->bytesAvailable();
            noteBytesReceived(arrived);
            takeBody(reply);
        });
    }

    requestTimer.start(watchdogs.requestMs);
    stallTimer.start(watchdogs.stallMs);
    // A file must keep coming at a minimum speed, or a mirror that drips a byte now and then
    // would hold the request for ever. The whole manifest request has a bound of its own.
    lowSpeed.reset(withBody ? watchdogs.minimumBytesPerSecond * watchdogs.stallMs / 1000 : 0);
    return reply;
}

void FileTransfer::stop()
{
    requestTimer.stop();
    stallTimer.stop();
}

void FileTransfer::onProgress(const QNetworkReply *reply, qint64 bytesReceived)
{
    if (!isCurrent(reply))
        return;
    // A file's bytes count as they arrive (readyRead): Qt reports progress at most every
    // 100 ms, so a report misses the rest of a burst that came with its first piece.
    if (!fileRequest || bytesReceived <= 0)
        noteBytesReceived(bytesReceived);
    // For files the request watchdog only bounds the wait for the first byte.
    if (fileRequest && bytesReceived > 0 && requestTimer.isActive())
        requestTimer.stop();
}

void FileTransfer::noteBytesReceived(qint64 bytesReceived)
{
    if (stallTimer.isActive() && lowSpeed.isProgress(bytesReceived))
        stallTimer.start(stallTimer.interval());
}

bool FileTransfer::acceptsBody(QNetworkReply *reply)
{
    if (bodyAnswer != Answer::Pending)
        return bodyAnswer == Answer::Accepted;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Before the headers, or a redirect that is being followed: nothing to decide yet.
    if (status == 0 || status / 100 == 3)
        return false;
    if (requestFrom > 0 && status == 416) {
        qWarning().noquote() << QStringLiteral("[Download] Mirror refused the rest of the file "
                                               "url=%1 status=416 resumedAt=%2")
                                        .arg(reply->url().toString(), QString::number(requestFrom));
        refusedRange = true;
        discardBody();
    }
    // An error's body is not the file.
    if (status / 100 != 2) {
        bodyAnswer = Answer::Ignored;
        return false;
    }
    if (requestFrom > 0 && status == 206) {
        const QByteArray range = reply->rawHeader("Content-Range");
        if (firstByteOf(range) != requestFrom) {
            qWarning().noquote() << QStringLiteral("[Download] Mirror sent another range than "
                                                   "the rest of the file url=%1 "
                                                   "contentRange=%2 resumedAt=%3")
                                            .arg(reply->url().toString(),
                                                 QString::fromLatin1(range.left(100)),
                                                 QString::number(requestFrom));
            refusedRange = true;
            discardBody();
            bodyAnswer = Answer::Ignored;
            emit abortWanted(QStringLiteral("range-mismatch"));
            return false;
        }
    } else if (requestFrom > 0) {
        qWarning().noquote() << QStringLiteral("[Download] Mirror sent the whole file instead "
                                               "of the rest, starting over url=%1 status=%2 "
                                               "resumedAt=%3")
                                        .arg(reply->url().toString(), QString::number(status),
                                             QString::number(requestFrom));
        incoming->restart();
        requestFrom = 0;
    }
    bodyAnswer = Answer::Accepted;
    return true;
}

void FileTransfer::takeBody(QNetworkReply *reply)
{
    if (!acceptsBody(reply)) {
        reply->skip(reply->bytesAvailable());
        return;
    }
    if (incoming->take(reply))
        return;
    // Stopped at once: a body past its listed size is not the listed file, and a disk
    // that is full stays full.
    if (incoming->tooLarge()) {
        qWarning().noquote() << QStringLiteral("[Download] Downloaded file does not match the "
                                               "update list url=%1 %2")
                                        .arg(reply->url().toString(), incoming->mismatch());
        emit abortWanted(QStringLiteral("file-too-large"));
    } else {
        emit abortWanted(QStringLiteral("write-failed"));
    }
}

void FileTransfer::holdBody(const QString &savePath, const HeldFile::Origin &origin)
{
    held.hold(std::move(incoming), savePath, origin);
    heldCheck.start();
    incoming = held.takeBody();
    if (!incoming)
        incoming = std::make_unique<IncomingFile>(resources);
    // It belongs to no file until beginFile(), and takes nothing until then.
    incoming->begin(QString());
}

bool FileTransfer::finishBody(QNetworkReply *reply)
{
    if (!acceptsBody(reply))
        reply->skip(reply->bytesAvailable());
    return incoming->finish(reply);
}

void FileTransfer::discardBody()
{
    incoming->discard();
    requestFrom = 0;
    resumed = false;
}

qint64 FileTransfer::countReport(qint64 bytesReceived)
{
    reported = bytesReceived;
    const qint64 target = requestFrom + bytesReceived;
    const qint64 change = target - counted;
    counted = target;
    return change;
}

qint64 FileTransfer::settle()
{
    const qint64 change = incoming->size() - counted;
    counted = incoming->size();
    return change;
}

bool FileTransfer::deservesAnotherTry(const QString &mirror) const
{
    return incoming->canResume() && incoming->size() - requestFrom >= sameMirrorAgainBytes
           && attempts.value(mirror) < attemptsPerMirror;
}
