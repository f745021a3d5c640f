#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QThread>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

const QString levelOne = QStringLiteral("game/level1.dat");
const QByteArray levelOneContent = QByteArray("level one ").repeated(300);
const QByteArray oldLevelOne = "the player's old level one";

// Every file below dir, relative to it.
QStringList filesBelow(const QString &dir)
{
    QStringList result;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(dir).relativeFilePath(it.next());
        // The up-to-date check's own records: no download is left there.
        if (!path.startsWith(QLatin1String(".digests/")))
            result << path;
    }
    result.sort();
    return result;
}

// How the primary mirror misbehaves for one path.
struct Hostility
{
    QByteArray servedBody; // what the primary serves at the path instead, when set
    PathRule rule;         // how it serves it
    QString otherPath;     // a second file the primary serves, for redirects
    QByteArray otherContent;
};

} // namespace

Q_DECLARE_METATYPE(Hostility)
Q_DECLARE_METATYPE(PathRule)

// Mirrors that answer with something else than the listed files, or with too much of it.
class tst_HostileMirror : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void wrongBodyFromOneMirrorIsFetchedFromTheNext_data();
    void wrongBodyFromOneMirrorIsFetchedFromTheNext();
    void wrongBodyEverywhereEndsWithTheMismatchBox_data();
    void wrongBodyEverywhereEndsWithTheMismatchBox();
    void wrongFileJudgedAfterTheNextCameFailsOverFirst_data();
    void wrongFileJudgedAfterTheNextCameFailsOverFirst();
    void failedWriteStopsTheDownloadAtOnce();
    void manifestPastItsCapFailsOver_data();
    void manifestPastItsCapFailsOver();
    void endlessHeadersEndAtTheirBound();
    void manifestOfTooManyEntriesFailsOver_data();
    void manifestOfTooManyEntriesFailsOver();
    void longBatchIsSummedUpInTheLog();
    void textServedCompressedInstalls();
    void decompressionBombFailsOverAtOnce();
    void pageThatIsNoManifestFailsOver_data();
    void pageThatIsNoManifestFailsOver();
    void pageThatIsNoManifestEverywhereIsUnavailable();
    void refusedRedirectsFailOver_data();
    void refusedRedirectsFailOver();
    void hostilePathsStayInsideTheFilesDirectory_data();
    void hostilePathsStayInsideTheFilesDirectory();

private:
    void serveLevelOne(EngineRun &run);

    TestRepository repository{TEST_PORT_BASE};
};

void tst_HostileMirror::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
}

void tst_HostileMirror::init()
{
    repository.reset();
}

void tst_HostileMirror::serveLevelOne(EngineRun &run)
{
    QVERIFY(run.home.writeFile(levelOne, oldLevelOne));
    repository.setFile(levelOne, levelOneContent);
    repository.setManifest(listingManifest({manifestEntry(levelOne, levelOneContent)}));
}

void tst_HostileMirror::wrongBodyFromOneMirrorIsFetchedFromTheNext_data()
{
    QTest::addColumn<Hostility>("hostility");
    QTest::addColumn<QString>("mismatch"); // in the log line of the primary's body

    const QString levelTwo = QStringLiteral("game/level2.dat");
    Hostility redirect;
    redirect.rule.location = (FILES_REPOSITORY_PRIMARY + levelTwo).toLatin1();
    redirect.otherPath = levelTwo;
    redirect.otherContent = "level two";
    QTest::newRow("redirect to another file")
            << redirect
            << QStringLiteral("url=%1 expectedMd5=%2 actualMd5=%3")
                       .arg(FILES_REPOSITORY_PRIMARY + levelTwo, md5Hex(levelOneContent),
                            md5Hex("level two"));

    Hostility truncated;
    truncated.servedBody = levelOneContent.left(1000);
    QTest::newRow("truncated by a proxy")
            << truncated
            << QStringLiteral("url=%1 expectedMd5=%2 actualMd5=%3")
                       .arg(FILES_REPOSITORY_PRIMARY + levelOne, md5Hex(levelOneContent),
                            md5Hex(levelOneContent.left(1000)));

    Hostility errorPage;
    errorPage.servedBody = "<html><body>Service unavailable</body></html>";
    QTest::newRow("error page with status 200")
            << errorPage << QStringLiteral("actualMd5=") + md5Hex(errorPage.servedBody);

    Hostility longer;
    longer.servedBody = levelOneContent + "and more";
    QTest::newRow("longer than listed")
            << longer
            << QStringLiteral("url=%1 expectedSize=%2 actualSizeAtLeast=")
                       .arg(FILES_REPOSITORY_PRIMARY + levelOne,
                            QString::number(levelOneContent.size()));

    // Chunked, without Content-Length, as fast as it is taken: stopped at the listed size.
    Hostility endless;
    endless.servedBody = levelOneContent;
    endless.rule = PathRule::flooding();
    QTest::newRow("endless body") << endless
                                  << QStringLiteral("expectedSize=%1 actualSizeAtLeast=")
                                             .arg(QString::number(levelOneContent.size()));
}

