#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/interaction.h"
#include "app/tools.h"
#include "engine/networkdiagnostics.h"
#include "engine/repositoryurls.h"
#include "install/installerrors.h"

#include <QNetworkReply>

void Downloader::onFilesReceived(QNetworkReply *reply)
{
    if (!reply)
        return;
    requestTimeoutTimer.stop();
    stallTimeoutTimer.stop();
    reply->deleteLater();

    switch (status) {
    case DownloadStatus::Checking:
        if (awaitingSignature)
            handleSignatureReply(reply);
        else
            handleManifestReply(reply);
        return;
    case DownloadStatus::Downloading:
        handleFileReply(reply);
        return;
    case DownloadStatus::Finished:
        currentReply = nullptr;
        return;
    }
}

void Downloader::handleManifestReply(QNetworkReply *reply)
{
    logReplyDetails(QStringLiteral("manifest"), reply);
    if (reply->error() == QNetworkReply::NoError) {
        if (signaturesRequired())
            requestManifestSignature(reply);
        else
            evaluateManifest(reply->readAll());
        return;
    }
    failManifestRequest();
}

// The manifest could not be had from the mirror in use: ask the next one, or give up.
void Downloader::failManifestRequest()
{
    if (usingBackup) {
        // A mirror that answered with something unverifiable is not a network problem.
        const QString text
                = manifestVerificationFailed
                          ? tr("The update could not be verified: no update server offered an "
                               "update signed by the publisher.\nNothing was "
                               "changed. Try again later, or download the current "
                               "starter from:\n%1")
                                    .arg(WEBSITE_URL)
                          : tr("Update is unavailable.\nCheck your internet "
                               "connection or try again later.");
        Interaction::showBox(Interaction::BoxKind::Critical, tr("Error"), text);
        Interaction::requestExit(0);
        return;
    }
    if (usingReserve) {
        Tools::useBackupRepository();
    } else {
        currentRepository = FILES_REPOSITORY_RESERVE;
        usingBackup = false;
        usingReserve = true;
    }
    startRequest(makeManifestRequest(), "manifest-retry");
}

void Downloader::handleFileReply(QNetworkReply *reply)
{
    const bool current = reply == currentReply;
    logReplyDetails(QStringLiteral("download"), reply, current ? incomingFile.size() : 0);
    if (reply->error() == QNetworkReply::NoError) {
        installDownloadedFile(reply);
        return;
    }
    if (current)
        incomingFile.discard();

    if (reply->property("abortReason").toString() == QLatin1String("slow-mirror")
        && handleSlowMirrorReply(reply)) {
        return;
    }
    // While mirrors are being probed for this file, a failed one counts as the slowest.
    if (!fastestMirrorChosen && !slowMirrorSpeeds.isEmpty()) {
        slowMirrorSpeeds.insert(replyRepository(reply), 0);
        if (handleSlowMirrorReply(reply))
            return;
    }

    failOverCurrentFile(reply,
                        tr("Download from the backup source failed (error %1).\n\nURL: %2\n\n%3\n\n"
                           "The application will now exit.")
                                .arg(QString::number(int(reply->error())), reply->url().toString(),
                                     reply->errorString()));
}

void Downloader::failOverCurrentFile(const QNetworkReply *reply, const QString &backupFailureText)
{
    discardCurrentFileProgress();
    if (usingBackup) {
        InstallErrors::stopWithError(backupFailureText);
        return;
    }
    retryingCurrentFile = true;
    if (usingReserve)
        retryCurrentFileOnMirror(reply, FILES_REPOSITORY_BACKUP, QStringLiteral("backup"), true);
    else
        retryCurrentFileOnMirror(reply, FILES_REPOSITORY_RESERVE, QStringLiteral("reserve"), false);
    downloadNextFile();
}
