#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/interaction.h"
#include "app/pathsafety.h"
#include "app/tools.h"
#include "engine/repositoryurls.h"
#include "install/diskspace.h"
#include "install/installerrors.h"
#include "install/leftovers.h"
#include "install/localdigests.h"
#include "install/manifestentries.h"
#include "install/manifestparse.h"
#include "install/saturatingsum.h"
#include "install/unpackedarchives.h"
#include "install/validator.h"
#include "ui/textformat.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

const QString desiredJvmDir = ManifestParse::desiredJvmDir();

// Past this many, the queued files are summed up in one line: the session log stays small
// whatever the manifest lists.
constexpr qsizetype queuedFilesLoggedOneByOne = 1000;

// Truncated toward zero; values beyond the 64-bit range are clamped instead of being
// converted with undefined behaviour.
qint64 sizeOf(const QJsonObject &entry)
{
    const double size = entry.value(QLatin1String("size")).toDouble();
    constexpr double limit = 9223372036854775807.0;
    if (size >= limit)
        return std::numeric_limits<qint64>::max();
    if (size <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(size);
}

// The listed digest and size that a download of the entry must match. Only a listed size
// bounds the body: an entry without one has nothing to bound it by. A signed manifest is
// held to its SHA-256 and its exact size as well, since two files can share one MD5.
ExpectedContent expectedContentOf(const QJsonObject &entry, bool signedManifest)
{
    ExpectedContent expected;
    expected.md5 = entry.value(QLatin1String("hash")).toString().toLatin1();
    const qint64 size = sizeOf(entry);
    if (entry.value(QLatin1String("size")).isDouble() && size >= 0)
        expected.size = size;
    if (signedManifest) {
        expected.sha256 = entry.value(QLatin1String("sha256")).toString().toLatin1();
        expected.exactSize = true;
    }
    return expected;
}

bool liesStrictlyInside(const QString &path, const QString &dir)
{
    const QString cleanDir = QDir::cleanPath(dir);
    const QString cleanPath = QDir::cleanPath(path);
    return cleanPath.startsWith(cleanDir + QLatin1Char('/')) && cleanPath != cleanDir;
}

bool liesWithin(const QString &path, const QString &dir)
{
    return QDir::cleanPath(path) == QDir::cleanPath(dir) || liesStrictlyInside(path, dir);
}

// Why the old runtime directory must stay: it holds a listed file or the session logs.
QString reasonToKeep(const QString &oldPath, const QList<QJsonArray> &lists)
{
    const QString filesDir = Tools::getFilesDir();
    if (liesWithin(filesDir + QStringLiteral("logs"), oldPath))
        return QStringLiteral("it holds the session logs");
    for (const QJsonArray &list : lists) {
        for (const QJsonValue &value : list) {
            const QString path = value.toObject().value(QLatin1String("path")).toString();
            if (liesStrictlyInside(filesDir + path, oldPath))
                return QStringLiteral("it holds the listed file %1").arg(path);
        }
    }
    return QString();
}

void removeOldRuntimeDirectory(const QString &jvmDir, const QList<QJsonArray> &listed)
{
    if (jvmDir.isEmpty())
        return;
    const QString filesDir = Tools::getFilesDir();
    // Resolved as the system resolves "." and "..", so "updates/./java" is the runtime itself.
    const QString oldPath = QDir::cleanPath(filesDir + normalizeLeadingSlash(jvmDir));
    const QString desiredPath = QDir::cleanPath(filesDir + desiredJvmDir);
    const bool present = QDir(oldPath).exists() || PathSafety::isLink(oldPath);
    if (!present || oldPath == desiredPath || !liesStrictlyInside(oldPath, filesDir))
        return;
    if (const QString reason = reasonToKeep(oldPath, listed); !reason.isEmpty()) {
        qWarning().noquote()
                << QStringLiteral("[JVM] Keeping old JVM directory %1: %2").arg(oldPath, reason);
        return;
    }
    qDebug().noquote() << QStringLiteral("[JVM] Removing old JVM directory: %1").arg(oldPath);
    // Never through a link.
    PathSafety::removeTree(oldPath, filesDir);
}

QString pathOf(const QJsonValue &entry)
{
    return entry.toObject().value(QLatin1String("path")).toString();
}

bool isListed(const QJsonArray &files, const QString &path)
{
    return std::any_of(files.begin(), files.end(),
                       [&path](const QJsonValue &value) { return pathOf(value) == path; });
}

// Room for the whole batch, so a small disk stops the run before anything is replaced:
// the downloads, each replacing its local copy, and the runtime unpacked in place of the
// old one.
std::optional<SpaceShortage> batchShortage(const QJsonArray &outdatedFiles,
                                           const RuntimeArchive &runtime)
{
    const QString filesDir = Tools::getFilesDir();
    SpacePlan plan(filesDir);
    for (const QJsonValue &value : outdatedFiles) {
        const QString path = filesDir + normalizeLeadingSlash(pathOf(value));
        plan.need(path, sizeOf(value.toObject()));
        if (QFileInfo(path).isFile())
            plan.release(path, DiskSpace::usedBytes(path));
    }
    if (runtime.isQueued()) {
        const QString runtimeDir = filesDir + desiredJvmDir;
        plan.need(runtimeDir, runtime.listedBytes);
        plan.release(runtimeDir, DiskSpace::usedBytes(runtimeDir));
    }
    return plan.shortage();
}

// A listed zip that is current but whose unpacking was never completed is fetched and
// unpacked again. Runtime archives are checked by the runtime's own files instead.
// digests: those of fileList, in its order; more may follow.
QJsonArray outdatedOrUnpackedPartly(const QJsonArray &fileList,
                                    const QList<LocalFileDigest> &digests)
{
    const QString filesDir = Tools::getFilesDir();
    const QString root = QDir::cleanPath(filesDir);
    QJsonArray result;
    for (qsizetype i = 0; i < fileList.size(); ++i) {
        const QJsonValue value = fileList.at(i);
        const QJsonObject entry = value.toObject();
        if (Validator::isOutdated(entry, digests.value(i))) {
            result.append(value);
            continue;
        }
        // The last name is left whole by resolving "." and "..": only such a path can end so.
        const QString listedPath = entry.value(QLatin1String("path")).toString();
        if (!listedPath.contains(QLatin1String(".zip")))
            continue;
        const QString path = QDir::cleanPath(root + QLatin1Char('/') + listedPath);
        if (!path.endsWith(QLatin1String(".zip")) || !path.startsWith(root + QLatin1Char('/')))
            continue;
        const QByteArray md5 = entry.value(QLatin1String("hash")).toString().toLatin1();
        if (UnpackedArchives::isComplete(filesDir, path.mid(root.size() + 1), md5))
            continue;
        qDebug().noquote() << QStringLiteral("[Archive] Unpacking of %1 was not completed; it "
                                             "is fetched and unpacked again")
                                      .arg(path);
        result.append(value);
    }
    return result;
}

} // namespace

