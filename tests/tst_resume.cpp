/*
 * Sets up a test repository of three mirrors, tells them where to break off or how to answer a
 * Range header, runs the engine once against them and checks what happened. A test calls serve()
 * first, which puts one file and a matching manifest in the repository, then changes single
 * mirrors, then starts its own EngineRun. The order of requests is the main evidence:
 * fileRequests() turns the shared request log into "mirror:offset" texts that are compared with an
 * exact list. File content, log lines and byte counts are checked after that. The repository
 * outlives the single tests, so init() resets it.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// QTest keeps column values as meta types, so this lets the enum be used in addColumn and QFETCH.
// It has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(PathRule::Range)

namespace {

// The type matters: a value streamed into a data row must have exactly the column's type, and 4 *
// MiB is a qint64 only because MiB is. In fractions multiply first, as in MiB * 3 / 2 = 1572864;
// MiB * (3 / 2) would be just MiB.
constexpr qint64 MiB = 1 << 20;

using Cuts = QList<qint64>;

} // namespace

// Whole update runs whose file transfers end early: the file goes on where its bytes
// stopped, on any mirror and after a restart, and the digest still judges the whole.
class tst_Resume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void bodyCutShortGoesOnWhereItStopped_data();
    void bodyCutShortGoesOnWhereItStopped();
    void mirrorIgnoringRangeSendsTheWholeFile();
    void rangeRefusedStartsOverOnTheNextMirror_data();
    void rangeRefusedStartsOverOnTheNextMirror();
    void partialOfAnEarlierRunIsPickedUp();
    void resumedBytesThatDifferBringTheFileWhole_data();
    void resumedBytesThatDifferBringTheFileWhole();

private:
    QByteArray serve(qint64 size);
    // "mirror:N" for each request of the file, N where its Range started (-1: none).
    QStringList fileRequests() const;

    TestRepository repository{TEST_PORT_BASE};
    const QString path = QStringLiteral("game/big.bin");
};

// Runs once before the tests. If the mirrors can't listen, the failed check here keeps Qt Test
// from running the test functions at all.
void tst_Resume::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
}

// Qt Test calls this before every data row too, so the rules and files of one row don't reach the
// next.
void tst_Resume::init()
{
    repository.reset();
}

// The manifest entry is made from the same bytes that are served, so the file matches its listing
// until a test gives a mirror something else. That has to happen after this call. The returned
// content is what the finished file is compared with.
QByteArray tst_Resume::serve(qint64 size)
{
    const QByteArray content = patterned(size);
    repository.setFile(path, content);
    repository.setManifest(listingManifest({manifestEntry(path, content)}));
    return content;
}

// Requests for other paths, such as the manifest, are left out, so the expected lists hold only
// the transfers of the big file, in the order they were logged.
QStringList tst_Resume::fileRequests() const
{
    QStringList order;
    for (const RecordedRequest &request : std::as_const(repository.log.requests)) {
        if (request.path == path)
            order << request.mirror + QLatin1Char(':') + QString::number(request.rangeFrom);
    }
    return order;
}

void tst_Resume::bodyCutShortGoesOnWhereItStopped_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Cuts>("primaryCuts");
    QTest::addColumn<Cuts>("reserveCuts");
    QTest::addColumn<Cuts>("backupCuts");
    QTest::addColumn<QStringList>("requests");

    // Cuts are offsets in the whole file, not lengths of one answer. Here the primary gives 1.5
    // MiB, then another 1.5 MiB from there, so it is asked a third time and sends the last MiB.
    QTest::newRow("several cuts on one mirror")
            << 4 * MiB << Cuts{MiB * 3 / 2, 3 * MiB} << Cuts{} << Cuts{}
            << QStringList{QStringLiteral("primary:-1"),
                           QStringLiteral("primary:%1").arg(MiB * 3 / 2),
                           QStringLiteral("primary:%1").arg(3 * MiB)};
    // Less than a MiB earns no second try: the fail-over order picks the next mirror.
    QTest::newRow("cuts on all three")
            << 5 * MiB << Cuts{MiB * 5 / 4, MiB * 3 / 2} << Cuts{MiB * 11 / 4, 3 * MiB}
            << Cuts{MiB * 17 / 4}
            << QStringList{QStringLiteral("primary:-1"),
                           QStringLiteral("primary:%1").arg(MiB * 5 / 4),
                           QStringLiteral("reserve:%1").arg(MiB * 3 / 2),
                           QStringLiteral("reserve:%1").arg(MiB * 11 / 4),
                           QStringLiteral("backup:%1").arg(3 * MiB),
                           QStringLiteral("backup:%1").arg(MiB * 17 / 4)};
}

void tst_Resume::bodyCutShortGoesOnWhereItStopped()
{
    QFETCH(qint64, size);
    QFETCH(Cuts, primaryCuts);
    QFETCH(Cuts, reserveCuts);
    QFETCH(Cuts, backupCuts);
    QFETCH(QStringList, requests);
    EngineRun run;
    const QByteArray content = serve(size);
    repository.primary.setRule(path, PathRule::cutting(primaryCuts));
    repository.reserve.setRule(path, PathRule::cutting(reserveCuts));
    repository.backup.setRule(path, PathRule::cutting(backupCuts));

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(fileRequests(), requests);
    QVERIFY(run.readFile(path) == content);
    // Names that start with a dot are hidden on Unix. Without QDir::Hidden the list would be empty
    // there even if a partial file had been left behind.
    QVERIFY(QDir(run.filesDir())
                    .entryList({QStringLiteral(".partial-*")}, QDir::Hidden | QDir::Files)
                    .isEmpty());

    // Each resumed request is logged with where it went on, of what, from which mirror.
    const QStringList resumed = run.log.linesContaining(QStringLiteral("resumed at "));
    // The first request starts the file and is not a resume; all later ones are. As the rows list
    // at least two requests, this also ensures that first() below has a line to return.
    QCOMPARE(resumed.size(), requests.size() - 1);
    // The part after the colon is the offset: "primary:1572864" in the first row gives "resumed at
    // 1572864 of 4194304 bytes".
    QVERIFY2(resumed.first().contains(
                     QStringLiteral("resumed at %1 of %2 bytes")
                             .arg(requests[1].section(QLatin1Char(':'), 1), QString::number(size))),
             qPrintable(resumed.first()));
    const QString firstResumed = requests[1].section(QLatin1Char(':'), 0, 0);
    for (const TestMirror *mirror :
         {&repository.primary, &repository.reserve, &repository.backup}) {
        if (mirror->name() == firstResumed)
            QVERIFY2(resumed.first().contains(QStringLiteral(" mirror=") + mirror->baseUrl()),
                     qPrintable(resumed.first()));
    }

    // The batch counts each byte once; the details never went back to zero on a resume.
    QCOMPARE(run.downloader.downloadedBytes, size);
    // Zero is fine while connecting only until some report has shown bytes. The upper bound
    // catches the opposite mistake, where bytes kept from a broken transfer are added a second
    // time and push the count past the size.
    qint64 highest = 0;
    for (const DetailReport &report : std::as_const(run.details)) {
        QVERIFY2(report.downloadedBytes <= size,
                 qPrintable(QString::number(report.downloadedBytes)));
        highest = qMax(highest, report.downloadedBytes);
        if (report.state == DownloadDetailState::Connecting && highest > 0)
            QVERIFY(report.downloadedBytes > 0);
    }
}

void tst_Resume::mirrorIgnoringRangeSendsTheWholeFile()
{
    EngineRun run;
    const QByteArray content = serve(3 * MiB);
    PathRule ignoring = PathRule::cutting({MiB * 3 / 2});
    ignoring.range = PathRule::Range::Ignored;
    // Every answer of the primary starts at 0 and breaks off at the same place: five
    // attempts, then the reserve sends the rest.
    repository.primary.setRule(path, ignoring);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    const QString half = QString::number(MiB * 3 / 2);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments. The reserve is still asked from the half, so the answers that started over leave
    // a usable partial file behind.
    QCOMPARE(fileRequests(),
             (QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + half,
                          QStringLiteral("primary:") + half, QStringLiteral("primary:") + half,
                          QStringLiteral("primary:") + half, QStringLiteral("reserve:") + half}));
    // Four, not five: the first request had no Range, so a whole file was the right answer to it.
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Mirror sent the whole file instead "
                                                    "of the rest, starting over url=%1")
                                             .arg(FILES_REPOSITORY_PRIMARY))
                     .size(),
             4);
    QVERIFY(run.readFile(path) == content);
    // The primary's five answers alone carry 7.5 MiB, yet the count ends at the file's size.
    QCOMPARE(run.downloader.downloadedBytes, 3 * MiB);
}

void tst_Resume::rangeRefusedStartsOverOnTheNextMirror_data()
{
    QTest::addColumn<PathRule::Range>("answer");
    QTest::addColumn<QString>("logged");
    QTest::newRow("416") << PathRule::Range::Refused
                         << QStringLiteral("[Download] Mirror refused the rest of the file");
    QTest::newRow("another range") << PathRule::Range::WrongStart
                                   << QStringLiteral("[Download] Mirror sent another range than "
                                                     "the rest of the file");
}

// Unlike a mirror that ignores the Range, a wrong answer to it costs the partial file: the reserve
// is asked without a Range, and the 1.5 MiB already received must not stay in the count, which
// would then end at 4.5 MiB.
void tst_Resume::rangeRefusedStartsOverOnTheNextMirror()
{
    QFETCH(PathRule::Range, answer);
    QFETCH(QString, logged);
    EngineRun run;
    const QByteArray content = serve(3 * MiB);
    // Enough before the cut to earn the primary another try, which it answers wrongly.
    PathRule refusing = PathRule::cutting({MiB * 3 / 2});
    refusing.range = answer;
    repository.primary.setRule(path, refusing);

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(fileRequests(), (QStringList{QStringLiteral("primary:-1"),
                                          QStringLiteral("primary:%1").arg(MiB * 3 / 2),
                                          QStringLiteral("reserve:-1")}));
    QCOMPARE(run.log.linesContaining(logged).size(), 1);
    QVERIFY(run.readFile(path) == content);
    QCOMPARE(run.downloader.downloadedBytes, 3 * MiB);
}

void tst_Resume::partialOfAnEarlierRunIsPickedUp()
{
    EngineRun run;
    const QByteArray content = serve(3 * MiB);
    // The name carries the digest of the whole listed file, not of the bytes in the partial. That
    // is how a later run can tell which file the partial belongs to.
    const QString partialName = QStringLiteral(".partial-") + md5Hex(content);
    QVERIFY(run.home.writeFile(partialName, content.left(2 * MiB)));
    // Left by a file that is no longer listed.
    const QString staleName = QStringLiteral(".partial-") + md5Hex("an older build");
    QVERIFY(run.home.writeFile(staleName, "old"));

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    // A single request, for the last MiB only. The 2 MiB already on disk still count as
    // downloaded, as the total at the end shows.
    QCOMPARE(fileRequests(), QStringList{QStringLiteral("primary:%1").arg(2 * MiB)});
    QVERIFY(run.readFile(path) == content);
    QVERIFY(!QFileInfo::exists(run.filesDir() + partialName));
    QVERIFY(!QFileInfo::exists(run.filesDir() + staleName));
    QCOMPARE(run.log.linesContaining(
                            QStringLiteral("resumed at %1 of %2 bytes").arg(2 * MiB).arg(3 * MiB))
                     .size(),
             1);
    // The details show the resumed position from the first report on.
    QVERIFY(!run.details.isEmpty());
    // The loop proves nothing without reports, hence the check for an empty list before it.
    for (const DetailReport &report : std::as_const(run.details)) {
        if (report.state == DownloadDetailState::Connecting)
            QCOMPARE(report.downloadedBytes, 2 * MiB);
    }
    QCOMPARE(run.downloader.downloadedBytes, 3 * MiB);
}

void tst_Resume::resumedBytesThatDifferBringTheFileWhole_data()
{
    QTest::addColumn<QString>("differing");
    QTest::addColumn<QStringList>("requests");
    // 8 / 5 of a MiB is not whole and is cut to 1677721. The rules in the test use the same
    // expressions, so both sides round alike. The second try of the primary gains only a tenth of
    // a MiB, too little for a third.
    const QString first = QString::number(MiB * 3 / 2), second = QString::number(MiB * 8 / 5);
    // The primary breaks off twice; the mirror that sends the rest has other bytes.
    QTest::newRow("on the reserve: the backup sends it whole")
            << QStringLiteral("reserve")
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + first,
                           QStringLiteral("reserve:") + second, QStringLiteral("backup:-1")};
    QTest::newRow("on the backup: the backup sends it whole once more")
            << QStringLiteral("backup")
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + first,
                           QStringLiteral("reserve:") + second,
                           QStringLiteral("backup:%1").arg(MiB * 17 / 10),
                           QStringLiteral("backup:-1")};
}

void tst_Resume::resumedBytesThatDifferBringTheFileWhole()
{
    QFETCH(QString, differing);
    QFETCH(QStringList, requests);
    EngineRun run;
    const QByteArray content = serve(3 * MiB);
    repository.primary.setRule(path, PathRule::cutting({MiB * 3 / 2, MiB * 8 / 5}));
    if (differing == QLatin1String("reserve")) {
        // Same length, other bytes: the transfer ends normally and only the digest can tell that
        // the joined file is wrong.
        repository.reserve.setFile(path, patterned(3 * MiB, 1));
    } else {
        repository.reserve.setRule(path, PathRule::cutting({MiB * 17 / 10}));
        // Its first answer is the rest with other bytes; the whole file it sends is good.
        repository.backup.setFile(path, patterned(3 * MiB, 1));
        // Once it has sent the rest with other bytes, it serves the listed file.
        QObject::connect(&run.downloader, &Downloader::onDownloadDetailsChanged, &run.downloader,
                         [&] {
                             // In this row five requests are expected, so this holds once the
                             // fourth, the backup's resumed one, is in the log. The signal may
                             // come several times in that state; setting the same content again
                             // changes nothing.
                             if (fileRequests().size() == requests.size() - 1)
                                 repository.backup.setFile(path, content);
                         });
    }

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(fileRequests(), requests);
    QVERIFY(run.readFile(path) == content);
    // Exactly one mismatch: the joined file fails, and the whole file fetched after it passes.
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Downloaded file does not match "
                                                    "the update list"))
                     .size(),
             1);
    QCOMPARE(run.downloader.downloadedBytes, 3 * MiB);
}

// The class is defined in this .cpp, so the moc code for its Q_OBJECT is included below, where the
// class is already known.
QTEST_MAIN(tst_Resume)
#include "tst_resume.moc"
