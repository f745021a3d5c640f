/*
 * Moves a failed download to another mirror. The shared repository globals are switched first,
 * then the waiting URLs under the old base are rebuilt on the new one, then the failed file is
 * queued again and the listeners are told. The later steps read the new base from
 * currentRepository, not from the target asked for, so the switch has to come first.
 */
#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/tools.h"
#include "engine/repositoryurls.h"

#include <QDebug>
#include <QNetworkReply>

namespace {

// Matches the reason exactly, case included; any other text, an empty one too, gives
// SwitchingMirror.
DownloadDetailState detailStateForReason(const QString &reason)
{
    if (reason == QLatin1String("slow-mirror"))
        return DownloadDetailState::SlowProbingMirror;
    if (reason == QLatin1String("best-slow-mirror"))
        return DownloadDetailState::FastestMirrorSelected;
    if (reason == QLatin1String("reserve"))
        return DownloadDetailState::SwitchingToReserve;
    if (reason == QLatin1String("backup"))
        return DownloadDetailState::SwitchingToBackup;
    return DownloadDetailState::SwitchingMirror;
}

// A target equal to none of the three bases changes nothing, so the caller then goes on with the
// repository already in use.
void switchRepositoryTo(const QString &targetBase, bool preferBackup)
{
    if (preferBackup && targetBase == FILES_REPOSITORY_BACKUP) {
        Tools::useBackupRepository();
    } else if (targetBase == FILES_REPOSITORY_PRIMARY) {
        currentRepository = FILES_REPOSITORY_PRIMARY;
        usingReserve = false;
        usingBackup = false;
    } else if (targetBase == FILES_REPOSITORY_RESERVE) {
        currentRepository = FILES_REPOSITORY_RESERVE;
        usingReserve = true;
        usingBackup = false;
    } else if (targetBase == FILES_REPOSITORY_BACKUP) {
        Tools::useBackupRepository();
    }
}

} // namespace

void Downloader::retryCurrentFileOnMirror(const FileRequest &request, const QString &targetBase,
                                          const QString &reason, bool preferBackup)
{
    // The base this request was made on, which may differ from currentRepository if another switch
    // came in between.
    const QString oldBase = request.repository;
    switchRepositoryTo(targetBase, preferBackup);

    // The URL the request was made for: after a redirect the reply's URL names another
    // host, which says nothing about the file's place in the repository.
    const QString requestedUrl = request.requestedUrl.toString();
    qWarning().noquote() << QStringLiteral("[Network] Switching download source. reason=%1 "
                                           "failedUrl=%2 oldBase=%3 newBase=%4")
                                    .arg(reason,
                                         request.known ? request.replyUrl
                                                       : QStringLiteral("<null>"),
                                         oldBase, currentRepository);

    const QString newBase = currentRepository;
    // An empty old base must be kept out: every string starts with an empty one, so each queued
    // URL would count as belonging to it.
    if (!oldBase.isEmpty() && !newBase.isEmpty() && oldBase != newBase
        && !downloadQueue.isEmpty()) {
        QQueue<QUrl> rewritten;
        for (const QUrl &url : std::as_const(downloadQueue)) {
            const QString text = url.toString();
            // URLs outside the old base stay as they are, and each entry keeps its place, so the
            // queue's order and length do not change.
            if (text.startsWith(oldBase))
                rewritten.enqueue(fileUrlFor(newBase, relativeUrlPath(text, oldBase)));
            else
                rewritten.enqueue(url);
        }
        qDebug().noquote() << QStringLiteral("[Network] Rewrote queued download URLs for active "
                                             "mirror. oldBase=%1 newBase=%2 queuedFiles=%3")
                                      .arg(oldBase, newBase, QString::number(rewritten.size()));
        downloadQueue = rewritten;
    }

    // Without a known request there is no file to queue again, but the switch and the signal still
    // happen.
    if (request.known) {
        QUrl retryUrl(requestedUrl, QUrl::TolerantMode);
        if (!oldBase.isEmpty() && !currentRepository.isEmpty() && requestedUrl.startsWith(oldBase))
            retryUrl = fileUrlFor(currentRepository, relativeUrlPath(requestedUrl, oldBase));
        prependRetryUrl(downloadQueue, retryUrl);
    }

    emit onDownloadDetailsChanged(mirrorDisplayName(currentRepository), currentRepository,
                                  detailStateForReason(reason), 0, downloadedBytes, totalBytes);
}
