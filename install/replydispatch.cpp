#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/interaction.h"
#include "app/tools.h"
#include "engine/networkdiagnostics.h"
#include "engine/proxyfailure.h"
#include "engine/repositoryurls.h"
#include "install/installerrors.h"
#include "install/manifestbounds.h"
#include "ui/textformat.h"

#include <QDebug>
#include <QNetworkReply>

void Downloader::onFilesReceived(QNetworkReply *reply)
{
    if (!reply)
        return;
    transfer.stop();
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
    CappedBody &manifest = transfer.answer(reply);
    logReplyDetails(QStringLiteral("manifest"), reply, manifest.size());
    if (reply->error() == QNetworkReply::NoError && manifest.tooLarge()) {
        qWarning().noquote() << QStringLiteral("[Manifest] Response is larger than %1 bytes url=%2")
                                        .arg(QString::number(ManifestBounds::maximumBytes),
                                             reply->url().toString());
        failManifestRequest();
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        if (signaturesRequired())
            requestManifestSignature(reply);
        else
            evaluateManifest(manifest.release(), reply->url());
        return;
    }
    failManifestRequest(ProxyFailure::boxText(reply));
}

// The manifest could not be had from the mirror in use: ask the next one, or give up.
void Downloader::failManifestRequest(const QString &proxyFailureText)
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
                  : !proxyFailureText.isEmpty() ? proxyFailureText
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
    // The file set aside for its digests is placed before anything of this one is.
    if (current && !settleHeldFile(reply))
        return;
    logReplyDetails(QStringLiteral("download"), reply,
                    current ? transfer.body().size() - transfer.resumedAt() : 0);
    if (reply->error() == QNetworkReply::NoError) {
        installDownloadedFile(reply);
        return;
    }

    const QString abortReason = reply->property("abortReason").toString();
    // A disk that takes no more is no fault of the mirror: another one would not help.
    if (abortReason == QLatin1String("write-failed")) {
        if (current)
            transfer.discardBody();
        stopOnUnwritableFile(reply);
        return;
    }
    // A body past its listed size is not the listed file; anything else the transfer
    // wrote and checked is kept, and the next try asks for the rest.
    if (current && abortReason == QLatin1String("file-too-large"))
        transfer.discardBody();
    const QString base = replyRepository(reply);
    // While mirrors are probed for this file, a failure counts as the slowest (below)
    // rather than earning its mirror another try.
    const bool probing = !fastestMirrorChosen && !slowMirrorSpeeds.isEmpty();
    if (current && abortReason != QLatin1String("slow-mirror") && !probing
        && transfer.deservesAnotherTry(base)) {
        qWarning().noquote() << QStringLiteral("[Download] Transfer ended early, trying the same "
                                               "mirror again url=%1 bytesKept=%2 error=%3")
                                        .arg(reply->url().toString(),
                                             QString::number(transfer.body().size()),
                                             reply->errorString());
        discardCurrentFileProgress();
        retryingCurrentFile = true;
        retryCurrentFileOnMirror(reply, base, QStringLiteral("resume"), false);
        downloadNextFile();
        return;
    }
    if (abortReason == QLatin1String("slow-mirror") && handleSlowMirrorReply(reply))
        return;

    // A proxy that failed is named; a body that grew past its listed size is not the
    // listed file.
    const QString proxyFailureText = ProxyFailure::boxText(reply);
    const QString backupFailureText
            = !proxyFailureText.isEmpty() ? proxyFailureText
              : abortReason == QLatin1String("file-too-large")
                      ? InstallErrors::doesNotMatchListText(
                              Tools::getFilesDir()
                                      + storedPathFor(reply->request().url(),
                                                      replyRepository(reply)),
                              reply->url().toString())
                      : tr("Download from the backup source failed (error %1).\n\nURL: "
                           "%2\n\n%3\n\nThe application will now exit.")
                                .arg(QString::number(int(reply->error())),
                                     shownMirrorText(reply->url().toString()),
                                     shownMirrorText(reply->errorString()));
    failOverCurrentFile(reply, backupFailureText);
}

void Downloader::failOverCurrentFile(const FileRequest &request, const QString &backupFailureText)
{
    // While mirrors are being probed for this file, a failed one counts as the slowest.
    if (!fastestMirrorChosen && !slowMirrorSpeeds.isEmpty()) {
        slowMirrorSpeeds.insert(request.repository, 0);
        if (handleSlowMirrorReply(request))
            return;
    }

    discardCurrentFileProgress();
    if (usingBackup) {
        InstallErrors::stopWithError(backupFailureText);
        return;
    }
    retryingCurrentFile = true;
    if (usingReserve)
        retryCurrentFileOnMirror(request, FILES_REPOSITORY_BACKUP, QStringLiteral("backup"), true);
    else
        retryCurrentFileOnMirror(request, FILES_REPOSITORY_RESERVE, QStringLiteral("reserve"),
                                 false);
    downloadNextFile();
}
