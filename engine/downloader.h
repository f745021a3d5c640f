#pragma once

#include "engine/downloadstatus.h"
#include "engine/filetransfer.h"
#include "engine/networkaccess.h"
#include "engine/repositoryurls.h"
#include "install/backgroundjob.h"
#include "install/localdigests.h"
#include "install/manifestparse.h"
#include "install/runtimearchive.h"
#include "install/stagedunpacking.h"
#include "install/ziparchive.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QTimer>
#include <QUrl>

class QNetworkReply;
Q_MOC_INCLUDE(<QNetworkReply>)

class QNetworkRequest;

// What unpacking an archive off the GUI thread found: the extraction, and for the runtime
// the first listed file that did not come out as listed.
struct UnpackOutcome
{
    ZipExtraction extraction;
    QString runtimeMismatch;
    Runtime::UnreadableFile unreadable;
    // For the runtime: whether it took the place of the old one.
    StagedUnpacking::Swap swap = StagedUnpacking::Swap::Done;
};
using Unpacking = BackgroundJob<UnpackOutcome>;
using ManifestParsing = BackgroundJob<ManifestParse::Result>;

// The update engine: manifest, comparison, one request at a time under two watchdogs,
// speed measurement, slow-mirror probing and mirror fail-over. Its fields are public
// because the reply handling, the window's start and the tests work on them directly.
class Downloader : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Downloader)

public:
    explicit Downloader(QObject *parent = nullptr);
    ~Downloader() override;

    // The start sequence of an update check, ending with the manifest request.
    void startUpdateCheck();
    // Once Java's start was tried: brings the batch's files to disk, then the records that
    // vouch for them; after a check that downloaded nothing, the digests it found.
    void settleRun();

    void startRequest(QNetworkRequest request, const char *stage);
    void downloadNextFile();
    void abortCurrentRequest(const QString &reason);

    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void emitDownloadDetails(DownloadDetailState state, qint64 bytesPerSecond);
    // Leaves only the bytes the transfer kept of the current file counted.
    void discardCurrentFileProgress();
    bool handleSlowMirrorReply(const FileRequest &request);
    void retryCurrentFileOnMirror(const FileRequest &request, const QString &targetBase,
                                  const QString &reason, bool preferBackup);

    DownloadStatus status = DownloadStatus::Finished;
    NetworkAccess manager;
    QNetworkReply *currentReply = nullptr;
    QQueue<QUrl> downloadQueue;
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
    QElapsedTimer speedWindowTimer;
    qint64 speedWindowBytes = 0;
    qint64 bytesPerSecond = 0;
    QHash<QString, qint64> slowMirrorSpeeds;
    QString currentFilePath;
    bool retryingCurrentFile = false;
    bool fastestMirrorChosen = false;
    // The request in flight under its watchdogs, and the file it brings.
    FileTransfer transfer;
    QString jvmDir;
    // The runtime archive of the batch and what the manifest says it must unpack to.
    RuntimeArchive runtimeArchive;
    // What each queued file must contain, by its path relative to the repository.
    QHash<QString, ExpectedContent> expectedContents;
    // Signed repositories. The keys (minisign public key lines separated by spaces; empty:
    // the repository is not signed) come from the build; tests set their own.
    QByteArray repositoryPublicKey;
    bool awaitingSignature = false;
    QByteArray manifestAwaitingSignature;
    bool manifestVerificationFailed = false;
    qint64 acceptedManifestTimestamp = -1; // of the verified manifest in use, else -1
    // Digests of the local files for the up-to-date check, computed off the GUI thread.
    // Declared last, so it stops before anything its continuation uses is destroyed.
    LocalDigests localDigests;
    // Unpacking an archive, on a worker thread; stops before the engine is torn down.
    Unpacking unpacking;
    // Reading the manifest reply, on a worker thread; stops before the engine is torn down.
    ManifestParsing manifestParsing;

signals:
    void onStatusChanged(DownloadStatus status);
    void onProgressChanged(float progress, QNetworkReply *currentDownload);
    void onDownloadDetailsChanged(const QString &mirrorName, const QString &mirrorUrl,
                                  DownloadDetailState state, qint64 bytesPerSecond,
                                  qint64 downloadedBytes, qint64 totalBytes);

public slots:
    void onFilesReceived(QNetworkReply *reply);

private:
    void handleManifestReply(QNetworkReply *reply);
    void handleFileReply(QNetworkReply *reply);
    // proxyFailureText: the box to show if this was the last mirror and its proxy failed.
    void failManifestRequest(const QString &proxyFailureText = QString());
    bool signaturesRequired() const { return !repositoryPublicKey.trimmed().isEmpty(); }
    void requestManifestSignature(QNetworkReply *manifestReply);
    void handleSignatureReply(QNetworkReply *reply);
    void refuseSignedManifest(const QString &reason);
    void keepAcceptedManifestTimestamp();
    // The current file failed from the mirror that served it: the next repository gets
    // it, or on the backup the run ends with backupFailureText.
    void failOverCurrentFile(const FileRequest &request, const QString &backupFailureText);
    // The file set aside for its digests is placed, or found not to be the listed one,
    // before the reply that ended after it (interrupted, else none) is handled: false when
    // it was not, and its fail-over or the run's end took over.
    bool settleHeldFile(const QNetworkReply *interrupted);
    // Whether the next queued file is written to another file than this one's partial.
    bool nextFileWritesElsewhere(const QString &relativePath) const;
    void refuseMismatchedFile(const FileRequest &request, const QString &mismatch,
                              const QString &savePath, bool resumed);
    void evaluateManifest(QByteArray body, const QUrl &source);
    LocalDigests::Check localDigestsCheck(const QStringList &paths) const;
    void parseManifest(QByteArray body, const QUrl &source);
    void logListedManifest(const QString &version, qsizetype files, qsizetype jvmFiles);
    void evaluateUnchangedManifest(const CurrentManifest &current);
    void evaluateParsedManifest(const ManifestParse::Result &parsed, const QUrl &source);
    // A manifest past ManifestBounds fails over like a network error.
    void refuseOversizedManifest(const QUrl &source, const QString &what);
    void compareLocalFiles(const ManifestParse::Result &parsed,
                           const QList<LocalFileDigest> &digests);
    void evaluateLocalFiles(const ManifestParse::Result &listed, QJsonArray outdatedFiles,
                            const QJsonArray &outdatedJvmEntries);
    void stopOnUnwritableFile(const QNetworkReply *reply);
    void installDownloadedFile(QNetworkReply *reply);
    // False when the run was stopped or the archive's download handed to fail-over.
    // md5: the listed digest of the zip, by which its completed unpacking is recorded.
    void installArchive(QNetworkReply *reply, const QString &savePath, const QByteArray &md5);
    void installRuntimeArchive(QNetworkReply *reply, const QString &savePath);
    void unpackOffTheGuiThread(QNetworkReply *reply, Unpacking::Job job,
                               std::function<void(const UnpackOutcome &)> then);
    void continueBatch();
    void finishBatch();
    void resetProbeAndSpeedState();
};
