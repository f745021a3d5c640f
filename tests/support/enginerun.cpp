/*
 * Drives one real downloader and keeps what its signals report in lists that a test inspects
 * afterwards. The connections are made in the constructor, ahead of start(), so the run is
 * recorded from its first report. A run counts as ended at Finished or at a recorded exit code,
 * and the waiting and checking methods build on that.
 */
#include "enginerun.h"

#include <QFile>
#include <QTest>

EngineRun::EngineRun()
{
    QObject::connect(&downloader, &Downloader::onStatusChanged, &downloader,
                     [this](DownloadStatus status) {
                         statuses.append(status);
                         // As the window does once Java's start was tried.
                         if (status == DownloadStatus::Finished)
                             downloader.settleRun();
                     });
    QObject::connect(&downloader, &Downloader::onDownloadDetailsChanged, &downloader,
                     [this](const QString &name, const QString &url, DownloadDetailState state,
                            qint64 speed, qint64 downloaded, qint64 total) {
                         details.append({name, url, state, speed, downloaded, total});
                     });
    QObject::connect(&downloader, &Downloader::onProgressChanged, &downloader,
                     [this](float value, QNetworkReply *) { progress.append(value); });
}

bool EngineRun::ended() const
{
    return statuses.contains(DownloadStatus::Finished) || !boxes.exitCodes.isEmpty();
}

bool EngineRun::waitForEnd(int timeoutMs)
{
    // qWaitFor keeps the event loop turning, so the downloader works on during the wait.
    return QTest::qWaitFor([this] { return ended(); }, timeoutMs);
}

int EngineRun::finishedCount() const
{
    return int(statuses.count(DownloadStatus::Finished));
}

QByteArray EngineRun::readFile(const QString &relativePath) const
{
    QFile file(filesDir() + relativePath);
    // A missing file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<DownloadDetailState> EngineRun::detailStates() const
{
    QList<DownloadDetailState> states;
    for (const DetailReport &report : details)
        states.append(report.state);
    return states;
}

QString EngineRun::failureToFinish(int timeoutMs)
{
    // The checks go from the broadest failure to the narrowest, so a box is reported by its text
    // rather than as "finished 0 times".
    if (!waitForEnd(timeoutMs))
        return QStringLiteral("the run did not end");
    if (!boxes.boxes.isEmpty())
        return QStringLiteral("box: ") + boxes.boxes.first().text;
    if (finishedCount() != 1)
        return QStringLiteral("finished %1 times").arg(finishedCount());
    return QString();
}

QString EngineRun::onlyAbortLine() const
{
    const QStringList lines
            = log.linesContaining(QStringLiteral("[Network] Aborting current request"));
    return lines.size() == 1 ? lines.first() : QString();
}

qint64 EngineRun::msFromRequestToAbort(const QString &requestLine) const
{
    // A request logged at 1200 ms and an abort at 6200 ms give 5000.
    return log.timeOf(QStringLiteral("[Network] Aborting current request"))
           - log.timeOf(requestLine);
}
