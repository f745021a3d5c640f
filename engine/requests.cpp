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

struct WatchdogIntervals
{
    int requestMs;
    int stallMs;
    const char *stage;
};

// Slower than this over a whole stall interval counts as a stall.
constexpr qint64 lowSpeedLimitBytesPerSecond = 1024;

WatchdogIntervals watchdogIntervalsFor(DownloadStatus status)
{
    if (status == DownloadStatus::Checking)
        return {12000, 8000, "manifest"};
    return {45000, 12000, "file"};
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

    if (status == DownloadStatus::Downloading) {
        // The socket is read only as fast as the file is written: over HTTP/1.1 Qt stops
        // reading once the reply's buffer is full, so memory does not depend on the disk's
        // speed. Qt's HTTP/2 keeps reading whatever the buffer holds.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    // Qt's own decompression refuses a body that packs better than 40:1, plain text among
    // them; unpacked, a body is bounded by its listed size as it comes.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = manager.get(request);
    currentReply = reply;
    if (status == DownloadStatus::Downloading)
        reply->setReadBufferSize(IncomingFile::pieceSize);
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
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, guardedReply](qint64 bytesReceived, qint64) {
                onRequestProgress(guardedReply.data(), bytesReceived);
            });

    if (status == DownloadStatus::Checking) {
        // An endless or huge answer must not fill the memory while it is read.
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, guardedReply](qint64 bytesReceived, qint64 bytesTotal) {
                    if (guardedReply && guardedReply.data() == currentReply
                        && qMax(bytesReceived, bytesTotal) > ManifestBounds::maximumBytes) {
                        abortCurrentRequest(QStringLiteral("manifest-too-large"));
                    }
                });
    }
    if (status == DownloadStatus::Downloading) {
        connect(reply, &QNetworkReply::readyRead, this, [this, guardedReply] {
            if (!guardedReply || guardedReply.data() != currentReply)
                return;
            // Every byte that has arrived: what was taken and what waits in the reply.
            noteBytesReceived(incomingFile.size() + guardedReply->bytesAvailable());
            takeIncomingBody(guardedReply.data());
        });
    }

    const WatchdogIntervals intervals = watchdogIntervalsFor(status);
    requestTimeoutTimer.start(intervals.requestMs);
    stallTimeoutTimer.start(intervals.stallMs);
    // A file must keep coming at a minimum speed, or a mirror that drips a byte now and then
    // would hold the request for ever. The whole manifest request has a bound of its own.
    stallProgress.reset(status == DownloadStatus::Downloading
                                ? lowSpeedLimitBytesPerSecond * intervals.stallMs / 1000
                                : 0);
    qDebug().noquote()
            << QStringLiteral(
                       "[Network] Timers armed requestTimeoutMs=%1 stallTimeoutMs=%2 stage=%3")
                       .arg(QString::number(intervals.requestMs),
                            QString::number(intervals.stallMs), QLatin1String(intervals.stage));

    emitDownloadDetails(status == DownloadStatus::Checking ? DownloadDetailState::Checking
                                                           : DownloadDetailState::Connecting,
                        0);
}

void Downloader::onRequestProgress(const QNetworkReply *reply, qint64 bytesReceived)
{
    if (!reply || reply != currentReply)
        return;
    // A file's bytes count as they arrive (readyRead): Qt reports progress at most every
    // 100 ms, so a report misses the rest of a burst that came with its first piece.
    if (status != DownloadStatus::Downloading || bytesReceived <= 0)
        noteBytesReceived(bytesReceived);
    // For files the request watchdog only bounds the wait for the first byte.
    if (status == DownloadStatus::Downloading && bytesReceived > 0
        && requestTimeoutTimer.isActive())
        requestTimeoutTimer.stop();
}

void Downloader::noteBytesReceived(qint64 bytesReceived)
{
    if (stallTimeoutTimer.isActive() && stallProgress.isProgress(bytesReceived))
        stallTimeoutTimer.start(stallTimeoutTimer.interval());
}

void Downloader::downloadNextFile()
{
    if (downloadQueue.isEmpty()) {
        currentReply = nullptr;
        return;
    }
    const QUrl url = downloadQueue.dequeue();
    const QString path = storedPathFor(url, currentRepository);
    if (!(retryingCurrentFile && path == currentFilePath))
        slowMirrorSpeeds.clear();
    retryingCurrentFile = false;
    currentFilePath = path;

    incomingFile.begin(Tools::getFilesDir(), expectedContents.value(path));
    fileRequestTimer.restart();
    speedWindowTimer.invalidate();
    currentFileBytes = 0;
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
