#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/repositorytrust.h"
#include "engine/repositoryurls.h"
#include "engine/systemproxy.h"

#include <QNetworkReply>

Downloader::Downloader(QObject *parent)
    : QObject(parent)
    , repositoryPublicKey(REPOSITORY_PUBLIC_KEY.toLatin1())
{
    SystemProxy::use();
    connect(&manager, &NetworkAccess::finished, this, &Downloader::onFilesReceived);
    connect(&transfer, &FileTransfer::abortWanted, this, &Downloader::abortCurrentRequest);
}

Downloader::~Downloader()
{
    // The manager outlives the fields declared after it; a reply finishing while it is
    // torn down must not reach onFilesReceived on a half-destroyed engine.
    manager.disconnect(this);
    localDigests.stop();
    unpacking.stop();
    transfer.stop();
}

void Downloader::startUpdateCheck()
{
    status = DownloadStatus::Checking;
    currentRepository = FILES_REPOSITORY_PRIMARY;
    totalBytes = 0;
    downloadedBytes = 0;
    usingReserve = false;
    usingBackup = false;
    resetProbeAndSpeedState();
    awaitingSignature = false;
    manifestAwaitingSignature.clear();
    manifestVerificationFailed = false;
    acceptedManifestTimestamp = -1;
    emit onStatusChanged(DownloadStatus::Checking);
    if (!RepositoryTrust::isReady()) {
        // The first frame reads as if the request were out already.
        emitDownloadDetails(DownloadDetailState::Checking, 0);
    }
    RepositoryTrust::whenReady(this, [this] { startRequest(makeManifestRequest(), "manifest"); });
}

void Downloader::resetProbeAndSpeedState()
{
    slowMirrorSpeeds.clear();
    currentFilePath.clear();
    retryingCurrentFile = false;
    fastestMirrorChosen = false;
    speedWindowTimer.invalidate();
    speedWindowBytes = 0;
    bytesPerSecond = 0;
}