void tst_HostileMirror::wrongBodyFromOneMirrorIsFetchedFromTheNext()
{
    QFETCH(Hostility, hostility);
    QFETCH(QString, mismatch);

    EngineRun run;
    serveLevelOne(run);
    if (!hostility.servedBody.isNull())
        repository.primary.setFile(levelOne, hostility.servedBody);
    if (!hostility.otherPath.isEmpty())
        repository.primary.setFile(hostility.otherPath, hostility.otherContent);
    repository.primary.setRule(levelOne, hostility.rule);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(repository.log.mirrorsOf(levelOne).last(), QStringLiteral("reserve"));

    const QStringList mismatches = run.log.linesContaining(
            QStringLiteral("[Download] Downloaded file does not match the update list url="));
    QCOMPARE(mismatches.size(), 1);
    QVERIFY2(mismatches.first().contains(mismatch), qPrintable(mismatches.first()));
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Network] Switching download source. "
                                                    "reason=reserve failedUrl=%1")
                                             .arg(FILES_REPOSITORY_PRIMARY))
                     .size(),
             1);
    // The batch counts the file once; while the primary sent too much, the count went past
    // the listed size by no more than the piece that crossed it.
    QCOMPARE(run.downloader.downloadedBytes, qint64(levelOneContent.size()));
    for (const DetailReport &report : run.details)
        QVERIFY2(report.downloadedBytes < levelOneContent.size() + 1024 * 1024,
                 qPrintable(QString::number(report.downloadedBytes)));
    QCOMPARE(filesBelow(run.filesDir()), QStringList{levelOne});
}

void tst_HostileMirror::wrongBodyEverywhereEndsWithTheMismatchBox_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("another digest") << QByteArray("<html>Not what you asked for</html>");
    QTest::newRow("longer than listed") << levelOneContent + levelOneContent;
}

void tst_HostileMirror::wrongBodyEverywhereEndsWithTheMismatchBox()
{
    QFETCH(QByteArray, body);
    EngineRun run;
    serveLevelOne(run);
    for (TestMirror *mirror : {&repository.primary, &repository.reserve, &repository.backup})
        mirror->setFile(levelOne, body);

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(repository.log.mirrorsOf(levelOne),
             (QStringList{QStringLiteral("primary"), QStringLiteral("reserve"),
                          QStringLiteral("backup")}));
    QCOMPARE(run.boxes.boxes.size(), 1);
    const Interaction::Box box = run.boxes.boxes.first();
    QCOMPARE(box.kind, Interaction::BoxKind::Warning);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, QStringLiteral("The downloaded file does not match the update list:\n%1\n\n"
                                      "URL: %2\n\nThe application will now exit.")
                               .arg(QDir::toNativeSeparators(run.filesDir() + levelOne),
                                    FILES_REPOSITORY_BACKUP + levelOne));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    QCOMPARE(run.finishedCount(), 0);
    // What the player had is left as it was, and nothing else is left behind.
    QCOMPARE(run.readFile(levelOne), oldLevelOne);
    QCOMPARE(filesBelow(run.filesDir()), QStringList{levelOne});
}

