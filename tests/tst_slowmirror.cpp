/*
 * Runs the download engine in this process against loopback mirrors of set speeds and checks when
 * it gives up on a slow mirror and where it goes next. A case publishes its files through serve(),
 * slows or silences mirrors with path rules, starts an EngineRun and waits for it to finish. It
 * then checks the order of requests the mirrors recorded, the log lines, the detail reports and
 * the flags for the mirror in use. Files and rules have to be in place before run.start(), and
 * sizes are chosen so that a slow transfer outlasts the five seconds of measuring.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "engine/repositoryurls.h"
#include "enginerun.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Rates are in bytes per second: the limit logged as 500.0 KB/s is 500 * 1024 = 512000, so a rule
// of 300 * kib = 307200 falls below it.
constexpr qint64 kib = 1024;

} // namespace

// Each case measures real transfers of at least five seconds; CTest runs every case in
// its own process with its own mirrors.
class tst_SlowMirror : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void singleMirrorIsNeverJudged();
    void slowPrimaryMovesTheBatchToAFastReserve();
    void allSlowPicksTheFastestAndStopsProbing();
    void watchdogFailureWhileProbingCountsAsSlowest();
    void reserveJudgedSlowGoesBackToPrimary();
    void resumedFileIsJudgedByItsNewBytes();

private:
    // Publishes files of the same size and a manifest that lists just these. A path must not be
    // empty, because its first letter becomes the filler.
    void serve(const QStringList &paths, int size);

    // Rules, files and the request log outlast a case and nothing here clears them, so the cases
    // depend on running in separate processes.
    TestRepository repository{TEST_PORT_BASE};
};

void tst_SlowMirror::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
}

void tst_SlowMirror::serve(const QStringList &paths, int size)
{
    QJsonArray files;
    for (const QString &path : paths) {
        // a.bin is all 'a' and b.bin all 'b', so files of one size still differ in digest.
        // resumedFileIsJudgedByItsNewBytes() relies on this filler to rebuild big.bin.
        const QByteArray content(size, path.at(0).toLatin1());
        repository.setFile(path, content);
        files.append(manifestEntry(path, content));
    }
    repository.setManifest(manifestJson(QJsonObject{
            {QStringLiteral("version"), QStringLiteral("3.0")}, {QStringLiteral("files"), files}}));
}

void tst_SlowMirror::singleMirrorIsNeverJudged()
{
    // The other cases expect requests at reserve or backup by name and so need differing bases;
    // this one needs them to be the same.
    if (downloadMirrorRepositories().size() != 1)
        QSKIP("needs the build whose three repositories are one");
    EngineRun run;
    serve({QStringLiteral("one.bin")}, int(1600 * kib));
    repository.primary.setRule(QStringLiteral("one.bin"), PathRule::trickling(200 * kib)); // 8 s

    run.start();
    const QString unfinished = run.failureToFinish(30000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    // At 200 KiB/s for 8 s the file is both slow enough and long enough to be judged, so the
    // missing warning comes from having no other mirror to try.
    QVERIFY(run.log.linesContaining(QStringLiteral("is slower than")).isEmpty());
    QVERIFY(!run.detailStates().contains(DownloadDetailState::SlowProbingMirror));
    QCOMPARE(repository.log.orderAfterManifest(), QStringList{QStringLiteral("primary:one.bin")});

    // One base for all three: a switch that prefers the backup reading takes it.
    run.downloader.retryCurrentFileOnMirror(nullptr, FILES_REPOSITORY_BACKUP,
                                            QStringLiteral("backup"), true);
    QVERIFY(usingBackup);
    QVERIFY(!usingReserve);
}

void tst_SlowMirror::slowPrimaryMovesTheBatchToAFastReserve()
{
    EngineRun run;
    // In five seconds at 300 KiB/s the primary brings about 1500 of a.bin's 3000 KiB, which leaves
    // a rest for the reserve.
    serve({QStringLiteral("a.bin"), QStringLiteral("b.bin")}, int(3000 * kib));
    repository.primary.setDefaultRule(PathRule::trickling(300 * kib));

    run.start();
    const QString unfinished = run.failureToFinish(40000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(repository.log.orderAfterManifest(),
             (QStringList{QStringLiteral("primary:a.bin"), QStringLiteral("reserve:a.bin"),
                          QStringLiteral("reserve:b.bin")}));
    // The verdict must not come before five seconds of transfer; the 1500 ms on top allow for
    // timers and connecting.
    const qint64 judgedAfter = run.log.timeOf(QStringLiteral("Probing another mirror."))
                               - run.log.timeOf(QStringLiteral("[Network] file request GET"));
    QVERIFY2(judgedAfter >= 5000 && judgedAfter < 6500, qPrintable(QString::number(judgedAfter)));

    const QStringList warnings
            = run.log.linesContaining(QStringLiteral("[Network] Download mirror is slower than "
                                                     "500.0 KB/s. Probing another mirror. base=")
                                      + FILES_REPOSITORY_PRIMARY + QStringLiteral(" speedKBps="));
    QCOMPARE(warnings.size(), 1);

    // The details: the measured speed, then the mirror tried next with 0, then connecting.
    int slow = -1;
    for (int i = 0; i < run.details.size(); ++i) {
        if (run.details[i].state == DownloadDetailState::SlowProbingMirror) {
            slow = i;
            break;
        }
    }
    // slow stays -1 if no such report came. The second half makes sure that at least two reports
    // follow it.
    QVERIFY(slow >= 0 && slow + 2 < run.details.size());
    QCOMPARE(run.details[slow].mirrorUrl, FILES_REPOSITORY_PRIMARY);
    // The rule sends 307200 bytes per second; the wide range from 153600 up to the limit of 512000
    // absorbs uneven timing.
    QVERIFY2(run.details[slow].bytesPerSecond > 150 * kib
                     && run.details[slow].bytesPerSecond < 512000,
             qPrintable(QString::number(run.details[slow].bytesPerSecond)));
    // Qt reports the aborted reply's bytes once more while it finishes; that report only
    // updates the counters, so skip plain download reports here.
    QList<DetailReport> next;
    for (int i = slow + 1; i < run.details.size() && next.size() < 2; ++i) {
        if (run.details[i].state != DownloadDetailState::Downloading)
            next << run.details[i];
    }
    QCOMPARE(next.size(), 2);
    QCOMPARE(next[0].state, DownloadDetailState::SlowProbingMirror);
    QCOMPARE(next[0].mirrorName, QStringLiteral("Reserve"));
    QCOMPARE(next[0].bytesPerSecond, 0);
    // What the primary brought is kept: the reserve is asked for the rest.
    QVERIFY(next[0].downloadedBytes > 0 && next[0].downloadedBytes < 6000 * kib);
    // Request 0 is the manifest, 1 the primary's a.bin and 2 the reserve's. The batch total equals
    // the offset within a.bin here because a.bin is the first file of the batch.
    QCOMPARE(repository.log.requests.value(2).rangeFrom, next[0].downloadedBytes);
    QCOMPARE(next[1].state, DownloadDetailState::Connecting);
    QCOMPARE(next[1].mirrorUrl, FILES_REPOSITORY_RESERVE);

    QVERIFY(usingReserve);
    // Two files of 3000 KiB: the part of a.bin kept from the primary is counted once, although the
    // file was requested twice.
    QCOMPARE(run.downloader.downloadedBytes, 6000 * kib);
    for (const DetailReport &report : run.details)
        QVERIFY(report.downloadedBytes <= 6000 * kib);
}

void tst_SlowMirror::allSlowPicksTheFastestAndStopsProbing()
{
    EngineRun run;
    // Large enough that each probe leaves some for the next: what a probe brought is kept.
    serve({QStringLiteral("a.bin"), QStringLiteral("b.bin")}, int(3400 * kib));
    // Five seconds on each mirror bring about 600, 800 and 1200 KiB, together 2600 of a.bin's 3400
    // KiB. The remaining 800 KiB are what the fastest mirror is asked for in the end.
    repository.primary.setDefaultRule(PathRule::trickling(120 * kib));
    repository.reserve.setDefaultRule(PathRule::trickling(160 * kib));
    repository.backup.setDefaultRule(PathRule::trickling(240 * kib));

    run.start();
    const QString unfinished = run.failureToFinish(60000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    // The backup appears twice for a.bin: first as the third probe, then as the mirror chosen.
    // b.bin takes about 14 s there, still under the limit, and yet causes no further probe.
    QCOMPARE(repository.log.orderAfterManifest(),
             (QStringList{QStringLiteral("primary:a.bin"), QStringLiteral("reserve:a.bin"),
                          QStringLiteral("backup:a.bin"), QStringLiteral("backup:a.bin"),
                          QStringLiteral("backup:b.bin")}));
    // The last mirror gets this warning too, before the engine settles on the fastest.
    QCOMPARE(run.log.linesContaining(QStringLiteral("Probing another mirror.")).size(), 3);
    const QStringList best = run.log.linesContaining(QStringLiteral(
            "[Network] All download mirrors are slower than 500.0 KB/s. Using fastest mirror."));
    QCOMPARE(best.size(), 1);
    QVERIFY2(best.first().contains(QStringLiteral(" bestBase=%1 ").arg(FILES_REPOSITORY_BACKUP)),
             qPrintable(best.first()));
    QVERIFY(best.first().endsWith(QStringLiteral(" testedMirrors=3 lastBase=")
                                  + FILES_REPOSITORY_BACKUP));
    QVERIFY(run.detailStates().contains(DownloadDetailState::FastestMirrorSelected));
    QVERIFY(run.downloader.fastestMirrorChosen);
    QVERIFY(usingBackup);
}

void tst_SlowMirror::watchdogFailureWhileProbingCountsAsSlowest()
{
    EngineRun run;
    serve({QStringLiteral("a.bin")}, int(3000 * kib));
    repository.primary.setDefaultRule(PathRule::trickling(200 * kib));
    // The silence of 120 s is longer than the 40 s the run may take, so the run can finish only if
    // the engine itself drops the reserve.
    repository.reserve.setDefaultRule(PathRule::silentFor(120000));

    run.start();
    const QString unfinished = run.failureToFinish(40000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(repository.log.orderAfterManifest(),
             (QStringList{QStringLiteral("primary:a.bin"), QStringLiteral("reserve:a.bin"),
                          QStringLiteral("backup:a.bin")}));
    QCOMPARE(run.log.linesContaining(QStringLiteral("due to stall-timeout url=%1a.bin")
                                             .arg(FILES_REPOSITORY_RESERVE))
                     .size(),
             1);
    // Both switches, primary to reserve and reserve to backup, count as part of the probing. The
    // stall must not be logged as an ordinary fallback, which the next two checks rule out.
    QCOMPARE(run.log.linesContaining(QStringLiteral("reason=slow-mirror")).size(), 2);
    QVERIFY(run.log.linesContaining(QStringLiteral("reason=reserve")).isEmpty());
    QVERIFY(run.log.linesContaining(QStringLiteral("reason=backup")).isEmpty());
    // The default of -1 tells a reserve that was never recorded from one recorded with speed 0.
    QCOMPARE(run.downloader.slowMirrorSpeeds.value(FILES_REPOSITORY_RESERVE, -1), 0);
    QVERIFY(usingBackup);
    QCOMPARE(run.readFile(QStringLiteral("a.bin")).size(), 3000 * kib);
}

void tst_SlowMirror::reserveJudgedSlowGoesBackToPrimary()
{
    EngineRun run;
    serve({QStringLiteral("a.bin"), QStringLiteral("b.bin")}, int(2000 * kib));
    // The 404 moves the batch to the reserve without any speed verdict, so b.bin starts there. At
    // 200 KiB/s its 2000 KiB would take 10 s, long enough to be judged.
    repository.primary.setRule(QStringLiteral("a.bin"), PathRule::answering(404));
    repository.reserve.setRule(QStringLiteral("b.bin"), PathRule::trickling(200 * kib));

    run.start();
    const QString unfinished = run.failureToFinish(40000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(repository.log.orderAfterManifest(),
             (QStringList{QStringLiteral("primary:a.bin"), QStringLiteral("reserve:a.bin"),
                          QStringLiteral("reserve:b.bin"), QStringLiteral("primary:b.bin")}));
    // Going back to the primary has to clear both flags, or later requests would still be taken
    // for reserve or backup ones.
    QCOMPARE(currentRepository, FILES_REPOSITORY_PRIMARY);
    QVERIFY(!usingReserve);
    QVERIFY(!usingBackup);
}

// A file that goes on from bytes kept earlier is judged by what this request brings: the
// kept bytes would make a slow mirror look fast.
void tst_SlowMirror::resumedFileIsJudgedByItsNewBytes()
{
    EngineRun run;
    const QString path = QStringLiteral("big.bin");
    // With 6144 KiB kept, 2048 KiB are left, about 6.8 s at 300 KiB/s and so longer than the
    // measuring. Counting the kept bytes would give (6144 + 1500) / 5, about 1529 KiB/s, and no
    // verdict.
    serve({path}, int(8192 * kib));
    const QByteArray content(int(8192 * kib), 'b');
    // Kept bytes are found by the digest of the whole file, not by its path, so the name is made
    // from the full content while just the first 6144 KiB are written.
    QVERIFY(run.home.writeFile(QStringLiteral(".partial-") + md5Hex(content),
                               content.left(int(6144 * kib))));
    repository.primary.setRule(path, PathRule::trickling(300 * kib));

    run.start();
    const QString unfinished = run.failureToFinish(40000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    const QStringList warnings
            = run.log.linesContaining(QStringLiteral("[Network] Download mirror is slower than "
                                                     "500.0 KB/s. Probing another mirror. base=")
                                      + FILES_REPOSITORY_PRIMARY);
    QCOMPARE(warnings.size(), 1);
    QStringList ranges;
    for (const RecordedRequest &request : std::as_const(repository.log.requests)) {
        if (request.path == path)
            ranges << request.mirror + QLatin1Char(':') + QString::number(request.rangeFrom / kib);
    }
    // About 1.5 MiB in five seconds; the reserve sends what is left after them.
    QCOMPARE(ranges.size(), 2);
    QCOMPARE(ranges.first(), QStringLiteral("primary:6144"));
    // The reserve should start near 6144 + 1500 = 7644 KiB; the check accepts anything above 7144.
    QVERIFY2(ranges.last().startsWith(QLatin1String("reserve:"))
                     && ranges.last().section(QLatin1Char(':'), 1).toLongLong() > 6144 + 1000,
             qPrintable(ranges.last()));
    QVERIFY(run.readFile(path) == content);
}

// The engine needs an event loop but no window, so a core application will do. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_SlowMirror)
#include "tst_slowmirror.moc"
