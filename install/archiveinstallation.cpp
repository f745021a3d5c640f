/*
 * Unpacks downloaded archives into the files directory in three steps: checks on the GUI thread,
 * unpacking into a staging folder on a worker, then a continuation that reads the UnpackOutcome.
 * An ordinary archive is merged into the folder it was saved in and kept; the runtime archive is
 * checked against its listed files, swapped in as a whole folder and then removed. The
 * continuation either goes on with the batch, fails over to another mirror or stops with an error,
 * so each path must end in just one of these.
 */
#include "engine/downloader.h"

#include "app/interaction.h"
#include "app/pathsafety.h"
#include "app/tools.h"
#include "install/diskspace.h"
#include "install/installerrors.h"
#include "install/runtimearchive.h"
#include "install/saturatingsum.h"
#include "install/stagedunpacking.h"
#include "install/unpackedarchives.h"
#include "install/ziparchive.h"
#include "ui/textformat.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

namespace {

void logDetected(const QString &savePath, bool runtime)
{
    qDebug().noquote() << QStringLiteral("[Archive] Detected archive file=%1 jvmArchive=%2")
                                  .arg(savePath,
                                       runtime ? QStringLiteral("true") : QStringLiteral("false"));
}

void logExtracting(const QString &savePath, const QString &destination)
{
    qDebug().noquote() << QStringLiteral("[Archive] Extracting archive=%1 destination=%2")
                                  .arg(savePath, destination);
}

// Only logs and shows the box. Whether the batch goes on is left to the caller.
void reportExtractionFailure(const QString &savePath, const QString &destination,
                             const QString &reason)
{
    qWarning().noquote() << QStringLiteral("[Archive] Extraction failed archive=%1 reason=%2")
                                    .arg(savePath, reason);
    Interaction::showBox(Interaction::BoxKind::Warning, Downloader::tr("Error"),
                         Downloader::tr("Could not extract the archive:\n%1\n\nDestination:\n%2")
                                 .arg(shownPath(savePath), shownPath(destination)));
}

// What the archive says it unpacks to; 0 when it cannot be read, which its extraction
// then reports.
qint64 declaredSize(const QList<ZipEntryInfo> &entries)
{
    // Sizes come from the archive's own entries, so the sum saturates: a wrapped total could turn
    // negative and pass the space and limit checks.
    qint64 total = 0;
    for (const ZipEntryInfo &entry : entries)
        total = saturatingAdd(total, entry.size);
    return total;
}

// The archive is removed so the next start fetches and unpacks it again once there is room.
void stopForDiskSpace(const QString &savePath, const SpaceShortage &shortage)
{
    qWarning().noquote() << QStringLiteral("[Archive] Not enough disk space folder=%1 "
                                           "needed=%2 available=%3 archive=%4")
                                    .arg(shortage.folder, QString::number(shortage.needed),
                                         QString::number(shortage.available), savePath);
    // Callers return right after this without continueBatch(), so the batch ends here.
    QFile::remove(savePath);
    InstallErrors::stopWithError(InstallErrors::notEnoughDiskSpaceText(shortage));
}

// Room to unpack needed bytes into destination, where replaced bytes make way.
std::optional<SpaceShortage> shortageFor(const QString &destination, qint64 needed, qint64 replaced)
{
    // Both installers pass 0 for replaced: the old files are still on disk while the new ones are
    // unpacked, so their space cannot be counted on.
    SpacePlan plan(destination);
    plan.need(destination, needed);
    plan.release(destination, replaced);
    return plan.shortage();
}

SpaceShortage shortageAfterDiskFull(const QString &destination, qint64 needed)
{
    // Free space is measured when this runs, after the worker has removed its staging folder, so
    // it shows what a new attempt would find. needed is the full size, not what was left to write.
    return SpaceShortage{destination, needed, DiskSpace::availableBytes(destination)};
}

} // namespace