void tst_HostileMirror::wrongFileJudgedAfterTheNextCameFailsOverFirst_data()
{
    QTest::addColumn<QStringList>("wrongOn");
    QTest::newRow("the primary") << QStringList{QStringLiteral("primary")};
    QTest::newRow("every mirror") << QStringList{
            QStringLiteral("primary"), QStringLiteral("reserve"), QStringLiteral("backup")};
}

// A file is judged while the next one downloads. Found wrong then, the next one is set
// aside and asked for again behind it, and the wrong one fails over as it would have at
// once.
void tst_HostileMirror::wrongFileJudgedAfterTheNextCameFailsOverFirst()
{
    QFETCH(QStringList, wrongOn);
    if (QThread::idealThreadCount() < 2)
        QSKIP("With a single core each file is judged before the next is asked for.");
    const QString second = QStringLiteral("game/level2.dat");
    const QByteArray secondContent = patterned(3 << 20);
    EngineRun run;
    repository.setFile(levelOne, levelOneContent);
    repository.setFile(second, secondContent);
    repository.setManifest(listingManifest(
            {manifestEntry(levelOne, levelOneContent), manifestEntry(second, secondContent)}));
    // As long as the listed file: only its digest tells.
    for (TestMirror *mirror : {&repository.primary, &repository.reserve, &repository.backup}) {
        if (wrongOn.contains(mirror->name()))
            mirror->setFile(levelOne, QByteArray("level 1ne ").repeated(300));
    }

    run.start();
    QVERIFY(run.waitForEnd());
    const QStringList mirrorsTried
            = QStringList{QStringLiteral("primary"), QStringLiteral("reserve"),
                          QStringLiteral("backup")}
                      .mid(0, wrongOn.size() + 1)
                      .mid(0, 3);
    QCOMPARE(repository.log.mirrorsOf(levelOne), mirrorsTried);
    // The next file came each time and was set aside, unjudged and unplaced.
    QCOMPARE(repository.log.mirrorsOf(second), mirrorsTried);
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Downloaded file does not match the "
                                                    "update list url="))
                     .size(),
             wrongOn.size());
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Setting aside the file that "
                                                    "came after it url=%1")
                                             .arg(FILES_REPOSITORY_PRIMARY + second))
                     .size(),
             1);
    if (wrongOn.size() == 3) {
        QCOMPARE(run.boxes.boxes.size(), 1);
        QVERIFY2(run.boxes.boxes.first().text.startsWith(
                         QStringLiteral("The downloaded file does not match the update list:")),
                 qPrintable(run.boxes.boxes.first().text));
        QCOMPARE(run.finishedCount(), 0);
        QCOMPARE(filesBelow(run.filesDir()), QStringList());
        return;
    }
    QVERIFY(run.boxes.boxes.isEmpty());
    QCOMPARE(run.finishedCount(), 1);
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(run.readFile(second), secondContent);
    QCOMPARE(run.downloader.downloadedBytes, qint64(levelOneContent.size() + secondContent.size()));
    QCOMPARE(filesBelow(run.filesDir()), (QStringList{levelOne, second}));
}

