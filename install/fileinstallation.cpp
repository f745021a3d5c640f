#include "engine/downloader.h"

#include "app/configuration.h"
#include "app/interaction.h"
#include "app/tools.h"
#include "engine/repositoryurls.h"
#include "install/permissions.h"
#include "install/ziparchive.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

namespace {

bool liesInside(const QString &path, const QString &dir)
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(dir) + QLatin1Char('/'));
}

bool isRuntimeArchiveName(const QString &relativePath)
{
    const QString name = relativePath.section(QLatin1Char('/'), -1).toLower();
    return name.contains(QLatin1String("java")) || name.contains(QLatin1String("jdk"))
           || name.contains(QLatin1String("jre"));
}

void stopWithError(const QString &text)
{
    Interaction::showBox(Interaction::BoxKind::Warning, Downloader::tr("Error"), text);
    Interaction::requestExit(0);
}

QString couldNotWriteText(const QString &urlText, const QString &savePath)
{
    return Downloader::tr("Could not write the downloaded file:\n%1\n\nDestination:\n%2\n\n"
                          "Antivirus software is often the cause; try disabling it temporarily.")
            .arg(urlText, savePath);
}

} // namespace

void Downloader::installDownloadedFile(QNetworkReply *reply)
{
    const QString filesDir = Tools::getFilesDir();
    const QString urlText = reply->url().toString();
    // The file's place comes from the URL the request was made for, so a mirror that
    // redirects elsewhere still fills the manifest path.
    const QString relativePath = storedPathFor(reply->request().url(), replyRepository(reply));
    const QString savePath = filesDir + relativePath;
    // Most of the body was written aside while it arrived (IncomingFile).
    const bool current = reply == currentReply;
    if (!current)
        incomingFile.begin(filesDir);
    const qint64 bodySize = incomingFile.size() + reply->bytesAvailable();
    qDebug().noquote() << QStringLiteral("[Download] Completed file response url=%1 "
                                         "relativePath=%2 bytes=%3 savePath=%4")
                                  .arg(urlText, relativePath, QString::number(bodySize), savePath);

    if (!liesInside(savePath, filesDir)) {
        incomingFile.discard();
        stopWithError(couldNotWriteText(urlText, savePath));
        return;
    }

    const QString saveDir = QFileInfo(savePath).absolutePath();
    if (!QDir().mkpath(saveDir)) {
        stopWithError(tr("Could not create the directory:\n%1\n\nAntivirus software is often the "
                         "cause; try disabling it temporarily.")
                              .arg(saveDir));
        return;
    }
    QFile saveDirDevice(saveDir);
    applyFullAccessPermissions(saveDirDevice);

    // Renamed into place: a failed write never leaves a truncated file where the old one was.
    if (!incomingFile.finish(reply) || !incomingFile.moveTo(savePath)) {
        incomingFile.discard();
        stopWithError(couldNotWriteText(urlText, savePath));
        return;
    }
    qDebug().noquote() << QStringLiteral("[Download] Saved file successfully: %1").arg(savePath);

    if (savePath.endsWith(QLatin1String(".zip")) || savePath.endsWith(QLatin1String(".tar.gz"))) {
        const bool jvmArchive = isRuntimeArchiveName(relativePath);
        QString destination = saveDir;
        qDebug().noquote() << QStringLiteral("[Archive] Detected archive file=%1 jvmArchive=%2")
                                      .arg(savePath, jvmArchive ? QStringLiteral("true")
                                                                : QStringLiteral("false"));
        if (jvmArchive) {
            destination = filesDir + QStringLiteral("updates/java");
            QDir runtimeDir(destination);
            if (runtimeDir.exists() && !runtimeDir.removeRecursively()) {
                stopWithError(
                        tr("Could not remove the outdated JVM directory:\n%1").arg(destination));
                return;
            }
            if (!QDir().mkpath(destination)) {
                stopWithError(tr("Could not create the JVM directory:\n%1").arg(destination));
                return;
            }
        }
        qDebug().noquote() << QStringLiteral("[Archive] Extracting archive=%1 destination=%2")
                                      .arg(savePath, destination);
        QString reason;
        if (extractZipArchive(savePath, destination, &reason)) {
            QFile::remove(savePath);
            qDebug().noquote() << QStringLiteral("[Archive] Extraction completed successfully and "
                                                 "source archive removed: %1")
                                          .arg(savePath);
        } else {
            qWarning().noquote() << QStringLiteral(
                                            "[Archive] Extraction failed archive=%1 reason=%2")
                                            .arg(savePath, reason);
            Interaction::showBox(Interaction::BoxKind::Warning, tr("Error"),
                                 tr("Could not extract the archive:\n%1\n\nDestination:\n%2")
                                         .arg(savePath, destination));
            // Not a whole update: the rollback guard stays where it was.
            acceptedManifestTimestamp = -1;
        }
        if (jvmArchive) {
            Tools::setJVMPath(QStringLiteral("updates/java/bin/java"));
            qDebug() << "[JVM] Extracted to:" << destination
                     << "  Set JVM path:" << filesDir + QStringLiteral("updates/java/bin/java");
        }
    }

    if (downloadQueue.isEmpty())
        finishBatch();
    else
        downloadNextFile();
}

void Downloader::finishBatch()
{
    qDebug().noquote() << QStringLiteral("[Download] All queued files downloaded successfully");
    keepAcceptedManifestTimestamp();
    status = DownloadStatus::Finished;
    currentReply = nullptr;
    emit onStatusChanged(DownloadStatus::Finished);
}