void Downloader::refuseOversizedManifest(const QUrl &source, const QString &what)
{
    qWarning().noquote() << QStringLiteral("[Manifest] Manifest is too large: %1 url=%2")
                                    .arg(what, source.toString());
    failManifestRequest();
}

void Downloader::evaluateManifest(QByteArray body, const QUrl &source)
{
    qDebug().noquote()
            << QStringLiteral("[Manifest] bytesReceived=%1").arg(QString::number(body.size()));
    // The reply goes with this turn of the event loop; no request is in flight and both
    // watchdogs are stopped while the manifest is read and its files are hashed.
    currentReply = nullptr;
    // The manifest every file was found current with last time needs neither a parse nor a
    // read of any file while the cache vouches for each.
    localDigests.startUnchanged(
            localDigestsCheck(QStringList()), body,
            [this, body, source](const std::optional<CurrentManifest> &current) mutable {
                if (current)
                    evaluateUnchangedManifest(*current);
                else
                    parseManifest(std::exchange(body, QByteArray()), source);
            });
}

LocalDigests::Check Downloader::localDigestsCheck(const QStringList &paths) const
{
    return {Tools::getFilesDir(), paths, signaturesRequired(), LocalDigests::verifyRequested()};
}

void Downloader::parseManifest(QByteArray body, const QUrl &source)
{
    const ManifestParse::Options options{Tools::getFilesDir(), signaturesRequired(),
                                         ManifestEntries::diskIgnoresCase()};
    manifestParsing.start(
            [body = std::move(body), options](const std::atomic<bool> &stop) mutable {
                return ManifestParse::parse(std::move(body), options, stop);
            },
            [this, source](const ManifestParse::Result &parsed) {
                evaluateParsedManifest(parsed, source);
            });
}