void tst_HostileMirror::failedWriteStopsTheDownloadAtOnce()
{
#ifdef Q_OS_UNIX
    // A disk that takes no more than 256 KiB per file: writes past it fail (EFBIG).
    EngineRun run;
    const QByteArray big(8 * 1024 * 1024, 'b');
    repository.setFile(QStringLiteral("big.bin"), big);
    repository.setManifest(listingManifest({manifestEntry(QStringLiteral("big.bin"), big)}));
    // Slow enough that the whole file would take longer than the test waits.
    repository.primary.setRule(QStringLiteral("big.bin"), PathRule::trickling(1024 * 1024));

    struct rlimit previous;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 256 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    run.start();
    const bool ended = run.waitForEnd(5000);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY2(ended, "the download went on after a write failed");
    QCOMPARE(run.boxes.boxes.size(), 1);
    QVERIFY2(run.boxes.boxes.first().text.startsWith(
                     QStringLiteral("Could not write the downloaded "
                                    "file:\n%1big.bin\n\nDestination:\n%2")
                             .arg(FILES_REPOSITORY_PRIMARY,
                                  QDir::toNativeSeparators(run.filesDir()
                                                           + QStringLiteral("big.bin")))),
             qPrintable(run.boxes.boxes.first().text));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    QVERIFY2(run.onlyAbortLine().startsWith(
                     QStringLiteral("[Network] Aborting current request due to write-failed")),
             qPrintable(run.onlyAbortLine()));
    // A full disk is no fault of the mirror: no other one is asked.
    QCOMPARE(repository.log.mirrorsOf(QStringLiteral("big.bin")),
             QStringList{QStringLiteral("primary")});
    QCOMPARE(filesBelow(run.filesDir()), QStringList());
#else
    QSKIP("file size limits are a POSIX feature");
#endif
}

void tst_HostileMirror::manifestPastItsCapFailsOver_data()
{
    QTest::addColumn<PathRule>("rule");
    QTest::addColumn<qint64>("paddedTo"); // the primary's manifest, with spaces after it
    QTest::newRow("endless manifest") << PathRule::flooding() << qint64(0);
    // Announced larger than any manifest: refused before its body comes.
    PathRule announced = PathRule::dripping(1000);
    announced.endless = true;
    announced.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("500000000")));
    QTest::newRow("announced too large") << announced << qint64(0);
    constexpr qint64 cap = 64 * 1024 * 1024;
    // A valid manifest sent fast: the reply may have finished before a progress report
    // showed its size.
    PathRule chunked;
    chunked.chunked = true;
    QTest::newRow("chunked, sent fast") << chunked << cap + 6 * 1024 * 1024;
}

void tst_HostileMirror::manifestPastItsCapFailsOver()
{
    QFETCH(PathRule, rule);
    QFETCH(qint64, paddedTo);
    EngineRun run;
    serveLevelOne(run);
    const QString manifestPath = manifestPathForThisMachine();
    if (paddedTo > 0) {
        QByteArray padded = repository.primary.file(manifestPath);
        padded += QByteArray(paddedTo - padded.size(), ' ');
        repository.primary.setFile(manifestPath, padded);
    }
    repository.primary.setRule(manifestPath, rule);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    const QString abort = run.onlyAbortLine();
    QVERIFY2(abort.startsWith(
                     QStringLiteral("[Network] Aborting current request due to manifest-too-large "
                                    "url=%1filesets/")
                             .arg(FILES_REPOSITORY_PRIMARY)),
             qPrintable(abort));
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(repository.log.mirrorsOf(levelOne), QStringList{QStringLiteral("reserve")});
}

void tst_HostileMirror::endlessHeadersEndAtTheirBound()
{
    // A head is read up to a bound of its own: a mirror that never ends one is left as soon
    // as it has sent that much, not when the watchdog gives up on it.
    EngineRun run;
    serveLevelOne(run);
    PathRule endless;
    endless.endlessHeaders = true;
    repository.primary.setRule(manifestPathForThisMachine(), endless);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    const QStringList aborts
            = run.log.linesContaining(QStringLiteral("[Network] Aborting current request"));
    QVERIFY2(aborts.isEmpty(), qPrintable(aborts.join(QLatin1Char('\n'))));
    const QStringList responses
            = run.log.linesContaining(QStringLiteral("[Network] manifest response url=%1filesets/")
                                              .arg(FILES_REPOSITORY_PRIMARY));
    QCOMPARE(responses.size(), 1);
    QVERIFY2(responses.first().contains(
                     QStringLiteral("errorString=The response head is larger than 65536 bytes")),
             qPrintable(responses.first()));
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(repository.log.mirrorsOf(levelOne), QStringList{QStringLiteral("reserve")});
}

