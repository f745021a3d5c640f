/*
 * Runs the download engine against a test repository with three mirrors, primary, reserve and
 * backup, and checks which mirror is asked for what, what the user is shown and what is logged.
 * Most tests publish files and a manifest, override single paths with rules that answer, drop, cut
 * or redirect, start an EngineRun and wait for its end before reading the records. The repository
 * is shared and emptied before each test. The mirror in use lives in currentRepository,
 * usingReserve and usingBackup, outside the test class, so a test that calls the Downloader
 * directly sets them first.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "engine/networkdiagnostics.h"
#include "enginerun.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QtTest>

namespace {

// The version is fixed, so manifests in these tests differ only in the files they list.
QByteArray manifestWithFiles(const QJsonArray &files)
{
    return manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                                    {QStringLiteral("files"), files}});
}

// Qt resends a request whose connection dropped before any answer, so one request of the
// engine may reach a mirror several times in a row.
QStringList withoutRepeats(const QStringList &list)
{
    QStringList result;
    for (const QString &item : list) {
        // Only neighbours are merged: primary, primary, reserve becomes primary, reserve, while
        // primary, reserve, primary stays as it is. A return to an earlier mirror therefore still
        // shows up.
        if (result.isEmpty() || result.last() != item)
            result << item;
    }
    return result;
}

// From Qt 6.8 on a reply hands header names over in lower case, as HTTP/2 sends them. The
// log keeps them as Qt gives them, so names compare in either case; values and order exactly.
QString withLowerCaseHeaderNames(const QString &loggedHeaders)
{
    QStringList pairs = loggedHeaders.split(QStringLiteral("; "));
    for (QString &pair : pairs) {
        // The first equals sign ends the name, so one inside a value is left alone: X-Test=a=B
        // becomes x-test=a=B. Each pair has to contain one.
        const int equals = pair.indexOf(QLatin1Char('='));
        pair = pair.left(equals).toLower() + pair.mid(equals);
    }
    return pairs.join(QStringLiteral("; "));
}

} // namespace

class tst_Dispatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void manifestFailingEverywhereEndsWithBox();
    void manifestFailingOnPrimaryIsFetchedFromReserve();
    void fileFailingOnEveryMirrorEndsWithBox();
    void failedFileMovesBatchToReserve();
    void redirectsKeepManifestPaths();
    void replyAfterBatchFinishedOnlyClearsCurrentReply();
    void requestAndResponseLogLines();
    void retryOnMirror_data();
    void retryOnMirror();
    void hostAddressesForLog();

private:
    QJsonArray serveFiles(int count, int size = 1000);

    // Listens once for the whole class, while init() clears what a test put into it.
    TestRepository repository{TEST_PORT_BASE};
};

void tst_Dispatch::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
}

void tst_Dispatch::init()
{
    // Rules and logged requests would otherwise leak into the next test, and checks on the first
    // request or on the whole request order would see old entries.
    repository.reset();
}

// Publishes the files and returns their manifest entries in the same order; the caller still has
// to publish the manifest. File i is filled with the letter 'a' + i % 26, so f0.bin is all 'a' and
// f1.bin all 'b', and swapped contents differ. The letters start over at the 27th file.
QJsonArray tst_Dispatch::serveFiles(int count, int size)
{
    QJsonArray files;
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("files/f%1.bin").arg(i);
        const QByteArray content(size, char('a' + i % 26));
        repository.setFile(path, content);
        files.append(manifestEntry(path, content));
    }
    return files;
}

void tst_Dispatch::manifestFailingEverywhereEndsWithBox()
{
    EngineRun run;
    const QString manifest = manifestPathForThisMachine();
    // Each mirror fails in its own way, by a server error, a dropped connection and a missing
    // file, so each kind has to end in the right next step.
    repository.primary.setRule(manifest, PathRule::answering(500));
    repository.reserve.setRule(manifest, PathRule::dropping());
    repository.backup.setRule(manifest, PathRule::answering(404));

    run.start();
    QVERIFY(run.waitForEnd());
    // Repeats are folded because the dropped connection on the reserve may be resent by Qt.
    QCOMPARE(withoutRepeats(repository.log.mirrorsOf(manifest)),
             (QStringList{QStringLiteral("primary"), QStringLiteral("reserve"),
                          QStringLiteral("backup")}));
    // The first and last requests are for the same manifest path, yet their raw targets differ.
    // Tests that look for the manifest therefore go by path and not by target.
    QVERIFY(repository.log.requests.first().target != repository.log.requests.last().target);
    const QStringList requestLines = run.log.linesContaining(QStringLiteral(" request GET url="));
    // The engine logs a request once however often Qt resends it, so this count is exact and needs
    // no folding.
    QCOMPARE(requestLines.size(), 3);
    QVERIFY(requestLines[0].startsWith(QStringLiteral("[Network] manifest request GET url=")
                                       + FILES_REPOSITORY_PRIMARY));
    // Only the first attempt is labelled manifest; both later ones are labelled manifest-retry.
    QVERIFY(requestLines[1].startsWith(QStringLiteral("[Network] manifest-retry request GET url=")
                                       + FILES_REPOSITORY_RESERVE));
    QVERIFY(requestLines[2].startsWith(QStringLiteral("[Network] manifest-retry request GET url=")
                                       + FILES_REPOSITORY_BACKUP));
    // The timers are armed anew for each of the three attempts, with the same limits.
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Network] Timers armed requestTimeoutMs=12000 "
                                                    "stallTimeoutMs=8000 stage=manifest"))
                     .size(),
             3);

    // One box closes the whole chain; the failures on the first two mirrors stay silent.
    QCOMPARE(run.boxes.boxes.size(), 1);
    QCOMPARE(run.boxes.boxes.first().kind, Interaction::BoxKind::Critical);
    QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(run.boxes.boxes.first().text,
             QStringLiteral(
                     "Update is unavailable.\nCheck your internet connection or try again later."));
    // The exit code is 0 even after a critical box.
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    // The run ended before there was anything to download, so the status never moved past
    // checking.
    QCOMPARE(run.downloader.status, DownloadStatus::Checking);
    QVERIFY(usingBackup);
}

void tst_Dispatch::manifestFailingOnPrimaryIsFetchedFromReserve()
{
    EngineRun run;
    repository.setManifest(manifestWithFiles(serveFiles(2)));
    // Only the manifest is dropped. The primary could still serve both files, so finding them
    // requested from the reserve alone shows that a switch made for the manifest also holds for
    // the downloads after it.
    repository.primary.setRule(manifestPathForThisMachine(), PathRule::dropping());

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY(run.boxes.boxes.isEmpty());
    QCOMPARE(run.finishedCount(), 1);
    QCOMPARE(repository.log.mirrorsOf(QStringLiteral("files/f0.bin")),
             QStringList{QStringLiteral("reserve")});
    QCOMPARE(repository.log.mirrorsOf(QStringLiteral("files/f1.bin")),
             QStringList{QStringLiteral("reserve")});
    QCOMPARE(currentRepository, FILES_REPOSITORY_RESERVE);
    QVERIFY(usingReserve);
}

void tst_Dispatch::fileFailingOnEveryMirrorEndsWithBox()
{
    EngineRun run;
    repository.setManifest(manifestWithFiles(serveFiles(2)));
    // The manifest and f0.bin stay available, so the run gets as far as downloading before f1.bin
    // goes through all three mirrors.
    repository.primary.setRule(QStringLiteral("files/f1.bin"), PathRule::answering(404));
    repository.reserve.setRule(QStringLiteral("files/f1.bin"), PathRule::dropping());
    repository.backup.setRule(QStringLiteral("files/f1.bin"), PathRule::answering(404));

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(withoutRepeats(repository.log.mirrorsOf(QStringLiteral("files/f1.bin"))),
             (QStringList{QStringLiteral("primary"), QStringLiteral("reserve"),
                          QStringLiteral("backup")}));
    QCOMPARE(run.boxes.boxes.size(), 1);
    const Interaction::Box box = run.boxes.boxes.first();
    // A file that cannot be had ends in a warning, where a missing manifest ends in a critical
    // box.
    QCOMPARE(box.kind, Interaction::BoxKind::Warning);
    QCOMPARE(box.title, QStringLiteral("Error"));
    // The box names the address tried last, not the one on the primary where the trouble began.
    const QString url = FILES_REPOSITORY_BACKUP + QStringLiteral("files/f1.bin");
    // The number is Qt's own error code, 203 for ContentNotFoundError, and not the HTTP status
    // 404.
    QVERIFY2(box.text.startsWith(
                     QStringLiteral(
                             "Download from the backup source failed (error %1).\n\nURL: %2\n\n")
                             .arg(QString::number(int(QNetworkReply::ContentNotFoundError)), url)),
             qPrintable(box.text));
    QVERIFY(box.text.endsWith(QStringLiteral("\n\nThe application will now exit.")));
    QVERIFY(box.text.contains(QStringLiteral("Not Found")));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    // Giving up on one file ends the run without the finished signal, and the status stays at
    // downloading.
    QCOMPARE(run.finishedCount(), 0);
    QCOMPARE(run.downloader.status, DownloadStatus::Downloading);
}

void tst_Dispatch::failedFileMovesBatchToReserve()
{
    EngineRun run;
    repository.setManifest(manifestWithFiles(serveFiles(10)));
    // The first file breaks off half way: its bytes stay counted and the reserve sends
    // the rest.
    PathRule shortBody;
    // Half of the 1000 bytes of f0.bin arrive before the connection closes.
    shortBody.closeAfterBytes = 500;
    repository.primary.setRule(QStringLiteral("files/f0.bin"), shortBody);

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY(run.boxes.boxes.isEmpty());
    QCOMPARE(run.finishedCount(), 1);

    // The manifest has to come first, since the order checked next is what follows it.
    QCOMPARE(repository.log.requests.first().path, manifestPathForThisMachine());
    QStringList expected{QStringLiteral("primary:files/f0.bin"),
                         QStringLiteral("reserve:files/f0.bin")};
    // After f0.bin fails once, the primary is not asked for anything else: the nine waiting files
    // go straight to the reserve, one after another in manifest order.
    for (int i = 1; i < 10; ++i)
        expected << QStringLiteral("reserve:files/f%1.bin").arg(i);
    QCOMPARE(repository.log.orderAfterManifest(), expected);

    const QStringList switchLines
            = run.log.linesContaining(QStringLiteral("[Network] Switching download source."));
    // One switch serves the whole batch; a second line would mean that a later file had switched
    // again.
    QCOMPARE(switchLines.size(), 1);
    QCOMPARE(switchLines.first(),
             QStringLiteral("[Network] Switching download source. reason=reserve "
                            "failedUrl=%1files/f0.bin oldBase=%1 newBase=%2")
                     .arg(FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_RESERVE));
    // Ten files less f0.bin, which was already taken off the queue when its download began, leave
    // nine addresses to rewrite.
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Network] Rewrote queued download URLs")),
             QStringList{QStringLiteral("[Network] Rewrote queued download URLs for active mirror. "
                                        "oldBase=%1 newBase=%2 queuedFiles=9")
                                 .arg(FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_RESERVE)});

    bool sawSwitch = false;
    for (const DetailReport &report : run.details) {
        // Holds for each report of the run, including those around the switch, when the count
        // could dip if the broken file were subtracted twice.
        QVERIFY(report.downloadedBytes >= 0);
        if (report.state == DownloadDetailState::SwitchingToReserve) {
            sawSwitch = true;
            QCOMPARE(report.mirrorName, QStringLiteral("Reserve"));
            QCOMPARE(report.mirrorUrl, FILES_REPOSITORY_RESERVE);
            // At the moment of the switch nothing is arriving, so the speed is zero, while the 500
            // bytes already received stay in the count against a total of 10 * 1000.
            QCOMPARE(report.bytesPerSecond, 0);
            QCOMPARE(report.downloadedBytes, 500);
            QCOMPARE(report.totalBytes, 10000);
        }
    }
    // Without this the checks inside the loop would pass unnoticed if no switch were ever
    // reported.
    QVERIFY(sawSwitch);
    // 500 bytes from the primary, 500 from the reserve and 9 * 1000 for the rest: the first half
    // is counted once.
    QCOMPARE(run.downloader.downloadedBytes, 10000);
    QCOMPARE(run.progress.last(), 1.0f);
    QVERIFY(usingReserve);
    QVERIFY(!usingBackup);
    // The two halves have to join to exactly 1000 bytes; a full second copy appended to the first
    // part would give 1500.
    QCOMPARE(run.readFile(QStringLiteral("files/f0.bin")), QByteArray(1000, 'a'));
}

void tst_Dispatch::redirectsKeepManifestPaths()
{
    EngineRun run;
    QJsonArray files{manifestEntry(QStringLiteral("a.bin"), "alpha"),
                     manifestEntry(QStringLiteral("b.bin"), "beta")};
    repository.setManifest(manifestWithFiles(files));
    // Exists only on the reserve and is not listed in the manifest, so it can be reached only
    // through the redirect.
    repository.reserve.setFile(QStringLiteral("cdn/a.bin"), "alpha");
    repository.reserve.setFile(QStringLiteral("b.bin"), "beta");
    PathRule toCdn;
    toCdn.location = (FILES_REPOSITORY_RESERVE + QStringLiteral("cdn/a.bin")).toLatin1();
    repository.primary.setRule(QStringLiteral("a.bin"), toCdn);
    PathRule toMissing;
    // Nothing is published at this address, so the redirect itself works and the request after it
    // fails.
    toMissing.location = (FILES_REPOSITORY_RESERVE + QStringLiteral("cdn/missing.bin")).toLatin1();
    repository.primary.setRule(QStringLiteral("b.bin"), toMissing);

    run.start();
    QVERIFY(run.waitForEnd());
    // The list is empty when the test passes, and value(0) then yields a default box where first()
    // must not be called.
    QVERIFY2(run.boxes.boxes.isEmpty(), qPrintable(run.boxes.boxes.value(0).text));
    QCOMPARE(run.readFile(QStringLiteral("a.bin")), QByteArray("alpha"));
    QCOMPARE(run.readFile(QStringLiteral("b.bin")), QByteArray("beta"));
    // The redirect's path must not shape the local path: a.bin is saved under its manifest name,
    // and no cdn folder appears.
    QVERIFY(!QFile::exists(run.filesDir() + QStringLiteral("cdn")));
    QVERIFY(!run.log.linesContaining(QStringLiteral("[Download] Completed file response "
                                                    "url=%1cdn/a.bin relativePath=a.bin ")
                                             .arg(FILES_REPOSITORY_RESERVE))
                     .isEmpty());
    // A redirect does not change the active mirror, so b.bin is still asked from the primary after
    // a.bin came from the reserve. When its redirect fails, the retry goes back to the manifest
    // path, b.bin, and not to cdn/missing.bin.
    QCOMPARE(
            repository.log.orderAfterManifest(),
            (QStringList{QStringLiteral("primary:a.bin"), QStringLiteral("reserve:cdn/a.bin"),
                         QStringLiteral("primary:b.bin"), QStringLiteral("reserve:cdn/missing.bin"),
                         QStringLiteral("reserve:b.bin")}));
}

void tst_Dispatch::replyAfterBatchFinishedOnlyClearsCurrentReply()
{
    EngineRun run;
    repository.setManifest(manifestWithFiles(serveFiles(1)));
    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.finishedCount(), 1);

    const int requestsBefore = int(repository.log.requests.size());
    // Sent through the downloader's own manager, so its end reaches the same handler as a regular
    // download, but after the batch is over.
    QNetworkReply *late = run.downloader.manager.get(
            QNetworkRequest(QUrl(FILES_REPOSITORY_PRIMARY + QStringLiteral("files/f0.bin"))));
    // The handler has to clear this pointer, or it would be left pointing at a deleted reply.
    run.downloader.currentReply = late;
    // QPointer turns null when the reply is destroyed, which makes the deletion visible without
    // touching the object.
    QPointer<QNetworkReply> watched(late);
    QTRY_VERIFY(watched.isNull()); // handled and scheduled for deletion
    QCOMPARE(run.downloader.currentReply, nullptr);
    QCOMPARE(run.finishedCount(), 1);
    QCOMPARE(run.downloader.status, DownloadStatus::Finished);
    QVERIFY(run.boxes.boxes.isEmpty());
    // The one extra request is the late one itself; handling it must not start another.
    QCOMPARE(repository.log.requests.size(), requestsBefore + 1);
}

void tst_Dispatch::requestAndResponseLogLines()
{
    EngineRun run;
    QJsonArray files;
    // The percent sign in the name, like the one in the header value below, would be mistaken for
    // a place marker by log code that feeds its text through arg() again.
    repository.setFile(QStringLiteral("p%1.txt"), "percent");
    files.append(manifestEntry(QStringLiteral("p%1.txt"), "percent"));
    repository.setFile(QStringLiteral("gone.txt"), "gone");
    files.append(manifestEntry(QStringLiteral("gone.txt"), "gone"));
    repository.setManifest(manifestWithFiles(files));
    PathRule withHeader;
    withHeader.headers.append(qMakePair(QByteArray("X-Test"), QByteArray("100%1 %2")));
    repository.primary.setRule(manifestPathForThisMachine(), withHeader);
    // Only the primary drops this file, so the run still succeeds and the log also holds a reply
    // that never got a response.
    repository.primary.setRule(QStringLiteral("gone.txt"), PathRule::dropping());

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY(run.boxes.boxes.isEmpty());

    const QStringList lines = run.log.lines();
    const QString base = FILES_REPOSITORY_PRIMARY;
    const int manifestLine = run.log.indexOf(QStringLiteral("[Network] manifest request GET url="));
    QVERIFY(manifestLine >= 0);
    QVERIFY2(lines[manifestLine].endsWith(
                     QStringLiteral(" repository=%1 host=127.0.0.1 ips=127.0.0.1").arg(base)),
             qPrintable(lines[manifestLine]));
    // The timers line has to follow the request line directly.
    QCOMPARE(lines[manifestLine + 1],
             QStringLiteral("[Network] Timers armed requestTimeoutMs=12000 stallTimeoutMs=8000 "
                            "stage=manifest"));

    const QByteArray manifest = repository.primary.file(manifestPathForThisMachine());
    const QString size = QString::number(manifest.size());
    // With no such line this is an empty string, and the check on headersAt below then fails
    // instead of the lookup.
    const QString response
            = run.log.linesContaining(QStringLiteral("[Network] manifest response url=")).value(0);
    // The part before the headers is compared as it stands; the headers go through the
    // lower-casing helper, because their spelling depends on the Qt version.
    const int headersAt = response.indexOf(QStringLiteral(" headers="));
    QVERIFY2(headersAt > 0, qPrintable(response));
    QVERIFY2(response.left(headersAt).endsWith(
                     QStringLiteral(" host=127.0.0.1 ips=127.0.0.1 http=200 reason=OK error=0 "
                                    "errorString=Unknown error bytesAvailable=")
                     + size),
             qPrintable(response));
    // The 100%1 %2 of the header value has to come through unchanged. The length logged is that of
    // the manifest body.
    QCOMPARE(withLowerCaseHeaderNames(response.mid(headersAt + int(qstrlen(" headers=")))),
             QStringLiteral("connection=close; x-test=100%1 %2; content-length=") + size);

    // One file, in order: start, request, timers, details, response.
    const int start = run.log.indexOf(
            QStringLiteral("[Download] Starting request url=%1p%251.txt remainingQueue=1")
                    .arg(base));
    // In the URL the percent sign of p%1.txt is encoded as %25, giving p%251.txt. In the pattern
    // arg() fills only the lowest marker, %1, and leaves %25 alone. One entry remains queued,
    // gone.txt.
    QVERIFY2(start >= 0, qPrintable(run.log.linesContaining(QStringLiteral("Starting request"))
                                            .join(QLatin1Char('\n'))));
    QVERIFY(lines[start + 1].startsWith(
            QStringLiteral("[Network] file request GET url=%1p%251.txt repository=%1 ").arg(base)));
    // A file gets longer limits than the manifest: 45000 and 12000 instead of 12000 and 8000.
    QCOMPARE(lines[start + 2], QStringLiteral("[Network] Timers armed requestTimeoutMs=45000 "
                                              "stallTimeoutMs=12000 stage=file"));
    // The search begins at the start line, so an earlier match cannot satisfy it.
    QVERIFY(run.log.indexOf(QStringLiteral("[Network] download response url=%1p%251.txt").arg(base),
                            start)
            > start);

    // A connection dropped before any response: no status, reason or headers.
    const QString dropped
            = run.log.linesContaining(
                             QStringLiteral("[Network] download response url=%1gone.txt").arg(base))
                      .value(0);
    QVERIFY2(dropped.contains(QStringLiteral(" http=n/a reason=n/a error=")), qPrintable(dropped));
    QVERIFY(dropped.endsWith(QStringLiteral(" headers=<none>")));

    // A fresh recorder, so that the single line logged for the null reply is all it holds.
    LogRecorder nullLog;
    logReplyDetails(QStringLiteral("download"), nullptr);
    QCOMPARE(nullLog.lines(), QStringList{QStringLiteral("[Network] download reply is null")});
}

void tst_Dispatch::retryOnMirror_data()
{
    QTest::addColumn<QString>("reason");
    // The state travels as an int and is cast back to the enum in retryOnMirror.
    QTest::addColumn<int>("state");
    QTest::newRow("slow-mirror") << "slow-mirror" << int(DownloadDetailState::SlowProbingMirror);
    QTest::newRow("best-slow-mirror")
            << "best-slow-mirror" << int(DownloadDetailState::FastestMirrorSelected);
    QTest::newRow("reserve") << "reserve" << int(DownloadDetailState::SwitchingToReserve);
    QTest::newRow("backup") << "backup" << int(DownloadDetailState::SwitchingToBackup);
    // A reason that is none of the known words falls back to the general switching state.
    QTest::newRow("other word") << "operator" << int(DownloadDetailState::SwitchingMirror);
}

void tst_Dispatch::retryOnMirror()
{
    QFETCH(QString, reason);
    QFETCH(int, state);

    LogRecorder log;
    Downloader downloader;
    QList<DownloadDetailState> states;
    // Only the state is recorded; a signal sent twice would show as a second entry in the list.
    connect(&downloader, &Downloader::onDownloadDetailsChanged, &downloader,
            [&states](const QString &, const QString &, DownloadDetailState s, qint64, qint64,
                      qint64) { states << s; });
    // Earlier tests may have left another mirror active, and the rewrite replaces the base in use,
    // so the starting point is set by hand.
    currentRepository = FILES_REPOSITORY_PRIMARY;
    usingReserve = usingBackup = false;
    // Does not begin with a mirror's address, so the rewrite must leave it alone.
    const QUrl foreign(QStringLiteral("https://elsewhere.example/x.bin"));
    downloader.downloadQueue << QUrl(FILES_REPOSITORY_PRIMARY + QStringLiteral("a.bin")) << foreign
                             << QUrl(FILES_REPOSITORY_PRIMARY + QStringLiteral("dir/c.bin"));

    // Without a reply nothing is put at the head, but the queue is re-aimed.
    downloader.retryCurrentFileOnMirror(nullptr, FILES_REPOSITORY_BACKUP, reason, true);
    // The flags follow the target address and not the reason: the row named reserve also ends with
    // usingBackup set, because each row aims at the backup.
    QCOMPARE(currentRepository, FILES_REPOSITORY_BACKUP);
    QVERIFY(usingBackup);
    QVERIFY(!usingReserve);
    // Only the base is exchanged. Order, the subfolder dir/ and the foreign address are kept, and
    // nothing is added for the missing reply.
    QCOMPARE(downloader.downloadQueue,
             (QQueue<QUrl>() << QUrl(FILES_REPOSITORY_BACKUP + QStringLiteral("a.bin")) << foreign
                             << QUrl(FILES_REPOSITORY_BACKUP + QStringLiteral("dir/c.bin"))));
    QCOMPARE(log.linesContaining(QStringLiteral("[Network] Switching download source.")),
             QStringList{QStringLiteral("[Network] Switching download source. reason=%1 "
                                        "failedUrl=<null> oldBase=%2 newBase=%3")
                                 .arg(reason, FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_BACKUP)});
    // Counts the whole queue, including the foreign address that was not changed.
    QCOMPARE(log.linesContaining(QStringLiteral("queuedFiles=3")).size(), 1);
    // The state comes from the reason alone, and is reported once.
    QCOMPARE(states, QList<DownloadDetailState>{DownloadDetailState(state)});

    // Again on the mirror already in use: no rewrite.
    log.clear();
    downloader.retryCurrentFileOnMirror(nullptr, FILES_REPOSITORY_BACKUP, reason, true);
    // The log was cleared first, since the rewrite line of the first call would match here.
    QVERIFY(log.linesContaining(QStringLiteral("Rewrote queued download URLs")).isEmpty());

    // A target that is no mirror leaves the repository as it was.
    downloader.retryCurrentFileOnMirror(nullptr, QStringLiteral("https://nowhere.example/"), reason,
                                        false);
    // The unknown address is not adopted, and the flags stay in step with the repository.
    QCOMPARE(currentRepository, FILES_REPOSITORY_BACKUP);
    QVERIFY(usingBackup);
}

void tst_Dispatch::hostAddressesForLog()
{
    // An empty host gets a placeholder, so the log field is never blank.
    QCOMPARE(resolvedHostAddressesForLog(QString()), QStringLiteral("<no-host>"));
    QCOMPARE(resolvedHostAddressesForLog(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    const QString first = resolvedHostAddressesForLog(QStringLiteral("localhost"));
    // Depending on the machine, localhost resolves to the IPv4 address, the IPv6 one or both, so
    // either will do.
    QVERIFY2(first.contains(QStringLiteral("127.0.0.1")) || first.contains(QStringLiteral("::1")),
             qPrintable(first));
    // Asking again has to give the same text, with the addresses in the same order.
    QCOMPARE(resolvedHostAddressesForLog(QStringLiteral("localhost")), first);
}

QTEST_GUILESS_MAIN(tst_Dispatch)
#include "tst_dispatch.moc"
