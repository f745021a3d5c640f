/*
 * Runs the downloader against local mirrors that trickle, fall silent, drip or send in bursts, and
 * measures in real time which watchdog ends a request and when. A case publishes a file and its
 * manifest, puts rules on the mirrors and then starts an EngineRun; the rules have to be in place
 * before the start. After the run ends, the log supplies the abort reason and the time from
 * request to abort, and the downloaded file shows whether fail-over worked.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"

#include <QJsonArray>
#include <QTimer>
#include <QtTest>

// Each case waits for a real watchdog; CTest runs them as separate processes side by side.
class tst_Watchdogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void manifestStillTricklingIsAbortedAtTwelveSeconds();
    void fileWithoutProgressStallsAfterTwelveSeconds();
    void progressWithoutBytesTimesOutAtFortyFiveSeconds();
    void drippingMirrorsEndAsStalls();
    void burstsAboveTheLowSpeedLimitNeverStall();

private:
    // Publishes one file of 4000 bytes and a manifest that lists it. It is so small that any long
    // wait comes from the mirror's rule and not from the amount of data.
    QJsonArray serveOneFile();

    TestRepository repository{TEST_PORT_BASE};
};

void tst_Watchdogs::initTestCase()
{
    Tools::trustRepositoryCertificates();
    // When the mirrors cannot listen, this fails and QtTest runs none of the cases.
    QVERIFY(repository.listen());
}

QJsonArray tst_Watchdogs::serveOneFile()
{
    repository.setFile(QStringLiteral("slow.bin"), QByteArray(4000, 's'));
    const QJsonArray files{manifestEntry(QStringLiteral("slow.bin"), QByteArray(4000, 's'))};
    repository.setManifest(manifestJson(QJsonObject{
            {QStringLiteral("version"), QStringLiteral("3.0")}, {QStringLiteral("files"), files}}));
    return files;
}

void tst_Watchdogs::manifestStillTricklingIsAbortedAtTwelveSeconds()
{
    EngineRun run;
    serveOneFile();
    PathRule endless;
    endless.endless = true;
    // Over 12 s this makes 24000 bytes, about twice the 12288 that the low-speed rule asks for.
    endless.bytesPerSecond = 2000; // a report every 50 ms: the stall watchdog never fires
    repository.primary.setRule(manifestPathForThisMachine(), endless);

    run.start();
    const QString unfinished = run.failureToFinish(30000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    const QString abort = run.onlyAbortLine();
    // The URL is matched up to the folder only, since the manifest's name depends on the machine.
    QVERIFY2(abort.startsWith(QStringLiteral("[Network] Aborting current request due to "
                                             "request-timeout url=%1filesets/")
                                      .arg(FILES_REPOSITORY_PRIMARY)),
             qPrintable(abort));
    QVERIFY(abort.endsWith(QStringLiteral(" repository=") + FILES_REPOSITORY_PRIMARY));
    const qint64 elapsed
            = run.msFromRequestToAbort(QStringLiteral("[Network] manifest request GET"));
    // The window runs from 0.1 s below to 1.5 s above twelve seconds, which leaves room for timer
    // accuracy and a busy machine.
    QVERIFY2(elapsed >= 11900 && elapsed < 13500, qPrintable(QString::number(elapsed)));
    // After the abort the manifest is asked for again, this time from the reserve mirror.
    QVERIFY(!run.log.linesContaining(QStringLiteral("[Network] manifest-retry request GET url=")
                                     + FILES_REPOSITORY_RESERVE)
                     .isEmpty());
}

void tst_Watchdogs::fileWithoutProgressStallsAfterTwelveSeconds()
{
    EngineRun run;
    serveOneFile();
    // Two minutes of silence outlast the 30 s limit below, so a finished run proves that the file
    // came from another mirror.
    repository.primary.setRule(QStringLiteral("slow.bin"), PathRule::silentFor(120000));

    run.start();
    const QString unfinished = run.failureToFinish(30000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(QStringLiteral("slow.bin")), QByteArray(4000, 's'));
    const QString abort = run.onlyAbortLine();
    QVERIFY2(abort.startsWith(QStringLiteral("[Network] Aborting current request due to "
                                             "stall-timeout url=%1slow.bin")
                                      .arg(FILES_REPOSITORY_PRIMARY)),
             qPrintable(abort));
    const qint64 elapsed = run.msFromRequestToAbort(QStringLiteral("[Network] file request GET"));
    QVERIFY2(elapsed >= 11900 && elapsed < 13500, qPrintable(QString::number(elapsed)));
    QVERIFY(usingReserve);
}

void tst_Watchdogs::progressWithoutBytesTimesOutAtFortyFiveSeconds()
{
    EngineRun run;
    serveOneFile();
    PathRule headersOnly;
    // The mirror sends the headers and then not one byte of the body.
    headersOnly.stallAfterBytes = 0;
    repository.primary.setRule(QStringLiteral("slow.bin"), headersOnly);

    // Progress reports that carry no bytes, well inside the stall interval. Nothing in
    // HTTP makes Qt send these on its own, so they are emitted on the real reply.
    QTimer reports;
    QObject::connect(&reports, &QTimer::timeout, &run.downloader, [&run] {
        // There may be no reply between two requests. The test on the repository keeps the made-up
        // reports off the later download from another mirror.
        QNetworkReply *reply = run.downloader.currentReply;
        if (reply && run.downloader.status == DownloadStatus::Downloading
            && reply->property("requestRepository").toString() == FILES_REPOSITORY_PRIMARY) {
            emit reply->downloadProgress(0, 4000);
        }
    });
    // A report every 4 s arrives well before twelve quiet seconds can pass, so what is left to end
    // the request is the 45 s limit.
    reports.start(4000);

    run.start();
    const QString unfinished = run.failureToFinish(70000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(QStringLiteral("slow.bin")), QByteArray(4000, 's'));
    const QString abort = run.onlyAbortLine();
    QVERIFY2(abort.contains(QStringLiteral("due to request-timeout url=%1slow.bin")
                                    .arg(FILES_REPOSITORY_PRIMARY)),
             qPrintable(abort));
    const qint64 elapsed = run.msFromRequestToAbort(QStringLiteral("[Network] file request GET"));
    // If reports without bytes did not hold off the stall watchdog, the abort would come near
    // 12000 ms and miss the lower bound.
    QVERIFY2(elapsed >= 44900 && elapsed < 46500, qPrintable(QString::number(elapsed)));
}

void tst_Watchdogs::drippingMirrorsEndAsStalls()
{
    EngineRun run;
    serveOneFile();
    // One byte every 5 s: each report is progress, none of it real.
    for (TestMirror *mirror : {&repository.primary, &repository.reserve, &repository.backup})
        mirror->setRule(QStringLiteral("slow.bin"), PathRule::dripping(5000));

    run.start();
    // This run is meant to end in an error box, so the case waits for an end of any kind and not
    // for a finished download. At 5 s a byte, 4000 bytes would take 20000 s.
    QVERIFY2(run.waitForEnd(100000), "a dripping mirror held the request");
    QCOMPARE(run.boxes.boxes.size(), 1);
    // QNetworkReply::abort() gives OperationCanceledError, so this number shows that the last
    // attempt was cut off and did not fail by itself.
    QVERIFY2(run.boxes.boxes.first().text.startsWith(
                     QStringLiteral("Download from the backup source failed (error %1).")
                             .arg(int(QNetworkReply::OperationCanceledError))),
             qPrintable(run.boxes.boxes.first().text));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    // Each mirror was judged slow, the fastest chosen, and from then on the normal fail-over
    // ran to its end, every drip ending as a stall.
    QCOMPARE(run.log.linesContaining(QStringLiteral("Probing another mirror.")).size(), 3);
    QCOMPARE(run.log.linesContaining(QStringLiteral("Using fastest mirror.")).size(), 1);
    const QStringList stalls = run.log.linesContaining(
            QStringLiteral("[Network] Aborting current request due to stall-timeout url="));
    QVERIFY2(!stalls.isEmpty(), qPrintable(run.log.lines().join(QLatin1Char('\n'))));
    // Stalls and slow-mirror aborts add up to the total, so no request ended for a third reason
    // such as request-timeout.
    QCOMPARE(stalls.size() + run.log.linesContaining(QStringLiteral("due to slow-mirror")).size(),
             run.log.linesContaining(QStringLiteral("[Network] Aborting current request")).size());
    QVERIFY(run.readFile(QStringLiteral("slow.bin")).isEmpty());
}

void tst_Watchdogs::burstsAboveTheLowSpeedLimitNeverStall()
{
    // 12 KiB every 11 s meets the rule of 12 KiB in any 12 s. Each burst's first piece is
    // all that Qt's next progress report shows; those of the second burst add only 9 KiB.
    const QByteArray body(3 * 12288, 'b');
    repository.setFile(QStringLiteral("bursts.bin"), body);
    repository.setManifest(manifestJson(
            QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                        {QStringLiteral("files"),
                         QJsonArray{manifestEntry(QStringLiteral("bursts.bin"), body)}}}));
    // The first burst is reported as 4096 bytes and the next report shows 12288 + 1024 = 13312.
    // That is a gain of 9216, under the limit, although the mirror kept to it.
    repository.primary.setRule(QStringLiteral("bursts.bin"),
                               PathRule::bursting(12288, 11000, {4096, 1024}));

    EngineRun run;
    run.start();
    const QString unfinished = run.failureToFinish(60000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.onlyAbortLine(), QString());
    QCOMPARE(run.readFile(QStringLiteral("bursts.bin")), body);
    // A single request to the primary: the bursts caused no probe and no fail-over.
    QCOMPARE(repository.log.mirrorsOf(QStringLiteral("bursts.bin")),
             QStringList{QStringLiteral("primary")});
}

QTEST_GUILESS_MAIN(tst_Watchdogs)
#include "tst_watchdogs.moc"