// Merges an archive into its own folder. Nothing in the destination is touched until the whole
// archive has been unpacked into staging, and the archive is recorded as complete only after the
// merge.
void Downloader::installArchive(QNetworkReply *reply, const QString &savePath,
                                const QByteArray &md5)
{
    const QString filesDir = Tools::getFilesDir();
    const QString destination = QFileInfo(savePath).absolutePath();
    // The path relative to the files directory, used as the key of the unpacking record. With
    // "/g/files/" cleaned to 8 characters, mid(9) turns "/g/files/mods/a.zip" into "mods/a.zip".
    // savePath must therefore lie below that directory, spelled the same way.
    const QString recordKey = savePath.mid(QDir::cleanPath(filesDir).size() + 1);
    logDetected(savePath, false);
    QList<ZipEntryInfo> entries;
    listZipArchive(savePath, &entries);
    const qint64 declared = declaredSize(entries);
    // Unpacked aside first: the files it replaces stay until it is complete.
    if (const auto shortage = shortageFor(destination, declared, 0)) {
        stopForDiskSpace(savePath, *shortage);
        return;
    }

    // Leftovers go before the new folder is made, so the sweep cannot meet this run's own staging.
    StagedUnpacking::removeLeftovers(destination, filesDir);
    const QString staging = StagedUnpacking::createStagingFolder(destination);
    logExtracting(savePath, destination);
    // The disk writer is made here, on the GUI thread, before the worker runs.
    unpackOffTheGuiThread(
            reply,
            [savePath, destination, staging, filesDir, recordKey, md5,
             writer = ZipDiskWriter()](const std::atomic<bool> &stop) {
                UnpackOutcome outcome;
                // The failed creation is turned into an ordinary write failure inside the job, so
                // the continuation below reports it like any other and the batch goes on.
                if (staging.isEmpty()) {
                    outcome.extraction.failure = ZipExtraction::Failure::WriteFailed;
                    outcome.extraction.error
                            = QStringLiteral("could not create a staging folder in %1")
                                      .arg(destination);
                    return outcome;
                }
                outcome.extraction = extractZipArchive(savePath, staging, writer, -1, &stop);
                // stop is tested as well as the result, so an unpacking asked to stop is not
                // merged even if it reports success. The destination is still untouched here, and
                // dropping the staging folder is enough.
                if (!outcome.extraction.succeeded() || stop) {
                    PathSafety::removeTree(staging, filesDir);
                    return outcome;
                }
                QString error;
                // A merge failure is stored as an extraction failure because the continuation
                // looks only at outcome.extraction.
                if (!StagedUnpacking::mergeInto(staging, destination, filesDir, &error)) {
                    outcome.extraction.failure = ZipExtraction::Failure::WriteFailed;
                    outcome.extraction.error = error;
                    return outcome;
                }
                // Must come after the merge: recorded earlier, an archive would count as unpacked
                // while its files were still missing. The md5 ties the record to this content of
                // the archive.
                UnpackedArchives::markComplete(filesDir, recordKey, md5);
                return outcome;
            },
            [this, savePath, destination, declared](const UnpackOutcome &outcome) {
                const ZipExtraction &extraction = outcome.extraction;
                // Tested before succeeded(), which is false for a full disk too. A full disk ends
                // the batch, while other failures show a box and let it go on.
                if (extraction.failure == ZipExtraction::Failure::DiskFull) {
                    stopForDiskSpace(savePath, shortageAfterDiskFull(destination, declared));
                    return;
                }
                if (!extraction.succeeded()) {
                    reportExtractionFailure(savePath, destination, extraction.error);
                    // Not a whole update: the rollback guard stays where it was.
                    acceptedManifestTimestamp = -1;
                } else {
                    // Kept where it was saved, so the next start finds it current and
                    // fetches it no more.
                    qDebug().noquote()
                            << QStringLiteral("[Archive] Extraction completed successfully, "
                                              "archive kept: %1")
                                       .arg(savePath);
                }
                // Reached after success and after a reported failure, so one bad archive does not
                // hold up the remaining files.
                continueBatch();
            });
}

