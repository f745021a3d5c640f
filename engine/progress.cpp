/*
 * Keeps the byte count and speed of a download current, and moves a file to another mirror when
 * its average is too low. Each report first updates the total and the speed window; then the
 * mirror is judged, and the report is emitted as progress unless that judgement aborts the
 * request. Slow mirrors are kept with their averages in slowMirrorSpeeds, from which
 * handleSlowMirrorReply() tells which mirrors are untested and, once none is left, which was
 * fastest.
 */
#include "engine/downloader.h"

#include "app/configuration.h"
#include "engine/repositoryurls.h"
#include "engine/speedlog.h"

#include <QDebug>
#include <QNetworkReply>

namespace {

constexpr qint64 speedWindowMs = 499;     // a window must last longer than this
constexpr qint64 judgementDelayMs = 4999; // a mirror is judged only after this
constexpr qint64 slowThreshold = 512000;  // 500 KiB/s; slower is slow

} // namespace

QString speedForLog(qint64 bytesPerSecond)
{
    // In units of 1024 bytes with one decimal: 512000 gives "500.0".
    return QString::number(double(bytesPerSecond) / 1024.0, 'f', 1);
}

void Downloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal)
    if (status != DownloadStatus::Downloading || !currentReply)
        return;
    // A reply being aborted reports all Qt had buffered of it, which the file never took:
    // a body past its listed size is stopped in the read that crossed the size.
    const QString abortReason = currentReply->property("abortReason").toString();
    if (!abortReason.isEmpty())
        return;

    const qint64 delta = transfer.countReport(bytesReceived);
    downloadedBytes = qMax<qint64>(0, downloadedBytes + delta);

    if (!speedWindowTimer.isValid())
        speedWindowTimer.start();
    // A negative delta lowers the total above, but must not take bytes out of the speed window.
    speedWindowBytes += qMax<qint64>(0, delta);
    const qint64 windowMs = speedWindowTimer.elapsed();

    const QString base = replyRepository(currentReply);
    const qint64 requestMs = transfer.requestElapsedMs();

    if (windowMs > speedWindowMs) {
        // 300000 bytes in a window of 600 ms give 500000 bytes per second.
        bytesPerSecond = speedWindowBytes * 1000 / windowMs;
        speedWindowBytes = 0;
        speedWindowTimer.restart();
    } else if (bytesPerSecond == 0 && requestMs > 0 && bytesReceived > 0) {
        // Until a window has given a speed above 0, the average since the request began stands in
        // for it.
        bytesPerSecond = bytesReceived * 1000 / requestMs;
    }

    if (!fastestMirrorChosen && downloadMirrorRepositories().size() > 1
        && requestMs > judgementDelayMs && bytesReceived > 0 && !slowMirrorSpeeds.contains(base)) {
        // 2400000 bytes after 5000 ms average 480000, which is below the threshold.
        const qint64 average = bytesReceived * 1000 / requestMs;
        if (average < slowThreshold) {
            // Has to be recorded before the abort: handleSlowMirrorReply() would otherwise find
            // this mirror untested and could choose it again.
            slowMirrorSpeeds.insert(base, average);
            qWarning().noquote()
                    << QStringLiteral("[Network] Download mirror is slower than %1 KB/s. Probing "
                                      "another mirror. base=%2 speedKBps=%3 elapsedMs=%4 bytes=%5")
                               .arg(speedForLog(slowThreshold), base, speedForLog(average),
                                    QString::number(requestMs), QString::number(bytesReceived));
            emitDownloadDetails(DownloadDetailState::SlowProbingMirror, average);
            // The reply finishes inside this call and its handling issues the retry;
            // nothing of this report may be used afterwards.
            abortCurrentRequest(QStringLiteral("slow-mirror"));
            return;
        }
    }

    // With no known total the progress stays at 0, which also avoids a division by zero.
    const float progress
            = totalBytes > 0 ? float(double(downloadedBytes) / double(totalBytes)) : 0.0f;
    emit onProgressChanged(progress, currentReply);
    emitDownloadDetails(DownloadDetailState::Downloading, -1);
}

void Downloader::emitDownloadDetails(DownloadDetailState state, qint64 speed)
{
    const QString base = currentReply ? replyRepository(currentReply) : currentRepository;
    // A negative speed asks for the last measured one.
    if (speed < 0)
        speed = bytesPerSecond;
    emit onDownloadDetailsChanged(mirrorDisplayName(base), base, state, speed, downloadedBytes,
                                  totalBytes);
}

void Downloader::discardCurrentFileProgress()
{
    downloadedBytes = qMax<qint64>(0, downloadedBytes + transfer.settle());
}

bool Downloader::handleSlowMirrorReply(const FileRequest &request)
{
    // Done before a mirror is chosen, so the count is already corrected even when this returns
    // false.
    discardCurrentFileProgress();
    const QString lastBase = request.repository;

    const QStringList mirrors = downloadMirrorRepositories();
    for (const QString &base : mirrors) {
        if (!slowMirrorSpeeds.contains(base)) {
            retryingCurrentFile = true;
            retryCurrentFileOnMirror(request, base, QStringLiteral("slow-mirror"), false);
            downloadNextFile();
            return true;
        }
    }

    QString bestBase;
    // Starts below 0 so that a mirror whose average was rounded down to 0 can still win; it stays
    // at -1 when no speed was recorded.
    qint64 bestSpeed = -1;
    for (auto it = slowMirrorSpeeds.constBegin(); it != slowMirrorSpeeds.constEnd(); ++it) {
        if (it.value() > bestSpeed) {
            bestSpeed = it.value();
            bestBase = it.key();
        }
    }
    if (bestSpeed < 0)
        return false;

    retryingCurrentFile = true;
    // While this is set, onDownloadProgress() no longer judges mirrors, so the retry may run to
    // its end at a slow speed.
    fastestMirrorChosen = true;
    qWarning().noquote()
            << QStringLiteral(
                       "[Network] All download mirrors are slower than %1 KB/s. Using fastest "
                       "mirror. bestBase=%2 bestSpeedKBps=%3 testedMirrors=%4 lastBase=%5")
                       .arg(speedForLog(slowThreshold), bestBase, speedForLog(bestSpeed),
                            QString::number(slowMirrorSpeeds.size()), lastBase);
    retryCurrentFileOnMirror(request, bestBase, QStringLiteral("best-slow-mirror"), false);
    downloadNextFile();
    return true;
}
