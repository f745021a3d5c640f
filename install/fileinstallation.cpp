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
    IncomingFile stray;
    if (!current)
        stray.begin(filesDir, expectedContents.value(relativePath), false);
    IncomingFile &incomingFile = current ? transfer.body() : stray;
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

    // Checked before anything is created or replaced: a body that is not the listed file
    // is a failure of its mirror.
    const bool written = current ? transfer.finishBody(reply) : stray.finish(reply);
    const QString mismatch
            = written || incomingFile.tooLarge() ? incomingFile.mismatch() : QString();
    if (!mismatch.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[Download] Downloaded file does not match the "
                                               "update list url=%1 %2")
                                        .arg(urlText, mismatch);
        // The digest judges resumed bytes too: the file comes whole once more, from the
        // next mirror, or from the backup again when it was the one that resumed.
        const bool resumed = current && transfer.wasResumed();
        if (current)
            transfer.discardBody();
        else
            stray.discard();
        if (resumed && usingBackup) {
            qWarning().noquote() << QStringLiteral("[Download] Resumed file does not match, "
                                                   "downloading it whole once more url=%1")
                                            .arg(urlText);
            discardCurrentFileProgress();
            retryingCurrentFile = true;
            retryCurrentFileOnMirror(reply, FILES_REPOSITORY_BACKUP, QStringLiteral("backup"),
                                     true);
            downloadNextFile();
            return;
        }
        failOverCurrentFile(reply, InstallErrors::doesNotMatchListText(savePath, urlText));
        return;
    }
    const qint64 needed = qMax(bodySize, listedSize(expectedContents.value(relativePath)));
    // Told after the partial body is gone, so the room it took counts as free.
    const auto stopOnFailedWrite = [&incomingFile, &urlText, &savePath, needed] {
        const QString systemError = incomingFile.errorString();
        incomingFile.discard();
        InstallErrors::stopOnWriteFailure(InstallErrors::Target::File, urlText, savePath,
                                          systemError, needed);
    };
    if (!written) {
        stopOnFailedWrite();
        return;
    }

    const QString saveDir = QFileInfo(savePath).absolutePath();
    std::error_code folderFailure;
    std::filesystem::create_directories(std::filesystem::path(saveDir.toStdU16String()),
                                        folderFailure);
    if (folderFailure) {
        incomingFile.discard();
        InstallErrors::stopOnWriteFailure(InstallErrors::Target::Folder, urlText, saveDir,
                                          QString::fromStdString(folderFailure.message()), 0);
        return;
    }
    QFile saveDirDevice(saveDir);
    applyFullAccessPermissions(saveDirDevice);

    // Renamed into place: a failed write never leaves a truncated file where the old one was.
    if (!incomingFile.moveTo(savePath)) {
        stopOnFailedWrite();
        return;
    }
    qDebug().noquote() << QStringLiteral("[Download] Saved file successfully: %1").arg(savePath);
    // The batch's sync knows only the transfer's files: a stray one is synced now.
    QString strayError;
    if (!current && !stray.syncPlacedFiles(&strayError))
        qWarning().noquote() << QStringLiteral("[Download] %1").arg(strayError);

    // The runtime archive is the manifest's "jvm_zip", whatever its name.
    // Archives are unpacked off the GUI thread and go on with the batch themselves.
    if (runtimeArchive.isQueued() && relativePath == runtimeArchive.path) {
        installRuntimeArchive(reply, savePath);
        return;
    }
    if (savePath.endsWith(QLatin1String(".zip")) || savePath.endsWith(QLatin1String(".tar.gz"))) {
        installArchive(reply, savePath, expectedContents.value(relativePath).md5);
        return;
    }
    continueBatch();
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
    qDebug().noquote() << QStringLiteral("[Download] All queued files downloaded successfully");
    // Java reads the files from the system's cache: the wait for the disk comes after its
    // start (settleRun), not before.
    status = DownloadStatus::Finished;
    currentReply = nullptr;
    emit onStatusChanged(DownloadStatus::Finished);
}

void Downloader::settleRun()
{
    if (!transfer.body().hasPlacedFiles()) {
        // Nothing was placed: the digests found vouch for the files as they are.
        localDigests.keep();
        return;
    }
    // On disk before anything vouches for them.
    QString syncError;
    if (transfer.body().syncPlacedFiles(&syncError)) {
        qDebug().noquote() << QStringLiteral("[Download] Downloaded files are on disk");
        // The run ends well only once Java has started; until then the next run hashes in
        // full.
        localDigests.keep();
        keepAcceptedManifestTimestamp();
    } else {
        qWarning().noquote() << QStringLiteral("[Download] %1").arg(syncError);
    }
}