void tst_HostileMirror::manifestOfTooManyEntriesFailsOver_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("refusal");
    const QByteArray head = R"({"version":"3.0","files":[)";
    QByteArray entries = head + "{}";
    entries += QByteArray(",{}").repeated(250000) + "]}";
    QTest::newRow("past the entry limit")
            << entries << QStringLiteral("[Manifest] Manifest is too large: 250001 entries");
    // Too many to parse at all: no entries, but two million values elsewhere.
    QByteArray values = R"({"version":"3.0","files":[],"extra":[0)";
    values += QByteArray(",0").repeated(2000000) + "]}";
    QTest::newRow("past the value limit")
            << values
            << QStringLiteral("[Manifest] Manifest is too large: more than 2000000 JSON values");
}

void tst_HostileMirror::manifestOfTooManyEntriesFailsOver()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, refusal);
    EngineRun run;
    serveLevelOne(run);
    repository.primary.setFile(manifestPathForThisMachine(), manifest);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    const QStringList refusals = run.log.linesContaining(refusal);
    QVERIFY2(refusals.size() == 1, qPrintable(run.log.lines().join(QLatin1Char('\n'))));
    QVERIFY(refusals.first().contains(QStringLiteral(" url=") + FILES_REPOSITORY_PRIMARY
                                      + manifestPathForThisMachine()));
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(repository.log.mirrorsOf(levelOne), QStringList{QStringLiteral("reserve")});
}

void tst_HostileMirror::longBatchIsSummedUpInTheLog()
{
    // 1,500 files that no mirror has: the first fails everywhere and ends the run.
    QJsonArray files;
    for (int i = 0; i < 1500; ++i)
        files.append(manifestEntry(QStringLiteral("many/f%1.bin").arg(i), "content"));
    repository.setManifest(listingManifest(files));
    EngineRun run;

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Queued url=")).size(), 1000);
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Queued url=")).last(),
             QStringLiteral("[Download] Queued url=%1many/f999.bin size=7 path=many/f999.bin")
                     .arg(FILES_REPOSITORY_PRIMARY));
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Queued 500 more files, not "
                                                    "listed one by one"))
                     .size(),
             1);
}

void tst_HostileMirror::textServedCompressedInstalls()
{
    // 12 MiB of text that gzip packs about 1000:1, as a mirror's gzip module serves it to
    // a client that accepts it.
    const QString path = QStringLiteral("docs/readme.txt");
    const QByteArray text = QByteArray("All work and no play makes a dull mirror.\n")
                                    .repeated(12 * 1024 * 1024 / 43);
    repository.setFile(path, text);
    repository.setManifest(listingManifest({manifestEntry(path, text)}));
    PathRule gzip;
    gzip.gzipWhenAccepted = true;
    for (TestMirror *mirror : {&repository.primary, &repository.reserve, &repository.backup})
        mirror->setRule(path, gzip);
    EngineRun run;

    run.start();
    const QString unfinished = run.failureToFinish(60000);
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QVERIFY(run.readFile(path) == text);
    QCOMPARE(repository.log.mirrorsOf(path), QStringList{QStringLiteral("primary")});
}

void tst_HostileMirror::decompressionBombFailsOverAtOnce()
{
    // A mirror that sends 1 GiB of zeros packed into 1 MiB, whatever it was asked for: not
    // the listed file, and nothing waits for a watchdog.
    EngineRun run;
    serveLevelOne(run);
    repository.primary.setFile(levelOne, gzipped(QByteArray(1 << 20, '\0'), 1024));
    PathRule bomb;
    bomb.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    repository.primary.setRule(levelOne, bomb);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(repository.log.mirrorsOf(levelOne),
             (QStringList{QStringLiteral("primary"), QStringLiteral("reserve")}));
    QVERIFY2(run.log.linesContaining(QStringLiteral("timeout")).isEmpty(),
             qPrintable(run.log.lines().join(QLatin1Char('\n'))));
}

