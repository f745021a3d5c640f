#pragma once

#include "engine/downloader.h"
#include "testmirror.h"
#include "testsupport.h"

#include <QList>
#include <QString>

struct DetailReport
{
    QString mirrorName;
    QString mirrorUrl;
    DownloadDetailState state;
    qint64 bytesPerSecond;
    qint64 downloadedBytes;
    qint64 totalBytes;
};

// One update run of a real engine against the test repository, with a temporary
// files directory and every box, exit request, signal and log line recorded.
class EngineRun
{
public:
    EngineRun();

    void start() { downloader.startUpdateCheck(); }
    // Until the batch finished or the run asked to exit.
    bool waitForEnd(int timeoutMs = 30000);
    bool ended() const;
    // Waits for the end; empty when the batch finished once without any box, else why not.
    QString failureToFinish(int timeoutMs = 30000);
    // The one "[Network] Aborting current request" line; empty when there is not exactly one.
    QString onlyAbortLine() const;
    // Milliseconds from the first log line containing requestLine to the abort line.
    qint64 msFromRequestToAbort(const QString &requestLine) const;
    int finishedCount() const;
    QString filesDir() const { return home.filesDir(); }
    QByteArray readFile(const QString &relativePath) const;
    QList<DownloadDetailState> detailStates() const;

    TemporaryHome home;
    BoxRecorder boxes;
    LogRecorder log;
    Downloader downloader;
    QList<DownloadStatus> statuses;
    QList<DetailReport> details;
    QList<float> progress;
};
