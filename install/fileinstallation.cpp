#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/pathsafety.h"
#include "app/tools.h"
#include "engine/repositoryurls.h"
#include "install/installerrors.h"
#include "install/permissions.h"
#include "ui/textformat.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

#include <filesystem>
#include <optional>
#include <system_error>

namespace {

// What a listed file needs on disk; 0 when the list does not say.
qint64 listedSize(const ExpectedContent &expected)
{
    return qMax<qint64>(0, expected.size.value_or(0));
}

} // namespace

void Downloader::installDownloadedFile(QNetworkReply *reply)
{
    const QString filesDir = Tools::getFilesDir();
    const QString urlText = reply->url().toString();
    // The file's place comes from the URL the request was made for, so a mirror that
    // redirects elsewhere still fills the manifest path.
    const QString relativePath = storedPathFor(reply->request().url(), replyRepository(reply));
    const QString listedPath = filesDir + relativePath;
    // Most of the body was written aside while it arrived (IncomingFile). A reply that is
    // not the current one never touches the current file's partial.
    const bool current = reply == currentReply;
    // Made only for such a reply: a body of its own brings digest threads of its own.
    std::optional<IncomingFile> stray;
    if (!current) {
        stray.emplace();
        stray->begin(filesDir, expectedContents.value(relativePath), false);
    }
    IncomingFile &incomingFile = current ? transfer.body() : *stray;
    const qint64 bodySize = incomingFile.size() + reply->bytesAvailable();
    qDebug().noquote() << QStringLiteral("[Download] Completed file response url=%1 "
                                         "relativePath=%2 bytes=%3 savePath=%4")
                                  .arg(urlText, relativePath, QString::number(bodySize),
                                       listedPath);

    // Written where the path leads with its "." and ".." resolved, never through a link
    // that would take the raw path elsewhere; its folder must lie inside on disk too.
    const QString savePath = PathSafety::writablePath(filesDir, relativePath);
    if (savePath.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[Download] Refusing to write outside the files "
                                               "directory: %1")
                                        .arg(listedPath);
        incomingFile.discard();
        InstallErrors::stopOnRefusedPath(urlText, listedPath,
                                         tr("The path leads outside the files directory."));
        return;
    }

    const bool written = current ? transfer.finishBody(reply) : stray->finish(reply);
    // The runtime archive is the manifest's "jvm_zip", whatever its name.
    const bool runtime = runtimeArchive.isQueued() && relativePath == runtimeArchive.path;
    const bool archive = runtime || savePath.endsWith(QLatin1String(".zip"))
                         || savePath.endsWith(QLatin1String(".tar.gz"));
    // The next file's request goes out first, and it downloads while this one's digests
    // finish; this one is placed once they agree, before any later file. An archive is
    // unpacked at once, and so waits for them.
    if (written && current && !archive && incomingFile.digestsAlongside()
        && nextFileWritesElsewhere(relativePath)) {
        transfer.holdBody(savePath, HeldFile::Origin{reply, transfer.wasResumed(), bodySize});
        downloadNextFile();
        return;
    }

    // Checked before anything is created or replaced: a body that is not the listed file
    // is a failure of its mirror.
    const QString mismatch
            = written || incomingFile.tooLarge() ? incomingFile.mismatch() : QString();
    if (!mismatch.isEmpty()) {
        // The digest judges resumed bytes too.
        const bool resumed = current && transfer.wasResumed();
        if (current) {
            transfer.discardBody();
            discardCurrentFileProgress();
        } else {
            stray->discard();
        }
        refuseMismatchedFile(reply, mismatch, savePath, resumed);
        return;
    }
    const qint64 needed = qMax(bodySize, listedSize(expectedContents.value(relativePath)));
    if (!written) {
        // Told after the partial body is gone, so the room it took counts as free.
        const QString systemError = incomingFile.errorString();
        incomingFile.discard();
        InstallErrors::stopOnWriteFailure(InstallErrors::Target::File, urlText, savePath,
                                          systemError, needed);
        return;
    }

    if (const auto failure = transfer.placement().place(incomingFile, savePath)) {
        incomingFile.discard();
        InstallErrors::stopOnWriteFailure(
                failure->target, urlText, failure->path, failure->systemError,
                failure->target == InstallErrors::Target::File ? needed : 0);
        return;
    }

    // Archives are unpacked off the GUI thread and go on with the batch themselves.
    if (runtime) {
        installRuntimeArchive(reply, savePath);
        return;
    }
    if (archive) {
        installArchive(reply, savePath, expectedContents.value(relativePath).md5);
        return;
    }
    continueBatch();
}