void Downloader::logListedManifest(const QString &version, qsizetype files, qsizetype jvmFiles)
{
    Tools::setJVMPath(QStringLiteral("updates/java/bin/java"));
    qDebug().noquote()
            << QStringLiteral(
                       "[Manifest] version=%1 files=%2 jvmFiles=%3 jvmDir=%4 desiredJvmDir=%5")
                       .arg(version, QString::number(files), QString::number(jvmFiles), jvmDir,
                            desiredJvmDir);
}

void Downloader::evaluateUnchangedManifest(const CurrentManifest &current)
{
    jvmDir = current.jvmDir;
    logListedManifest(current.version, current.files, current.jvmFiles);
    qDebug().noquote() << QStringLiteral("[Manifest] The manifest is the one every listed file "
                                         "was last found current with, and no file changed "
                                         "since");
    ManifestParse::Result listed;
    listed.version = current.version;
    listed.jvmDir = current.jvmDir;
    evaluateLocalFiles(listed, QJsonArray(), QJsonArray());
}

void Downloader::evaluateParsedManifest(const ManifestParse::Result &parsed, const QUrl &source)
{
    switch (parsed.verdict) {
    case ManifestParse::Verdict::Accepted:
        break;
    case ManifestParse::Verdict::TooLarge:
        refuseOversizedManifest(source, parsed.problem);
        return;
    case ManifestParse::Verdict::NotAManifest:
        // A page that is no manifest (a portal, a maintenance page) fails like a network
        // error: another mirror may have the real one.
        qWarning().noquote() << QStringLiteral("[Manifest] Response is not a manifest url=%1")
                                        .arg(source.toString());
        failManifestRequest();
        return;
    case ManifestParse::Verdict::UnsupportedVersion:
        Interaction::showBox(Interaction::BoxKind::Warning, tr("Warning"),
                             tr("A critical starter update is available. New version: %1\n\n"
                                "Download it from:\n%2")
                                     .arg(shownMirrorText(parsed.version), WEBSITE_URL));
        Interaction::requestExit(0);
        return;
    case ManifestParse::Verdict::WeakDigests:
        refuseSignedManifest(parsed.problem);
        return;
    case ManifestParse::Verdict::Unverifiable:
        qWarning().noquote() << QStringLiteral("[Manifest] Manifest refused url=%1 reason=%2")
                                        .arg(source.toString(), parsed.problem);
        failManifestRequest();
        return;
    case ManifestParse::Verdict::Stopped:
        return;
    }

    jvmDir = parsed.jvmDir;
    logListedManifest(parsed.version, parsed.files.size(), parsed.runtime.size());

    // Hashing a large tree takes seconds: it runs on every core while the window stays
    // alive. Files that provably did not change since the last check are not read again.
    localDigests.start(localDigestsCheck(parsed.localPaths),
                       [this, parsed](const QList<LocalFileDigest> &digests) {
                           compareLocalFiles(parsed, digests);
                       });
}

void Downloader::compareLocalFiles(const ManifestParse::Result &parsed,
                                   const QList<LocalFileDigest> &digests)
{
    // A large list takes tens of milliseconds to compare: on the worker too.
    manifestParsing.start(
            [parsed, digests](const std::atomic<bool> &) {
                ManifestParse::Result compared = parsed;
                // The files' digests come first; only the runtime's few are copied.
                compared.outdatedFiles = outdatedOrUnpackedPartly(parsed.files, digests);
                compared.outdatedRuntime = Validator::outdatedEntries(
                        parsed.runtime, digests.mid(parsed.files.size()));
                const QString zipPath = pathOf(parsed.jvmZip);
                compared.runtimeArchiveListed
                        = !zipPath.isEmpty()
                          && isListed(parsed.files, normalizeLeadingSlash(zipPath));
                return compared;
            },
            [this](const ManifestParse::Result &compared) {
                evaluateLocalFiles(compared, compared.outdatedFiles, compared.outdatedRuntime);
                releaseElsewhere(compared);
            });
}

