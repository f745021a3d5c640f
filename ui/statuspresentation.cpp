/*
 * Turns progress, stage and transfer reports into the bar's value and two lines of text. The
 * progress and details handlers store the newest values, mark what changed and ask the throttle
 * for a run; presentChanges writes the marked parts to the widgets. A stage change calls
 * presentChanges directly, and the finished stage also queues the launcher's start. Reports
 * arriving between two writes overwrite each other, so the latest is shown.
 */
#include "ui/mainwindow.h"

#include <QTimer>

#include "app/configuration.h"
#include "app/tools.h"
#include "ui/mainwindowform.h"
#include "ui/textformat.h"

#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QStringList>

#include <cmath>

namespace {

QString detailStateText(DownloadDetailState state)
{
    switch (state) {
    case DownloadDetailState::Preparing:
        return MainWindow::tr("preparing");
    case DownloadDetailState::Checking:
        return MainWindow::tr("checking");
    case DownloadDetailState::Connecting:
        return MainWindow::tr("connecting");
    case DownloadDetailState::Downloading:
        return MainWindow::tr("downloading");
    case DownloadDetailState::SlowProbingMirror:
        return MainWindow::tr("slow, trying another mirror");
    case DownloadDetailState::FastestMirrorSelected:
        return MainWindow::tr("fastest mirror selected");
    case DownloadDetailState::SwitchingToReserve:
        return MainWindow::tr("switching to reserve mirror");
    case DownloadDetailState::SwitchingToBackup:
        return MainWindow::tr("switching to backup mirror");
    case DownloadDetailState::SwitchingMirror:
        return MainWindow::tr("switching mirror");
    }
    // The switch has no default, so a compiler can warn about a state added without a text; any
    // other value gives a null string.
    return QString();
}

bool belongsToJavaRuntime(const QString &fileName)
{
    // The first two segments name the runtime's folder: "a/b/c/d" gives "a/b". An empty prefix
    // must not reach startsWith, which would accept it and count every file as Java.
    const QString runtimeDir = jvmPath.section(QLatin1Char('/'), 0, 1);
    if (!runtimeDir.isEmpty() && fileName.startsWith(runtimeDir))
        return true;
    const QString lower = fileName.toLower();
    return lower.contains(QLatin1String("/jdk")) || lower.contains(QLatin1String("/jre"))
           || lower.contains(QLatin1String("java"));
}

} // namespace

void MainWindow::onProgressChanged(float progress, QNetworkReply *currentDownload)
{
    // Truncated toward zero; values outside the bar's range leave it as it is. The guard only
    // keeps an absurd progress from overflowing the conversion.
    const float percent = progress * 100.0f;
    // A progress of 0.427 becomes 42. NaN and infinity are dropped too, since converting them to
    // int is undefined.
    if (std::isfinite(percent) && std::fabs(percent) < 1.0e9f) {
        const int value = int(percent);
        if (value >= ui->progressBar->minimum() && value <= ui->progressBar->maximum())
            pendingProgressValue = value;
    }
    if (currentDownload) {
        const QString urlText = currentDownload->url().toString();
        // The repository noted on the reply goes before the current one. With a base of 20
        // characters the name starts at the address's 21st; an address outside the base shows its
        // decoded path, without host or query.
        QString base = currentDownload->property("requestRepository").toString();
        if (base.isEmpty())
            base = currentRepository;
        if (!base.isEmpty() && urlText.startsWith(base))
            currentFileName = shownMirrorText(urlText.mid(base.size()));
        else
            currentFileName
                    = shownMirrorText(QUrl(urlText, QUrl::TolerantMode).path(QUrl::FullyDecoded));
        statusTextChanged = true;
    }
    presentation.request();
}

void MainWindow::onStatusChanged(DownloadStatus status)
{
    // Set before presentChanges, which builds the line from it. The cleared name makes a download
    // stage read as preparing until a reply is reported.
    currentStatus = status;
    currentFileName.clear();
    statusTextChanged = true;
    // A new stage is shown at once, with everything reported before it.
    presentChanges();
    // In a turn of its own, so the window answers between the check's end and Java's start.
    // Once Java started, the window goes at once; the records of the run are written after.
    if (status == DownloadStatus::Finished)
        QTimer::singleShot(0, this, [this] {
            Tools::startLauncher([this] {
                hide();
                downloader.settleRun();
            });
        });
}

void MainWindow::onDownloadDetailsChanged(const QString &mirrorName, const QString &mirrorUrl,
                                          DownloadDetailState state, qint64 bytesPerSecond,
                                          qint64 downloadedBytes, qint64 totalBytes)
{
    Q_UNUSED(mirrorName)
    Q_UNUSED(mirrorUrl)
    detailState = state;
    detailBytesPerSecond = bytesPerSecond;
    detailDownloadedBytes = downloadedBytes;
    detailTotalBytes = totalBytes;
    detailsTextChanged = true;
    presentation.request();
}

void MainWindow::presentChanges()
{
    // -1 means no value is waiting, so a waiting 0 is still written.
    if (pendingProgressValue >= 0) {
        ui->progressBar->setValue(pendingProgressValue);
        pendingProgressValue = -1;
    }
    if (statusTextChanged) {
        // Cleared before the update, so a change marked meanwhile stays for the next run.
        statusTextChanged = false;
        updateStatusText();
    }
    if (detailsTextChanged) {
        detailsTextChanged = false;
        updateDetailsText();
    }
}

void MainWindow::updateStatusText()
{
    QString line;
    if (currentStatus == DownloadStatus::Checking) {
        line = tr("Checking for updates…");
    } else if (currentStatus == DownloadStatus::Downloading) {
        if (currentFileName.isEmpty()) {
            line = tr("Preparing downloads…");
        } else {
            const QString item = belongsToJavaRuntime(currentFileName) ? QStringLiteral("Java")
                                                                       : tr("launcher");
            // One arg call fills in both texts together, so a "%1" inside a file name stays as it
            // is.
            line = tr("Downloading %1: %2").arg(item, currentFileName);
        }
    }
    ui->statusLabel->setText(statusElision.forLabel(ui->statusLabel, line));
}

void MainWindow::updateDetailsText()
{
    QStringList parts;
    parts << tr("Status: %1").arg(detailStateText(detailState));
    // Without a positive total the size part is left out; 1536 of 10485760 bytes reads "1.50 KB /
    // 10.0 MB".
    if (detailTotalBytes > 0)
        parts << QStringLiteral("%1 / %2").arg(formatBytes(detailDownloadedBytes),
                                               formatBytes(detailTotalBytes));
    const QString speed = detailBytesPerSecond > 0
                                  ? tr("%1/s").arg(formatBytes(detailBytesPerSecond))
                                  : tr("waiting");
    parts << tr("Speed: %1").arg(speed);
    ui->detailsLabel->setText(
            detailsElision.forLabel(ui->detailsLabel, parts.join(QStringLiteral("  |  "))));
}