bool Downloader::nextFileWritesElsewhere(const QString &relativePath) const
{
    if (downloadQueue.isEmpty())
        return false;
    // A file listed twice, or two with the same content, would be written to one partial.
    const QString next = IncomingFile::partialNameFor(
            expectedContents.value(storedPathFor(downloadQueue.head(), currentRepository)).md5);
    return next.isEmpty()
           || next != IncomingFile::partialNameFor(expectedContents.value(relativePath).md5);
}

void Downloader::refuseMismatchedFile(const FileRequest &request, const QString &mismatch,
                                      const QString &savePath, bool resumed)
{
    qWarning().noquote() << QStringLiteral("[Download] Downloaded file does not match the "
                                           "update list url=%1 %2")
                                    .arg(request.replyUrl, mismatch);
    // The file comes whole once more, from the next mirror, or from the backup again when
    // it was the one that resumed.
    if (resumed && usingBackup) {
        qWarning().noquote() << QStringLiteral("[Download] Resumed file does not match, "
                                               "downloading it whole once more url=%1")
                                        .arg(request.replyUrl);
        retryingCurrentFile = true;
        retryCurrentFileOnMirror(request, FILES_REPOSITORY_BACKUP, QStringLiteral("backup"), true);
        downloadNextFile();
        return;
    }
    failOverCurrentFile(request, InstallErrors::doesNotMatchListText(savePath, request.replyUrl));
}

bool Downloader::settleHeldFile(const QNetworkReply *interrupted)
{
    const std::optional<HeldFile::Outcome> held = transfer.settleHeldFile();
    if (!held || (held->mismatch.isEmpty() && !held->failure))
        return true;
    const QString &urlText = held->origin.request.replyUrl;
    if (held->failure) {
        InstallErrors::stopOnWriteFailure(
                held->failure->target, urlText, held->failure->path, held->failure->systemError,
                held->failure->target == InstallErrors::Target::File ? held->origin.bytes : 0);
        return false;
    }
    // Not the listed file: the one that came after it is asked for again behind it, and it
    // fails over as if it had just arrived.
    if (interrupted) {
        qWarning().noquote() << QStringLiteral("[Download] Setting aside the file that came "
                                               "after it url=%1")
                                        .arg(interrupted->url().toString());
        transfer.discardBody();
        discardCurrentFileProgress();
        slowMirrorSpeeds.clear();
        prependRetryUrl(downloadQueue, interrupted->request().url());
    }
    downloadedBytes = qMax<qint64>(0, downloadedBytes - held->origin.bytes);
    // Its next request begins the file anew: what the transfer holds belongs to another.
    currentFilePath.clear();
    refuseMismatchedFile(held->origin.request, held->mismatch, held->savePath,
                         held->origin.resumed);
    return false;
}

void Downloader::continueBatch()
{
    if (downloadQueue.isEmpty())
        finishBatch();
    else
        downloadNextFile();
}

void Downloader::stopOnUnwritableFile(const QNetworkReply *reply)
{
    const QString relativePath = storedPathFor(reply->request().url(), replyRepository(reply));
    const qint64 listed = listedSize(expectedContents.value(relativePath));
    // The body was being written aside in the files directory when the disk refused it.
    InstallErrors::stopOnWriteFailure(InstallErrors::Target::File, reply->url().toString(),
                                      Tools::getFilesDir() + relativePath,
                                      transfer.body().errorString(), listed);
}

void Downloader::finishBatch()
{
    if (!settleHeldFile(nullptr))
        return;
    qDebug().noquote() << QStringLiteral("[Download] All queued files downloaded successfully");
    // Java reads the files from the system's cache: the wait for the disk comes after its
    // start (settleRun), not before.
    status = DownloadStatus::Finished;
    currentReply = nullptr;
    emit onStatusChanged(DownloadStatus::Finished);
}

void Downloader::settleRun()
{
    if (!transfer.placement().hasPlaced()) {
        // Nothing was placed: the digests found vouch for the files as they are.
        localDigests.keep();
        return;
    }
    // On disk before anything vouches for them.
    QString syncError;
    if (transfer.placement().syncPlaced(&syncError)) {
        qDebug().noquote() << QStringLiteral("[Download] Downloaded files are on disk");
        // The run ends well only once Java has started; until then the next run hashes in
        // full.
        localDigests.keep();
        keepAcceptedManifestTimestamp();
    } else {
        qWarning().noquote() << QStringLiteral("[Download] %1").arg(syncError);
    }
}
