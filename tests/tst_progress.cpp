#include "app/configuration.h"
#include "enginerun.h"

#include <QNetworkReply>
#include <QtTest>

// The counters and the progress fraction, fed report by report without a network.
class tst_Progress : public QObject
{
    Q_OBJECT

private slots:
    void countersFollowReportsAndNeverGoNegative();
    void progressFraction_data();
    void progressFraction();
    void reportsOutsideDownloadingAreIgnored();
};

void tst_Progress::countersFollowReportsAndNeverGoNegative()
{
    EngineRun run;
    UrlOnlyReply reply(FILES_REPOSITORY_PRIMARY + QStringLiteral("a.bin"),
                       FILES_REPOSITORY_PRIMARY);
    Downloader &engine = run.downloader;
    engine.status = DownloadStatus::Downloading;
    engine.currentReply = &reply;
    engine.totalBytes = 4000;
    engine.downloadedBytes = 300; // an earlier file of the batch

    engine.onDownloadProgress(1000, 2000);
    QCOMPARE(engine.downloadedBytes, 1300);
    QCOMPARE(engine.transfer.requestBytes(), 1000);
    QVERIFY(engine.bytesPerSecond > 0 || engine.transfer.requestElapsedMs() == 0);

    // A shorter report lowers the counter, and adds nothing to the speed window.
    const qint64 windowBytes = engine.speedWindowBytes;
    engine.onDownloadProgress(200, 2000);
    QCOMPARE(engine.downloadedBytes, 500);
    QCOMPARE(engine.speedWindowBytes, windowBytes);

    engine.downloadedBytes = 50;
    engine.onDownloadProgress(0, 2000);
    QCOMPARE(engine.downloadedBytes, 0);

    // Nothing of the file was kept: all it counted is taken back.
    engine.onDownloadProgress(700, 2000);
    engine.downloadedBytes = 100;
    engine.discardCurrentFileProgress();
    QCOMPARE(engine.downloadedBytes, 0);

    QCOMPARE(run.progress.size(), 4);
    QCOMPARE(run.details.last().state, DownloadDetailState::Downloading);
    QCOMPARE(run.details.last().mirrorName, QStringLiteral("Primary"));
    QCOMPARE(run.details.last().totalBytes, 4000);
    engine.currentReply = nullptr;
}

void tst_Progress::progressFraction_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<float>("progress");
    QTest::newRow("half") << qint64(1000) << qint64(500) << 0.5f;
    QTest::newRow("no total") << qint64(0) << qint64(500) << 0.0f;
    QTest::newRow("beyond the total, unclamped") << qint64(1000) << qint64(1500) << 1.5f;
}

void tst_Progress::progressFraction()
{
    QFETCH(qint64, total);
    QFETCH(qint64, received);
    QFETCH(float, progress);
    EngineRun run;
    UrlOnlyReply reply(FILES_REPOSITORY_PRIMARY + QStringLiteral("a.bin"),
                       FILES_REPOSITORY_PRIMARY);
    run.downloader.status = DownloadStatus::Downloading;
    run.downloader.currentReply = &reply;
    run.downloader.totalBytes = total;
    run.downloader.onDownloadProgress(received, received);
    QCOMPARE(run.progress, QList<float>{progress});
    run.downloader.currentReply = nullptr;
}

void tst_Progress::reportsOutsideDownloadingAreIgnored()
{
    EngineRun run;
    UrlOnlyReply reply(FILES_REPOSITORY_PRIMARY + QStringLiteral("m.txt"),
                       FILES_REPOSITORY_PRIMARY);
    run.downloader.status = DownloadStatus::Checking;
    run.downloader.currentReply = &reply;
    run.downloader.onDownloadProgress(100, 100);
    run.downloader.status = DownloadStatus::Downloading;
    run.downloader.currentReply = nullptr;
    run.downloader.onDownloadProgress(100, 100);
    QCOMPARE(run.downloader.downloadedBytes, 0);
    QVERIFY(run.progress.isEmpty());
    QVERIFY(run.details.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Progress)
#include "tst_progress.moc"
