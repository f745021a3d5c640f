/*
 * Serves manifests from a local test repository with several mirrors and checks what the update
 * engine makes of them: accept, refuse, fail over, or queue downloads. A test usually prepares the
 * local tree in an EngineRun, gives the repository its manifest and files, starts the run and
 * waits for it. It then compares the request log, the message boxes, the statuses, the log lines
 * and the disk with what it expects. The repository is shared by the whole class and reset before
 * each test, while each run and its files belong to one test. The repository has to be filled
 * before the run starts, because the manifest is the first thing requested.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"
#include "install/manifestentries.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

namespace {

const QByteArray launcherJar = "launcher jar bytes";
// These bytes go both into the archive and into the jvm_files entry, so the unpacked file matches
// the digest listed for it.
const QByteArray javaBinary = "#!/bin/sh\necho java\n";

// One row of evaluation(): the state before the run and what must hold after it. expectedRequests
// is compared exactly, so leaving it empty demands that nothing is requested after the manifest.
// Empty fragment and directory lists check nothing. With expectBox false the run must finish once
// and show no box.
struct ManifestCase
{
    QByteArray manifest;
    QMap<QString, QByteArray> localFiles; // relative to the files directory
    QStringList localDirs;
    // In a run that finishes, each of these except the .zip files must also be on the disk
    // afterwards with the same bytes.
    QMap<QString, QByteArray> served; // repository files besides the manifest
    QStringList expectedRequests;     // file requests after the manifest, in order
    // May be empty and still be checked: the row for version "" expects the warning to quote an
    // empty version.
    QString expectedVersionInBox;     // set: the critical-update warning is expected
    bool expectBox = false;
    QString boxTextStart;     // set: the box expected instead of the critical-update warning
    QStringList logFragments; // each must appear in the log
    QStringList absentLogFragments;
    QStringList removedDirs;
    QStringList keptDirs;
};

QByteArray manifestOf(const QJsonObject &object)
{
    return manifestJson(object);
}

QJsonObject versioned(const QString &version)
{
    return QJsonObject{{QStringLiteral("version"), version}};
}

// Paths inside the archive start below the runtime directory: "bin/java", with no jvm_dir in
// front. The copy that is listed and the copy that is served come from separate calls, so the
// bytes must come out the same each time.
QByteArray runtimeZip()
{
    return zipBytes({ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755)});
}

// A manifest whose runtime file "jvm_dir/bin/java" is outdated locally.
QJsonObject outdatedRuntime(const QString &jvmDir)
{
    // The jvm_files path starts with jvm_dir, which the engine maps to updates/java. The runtime
    // counts as outdated as long as a test does not write updates/java/bin/java.
    QJsonObject manifest = versioned(QStringLiteral("3.0"));
    manifest.insert(QStringLiteral("jvm_dir"), jvmDir);
    manifest.insert(QStringLiteral("jvm_files"),
                    QJsonArray{manifestEntry(jvmDir + QStringLiteral("/bin/java"), javaBinary)});
    manifest.insert(QStringLiteral("jvm_zip"),
                    manifestEntry(QStringLiteral("java-runtime.zip"), runtimeZip()));
    return manifest;
}

// A manifest of that many empty files, none of them on the disk: big enough that parsing
// it takes the best part of a second.
QByteArray manyFilesManifest(int count)
{
    QByteArray manifest = R"({"version":"3.0","files":[)";
    for (int i = 0; i < count; ++i) {
        // JSON allows no trailing comma, so the separator goes before every entry but the first.
        if (i > 0)
            manifest += ',';
        // For i = 501 the path is many/d1/f501.bin: the files spread over 500 directories, and the
        // number in the file name keeps each path unique.
        manifest += R"({"path":"many/d)" + QByteArray::number(i % 500) + "/f"
                    + QByteArray::number(i) + R"(.bin","size":0,)"
                    + R"("hash":"d41d8cd98f00b204e9800998ecf8427e"})";
    }
    return manifest + "]}";
}

// How a run ends while its manifest is being parsed.
enum class RunEnd { Destroyed, DestroyedAfterFailover, Restarted };

} // namespace

// Both types serve as QTest columns, which hold their values through the meta-type system. The
// macro belongs at global scope, hence its place after the anonymous namespace.
Q_DECLARE_METATYPE(ManifestCase)
Q_DECLARE_METATYPE(RunEnd)

class tst_Manifest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void evaluation_data();
    void evaluation();
    void unverifiableEntriesFailOver_data();
    void unverifiableEntriesFailOver();
    void pathsDifferingInCaseCollideWhereDisksIgnoreCase();
    void aMegabyteVersionIsCutInTheBox();
    void noDownloadsFinishesOnce();
    void checkResultAndLogLinesOverAMixedTree();
    void largeManifestLeavesTheEventLoopRunning();
    void runEndedWhileTheManifestIsParsed_data();
    void runEndedWhileTheManifestIsParsed();

private:
    // Listens from initTestCase() on for all tests. Its mirrors write to one common request log,
    // which is how a test sees the order of requests across a failover.
    TestRepository repository{TEST_PORT_BASE};
};

// Runs once before the tests. The certificates are trusted before any run connects, and a failed
// listen() here makes QTest skip the test functions instead of letting each of them fail on its
// own.
void tst_Manifest::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
}

// QTest calls this before every data row as well as every plain test. evaluation() relies on that:
// it expects the first logged request to be its own manifest and compares the rest exactly.
void tst_Manifest::init()
{
    repository.reset();
}

void tst_Manifest::evaluation_data()
{
    QTest::addColumn<ManifestCase>("c");

    // The version is compared as text, not as a number: "3" is refused although "3.0" is accepted.
    // These rows expect no further request, which leads evaluation() to check the whole warning
    // and not just its start.
    for (const char *refused : {"3.1", "3", ""}) {
        ManifestCase c;
        c.manifest = manifestOf(versioned(QString::fromLatin1(refused)));
        c.expectBox = true;
        c.expectedVersionInBox = QString::fromLatin1(refused);
        QTest::newRow(
                qPrintable(QStringLiteral("version '%1' refused").arg(QLatin1String(refused))))
                << c;
    }
    // No manifest at all: every mirror is asked, then the update is unavailable.
    const QList<QPair<const char *, QByteArray>> noManifests{
            {"numeric version", manifestOf(QJsonObject{{QStringLiteral("version"), 3.0}})},
            {"html", "<html><body>maintenance</body></html>"},
            {"truncated json", R"({"version": "3.0", "files": [)"}};
    // The first of these is valid JSON with the right value, but a version given as a number does
    // not count as one.
    for (const auto &[name, body] : noManifests) {
        ManifestCase c;
        c.manifest = body;
        c.expectBox = true;
        c.boxTextStart = QStringLiteral("Update is unavailable.\n");
        // evaluation() takes the first manifest request off the list before comparing, so two
        // entries here mean three requests in all. The path is the same on each mirror, so it
        // simply repeats.
        c.expectedRequests << manifestPathForThisMachine() << manifestPathForThisMachine();
        QTest::newRow(qPrintable(QStringLiteral("%1 is no manifest").arg(QLatin1String(name))))
                << c;
    }
    {
        ManifestCase c;
        c.manifest = manifestOf(versioned(QStringLiteral("3.0")));
        // With no jvm_dir in the manifest the runtime directory is still updates/java, and the JVM
        // path is set even though nothing is downloaded.
        c.logFragments << QStringLiteral(
                "[Manifest] version=3.0 files=0 jvmFiles=0 jvmDir= desiredJvmDir=updates/java")
                       << QStringLiteral("[Manifest] outdatedFiles=0 outdatedJvmEntries=0")
                       << QStringLiteral(
                                  "[Manifest] No downloads required, update finished immediately")
                       << QStringLiteral("Set JVM path: \"updates/java/bin/java\"");
        QTest::newRow("3.0 with nothing listed") << c;
    }
    {
        ManifestCase c;
        QJsonObject manifest = versioned(QStringLiteral("2.0"));
        manifest.insert(
                QStringLiteral("files"),
                QJsonArray{manifestEntry(QStringLiteral("/updates/Launcher.jar"), launcherJar)});
        c.manifest = manifestOf(manifest);
        // Served and expected without the slash: the path is normalised before it becomes a URL or
        // a place on the disk.
        c.served.insert(QStringLiteral("updates/Launcher.jar"), launcherJar);
        c.expectedRequests << QStringLiteral("updates/Launcher.jar");
        c.logFragments << QStringLiteral("path=updates/Launcher.jar");
        QTest::newRow("2.0 accepted, leading slash dropped") << c;
    }
    {
        ManifestCase c;
        QJsonObject entry = manifestEntry(QStringLiteral("a.txt"), "same");
        // The content is 4 bytes long, yet a.txt is not requested: only the digest decides whether
        // a local file is current. b.txt has the right content too, but its upper-case digest
        // differs as text from the computed one, so it is fetched again.
        entry.insert(QStringLiteral("size"), 999);
        QJsonObject upper = manifestEntry(QStringLiteral("b.txt"), "same");
        upper.insert(QStringLiteral("hash"),
                     upper.value(QStringLiteral("hash")).toString().toUpper());
        QJsonObject manifest = versioned(QStringLiteral("3.0"));
        manifest.insert(QStringLiteral("files"), QJsonArray{entry, upper});
        c.manifest = manifestOf(manifest);
        c.localFiles.insert(QStringLiteral("a.txt"), "same");
        c.localFiles.insert(QStringLiteral("b.txt"), "same");
        c.served.insert(QStringLiteral("b.txt"), "same");
        c.expectedRequests << QStringLiteral("b.txt");
        QTest::newRow("size ignored, uppercase hash always outdated") << c;
    }
    {
        ManifestCase c;
        QJsonObject first = manifestEntry(QStringLiteral("dup.txt"), "content");
        // Larger than the 7 bytes of content, so the total shows where it comes from: 10 + 10 = 20
        // is the sum of the listed sizes, with the repeated entry counted twice.
        first.insert(QStringLiteral("size"), 10);
        QJsonObject manifest = versioned(QStringLiteral("3.0"));
        manifest.insert(QStringLiteral("files"), QJsonArray{first, first});
        c.manifest = manifestOf(manifest);
        c.served.insert(QStringLiteral("dup.txt"), "content");
        c.expectedRequests << QStringLiteral("dup.txt") << QStringLiteral("dup.txt");
        c.logFragments << QStringLiteral("size=10 path=dup.txt")
                       << QStringLiteral(
                                  "[Download] Starting update batch. queuedFiles=2 totalBytes=20");
        QTest::newRow("the same entry twice is queued twice") << c;
    }
    {
        ManifestCase c;
        QJsonObject manifest = versioned(QStringLiteral("3.0"));
        manifest.insert(QStringLiteral("jvm_dir"), QStringLiteral("jvm/linux"));
        // jvm/linux/bin/java is looked up as updates/java/bin/java, while other/file lies outside
        // jvm_dir and keeps its path. Both are current on the disk, so neither the archive is
        // fetched nor the jvm/linux directory removed.
        manifest.insert(QStringLiteral("jvm_files"),
                        QJsonArray{manifestEntry(QStringLiteral("jvm/linux/bin/java"), javaBinary),
                                   manifestEntry(QStringLiteral("other/file"), "other")});
        manifest.insert(QStringLiteral("jvm_zip"),
                        manifestEntry(QStringLiteral("java-runtime.zip"), runtimeZip()));
        c.manifest = manifestOf(manifest);
        c.localFiles.insert(QStringLiteral("updates/java/bin/java"), javaBinary);
        c.localFiles.insert(QStringLiteral("other/file"), "other");
        c.localDirs << QStringLiteral("jvm/linux");
        c.keptDirs << QStringLiteral("jvm/linux");
        c.absentLogFragments << QStringLiteral("[JVM] Removing old JVM directory");
        QTest::newRow("runtime remapped and current: no archive, nothing removed") << c;
    }
    {
        ManifestCase c;
        QJsonObject manifest = outdatedRuntime(QStringLiteral("jre"));
        manifest.insert(QStringLiteral("files"),
                        QJsonArray{manifestEntry(QStringLiteral("a.txt"), "a")});
        c.manifest = manifestOf(manifest);
        c.localDirs << QStringLiteral("jre/lib");
        c.served.insert(QStringLiteral("a.txt"), "a");
        c.served.insert(QStringLiteral("java-runtime.zip"), runtimeZip());
        // The order is part of the check: ordinary files come first and the runtime archive is
        // queued after them.
        c.expectedRequests << QStringLiteral("a.txt") << QStringLiteral("java-runtime.zip");
        c.removedDirs << QStringLiteral("jre");
        c.logFragments << QStringLiteral("[JVM] Removing old JVM directory: ")
                       << QStringLiteral("[JVM] JVM archive scheduled for download from manifest");
        QTest::newRow("outdated runtime: old 'jre' removed, archive last") << c;
    }
    // The first three are spellings of the directory the runtime is installed in. The others lead
    // to the files directory itself or out of it; "../outside" is the directory that evaluation()
    // creates next to it. The outdated runtime makes removal due in each row, so only the check of
    // the path prevents it.
    for (const char *untouched : {"updates/java", "updates/./java", "updates/x/../java", "/",
                                  "../outside", "updates/../.."}) {
        ManifestCase c;
        c.manifest = manifestOf(outdatedRuntime(QString::fromLatin1(untouched)));
        // The runtime in place, which a jvm_dir naming it in other words must not remove.
        c.localDirs << QStringLiteral("updates/java/lib");
        c.served.insert(QStringLiteral("java-runtime.zip"), runtimeZip());
        c.expectedRequests << QStringLiteral("java-runtime.zip");
        c.absentLogFragments << QStringLiteral("[JVM] Removing old JVM directory");
        QTest::newRow(qPrintable(
                QStringLiteral("jvm_dir '%1' never removed").arg(QLatin1String(untouched))))
                << c;
    }
    {
        ManifestCase c;
        QJsonObject manifest = outdatedRuntime(QStringLiteral("game"));
        manifest.insert(QStringLiteral("files"),
                        QJsonArray{manifestEntry(QStringLiteral("game/saves/slot1.sav"), "save")});
        c.manifest = manifestOf(manifest);
        // The file is current and so is not in the queue. Were "game" removed as an old runtime
        // directory, nothing in this run would bring the file back.
        c.localFiles.insert(QStringLiteral("game/saves/slot1.sav"), "save");
        c.served.insert(QStringLiteral("java-runtime.zip"), runtimeZip());
        c.expectedRequests << QStringLiteral("java-runtime.zip");
        c.keptDirs << QStringLiteral("game/saves");
        c.logFragments << QStringLiteral("it holds the listed file game/saves/slot1.sav");
        c.absentLogFragments << QStringLiteral("[JVM] Removing old JVM directory");
        QTest::newRow("jvm_dir holding a listed file is kept") << c;
    }
    {
        ManifestCase c;
        c.manifest = manifestOf(outdatedRuntime(QStringLiteral("logs")));
        c.localFiles.insert(QStringLiteral("logs/run-1-1.log"), "log");
        c.served.insert(QStringLiteral("java-runtime.zip"), runtimeZip());
        c.expectedRequests << QStringLiteral("java-runtime.zip");
        c.keptDirs << QStringLiteral("logs");
        c.logFragments << QStringLiteral("it holds the session logs");
        c.absentLogFragments << QStringLiteral("[JVM] Removing old JVM directory");
        QTest::newRow("jvm_dir naming the logs folder is kept") << c;
    }
    {
        ManifestCase c;
        QJsonObject huge = manifestEntry(QStringLiteral("a.txt"), "a");
        // This is 2^53, the largest size a manifest may list. Two of them add up to 2^54 =
        // 18014398509481984, which must appear in the log as an exact whole number.
        huge.insert(QStringLiteral("size"), 9007199254740992.0);
        QJsonObject other = huge;
        other.insert(QStringLiteral("path"), QStringLiteral("b.txt"));
        QJsonObject manifest = versioned(QStringLiteral("3.0"));
        manifest.insert(QStringLiteral("files"), QJsonArray{huge, other});
        c.manifest = manifestOf(manifest);
        c.logFragments << QStringLiteral("[Download] Starting update batch. queuedFiles=2 "
                                         "totalBytes=18014398509481984");
        // No disk holds that much: the run stops before the first request.
        c.expectBox = true;
        c.boxTextStart = QStringLiteral("Not enough disk space in:\n");
        QTest::newRow("the largest sizes listed add up") << c;
    }
    {
        ManifestCase c;
        QJsonObject manifest = outdatedRuntime(QStringLiteral("jre"));
        // jvm_files stays in the manifest without an archive to install it from. The refusal is
        // handled like an unreadable manifest, so the run moves on through the mirrors.
        manifest.remove(QStringLiteral("jvm_zip"));
        c.manifest = manifestOf(manifest);
        c.logFragments << QStringLiteral("reason=jvm_zip is not an object");
        // Nothing could install the runtime: every mirror's manifest is refused.
        c.expectBox = true;
        c.boxTextStart = QStringLiteral("Update is unavailable.\n");
        c.expectedRequests << manifestPathForThisMachine() << manifestPathForThisMachine();
        QTest::newRow("missing jvm_zip is refused") << c;
    }
}

// Sets up one row, runs the engine to its end and checks the requests first, then either the box
// or the finished state, then the log and the directories. Local files are written before the
// start because the engine compares them with the manifest during the run.
void tst_Manifest::evaluation()
{
    QFETCH(ManifestCase, c);
    EngineRun run;
    for (auto it = c.localFiles.cbegin(); it != c.localFiles.cend(); ++it)
        QVERIFY(run.home.writeFile(it.key(), it.value()));
    for (const QString &dir : c.localDirs)
        QVERIFY(QDir().mkpath(run.filesDir() + dir));
    // Something outside the files directory that a bad jvm_dir could reach.
    QVERIFY(QDir().mkpath(run.home.path() + QStringLiteral("/outside")));
    repository.setManifest(c.manifest);
    for (auto it = c.served.cbegin(); it != c.served.cend(); ++it)
        repository.setFile(it.key(), it.value());

    run.start();
    QVERIFY(run.waitForEnd());

    QStringList requests = repository.log.paths();
    QVERIFY(!requests.isEmpty());
    // Taking the first entry needs a list that is not empty, hence the check above. What remains
    // is compared as a whole, so an extra, missing or reordered request fails the row.
    QCOMPARE(requests.takeFirst(), manifestPathForThisMachine());
    QCOMPARE(requests, c.expectedRequests);

    if (c.expectBox) {
        QCOMPARE(run.boxes.boxes.size(), 1);
        // A box ends the application exactly once, with code 0, and such a run must not report
        // itself finished as well.
        QCOMPARE(run.boxes.exitCodes, QList<int>{0});
        QCOMPARE(run.finishedCount(), 0);
        if (!c.boxTextStart.isEmpty()) {
            const QString text = run.boxes.boxes.first().text;
            QVERIFY2(text.startsWith(c.boxTextStart), qPrintable(text));
        } else if (c.expectedRequests.isEmpty()) {
            // Only the rows with a refused version get here: a box is expected, no start of its
            // text is given and nothing was requested after the manifest. The run never got past
            // Checking.
            const Interaction::Box box = run.boxes.boxes.first();
            QCOMPARE(box.title, QStringLiteral("Warning"));
            QCOMPARE(box.text,
                     QStringLiteral("A critical starter update is available. New version: %1\n\n"
                                    "Download it from:\n%2")
                             .arg(c.expectedVersionInBox, WEBSITE_URL));
            QCOMPARE(run.statuses, QList<DownloadStatus>{DownloadStatus::Checking});
        }
    } else {
        // value(0) gives a default box when the list is empty, so the message can be built in the
        // passing case too.
        QVERIFY2(run.boxes.boxes.isEmpty(), qPrintable(run.boxes.boxes.value(0).text));
        QCOMPARE(run.finishedCount(), 1);
        QCOMPARE(run.statuses.last(), DownloadStatus::Finished);
        for (auto it = c.served.cbegin(); it != c.served.cend(); ++it) {
            // An archive is there to be unpacked, so it is not looked for under its repository
            // path.
            if (!it.key().endsWith(QLatin1String(".zip")))
                QCOMPARE(run.readFile(it.key()), it.value());
        }
    }
    for (const QString &fragment : c.logFragments)
        QVERIFY2(!run.log.linesContaining(fragment).isEmpty(), qPrintable(fragment));
    for (const QString &fragment : c.absentLogFragments)
        QVERIFY2(run.log.linesContaining(fragment).isEmpty(), qPrintable(fragment));
    for (const QString &dir : c.removedDirs)
        QVERIFY2(!QFileInfo::exists(run.filesDir() + dir), qPrintable(dir));
    for (const QString &dir : c.keptDirs)
        QVERIFY2(QFileInfo(run.filesDir() + dir).isDir(), qPrintable(dir));
    // Checked for every row, since a wrongly resolved jvm_dir could remove the files directory or
    // something beside it.
    QVERIFY(QFileInfo(run.home.path() + QStringLiteral("/outside")).isDir());
    QVERIFY(QFileInfo(run.filesDir()).isDir());
}

void tst_Manifest::unverifiableEntriesFailOver_data()
{
    QTest::addColumn<QJsonObject>("manifest");
    QTest::addColumn<QString>("reason"); // a part of the logged reason; empty: accepted

    // Wraps the entries in an otherwise valid manifest, so that a refusal can only come from the
    // entries.
    auto withFiles = [](const QJsonArray &files) {
        QJsonObject manifest = versioned(QStringLiteral("3.0"));
        manifest.insert(QStringLiteral("files"), files);
        return manifest;
    };
    // Starts from a valid entry for "a.txt" and changes a single key, so each row breaks one rule.
    // Passing QJsonValue::Undefined removes the key.
    auto entryWith = [](const QString &key, const QJsonValue &value) {
        QJsonObject entry = manifestEntry(QStringLiteral("a.txt"), "a");
        if (value.isUndefined())
            entry.remove(key);
        else
            entry.insert(key, value);
        return entry;
    };
    const QString hash = QStringLiteral("hash");
    const QString size = QStringLiteral("size");
    // The logged reason names the list and the position in it. The rows using these two texts put
    // the bad entry first, hence index 0.
    const QString noHash = QStringLiteral("files[0] has no hash of 32 hexadecimal digits");
    const QString noSize = QStringLiteral("files[0] has no whole size from 0 to 2^53 bytes");
    QTest::newRow("no hash") << withFiles({entryWith(hash, QJsonValue::Undefined)}) << noHash;
    QTest::newRow("hash of 31 digits")
            << withFiles({entryWith(hash, QString(31, QLatin1Char('0')))}) << noHash;
    QTest::newRow("hash not hexadecimal")
            << withFiles({entryWith(hash, QString(32, QLatin1Char('g')))}) << noHash;
    QTest::newRow("hash as a number") << withFiles({entryWith(hash, 12345)}) << noHash;
    // Accepted here, though evaluation() shows that such a file counts as outdated whatever the
    // disk holds. It is therefore downloaded, which is why a.txt is served.
    QTest::newRow("upper-case hash accepted")
            << withFiles({entryWith(hash, md5Hex("a").toUpper())}) << QString();
    QTest::newRow("no size") << withFiles({entryWith(size, QJsonValue::Undefined)}) << noSize;
    QTest::newRow("size as text") << withFiles({entryWith(size, QStringLiteral("1"))}) << noSize;
    QTest::newRow("negative size") << withFiles({entryWith(size, -1)}) << noSize;
    QTest::newRow("fractional size") << withFiles({entryWith(size, 0.5)}) << noSize;
    QTest::newRow("size 1e30") << withFiles({entryWith(size, 1e30)}) << noSize;
    // The next double after 2^53. 2^53 + 1 has no double of its own, so this is the smallest size
    // over the limit that a JSON number read as a double can carry.
    QTest::newRow("size 2^53 + 2") << withFiles({entryWith(size, 9007199254740994.0)}) << noSize;
    // A plain number has neither hash nor size; the hash is checked first and gives the reason.
    QTest::newRow("not an object") << withFiles({5}) << noHash;
    {
        QJsonObject manifest = outdatedRuntime(QStringLiteral("jre"));
        // toObject() returns a copy, so the changed entry has to be put back into the manifest for
        // the removal to take effect.
        QJsonObject runtimeFile = manifest.value(QStringLiteral("jvm_files"))[0].toObject();
        runtimeFile.remove(hash);
        manifest.insert(QStringLiteral("jvm_files"), QJsonArray{runtimeFile});
        QTest::newRow("runtime file without hash")
                << manifest << QStringLiteral("jvm_files[0] has no hash");
    }
    {
        QJsonObject manifest = outdatedRuntime(QStringLiteral("jre"));
        QJsonObject zip = manifest.value(QStringLiteral("jvm_zip")).toObject();
        zip.remove(size);
        manifest.insert(QStringLiteral("jvm_zip"), zip);
        QTest::newRow("runtime zip without size")
                << manifest << QStringLiteral("jvm_zip has no whole size");
        // What the archive unpacks to is compared with jvm_files instead.
        zip = manifest.value(QStringLiteral("jvm_zip")).toObject();
        // The manifest still holds the archive entry from the row above, without its size. The
        // size has to come back, or this row would be refused for that and not show that the hash
        // is optional.
        zip.insert(size, double(runtimeZip().size()));
        zip.remove(hash);
        manifest.insert(QStringLiteral("jvm_zip"), zip);
        QTest::newRow("runtime zip without hash accepted") << manifest << QString();
        // One digit short. An archive may leave its hash out, but a hash that is present has to be
        // well formed.
        zip.insert(hash, QStringLiteral("d41d8cd98f00b204e9800998ecf8427"));
        manifest.insert(QStringLiteral("jvm_zip"), zip);
        QTest::newRow("runtime zip with a short hash")
                << manifest << QStringLiteral("jvm_zip has no hash");
    }
    // Listing a path twice is not a fault in itself: evaluation() has a row where the same entry
    // is queued twice. The conflict is that the two digests cannot both be met by one file.
    const QString twice = QStringLiteral("\"a.txt\" is listed twice with different content");
    QTest::newRow("one path, two contents")
            << withFiles({manifestEntry(QStringLiteral("a.txt"), "a"),
                          manifestEntry(QStringLiteral("a.txt"), "b")})
            << twice;
    QTest::newRow("one path with and without its leading slash")
            << withFiles({manifestEntry(QStringLiteral("/a.txt"), "a"),
                          manifestEntry(QStringLiteral("a.txt"), "b")})
            << twice;
    {
        QJsonObject manifest = outdatedRuntime(QStringLiteral("jre"));
        // The runtime's jre/bin/java is mapped to updates/java/bin/java, the very path listed here
        // with other content. The conflict only shows once the paths have been mapped.
        manifest.insert(QStringLiteral("files"),
                        QJsonArray{manifestEntry(QStringLiteral("updates/java/bin/java"), "x")});
        QTest::newRow("a file where the runtime puts another")
                << manifest
                << QStringLiteral("\"updates/java/bin/java\" is listed twice with different "
                                  "content");
    }
}

// The primary's manifest is refused and the reserve's is installed.
void tst_Manifest::unverifiableEntriesFailOver()
{
    QFETCH(QJsonObject, manifest);
    QFETCH(QString, reason);
    EngineRun run;
    const QByteArray good = manifestOf(
            QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                        {QStringLiteral("files"),
                         QJsonArray{manifestEntry(QStringLiteral("good.txt"), "good")}}});
    repository.setManifest(good);
    repository.setFile(QStringLiteral("good.txt"), "good");
    // These two are served for the rows whose manifest is accepted, so that their runs can finish
    // as well.
    repository.setFile(QStringLiteral("a.txt"), "a");
    repository.setFile(QStringLiteral("java-runtime.zip"), runtimeZip());
    // Replaces the manifest on the primary alone; the other mirrors keep the good one set above.
    repository.primary.setFile(manifestPathForThisMachine(), manifestOf(manifest));

    run.start();
    const QString failure = run.failureToFinish();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QStringList refused = run.log.linesContaining(QStringLiteral("Manifest refused"));
    if (reason.isEmpty()) {
        QVERIFY2(refused.isEmpty(), qPrintable(refused.value(0)));
        // An accepted manifest is asked of the primary only, and good.txt, listed only in the
        // reserve's manifest, is never requested.
        QCOMPARE(repository.log.mirrorsOf(manifestPathForThisMachine()),
                 QStringList{QStringLiteral("primary")});
        QVERIFY(repository.log.mirrorsOf(QStringLiteral("good.txt")).isEmpty());
        return;
    }
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused.first().contains(QStringLiteral("[Manifest] Manifest refused url=%1filesets/")
                                              .arg(FILES_REPOSITORY_PRIMARY)),
             qPrintable(refused.first()));
    QVERIFY2(refused.first().contains(QStringLiteral(" reason=") + reason),
             qPrintable(refused.first()));
    // The files come from the mirror whose manifest was accepted, not from the primary that was
    // refused.
    QCOMPARE(repository.log.mirrorsOf(QStringLiteral("good.txt")),
             QStringList{QStringLiteral("reserve")});
    QCOMPARE(run.readFile(QStringLiteral("good.txt")), QByteArray("good"));
    QVERIFY(!QFileInfo::exists(run.filesDir() + QStringLiteral("a.txt")));
}

// Windows and macOS keep "Data/A.txt" and "data/a.txt" in one file, which would then be
// fetched again on every run.
void tst_Manifest::pathsDifferingInCaseCollideWhereDisksIgnoreCase()
{
    // Both entries have the same content, so the digests agree and only the spelling of the paths
    // can cause a conflict.
    const QJsonArray files{manifestEntry(QStringLiteral("Data/A.txt"), "a"),
                           manifestEntry(QStringLiteral("data/a.txt"), "a")};
    // The flag stands for a disk that ignores case, which lets both answers be tested on any
    // platform. An empty string means no conflict.
    QCOMPARE(ManifestEntries::conflictProblem({files}, false), QString());
    QCOMPARE(ManifestEntries::conflictProblem({files}, true),
             QStringLiteral("\"Data/A.txt\" and \"data/a.txt\" differ only in case and name one "
                            "file on this disk"));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QVERIFY(ManifestEntries::diskIgnoresCase());
#else
    QVERIFY(!ManifestEntries::diskIgnoresCase());
#endif
}

// The box quotes the mirror's version as plain text of a sane length, and no line of it
// can pass for the box's own.
void tst_Manifest::aMegabyteVersionIsCutInTheBox()
{
    EngineRun run;
    // 3 characters of markup, 1048576 nines, then lines worded like the box's own ending.
    const QString version = QStringLiteral("<b>") + QString(1 << 20, QLatin1Char('9'))
                            + QStringLiteral("</b>\n\nDownload it from:\nhttps://evil.example/");
    repository.setManifest(manifestOf(versioned(version)));
    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    const QString text = run.boxes.boxes.first().text;
    const QString start = QStringLiteral("A critical starter update is available. New version: ");
    const QString end = QStringLiteral("\n\nDownload it from:\n") + WEBSITE_URL;
    QVERIFY2(text.startsWith(start + QStringLiteral("<b>999")), qPrintable(text.left(100)));
    // The line breaks inside the version have become spaces: the two before "Download" are now two
    // spaces and the one after the colon is a single space. Since the start and the tail of the
    // version both survive, the cut is made in the middle.
    QVERIFY2(text.endsWith(QStringLiteral("  Download it from: https://evil.example/") + end),
             qPrintable(text.right(200)));
    // At most 300 characters are left for the version, whatever its length; the box's own text
    // around it is not shortened.
    QVERIFY2(text.size() <= start.size() + 300 + end.size(),
             qPrintable(QString::number(text.size())));
}

void tst_Manifest::noDownloadsFinishesOnce()
{
    EngineRun run;
    repository.setManifest(manifestOf(versioned(QStringLiteral("3.0"))));
    run.start();
    QVERIFY(run.waitForEnd());
    // The whole list is compared: no downloading status in between and no second Finished.
    QCOMPARE(run.statuses,
             (QList<DownloadStatus>{DownloadStatus::Checking, DownloadStatus::Finished}));
    QCOMPARE(run.downloader.status, DownloadStatus::Finished);
    QCOMPARE(run.downloader.currentReply, nullptr);
    QCOMPARE(jvmPath, QStringLiteral("updates/java/bin/java"));
    QVERIFY(run.progress.isEmpty());
    QVERIFY(run.boxes.boxes.isEmpty());
}

// Many files in every state, so that digests computed side by side would show any change
// of order in the result or in the log.
void tst_Manifest::checkResultAndLogLinesOverAMixedTree()
{
    EngineRun run;
    QJsonArray files;
    QStringList expectedQueued; // relative paths, in the order they must be queued
    qint64 totalBytes = 0;
    // Ten files of each of the six states, interleaved, with a different length each. For i = 3
    // that is data/d3/f3.bin with 1000 + 37 * 3 = 1111 bytes of "d".
    for (int i = 0; i < 60; ++i) {
        const QString path = QStringLiteral("data/d%1/f%2.bin").arg(i % 7).arg(i);
        const QByteArray content = QByteArray(1000 + 37 * i, char('a' + i % 26));
        QJsonObject entry = manifestEntry(path, content);
        bool outdated = false;
        switch (i % 6) {
        case 0: // current
            QVERIFY(run.home.writeFile(path, content));
            break;
        case 1: // missing
            outdated = true;
            break;
        case 2: // other content
            QVERIFY(run.home.writeFile(path, content + "x"));
            outdated = true;
            break;
        case 3: // a directory where the file should be
            QVERIFY(QDir().mkpath(run.filesDir() + path));
            outdated = true;
            break;
        case 4: // present, but listed with an upper-case digest
            QVERIFY(run.home.writeFile(path, content));
            entry.insert(QStringLiteral("hash"),
                         entry.value(QStringLiteral("hash")).toString().toUpper());
            outdated = true;
            break;
        case 5: // empty file, current
            QVERIFY(run.home.writeFile(path, QByteArray()));
            entry = manifestEntry(path, QByteArray());
            entry.insert(QStringLiteral("size"), 0);
            break;
        }
        // File 7 is a missing one (7 % 6 = 1) and so is queued. expectedQueued keeps its path
        // without the slash, which checks that the slash is dropped in the log and the URL too.
        if (i == 7)
            entry.insert(QStringLiteral("path"), QStringLiteral("/") + path);
        files.append(entry);
        if (outdated) {
            expectedQueued << path;
            totalBytes += entry.value(QStringLiteral("size")).toInteger();
            repository.setFile(path, content);
        }
    }
    QJsonObject manifest = outdatedRuntime(QStringLiteral("jre"));
    QJsonArray jvmFiles = manifest.value(QStringLiteral("jvm_files")).toArray();
    // Current under its mapped path, written on the next line, so only bin/java is outdated. That
    // one entry is enough to schedule the whole archive.
    jvmFiles.prepend(manifestEntry(QStringLiteral("jre/lib/current"), "current"));
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/lib/current"), "current"));
    manifest.insert(QStringLiteral("jvm_files"), jvmFiles);
    manifest.insert(QStringLiteral("files"), files);
    const QByteArray body = manifestOf(manifest);
    repository.setManifest(body);
    repository.setFile(QStringLiteral("java-runtime.zip"), runtimeZip());
    // The old directory has to exist, or there would be no removal to log.
    QVERIFY(QDir().mkpath(run.filesDir() + QStringLiteral("jre")));
    const QJsonObject zip = manifest.value(QStringLiteral("jvm_zip")).toObject();
    // Added last because the archive is queued after all the files, and once however many runtime
    // entries are outdated.
    expectedQueued << QStringLiteral("java-runtime.zip");
    totalBytes += zip.value(QStringLiteral("size")).toInteger();

    // Every listed path that holds a file is hashed: there is no digest cache yet.
    int computed = 0;
    // Counted before the start, as the run itself changes the disk. The paths go through the same
    // mapping as in the engine: leading slash off, then jre/ to updates/java/. The count is 41:
    // ten files each from states 0, 2, 4 and 5, plus updates/java/lib/current. Missing files and
    // directories are not hashed.
    for (const QJsonArray &list : {files, jvmFiles}) {
        for (const QJsonValue &value : list) {
            QString path = value.toObject().value(QStringLiteral("path")).toString();
            path.replace(QRegularExpression(QStringLiteral("^/")), QString());
            path.replace(QRegularExpression(QStringLiteral("^jre/")),
                         QStringLiteral("updates/java/"));
            computed += QFileInfo(run.filesDir() + path).isFile() ? 1 : 0;
        }
    }
    // The directory in the way of f3.bin ends the batch with a box once it is downloaded.
    run.start();
    QVERIFY(run.waitForEnd());

    QStringList expected;
    // The lines in the order the engine must write them. expectedQueued holds 40 files and the
    // archive, so one is taken off for outdatedFiles.
    expected << QStringLiteral("[Manifest] bytesReceived=%1").arg(body.size())
             << QStringLiteral("Set JVM path: \"updates/java/bin/java\"")
             << QStringLiteral("[Manifest] version=3.0 files=60 jvmFiles=2 jvmDir=jre "
                               "desiredJvmDir=updates/java")
             << QStringLiteral("[Manifest] Full check of every local file: there is no digest "
                               "cache yet")
             << QStringLiteral("[Manifest] Local digests fromCache=0 computed=%1").arg(computed)
             << QStringLiteral("[Manifest] outdatedFiles=%1 outdatedJvmEntries=1")
                        .arg(expectedQueued.size() - 1)
             << QStringLiteral("[JVM] Removing old JVM directory: %1jre").arg(run.filesDir())
             << QStringLiteral("[JVM] JVM archive scheduled for download from manifest");
    for (const QString &path : std::as_const(expectedQueued)) {
        // The entry is found again through the number in its file name: "data/d6/f13.bin" gives
        // "13.bin" after the last "f", then 13. That is its index in files, since the loop appends
        // one entry per step.
        const QJsonObject entry = path == QLatin1String("java-runtime.zip")
                                          ? zip
                                          : files.at(path.section(QLatin1Char('f'), -1)
                                                             .section(QLatin1Char('.'), 0, 0)
                                                             .toInt())
                                                    .toObject();
        expected << QStringLiteral("[Download] Queued url=%1%2 size=%3 path=%2")
                            .arg(FILES_REPOSITORY_PRIMARY, path,
                                 QString::number(entry.value(QStringLiteral("size")).toInteger()));
    }
    expected << QStringLiteral("[Download] Starting update batch. queuedFiles=%1 totalBytes=%2")
                        .arg(QString::number(expectedQueued.size()), QString::number(totalBytes));

    const QStringList lines = run.log.lines();
    const int first = run.log.indexOf(QStringLiteral("[Manifest] bytesReceived="));
    const int last = run.log.indexOf(QStringLiteral("[Download] Starting update batch."));
    // Both markers must be present before they are used as bounds for mid().
    QVERIFY(first >= 0 && last > first);
    // The whole stretch is compared, so a swapped, missing or additional line between the two
    // markers fails the test.
    QCOMPARE(lines.mid(first, last - first + 1), expected);

    const QStringList requests = repository.log.paths();
    // f3.bin is third in the queue and stops the batch, so only the manifest, f1.bin and f2.bin
    // are compared.
    QCOMPARE(requests.mid(0, 3), (QStringList{manifestPathForThisMachine(), expectedQueued.at(0),
                                              expectedQueued.at(1)}));
}

void tst_Manifest::largeManifestLeavesTheEventLoopRunning()
{
    repository.setManifest(manyFilesManifest(100000));
    LogRecorder log;
    QElapsedTimer clock; // started with the log's, so both give the same times
    clock.start();
    auto run = std::make_unique<EngineRun>();
    QList<qint64> ticks;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &timer, [&] { ticks << clock.elapsed(); });
    // The wait below runs the event loop, so a tick is recorded about every 5 ms unless something
    // blocks the main thread.
    timer.start(5);
    run->start();
    QVERIFY(QTest::qWaitFor(
            [&] { return log.timeOf(QStringLiteral("[Manifest] version=3.0 files=100000")) >= 0; },
            60000));
    timer.stop();
    // Between the manifest's arrival and its lists being ready (the parse, the checks and
    // the lists) the event loop keeps turning: parsed in the reply handler, as before, no
    // timer would fire in between. How long its pauses are is the benchmark's to say
    // (bench/bigmanifest.sh), not a test's, whose machine may be loaded.
    const qint64 arrived = log.timeOf(QStringLiteral("[Network] manifest response"));
    const qint64 listed = log.timeOf(QStringLiteral("[Manifest] version="));
    // Ticks strictly between the two log times are the ones that fired during the parse. One is
    // enough.
    const auto turned = std::count_if(ticks.cbegin(), ticks.cend(), [&](qint64 tick) {
        return tick > arrived && tick < listed;
    });
    QVERIFY2(turned > 0, qPrintable(QStringLiteral("no timer fired in the %1 ms of the parse")
                                            .arg(QString::number(listed - arrived))));
}

void tst_Manifest::runEndedWhileTheManifestIsParsed_data()
{
    QTest::addColumn<RunEnd>("end");
    QTest::newRow("engine destroyed (the window closed)") << RunEnd::Destroyed;
    QTest::newRow("engine destroyed after a failover") << RunEnd::DestroyedAfterFailover;
    QTest::newRow("a new check started") << RunEnd::Restarted;
}

void tst_Manifest::runEndedWhileTheManifestIsParsed()
{
    QFETCH(RunEnd, end);
    const QByteArray large = manyFilesManifest(100000);
    repository.setManifest(large);
    // How many manifest bodies have arrived when the run is ended: one, or two when the primary's
    // small one is refused first.
    int parsedManifests = 1;
    if (end == RunEnd::DestroyedAfterFailover) {
        // Refused once parsed: the reserve's is the one in flight.
        repository.primary.setFile(manifestPathForThisMachine(),
                                   R"({"version":"3.0","files":[{"path":"a.bin"}]})");
        parsedManifests = 2;
    }
    // Declared before the run and separate from it, so that the log can still be read after the
    // engine is destroyed.
    LogRecorder log;
    auto run = std::make_unique<EngineRun>();
    run->start();
    // Waits for the line with the size of the large manifest, so the small one from the primary
    // cannot end the wait early.
    QVERIFY(QTest::qWaitFor([&] {
        return log.linesContaining(QStringLiteral("[Manifest] bytesReceived=%1")
                                           .arg(QString::number(large.size())))
                       .size()
               == 1;
    }));
    QCOMPARE(log.linesContaining(QStringLiteral("[Manifest] bytesReceived=")).size(),
             parsedManifests);
    // The version line is written after the parse, so its absence shows that the parse is still
    // going on. Without this the test could end the run too late and prove nothing.
    QCOMPARE(log.indexOf(QStringLiteral("[Manifest] version=")), -1);

    if (end == RunEnd::Restarted) {
        // The new check's manifest is the only one evaluated.
        repository.setManifest(listingManifest({}));
        // Started again on the same engine while the first parse is running. A late result of that
        // parse would show up as a second version line or a second finish.
        run->start();
        QCOMPARE(run->failureToFinish(), QString());
        QCOMPARE(log.linesContaining(QStringLiteral("[Manifest] version=")),
                 QStringList{QStringLiteral("[Manifest] version=3.0 files=0 jvmFiles=0 jvmDir= "
                                            "desiredJvmDir=updates/java")});
        QCOMPARE(run->finishedCount(), 1);
        return;
    }
    // The parse in flight is left behind with the engine, and nothing of it comes back.
    run.reset();
    // Delivers what the abandoned parse may have posted, so that the checks below do not pass
    // merely because an event was still waiting.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(log.indexOf(QStringLiteral("[Manifest] version=")), -1);
    // No retry without a failover and one with it: destroying the engine during a parse must not
    // be taken for a mirror's failure and lead to another request.
    QVERIFY(log.linesContaining(QStringLiteral("[Network] manifest-retry request")).size()
            == parsedManifests - 1);
}

// The runs need an event loop for the network and the timers, but no GUI.
QTEST_GUILESS_MAIN(tst_Manifest)
#include "tst_manifest.moc"