void Downloader::evaluateLocalFiles(const ManifestParse::Result &listed, QJsonArray outdatedFiles,
                                    const QJsonArray &outdatedJvmEntries)
{
    qDebug().noquote() << QStringLiteral("[Manifest] outdatedFiles=%1 outdatedJvmEntries=%2")
                                  .arg(QString::number(outdatedFiles.size()),
                                       QString::number(outdatedJvmEntries.size()));

    // What the batch replaces is hashed again next time; the runtime is unpacked whole.
    localDigests.forget(Validator::localPathsOf(outdatedFiles)
                        + Validator::localPathsOf(outdatedJvmEntries.isEmpty() ? QJsonArray()
                                                                               : listed.runtime));
    runtimeArchive = RuntimeArchive();
    if (!outdatedJvmEntries.isEmpty()) {
        removeOldRuntimeDirectory(jvmDir, {listed.files, listed.runtime});
        const QJsonValue jvmZip = listed.jvmZip;
        outdatedFiles.append(jvmZip);
        // Named as its download will be, so the installation knows it by its place.
        runtimeArchive.path
                = storedPathFor(fileUrlFor(currentRepository, pathOf(jvmZip)), currentRepository);
        runtimeArchive.files = listed.runtime;
        runtimeArchive.sha256 = signaturesRequired();
        for (const QJsonValue &value : listed.runtime)
            runtimeArchive.listedBytes
                    = saturatingAdd(runtimeArchive.listedBytes, sizeOf(value.toObject()));
        qDebug().noquote() << QStringLiteral(
                "[JVM] JVM archive scheduled for download from manifest");
    } else if (const QString zipPath = pathOf(listed.jvmZip);
               !zipPath.isEmpty() && !listed.runtimeArchiveListed) {
        // The runtime is current, so its archive is no longer needed.
        Leftovers::removeCheckedRuntimeArchive(
                Tools::getFilesDir(),
                storedPathFor(fileUrlFor(currentRepository, zipPath), currentRepository));
    }

    // A partial download is kept only for a file that is still to come.
    QSet<QByteArray> wantedPartials;
    for (const QJsonValue &value : std::as_const(outdatedFiles))
        wantedPartials.insert(
                value.toObject().value(QLatin1String("hash")).toString().toLatin1().toLower());
    Leftovers::removeUnwantedPartials(Tools::getFilesDir(), wantedPartials);

    if (outdatedFiles.isEmpty()) {
        qDebug().noquote() << QStringLiteral(
                "[Manifest] No downloads required, update finished immediately");
        CurrentManifest current;
        current.version = listed.version;
        current.jvmDir = listed.jvmDir;
        current.files = quint32(listed.files.size());
        current.jvmFiles = quint32(listed.runtime.size());
        // Recorded once Java has started: a large cache takes a while to write.
        localDigests.noteCurrentManifest(current);
        LocalDigests::endRun(Tools::getFilesDir());
        keepAcceptedManifestTimestamp();
        status = DownloadStatus::Finished;
        currentReply = nullptr;
        emit onStatusChanged(DownloadStatus::Finished);
        return;
    }

    emit onStatusChanged(DownloadStatus::Downloading);
    status = DownloadStatus::Downloading;
    totalBytes = 0;
    downloadedBytes = 0;
    downloadQueue.clear();
    expectedContents.clear();
    resetProbeAndSpeedState();

    for (const QJsonValue &value : std::as_const(outdatedFiles)) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QLatin1String("path")).toString();
        const QString urlText = appendUrlPath(currentRepository, path);
        const qint64 size = sizeOf(entry);
        totalBytes = saturatingAdd(totalBytes, size);
        const QUrl url = fileUrlFor(currentRepository, path);
        downloadQueue.enqueue(url);
        expectedContents.insert(storedPathFor(url, currentRepository),
                                expectedContentOf(entry, signaturesRequired()));
        if (downloadQueue.size() <= queuedFilesLoggedOneByOne)
            qDebug().noquote() << QStringLiteral("[Download] Queued url=%1 size=%2 path=%3")
                                          .arg(urlText, QString::number(size), path);
    }
    if (downloadQueue.size() > queuedFilesLoggedOneByOne)
        qDebug().noquote() << QStringLiteral("[Download] Queued %1 more files, not listed one "
                                             "by one")
                                      .arg(QString::number(downloadQueue.size()
                                                           - queuedFilesLoggedOneByOne));
    qDebug().noquote() << QStringLiteral(
                                  "[Download] Starting update batch. queuedFiles=%1 totalBytes=%2")
                                  .arg(QString::number(downloadQueue.size()),
                                       QString::number(totalBytes));
    if (const auto shortage = batchShortage(outdatedFiles, runtimeArchive)) {
        qWarning().noquote() << QStringLiteral("[Download] Not enough disk space for the batch "
                                               "folder=%1 needed=%2 available=%3")
                                        .arg(shortage->folder, QString::number(shortage->needed),
                                             QString::number(shortage->available));
        InstallErrors::stopWithError(InstallErrors::notEnoughDiskSpaceText(*shortage));
        return;
    }
    downloadNextFile();
}