// Replaces the whole runtime folder. Compared with installArchive(), the unpacked size is limited,
// each outcome is checked against the manifest's list, and a mismatch sends the download to
// another mirror instead of only showing a box.
void Downloader::installRuntimeArchive(QNetworkReply *reply, const QString &savePath)
{
    const QString filesDir = Tools::getFilesDir();
    // Plain text joining: the files directory has to end in a slash for this to name a folder
    // inside it.
    const QString destination = filesDir + QStringLiteral("updates/java");
    logDetected(savePath, true);

    // An archive that is not the runtime the manifest lists counts as a failed download of
    // it from this mirror.
    const auto rejectFromThisMirror = [this, savePath](QNetworkReply *reply,
                                                       const QString &reason) {
        qWarning().noquote() << QStringLiteral("[JVM] Unpacked runtime does not match "
                                               "jvm_files: %1 url=%2")
                                        .arg(reason, reply->url().toString());
        // The rejected archive is deleted before the fail-over starts, so it is gone when the next
        // mirror's copy is fetched to the same place.
        QFile::remove(savePath);
        failOverCurrentFile(reply,
                            InstallErrors::doesNotMatchListText(savePath, reply->url().toString()));
    };

    // Used twice: here against the sizes the archive declares, and again during extraction against
    // what it really unpacks to.
    const qint64 limit = Runtime::unpackLimit(runtimeArchive.listedBytes);
    QList<ZipEntryInfo> entries;
    listZipArchive(savePath, &entries);
    const qint64 declared = declaredSize(entries);
    // Turns down an oversized archive before anything is written. An unreadable one declares 0,
    // passes here and fails in the extraction.
    if (declared > limit) {
        rejectFromThisMirror(reply, QStringLiteral("archive declares %1 bytes, listed are %2")
                                            .arg(QString::number(declared),
                                                 QString::number(runtimeArchive.listedBytes)));
        return;
    }
    // The old runtime stays until the new one is complete beside it.
    const qint64 needed = qMax(runtimeArchive.listedBytes, declared);
    // needed is the larger of the listed and declared sizes, so an archive that declares 0 is
    // still checked against the listed bytes.
    if (const auto shortage = shortageFor(destination, needed, 0)) {
        stopForDiskSpace(savePath, *shortage);
        return;
    }

    // Staging is made in the parent, "updates", so that it sits next to "updates/java" and not
    // inside the folder it is to replace. mkpath() covers a first start, when that parent may not
    // exist yet.
    const QString updates = QFileInfo(destination).path();
    QDir().mkpath(updates);
    StagedUnpacking::removeLeftovers(updates, filesDir);
    const QString staging = StagedUnpacking::createStagingFolder(updates);
    // Unlike installArchive(), this stops the whole installation, and it does so before any worker
    // is started.
    if (staging.isEmpty()) {
        qWarning().noquote()
                << QStringLiteral("[JVM] Could not create a staging folder in %1").arg(updates);
        InstallErrors::stopWithError(
                tr("Could not create the JVM directory:\n%1").arg(shownPath(destination)));
        return;
    }

    logExtracting(savePath, destination);
    // The unpacked files are checked by the digests of the bytes as they were written.
    const QJsonArray listedFiles = runtimeArchive.files;
    // Copied to a local like the file list above, so the worker reads no member of Downloader
    // while it runs.
    const bool sha256 = runtimeArchive.sha256;
    unpackOffTheGuiThread(
            reply,
            [savePath, destination, staging, filesDir, limit, listedFiles, sha256,
             writer = ZipDiskWriter()](const std::atomic<bool> &stop) {
                UnpackOutcome outcome;
                // The limit is enforced again because the declared sizes are only the archive's
                // word. Digests are gathered during writing, which spares a second read of every
                // file.
                outcome.extraction = extractZipArchive(savePath, staging, writer, limit, &stop,
                                                       Runtime::digestsToCheck(sha256));
                // Skipped after a failure or a stop: the digests would then cover only part of the
                // files and report a false mismatch.
                if (outcome.extraction.succeeded() && !stop)
                    outcome.runtimeMismatch = Runtime::firstMismatch(listedFiles, staging,
                                                                     outcome.extraction.fileDigests,
                                                                     sha256, &outcome.unreadable);
                // Whichever of these holds, the swap has not begun, so removing staging leaves the
                // old runtime as it was. outcome.swap was not set by then, which is why the
                // continuation looks at it last.
                if (!outcome.extraction.succeeded() || stop || !outcome.runtimeMismatch.isEmpty()
                    || !outcome.unreadable.path.isEmpty()) {
                    PathSafety::removeTree(staging, filesDir);
                    return outcome;
                }
                QString error;
                outcome.swap = StagedUnpacking::swapInto(staging, destination, filesDir, &error);
                // Every result but Done drops the new runtime and keeps the archive on disk; the
                // continuation tells OldInUse from Failed.
                if (outcome.swap != StagedUnpacking::Swap::Done) {
                    qWarning().noquote()
                            << QStringLiteral("[JVM] Could not put the new runtime in place "
                                              "at %1: %2")
                                       .arg(destination, error);
                    PathSafety::removeTree(staging, filesDir);
                    return outcome;
                }
                // Here, not on the GUI thread: freeing a runtime's worth of blocks takes the
                // file system tens of milliseconds.
                QFile::remove(savePath);
                return outcome;
            },
            [this, reply, savePath, destination, needed, filesDir,
             rejectFromThisMirror](const UnpackOutcome &outcome) {
                const ZipExtraction &extraction = outcome.extraction;
                // Extraction failures are sorted out first. Under None the order matters too:
                // unreadable file, then mismatch, then swap, since the first two mean that no swap
                // was tried.
                switch (extraction.failure) {
                case ZipExtraction::Failure::None:
                    // Another mirror's copy would be read from the same disk.
                    if (!outcome.unreadable.path.isEmpty()) {
                        qWarning().noquote()
                                << QStringLiteral("[JVM] Could not read the unpacked runtime "
                                                  "file %1: %2")
                                           .arg(outcome.unreadable.path, outcome.unreadable.error);
                        InstallErrors::stopWithError(
                                tr("Could not read a file of the new Java runtime:\n%1\n\n"
                                   "Check the disk, then start again.")
                                        .arg(shownPath(outcome.unreadable.path)));
                        return;
                    }
                    // The fail-over takes charge of the file from here, so this returns without
                    // continueBatch().
                    if (!outcome.runtimeMismatch.isEmpty()) {
                        rejectFromThisMirror(
                                reply, QStringLiteral("%1 differs").arg(outcome.runtimeMismatch));
                        return;
                    }
                    // Another mirror could not help with files in use, so the installation stops.
                    if (outcome.swap == StagedUnpacking::Swap::OldInUse) {
                        InstallErrors::stopWithError(
                                tr("The Java runtime is in use and cannot be replaced:\n%1\n\n"
                                   "Close the game, then start again.")
                                        .arg(destination));
                        return;
                    }
                    if (outcome.swap == StagedUnpacking::Swap::Failed) {
                        InstallErrors::stopWithError(
                                tr("Could not create the JVM directory:\n%1").arg(destination));
                        return;
                    }
                    qDebug().noquote()
                            << QStringLiteral("[Archive] Extraction completed successfully and "
                                              "source archive removed: %1")
                                       .arg(savePath);
                    break;
                // More bytes came out than the limit allows, so the archive is treated like one
                // with differing files and fetched from another mirror.
                case ZipExtraction::Failure::TooLarge:
                    rejectFromThisMirror(reply, extraction.error);
                    return;
                case ZipExtraction::Failure::DiskFull:
                    stopForDiskSpace(savePath, shortageAfterDiskFull(destination, needed));
                    return;
                // These end in a box, not a stop: the break leads to the lines after the switch,
                // which go on with the batch.
                case ZipExtraction::Failure::Refused:
                case ZipExtraction::Failure::WriteFailed:
                    // The previous runtime stays as it was.
                    reportExtractionFailure(savePath, destination, extraction.error);
                    acceptedManifestTimestamp = -1;
                    break;
                }
                // Also runs after a reported failure. The path is the same for the old and the new
                // runtime, so it fits whichever is in place.
                Tools::setJVMPath(QStringLiteral("updates/java/bin/java"));
                qDebug() << "[JVM] Extracted to:" << destination
                         << "  Set JVM path:" << filesDir + QStringLiteral("updates/java/bin/java");
                continueBatch();
            });
}

// Hands job to the worker and keeps reply alive until then has run. Both callers rely on this, as
// their continuations may still need the reply for a fail-over.
void Downloader::unpackOffTheGuiThread(QNetworkReply *reply, Unpacking::Job job,
                                       std::function<void(const UnpackOutcome &)> then)
{
    // The reply is still needed afterwards (a failed runtime is retried on another mirror);
    // it is deleted once its archive is dealt with. No request is in flight meanwhile and
    // both watchdogs are stopped.
    QCoreApplication::removePostedEvents(reply, QEvent::DeferredDelete);
    // The captured pointer is raw and does not notice a deletion; it stays valid because any
    // deleteLater() already posted was cancelled above.
    unpacking.start(std::move(job), [reply, then = std::move(then)](const UnpackOutcome &outcome) {
        // then comes first because it may read the reply's URL or pass the reply to
        // failOverCurrentFile(). The deletion is posted whichever way then returned.
        then(outcome);
        reply->deleteLater();
    });
}