void tst_HostileMirror::pageThatIsNoManifestFailsOver_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::newRow("html") << QByteArray("<html><body>Maintenance</body></html>");
    QTest::newRow("truncated json") << QByteArray(R"({"version": "3.0", "files": [)");
    QTest::newRow("json array") << QByteArray(R"(["version", "3.0"])");
    QTest::newRow("no version") << QByteArray(R"({"files": []})");
    QTest::newRow("numeric version") << QByteArray(R"({"version": 3.0, "files": []})");
    QTest::newRow("empty body") << QByteArray();
}

void tst_HostileMirror::pageThatIsNoManifestFailsOver()
{
    QFETCH(QByteArray, page);
    EngineRun run;
    serveLevelOne(run);
    repository.primary.setFile(manifestPathForThisMachine(), page);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(repository.log.mirrorsOf(levelOne), QStringList{QStringLiteral("reserve")});
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Manifest] Response is not a manifest url=%1")
                                             .arg(FILES_REPOSITORY_PRIMARY))
                     .size(),
             1);
}

void tst_HostileMirror::pageThatIsNoManifestEverywhereIsUnavailable()
{
    EngineRun run;
    repository.setManifest("<html><body>Maintenance</body></html>");

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(repository.log.mirrorsOf(manifestPathForThisMachine()),
             (QStringList{QStringLiteral("primary"), QStringLiteral("reserve"),
                          QStringLiteral("backup")}));
    QCOMPARE(run.boxes.boxes.size(), 1);
    QCOMPARE(run.boxes.boxes.first().kind, Interaction::BoxKind::Critical);
    QCOMPARE(run.boxes.boxes.first().text,
             QStringLiteral(
                     "Update is unavailable.\nCheck your internet connection or try again later."));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
}

void tst_HostileMirror::refusedRedirectsFailOver_data()
{
    QTest::addColumn<QByteArray>("location");
    const QUrl primary(FILES_REPOSITORY_PRIMARY);
    QTest::newRow("to plain http") << QStringLiteral("http://127.0.0.1:%1/%2")
                                              .arg(QString::number(primary.port()), levelOne)
                                              .toLatin1();
    QTest::newRow("loop") << (FILES_REPOSITORY_PRIMARY + levelOne).toLatin1();
}

void tst_HostileMirror::refusedRedirectsFailOver()
{
    QFETCH(QByteArray, location);
    EngineRun run;
    serveLevelOne(run);
    PathRule redirect;
    redirect.location = location;
    repository.primary.setRule(levelOne, redirect);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(levelOne), levelOneContent);
    QCOMPARE(repository.log.mirrorsOf(levelOne).last(), QStringLiteral("reserve"));
}

void tst_HostileMirror::hostilePathsStayInsideTheFilesDirectory_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("..") << "../starter-escape-probe.txt";
    QTest::newRow("%2e%2e") << "%2e%2e/starter-escape-probe.txt";
    QTest::newRow("%2E%2E twice") << "%2E%2E/%2E%2E/starter-escape-probe.txt";
    QTest::newRow(".. after a folder") << "game/../../starter-escape-probe.txt";
    QTest::newRow("%00") << "starter-escape-probe.txt%00.dat";
    QTest::newRow("absolute") << "//tmp/starter-escape-probe.txt";
    QTest::newRow("C:/") << "C:/starter-escape-probe.txt";
    QTest::newRow("backslashes") << "..\\starter-escape-probe.txt";
}

void tst_HostileMirror::hostilePathsStayInsideTheFilesDirectory()
{
    QFETCH(QString, path);
    EngineRun run;
    repository.setFile(path, "evil");
    repository.setFile(QUrl::fromPercentEncoding(path.toLatin1()), "evil");
    repository.setManifest(listingManifest({manifestEntry(path, "evil")}));

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.exitCodes.value(0, 0), 0);
    // Whatever became of it, nothing lies outside the files directory.
    const QString filesDirName = QDir(run.home.path()).relativeFilePath(run.filesDir());
    for (const QString &file : filesBelow(run.home.path()))
        QVERIFY2(file.startsWith(filesDirName + QLatin1Char('/')), qPrintable(file));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/starter-escape-probe.txt")));
}

QTEST_GUILESS_MAIN(tst_HostileMirror)
#include "tst_hostilemirror.moc"
