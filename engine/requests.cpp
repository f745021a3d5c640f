#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/tools.h"
#include "engine/networkdiagnostics.h"
#include "engine/repositoryurls.h"
#include "engine/systemproxy.h"
#include "install/manifestbounds.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

// Slower than this over a whole stall interval counts as a stall.
constexpr qint64 lowSpeedLimitBytesPerSecond = 1024;

const FileTransfer::AnswerLimit manifestLimit{ManifestBounds::maximumBytes,
                                              QStringLiteral("manifest-too-large")};
// A real signature file is four short lines; anything much larger is not one.
const FileTransfer::AnswerLimit signatureLimit{64 * 1024, QStringLiteral("signature-too-large")};

FileTransfer::Watchdogs watchdogsFor(DownloadStatus status)
{
    if (status == DownloadStatus::Checking)
        return {12000, 8000, 0};
    return {45000, 12000, lowSpeedLimitBytesPerSecond};
}

} // namespace

void Downloader::startRequest(QNetworkRequest request, const char *stage)
{
    SystemProxy::logRouteChange(request.url());
    const QString host = request.url().host(QUrl::FullyDecoded);
    qDebug().noquote() << QStringLiteral(
                                  "[Network] %1 request GET url=%2 repository=%3 host=%4 ips=%5")
                                  .arg(QLatin1String(stage), request.url().toString(),
                                       currentRepository, host, addressesForLog(request.url()));

    // HTTP/1.1 for everything. The socket is read only as fast as the body is taken: Qt
    // stops reading once the reply's buffer is full, so memory depends neither on the
    // disk's speed nor on a mirror that floods, while its HTTP/2 keeps reading whatever
    // the buffer holds. Through a proxy, where Qt reads the head too, a head that never ends
    // (Qt bounds none) costs a seventh of what its HTTP/2 reader takes in before the watchdog.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt's own decompression refuses a body that packs better than 40:1, plain text among
    // them; unpacked, a body is bounded by its listed size as it comes.
    request.setRawHeader("Accept-Encoding", "identity");
    const FileTransfer::Watchdogs watchdogs = watchdogsFor(status);
    QNetworkReply *reply
            = status == DownloadStatus::Downloading
                      ? transfer.startFile(manager, request, currentRepository, watchdogs)
                      : transfer.startAnswer(manager, request, currentRepository, watchdogs,
                                             awaitingSignature ? signatureLimit : manifestLimit);
    currentReply = reply;
    reply->setProperty("requestRepository", currentRepository);

    // The reply is captured so that a report delivered after the reply was replaced (an
    // abort runs the whole retry before it returns) leaves the counters and watchdogs of
    // the new request alone.
    QPointer<QNetworkReply> guardedReply(reply);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, guardedReply](qint64 bytesReceived, qint64 bytesTotal) {
                if (guardedReply && guardedReply.data() == currentReply)
                    onDownloadProgress(bytesReceived, bytesTotal);
            });
    qDebug().noquote()
            << QStringLiteral(
                       "[Network] Timers armed requestTimeoutMs=%1 stallTimeoutMs=%2 stage=%3")
                       .arg(QString::number(watchdogs.requestMs),
                            QString::number(watchdogs.stallMs),
                            status == DownloadStatus::Checking ? QStringLiteral("manifest")
                                                               : QStringLiteral("file"));

    emitDownloadDetails(status == DownloadStatus::Checking ? DownloadDetailState::Checking
                                                           : DownloadDetailState::Connecting,
                        0);
}

void Downloader::downloadNextFile()
{
    if (downloadQueue.isEmpty()) {
        currentReply = nullptr;
        return;
    }
    const QUrl url = downloadQueue.dequeue();
    const QString path = storedPathFor(url, currentRepository);
    // Another try of the same file goes on from the bytes its transfer kept.
    const bool sameFile = retryingCurrentFile && path == currentFilePath;
    if (!sameFile) {
        slowMirrorSpeeds.clear();
        transfer.beginFile(Tools::getFilesDir(), expectedContents.value(path));
        // A partial from an earlier start counts as downloaded.
        discardCurrentFileProgress();
    }
    retryingCurrentFile = false;
    currentFilePath = path;

    speedWindowTimer.invalidate();
    speedWindowBytes = 0;
    bytesPerSecond = 0;

    qDebug().noquote() << QStringLiteral("[Download] Starting request url=%1 remainingQueue=%2")
                                  .arg(url.toString(), QString::number(downloadQueue.size()));
    startRequest(QNetworkRequest(url), "file");
}

void Downloader::abortCurrentRequest(const QString &reason)
{
    // A reply is aborted once: the abort itself may deliver one more report.
    if (!currentReply || currentReply->property("abortReason").isValid())
        return;
    QNetworkReply *reply = currentReply;
    qWarning().noquote()
            << QStringLiteral("[Network] Aborting current request due to %1 url=%2 repository=%3")
                       .arg(reason, reply->url().toString(),
                            reply->property("requestRepository").toString());
    // Set before the abort: the reply finishes inside abort() and its handling reads it.
    reply->setProperty("abortReason", reason);
    // The request that follows inside abort() must not wait behind this reply on the
    // network thread, which a mirror that floods it keeps busy.
    manager.renew();
    reply->abort();
}
