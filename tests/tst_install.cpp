/*
 * Runs the engine against a local repository and checks how listed files, archives and the Java
 * runtime end up on disk, above all when something goes wrong. A test usually fills the shared
 * TestRepository with bodies and a manifest, prepares the files directory of a new EngineRun,
 * starts it and waits for its end. It then judges the run by the disk, the message boxes, the log
 * lines and the requests the mirrors saw. The manifest and whatever should already lie on disk
 * must be in place before start(). The repository and the global jvmPath outlast a single test, so
 * init() resets the one and a test that relies on the other clears it first.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"
#include "install/ziparchive.h"
#include "smalldisk.h"
#include "ui/textformat.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>

namespace {

// The system's own words for a full disk. Windows' depend on the call that met it (Wine
// reports a short write as an unknown error): there the line must name the cause it found.
#ifdef Q_OS_WIN
const QRegularExpression noSpaceText(QStringLiteral("cause=disk-full: "));
#else
const QRegularExpression noSpaceText(QStringLiteral("No space left on device"));
#endif

// A second name for the file's content, not a copy.
bool hardLink(const QString &existing, const QString &link)
{
#ifdef Q_OS_WIN
    // CreateHardLinkW takes the new name first and the existing file second, the reverse of link()
    // on Unix. The converted strings are temporaries that live until the call returns.
    return CreateHardLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(link).utf16()),
                           reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(existing).utf16()),
                           nullptr);
#else
    // link() returns 0 on success, hence the comparison.
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData())
           == 0;
#endif
}

// Stands in for the java program. The archives and the manifests use the same bytes, so an
// unpacked copy matches its listed entry.
const QByteArray javaBinary = "#!/bin/sh\necho java\n";

QByteArray manifestWithFiles(const QJsonArray &files)
{
    // Carries no runtime keys, so a run with this manifest handles only the listed files.
    return manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                                    {QStringLiteral("files"), files}});
}

// A manifest whose runtime (jvm_dir "jre") is the given entries, carried by zip.
QJsonObject runtimeManifest(const QList<ZipEntry> &runtime, const QString &zipPath,
                            const QByteArray &zip)
{
    // Only plain files are listed; folders and links in the archive have no entry of their own.
    // "bin/java" is listed as "jre/bin/java", yet the tests find it unpacked at
    // "updates/java/bin/java".
    QJsonArray jvmFiles;
    for (const ZipEntry &entry : runtime) {
        if (!entry.directory && entry.symlinkTarget.isEmpty())
            jvmFiles.append(manifestEntry(QStringLiteral("jre/") + entry.name, entry.data));
    }
    // The zip's own entry is made from the bytes passed in. Even a damaged archive therefore
    // passes the download check and fails only when it is unpacked.
    return QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                       {QStringLiteral("jvm_dir"), QStringLiteral("jre")},
                       {QStringLiteral("jvm_files"), jvmFiles},
                       {QStringLiteral("jvm_zip"), manifestEntry(zipPath, zip)}};
}

QList<ZipEntry> goodRuntime()
{
    // The smallest runtime the tests need: a program with its execute bits, and a data file of
    // 5000 bytes.
    return {ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755),
            ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(5000, 'm'))};
}

QStringList entriesBelow(const QString &dir)
{
    // Lists direct children only, sorted by name, so the expected lists must be in that order.
    // QDir::System makes links that lead nowhere show up as well.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

QFileDevice::Permissions fullAccess()
{
#ifdef Q_OS_WIN
    // Windows has no Unix modes: what is not read-only reads and writes for everyone.
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
           | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::WriteGroup
           | QFileDevice::ReadOther | QFileDevice::WriteOther;
#else
    // Mode 0755, together with the User flags that stand for whoever runs the test. Group and
    // others get no write access.
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
           | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
           | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
           | QFileDevice::ExeOther;
#endif
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once before everything else, and init() before each test and
    // again before each row of a table.
    void initTestCase();
    void init();
    void nestedPathsAndEmptyBody();
    void eachFileIsPlacedWhileTheNextComesAndInOrder();
    void pathLeavingFilesDirIsRefused();
    void failedWriteLeavesWhatWasThere();
    void runtimeArchiveReplacesOldRuntime();
    void unreadableArchiveIsReportedAndBatchGoesOn_data();
    void unreadableArchiveIsReportedAndBatchGoesOn();
    void listedArchiveIsExtractedBesideItselfAndKept();
    void onlyTheManifestsRuntimeArchiveGoesToUpdatesJava();
    void linkChainInArchiveCannotLeadOutside();
    void runtimeUnlikeItsListComesFromTheNextMirror_data();
    void runtimeUnlikeItsListComesFromTheNextMirror();
    void notEnoughDiskSpaceStopsBeforeHarm_data();
    void notEnoughDiskSpaceStopsBeforeHarm();
    void diskFillingDuringADownloadIsNamed_data();
    void diskFillingDuringADownloadIsNamed();
    void runtimeArchiveLeftAfterItsCheckIsRemoved();
    void nameTooLongForTheSystemIsNamed();
    void safeLinksInsideArchiveAreKept();
    void endingTheRunWhileUnpackingStopsAtOnce();
    void linksNeverLeadOutside_data();
    void linksNeverLeadOutside();
    void failedUpdateKeepsThePreviousContent();
    void runtimeThatCannotBeMovedAwayIsLeftWhole();

private:
    // Publishes the content and lists it from the same bytes, so the two always agree. The caller
    // still has to put the array into a manifest after the last call, since the manifest takes the
    // array as it is then.
    void serve(const QString &path, const QByteArray &content, QJsonArray &files)
    {
        repository.setFile(path, content);
        files.append(manifestEntry(path, content));
    }

    // One repository serves all tests, so its port is opened once and its content has to be
    // cleared between them.
    TestRepository repository{TEST_PORT_BASE};
};

void tst_Install::initTestCase()
{
    Tools::trustRepositoryCertificates();
    // A failure here makes Qt Test skip all the tests, none of which could pass without the
    // repository.
    QVERIFY(repository.listen());
}

void tst_Install::init()
{
    repository.reset();
}

void tst_Install::nestedPathsAndEmptyBody()
{
    EngineRun run;
    QJsonArray files;
    serve(QStringLiteral("deep/a/b/c.txt"), "nested", files);
    // A body of no bytes must still leave a file behind, not just be counted as done.
    serve(QStringLiteral("empty.txt"), QByteArray(), files);
    serve(QStringLiteral("updates/Launcher.jar"), "jar", files);
    // An outdated copy is already in place, so this file goes through replacing and not only
    // through creating.
    QVERIFY(run.home.writeFile(QStringLiteral("updates/Launcher.jar"), "old jar"));
    repository.setManifest(manifestWithFiles(files));

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY(run.boxes.boxes.isEmpty());
    QCOMPARE(run.finishedCount(), 1);
    QCOMPARE(run.readFile(QStringLiteral("deep/a/b/c.txt")), QByteArray("nested"));
    QCOMPARE(run.readFile(QStringLiteral("updates/Launcher.jar")), QByteArray("jar"));
    const QFileInfo empty(run.filesDir() + QStringLiteral("empty.txt"));
    QVERIFY(empty.isFile());
    QCOMPARE(empty.size(), 0);
    // Windows also reports execute for folders.
    QCOMPARE(QFileInfo(run.filesDir() + QStringLiteral("deep/a/b/c.txt")).permissions()
                     & fullAccess(),
             fullAccess());
    QCOMPARE(QFileInfo(run.filesDir() + QStringLiteral("deep/a/b")).permissions() & fullAccess(),
             fullAccess());
    // One line for each of the three served files, the empty one included.
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Saved file successfully: ")).size(),
             3);
    QCOMPARE(run.log.linesContaining(
                            QStringLiteral("[Download] All queued files downloaded successfully"))
                     .size(),
             1);
    // Nothing but the files themselves is left behind.
    QCOMPARE(QDir(run.filesDir() + QStringLiteral("updates")).entryList(QDir::Files),
             QStringList{QStringLiteral("Launcher.jar")});
}

// The next file's request goes out before the last one is placed (its digests finish
// meanwhile), and no file is placed before the one listed ahead of it.
void tst_Install::eachFileIsPlacedWhileTheNextComesAndInOrder()
{
    if (QThread::idealThreadCount() < 2)
        QSKIP("With a single core the digests are computed on the receiving thread.");
    EngineRun run;
    QJsonArray files;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << QStringLiteral("data/part%1.bin").arg(i);
        // The sizes are 1 MiB plus 0, 17, 34 and 51 bytes, so no two files are alike and a mix-up
        // would show in the comparison below.
        serve(paths.last(), patterned((1 << 20) + 17 * i, i), files);
    }
    repository.setManifest(manifestWithFiles(files));

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    const QString requested
            = QStringLiteral("[Download] Starting request url=%1").arg(FILES_REPOSITORY_PRIMARY);
    const QStringList requests = run.log.linesContaining(requested);
    // As many requests to the primary mirror as there are files: none was fetched twice.
    QCOMPARE(requests.size(), paths.size());
    int lastSaved = -1;
    // A log that passes reads: request part0, request part1, saved part0, request part2, saved
    // part1, and so on. The last file has no successor, so only its place in the order is checked.
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(run.readFile(paths[i]), patterned((1 << 20) + 17 * i, i));
        const int saved = run.log.indexOf(QStringLiteral("[Download] Saved file successfully: %1")
                                                  .arg(run.filesDir() + paths[i]));
        // lastSaved starts at -1, so a line that is not in the log, with index -1, fails here too.
        QVERIFY2(saved > lastSaved, qPrintable(paths[i]));
        lastSaved = saved;
        if (i + 1 < paths.size()) {
            const int next = run.log.indexOf(requested + paths[i + 1]);
            QVERIFY2(next >= 0 && next < saved, qPrintable(paths[i]));
        }
    }
    QCOMPARE(run.downloader.downloadedBytes, run.downloader.totalBytes);
}

void tst_Install::pathLeavingFilesDirIsRefused()
{
    EngineRun run;
    // Served under both spellings, so a body arrives whether the ".." reaches the server or is
    // resolved on the way. The refusal then cannot be mistaken for a missing file.
    repository.setFile(QStringLiteral("escape.txt"), "evil");
    repository.setFile(QStringLiteral("../escape.txt"), "evil");
    QJsonArray files{manifestEntry(QStringLiteral("../escape.txt"), "evil")};
    repository.setManifest(manifestWithFiles(files));

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    const Interaction::Box box = run.boxes.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QVERIFY2(box.text.startsWith(QStringLiteral("Could not write the downloaded file:\n")),
             qPrintable(box.text));
    // The box shows the path as it was listed, with the ".." still in it, so that the cause can be
    // seen.
    QVERIFY(box.text.contains(
            QStringLiteral("\n\nDestination:\n")
            + QDir::toNativeSeparators(run.filesDir() + QStringLiteral("../escape.txt"))));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    // The files directory lies directly in HOME, so "../escape.txt" would have landed here.
    QVERIFY(!QFile::exists(run.home.path() + QStringLiteral("/escape.txt")));
    QCOMPARE(run.finishedCount(), 0);
}

void tst_Install::failedWriteLeavesWhatWasThere()
{
    EngineRun run;
    // A folder where the file should go: it cannot be replaced by a file.
    QVERIFY(run.home.writeFile(QStringLiteral("thing.txt/keep"), "kept"));
    QJsonArray files;
    serve(QStringLiteral("thing.txt"), "new", files);
    repository.setManifest(manifestWithFiles(files));

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    QVERIFY(run.boxes.boxes.first().text.startsWith(
            QStringLiteral("Could not write the downloaded file:\n")));
    QCOMPARE(run.readFile(QStringLiteral("thing.txt/keep")), QByteArray("kept"));
    // thing.txt is a folder and does not count as a file. A body left lying under another visible
    // name would.
    QCOMPARE(QDir(run.filesDir()).entryList(QDir::Files), QStringList());
}

void tst_Install::runtimeArchiveReplacesOldRuntime()
{
    EngineRun run;
    // A file the new runtime does not have. It must vanish, because the folder is replaced and not
    // merged with the new content.
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/old-runtime-file"), "old"));
    const QByteArray zip
            = zipBytes({ZipEntry::folder(QStringLiteral("bin")),
                        ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755),
                        ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(100000, 'm'))});
    repository.setFile(QStringLiteral("runtime/JRE-17.zip"), zip);
    // Here jvm_dir already names "updates/java", unlike in runtimeManifest(). Only bin/java is
    // listed, and the unlisted lib/modules does not stop the install.
    QJsonObject manifest{
            {QStringLiteral("version"), QStringLiteral("3.0")},
            {QStringLiteral("jvm_dir"), QStringLiteral("updates/java")},
            {QStringLiteral("jvm_files"),
             QJsonArray{manifestEntry(QStringLiteral("updates/java/bin/java"), javaBinary)}},
            {QStringLiteral("jvm_zip"), manifestEntry(QStringLiteral("runtime/JRE-17.zip"), zip)}};
    repository.setManifest(manifestJson(manifest));

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY2(run.boxes.boxes.isEmpty(), qPrintable(run.boxes.boxes.value(0).text));
    QCOMPARE(run.finishedCount(), 1);
    const QString runtime = run.filesDir() + QStringLiteral("updates/java/");
    QVERIFY(!QFile::exists(runtime + QStringLiteral("old-runtime-file")));
    QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), javaBinary);
#ifdef Q_OS_WIN
    // Windows runs a file for its .exe name, not for a mode bit.
    QVERIFY(QFileInfo(runtime + QStringLiteral("bin/java")).isFile());
#else
    QVERIFY(QFileInfo(runtime + QStringLiteral("bin/java")).isExecutable());
#endif
    QCOMPARE(QFileInfo(runtime + QStringLiteral("lib/modules")).size(), 100000);
    // The runtime's zip goes once it is unpacked; ordinary archives stay, as
    // listedArchiveIsExtractedBesideItselfAndKept() shows.
    QVERIFY(!QFile::exists(run.filesDir() + QStringLiteral("runtime/JRE-17.zip")));
    QCOMPARE(jvmPath, QStringLiteral("updates/java/bin/java"));
    // arg() fills both places of %1 with the same folder.
    const QString extracted
            = QStringLiteral("[JVM] Extracted to: \"%1\"   Set JVM path: \"%1/bin/java\"")
                      .arg(run.filesDir() + QStringLiteral("updates/java"));
    QVERIFY2(run.log.lines().contains(extracted),
             qPrintable(run.log.linesContaining(QStringLiteral("[JVM] Extracted"))
                                .join(QLatin1Char('\n'))));
    QVERIFY(!run.log.linesContaining(QStringLiteral("[Archive] Detected archive "
                                                    "file=%1runtime/JRE-17.zip jvmArchive=true")
                                             .arg(run.filesDir()))
                     .isEmpty());
}

void tst_Install::unreadableArchiveIsReportedAndBatchGoesOn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("escapedPath"); // relative to HOME; must not appear

    // Begins with the signature of a zip entry, so looking at the first bytes is not enough to
    // refuse it.
    QTest::newRow("corrupt zip") << "runtime/runtime.zip"
                                 << QByteArray("PK\x03\x04 not really a zip") << QString();
    // The length of 9 is given because the text holds a zero byte, at which a plain C string would
    // end.
    QTest::newRow("tar.gz is not read")
            << "runtime/jdk-17.tar.gz" << QByteArray("\x1f\x8b\x08\x00 gzip", 9) << QString();
    // From updates/java the three steps up pass updates and the files directory and reach HOME,
    // where the test looks for the file.
    QTest::newRow("zip slip")
            << "runtime/runtime.zip"
            << zipBytes({ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755),
                         ZipEntry::file(QStringLiteral("../../../escaped.txt"), "evil")})
            << "escaped.txt";
    // No escapedPath here, as that one is relative to HOME. The test checks this absolute path
    // itself, after each row.
    QTest::newRow("absolute entry")
            << "runtime/runtime.zip"
            << zipBytes({ZipEntry::file(QStringLiteral("/tmp/starter-absolute-entry.txt"), "evil")})
            << QString();
    // From lib the four steps up end in HOME, so writing through lib/out would create
    // HOME/escaped.txt.
    QTest::newRow("link leading out")
            << "runtime/runtime.zip"
            << zipBytes({ZipEntry::link(QStringLiteral("lib/out"), QStringLiteral("../../../..")),
                         ZipEntry::file(QStringLiteral("lib/out/escaped.txt"), "evil")})
            << "escaped.txt";
    // Each link looks inside on its own; followed through the first, the second leads to HOME.
    QTest::newRow("chain of links leading out")
            << "runtime/runtime.zip"
            << zipBytes({ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755),
                         ZipEntry::link(QStringLiteral("sub/a/b/c/l1"),
                                        QStringLiteral("../../../..")),
                         ZipEntry::link(QStringLiteral("esc"),
                                        QStringLiteral("sub/a/b/c/l1/../../..")),
                         ZipEntry::file(QStringLiteral("lib/modules"), "m")})
            << QString();
    // A stored entry with one byte changed: only its CRC tells.
    QByteArray badCrc = zipBytes(goodRuntime(), true);
    // The archive is stored uncompressed, so the script's text can be found in it. Offset 3 is the
    // b of "/bin", which turns the line into "#!/Xin/sh" without changing its length.
    badCrc[badCrc.indexOf(javaBinary) + 3] = 'X';
    QTest::newRow("bad CRC") << "runtime/runtime.zip" << badCrc << QString();
}

void tst_Install::unreadableArchiveIsReportedAndBatchGoesOn()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, archive);
    QFETCH(QString, escapedPath);
    // Links are followed through one another in the archive's own text before anything is
    // written, so no row needs a link made on disk.

    EngineRun run;
    // Shows at the end whether the previous runtime outlived the failed unpacking.
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/old"), "old"));
    QJsonObject manifest = runtimeManifest(goodRuntime(), name, archive);
    QJsonArray files;
    // An ordinary file beside the broken archive. It must still arrive, which shows that the
    // failure does not stop the batch.
    serve(QStringLiteral("after.txt"), "after", files);
    manifest.insert(QStringLiteral("files"), files);
    repository.setFile(name, archive);
    repository.setManifest(manifestJson(manifest));
    // A global that an earlier test may have set. Without clearing it the check below could pass
    // on a left-over value.
    jvmPath.clear();

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    const QString destination = run.filesDir() + QStringLiteral("updates/java");
    QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(run.boxes.boxes.first().text,
             QStringLiteral("Could not extract the archive:\n%1\n\nDestination:\n%2")
                     .arg(QDir::toNativeSeparators(run.filesDir() + name),
                          QDir::toNativeSeparators(destination)));
    // Unlike a refused write, a failed extraction shows its box without asking the application to
    // exit.
    QVERIFY(run.boxes.exitCodes.isEmpty());
    QCOMPARE(run.readFile(QStringLiteral("after.txt")), QByteArray("after"));
    QCOMPARE(run.finishedCount(), 1);
    // The archive stays on disk after the failure, byte for byte as it was served.
    QCOMPARE(run.readFile(name), archive);
    QVERIFY(QFileInfo(destination).isDir());
    // Whatever was written before the fault was found is gone again; the previous runtime
    // stays as it was.
    QCOMPARE(entriesBelow(destination), QStringList{QStringLiteral("old")});
    // Only java is there, so no folder used for unpacking was left beside it.
    QCOMPARE(entriesBelow(run.filesDir() + QStringLiteral("updates")),
             QStringList{QStringLiteral("java")});
    // The path is set even though this runtime could not be unpacked, since the previous one is
    // still in use.
    QCOMPARE(jvmPath, QStringLiteral("updates/java/bin/java"));
    if (!escapedPath.isEmpty())
        QVERIFY(!QFile::exists(run.home.path() + QLatin1Char('/') + escapedPath));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/starter-absolute-entry.txt")));
}

void tst_Install::listedArchiveIsExtractedBesideItselfAndKept()
{
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    EngineRun run;
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/keep"), "runtime"));
    // The player moved "mods" to another folder behind a link: it keeps working while the
    // folder lies inside the files directory (one outside is refused, see
    // linksNeverLeadOutside).
    const QString elsewhere = run.filesDir() + QStringLiteral("elsewhere/mods");
    // The target has to exist before files are written through the link.
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QFile::link(elsewhere, run.filesDir() + QStringLiteral("mods")));
    QJsonArray files;
    const QByteArray pack
            = zipBytes({ZipEntry::file(QStringLiteral("a.txt"), "a"),
                        ZipEntry::file(QStringLiteral("sub/b.txt"), "b"),
                        ZipEntry::link(QStringLiteral("sub/current"), QStringLiteral("b.txt"))});
    // The listed path runs through the link, so the archive and its content should both arrive in
    // elsewhere/mods.
    serve(QStringLiteral("mods/pack.zip"), pack, files);
    repository.setManifest(manifestWithFiles(files));

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY2(run.boxes.boxes.isEmpty(), qPrintable(run.boxes.boxes.value(0).text));
    QCOMPARE(run.readFile(QStringLiteral("mods/a.txt")), QByteArray("a"));
    QCOMPARE(run.readFile(QStringLiteral("mods/sub/current")), QByteArray("b"));
    // Looks behind the link, to show that the link was followed and not replaced by a folder of
    // its own.
    QVERIFY(QFileInfo(elsewhere + QStringLiteral("/sub/b.txt")).isFile());
    QCOMPARE(run.readFile(QStringLiteral("mods/pack.zip")), pack);
    QCOMPARE(run.readFile(QStringLiteral("updates/java/keep")), QByteArray("runtime"));
    // Only the manifest set the JVM path; an ordinary archive does not.
    QCOMPARE(run.log.linesContaining(QStringLiteral("Set JVM path:")).size(), 1);
    QVERIFY(run.log.linesContaining(QStringLiteral("[JVM] Extracted to:")).isEmpty());

    // The kept archive is current at the next start: nothing is fetched again.
    repository.log.requests.clear();
    // The same EngineRun starts twice, so what it recorded the first time is emptied before the
    // second start.
    run.statuses.clear();
    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(repository.log.paths(), QStringList{manifestPathForThisMachine()});
}

void tst_Install::onlyTheManifestsRuntimeArchiveGoesToUpdatesJava()
{
    EngineRun run;
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/old"), "old"));
    const QByteArray runtimeZip = zipBytes(goodRuntime());
    // The runtime's zip has a name that says nothing of Java, and the ordinary archive below has
    // one that does. Only the jvm_zip entry may decide which is which.
    QJsonObject manifest
            = runtimeManifest(goodRuntime(), QStringLiteral("runtime/bundle.zip"), runtimeZip);
    repository.setFile(QStringLiteral("runtime/bundle.zip"), runtimeZip);
    QJsonArray files;
    const QByteArray skins = zipBytes({ZipEntry::file(QStringLiteral("skin.css"), "css")});
    serve(QStringLiteral("game/mods/javafx-skins.zip"), skins, files);
    manifest.insert(QStringLiteral("files"), files);
    repository.setManifest(manifestJson(manifest));

    run.start();
    QCOMPARE(run.failureToFinish(), QString());
    const QString runtime = run.filesDir() + QStringLiteral("updates/java");
    // Exactly the two folders of the new runtime: the old file is gone and skin.css did not land
    // here.
    QCOMPARE(entriesBelow(runtime), (QStringList{QStringLiteral("bin"), QStringLiteral("lib")}));
    QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), javaBinary);
    QCOMPARE(run.readFile(QStringLiteral("game/mods/skin.css")), QByteArray("css"));
    // The ordinary archive is kept beside its content, while the runtime's zip is removed.
    QCOMPARE(run.readFile(QStringLiteral("game/mods/javafx-skins.zip")), skins);
    QVERIFY(!QFile::exists(run.filesDir() + QStringLiteral("runtime/bundle.zip")));
    QVERIFY(!run.log.linesContaining(QStringLiteral("[Archive] Detected archive file=%1 "
                                                    "jvmArchive=false")
                                             .arg(run.filesDir()
                                                  + QStringLiteral("game/mods/javafx-skins.zip")))
                     .isEmpty());
    QVERIFY(!run.log.linesContaining(
                            QStringLiteral("[Archive] Detected archive file=%1 "
                                           "jvmArchive=true")
                                    .arg(run.filesDir() + QStringLiteral("runtime/bundle.zip")))
                     .isEmpty());
}

void tst_Install::linkChainInArchiveCannotLeadOutside()
{
    EngineRun run;
    QJsonArray files;
    // In "game/", l1 leads back to "game/" and so esc to HOME, though each link's text
    // stays inside the archive.
    const QByteArray pack = zipBytes(
            {ZipEntry::file(QStringLiteral("readme.txt"), "readme"),
             ZipEntry::link(QStringLiteral("sub/a/b/c/l1"), QStringLiteral("../../../..")),
             ZipEntry::link(QStringLiteral("esc"), QStringLiteral("sub/a/b/c/l1/../.."))});
    // Read as plain text, "sub/a/b/c/l1/../.." is "sub/a/b", well inside the archive. Only
    // following l1 first shows where it leads.
    serve(QStringLiteral("game/pack.zip"), pack, files);
    // Listed to be placed through esc. Had the link been made, this file would have been written
    // to HOME/pwned.txt.
    serve(QStringLiteral("game/esc/pwned.txt"), "pwned", files);
    repository.setManifest(manifestWithFiles(files));

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY(!QFile::exists(run.home.path() + QStringLiteral("/pwned.txt")));
    QCOMPARE(run.boxes.boxes.size(), 1);
    QCOMPARE(
            run.boxes.boxes.first().text,
            QStringLiteral("Could not extract the archive:\n%1\n\nDestination:\n%2")
                    .arg(QDir::toNativeSeparators(run.filesDir() + QStringLiteral("game/pack.zip")),
                         QDir::toNativeSeparators(run.filesDir() + QStringLiteral("game"))));
    QCOMPARE(run.finishedCount(), 1);
    const QString game = run.filesDir() + QStringLiteral("game/");
    QVERIFY(!QFileInfo(game + QStringLiteral("esc")).isSymLink());
    QCOMPARE(run.readFile(QStringLiteral("game/esc/pwned.txt")), QByteArray("pwned"));
    // readme.txt is missing although nothing is wrong with it: an archive with one bad entry
    // leaves none of its content. The esc here is a plain folder made for the listed file.
    QCOMPARE(entriesBelow(game), (QStringList{QStringLiteral("esc"), QStringLiteral("pack.zip")}));
}

void tst_Install::runtimeUnlikeItsListComesFromTheNextMirror_data()
{
    QTest::addColumn<QByteArray>("primaryZip");
    QTest::addColumn<QByteArray>("laterZip"); // on the reserve and the backup
    QTest::addColumn<bool>("installed");

    const QByteArray good = zipBytes(goodRuntime());
    const QByteArray other
            = zipBytes({ZipEntry::file(QStringLiteral("bin/java"), "#!/bin/sh\nexit 1\n", 0755),
                        ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(5000, 'm'))});
    // The right files plus one of 100 MiB that jvm_files does not list, against little more than
    // 5000 listed bytes.
    QList<ZipEntry> bomb = goodRuntime();
    bomb << ZipEntry::file(QStringLiteral("lib/filler"), QByteArray(100 << 20, '\0'));
    QTest::newRow("primary's runtime differs") << other << good << true;
    QTest::newRow("primary's runtime far larger than listed") << zipBytes(bomb) << good << true;
    QTest::newRow("every mirror's runtime differs") << other << other << false;
}

void tst_Install::runtimeUnlikeItsListComesFromTheNextMirror()
{
    QFETCH(QByteArray, primaryZip);
    QFETCH(QByteArray, laterZip);
    QFETCH(bool, installed);

    EngineRun run;
    const QString zipPath = QStringLiteral("runtime/jre.zip");
    QJsonObject manifest = runtimeManifest(goodRuntime(), zipPath, laterZip);
    // Only the unpacked runtime is compared here, so the archive itself carries no digest.
    manifest.insert(QStringLiteral("jvm_zip"),
                    QJsonObject{{QStringLiteral("path"), zipPath},
                                {QStringLiteral("size"),
                                 double(qMax(primaryZip.size(), laterZip.size()))}});
    repository.setManifest(manifestJson(manifest));
    // The mirrors share one manifest but serve different zips. Its size is that of the larger one,
    // and without a digest the download check cannot tell their contents apart.
    repository.primary.setFile(zipPath, primaryZip);
    repository.reserve.setFile(zipPath, laterZip);
    repository.backup.setFile(zipPath, laterZip);

    run.start();
    QVERIFY(run.waitForEnd());
    const QString runtime = run.filesDir() + QStringLiteral("updates/java");
    if (installed) {
        QCOMPARE(run.failureToFinish(), QString());
        // The reserve's runtime matched, so the backup was never asked.
        QCOMPARE(repository.log.mirrorsOf(zipPath),
                 (QStringList{QStringLiteral("primary"), QStringLiteral("reserve")}));
        QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), javaBinary);
        QCOMPARE(QFileInfo(runtime + QStringLiteral("/lib/modules")).size(), 5000);
        QVERIFY(!QFile::exists(runtime + QStringLiteral("/lib/filler")));
    } else {
        // Each mirror is tried once and in this order. The box below then names the URL of the
        // last one.
        QCOMPARE(repository.log.mirrorsOf(zipPath),
                 (QStringList{QStringLiteral("primary"), QStringLiteral("reserve"),
                              QStringLiteral("backup")}));
        QCOMPARE(run.boxes.boxes.size(), 1);
        QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Error"));
        QCOMPARE(run.boxes.boxes.first().text,
                 QStringLiteral("The downloaded file does not match the update list:\n%1\n\n"
                                "URL: %2\n\nThe application will now exit.")
                         .arg(QDir::toNativeSeparators(run.filesDir() + zipPath),
                              repository.backup.baseUrl() + zipPath));
        QCOMPARE(run.boxes.exitCodes, QList<int>{0});
        QCOMPARE(run.finishedCount(), 0);
        // No runtime was there before, and nothing of the ones turned down may remain.
        QCOMPARE(entriesBelow(runtime), QStringList());
    }
    // Expected in every row, since the primary's runtime is wrong in all of them.
    QVERIFY(!run.log.linesContaining(QStringLiteral("[JVM] Unpacked runtime does not match "
                                                    "jvm_files"))
                     .isEmpty());
}

void tst_Install::diskFillingDuringADownloadIsNamed_data()
{
    QTest::addColumn<bool>("inodes"); // the file entries run out, not the bytes
    QTest::addColumn<QString>("boxStart");
    QTest::newRow("bytes") << false << "Not enough disk space in:\n";
    QTest::newRow("file entries") << true << "No more files can be created in:\n";
}

void tst_Install::diskFillingDuringADownloadIsNamed()
{
    QFETCH(bool, inodes);
    QFETCH(QString, boxStart);
#ifdef Q_OS_WIN
    if (inodes)
        QSKIP("Windows reports no file entries apart from the bytes: a full disk is a full disk");
#endif
    EngineRun run;
    // Mounted before anything is written to HOME, because a later mount would hide what was there.
    // Declared after run, so it is destroyed first, while the folder below it still exists.
    SmallDisk disk(run.home.path(), 4 << 20, inodes ? 64 : 0);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small disk: ") + disk.reason()));
    const QByteArray body(3 << 20, 'n');
    QJsonArray files;
    // A small body is enough when the file entries run out: the failure must come from creating
    // the file and not from its size.
    serve(QStringLiteral("big.bin"), inodes ? QByteArray("small") : body, files);
    repository.setManifest(manifestWithFiles(files));
    if (inodes) {
        // Made before the filling starts, as a folder needs a file entry too and none will be
        // left.
        QVERIFY(QDir().mkpath(run.filesDir()));
        // Creates empty files until the system refuses one. They hold no bytes, so what runs out
        // is the entries. The loop's only end is that refusal, which is why the small disk must be
        // mounted.
        for (int i = 0;
             QFile(run.home.path() + QStringLiteral("/fill-%1").arg(i)).open(QIODevice::WriteOnly);
             ++i) {
        }
    } else {
        // The outdated copy seems to make room for the new one, but a second link to it
        // keeps its bytes in use: the disk fills while the new body is written.
        QVERIFY(run.home.writeFile(QStringLiteral("big.bin"), QByteArray(3 << 20, 'o')));
        // In numbers: of 4 MiB the old copy holds 3 and leaves 1. Counting the old copy as freed
        // gives 4, enough for the new 3 MiB, but the second link means only 1 is really there.
        QVERIFY(hardLink(run.filesDir() + QStringLiteral("big.bin"),
                         run.home.path() + QStringLiteral("/hard")));
    }

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    const QString text = run.boxes.boxes.first().text;
    QVERIFY2(text.startsWith(boxStart), qPrintable(text));
    // The box must name the lack of room and not offer the advice meant for other write failures.
    QVERIFY2(!text.contains(QStringLiteral("Antivirus")), qPrintable(text));
    // filesDir() ends with a slash, which the box does not show; chopped(1) takes it off.
    QVERIFY2(text.contains(QDir::toNativeSeparators(run.filesDir().chopped(1))), qPrintable(text));
    // A log line names the path and the system's error.
    const QStringList logged = run.log.linesContaining(QStringLiteral("[Download] Could not "));
    // Path and cause have to stand in the same line, so that the line explains itself.
    const bool named = std::any_of(logged.cbegin(), logged.cend(), [&run](const QString &line) {
        return line.contains(run.filesDir() + QStringLiteral("big.bin"))
               && line.contains(noSpaceText);
    });
    QVERIFY2(named, qPrintable(logged.join(QLatin1Char('\n'))));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
}

void tst_Install::runtimeArchiveLeftAfterItsCheckIsRemoved()
{
    EngineRun run;
    const QList<ZipEntry> runtime = goodRuntime();
    const QByteArray zip = zipBytes(runtime);
    // A run cut short after the runtime was unpacked and checked, before its zip went.
    for (const ZipEntry &entry : runtime)
        QVERIFY(run.home.writeFile(QStringLiteral("updates/java/") + entry.name, entry.data));
    QVERIFY(run.home.writeFile(QStringLiteral("runtime/jre.zip"), zip));
    // A zip in the same folder that the manifest does not name. Cleaning up must remove the one
    // listed as jvm_zip and no other.
    QVERIFY(run.home.writeFile(QStringLiteral("runtime/other.zip"), "the player's"));
    repository.setManifest(
            manifestJson(runtimeManifest(runtime, QStringLiteral("runtime/jre.zip"), zip)));

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY2(run.boxes.boxes.isEmpty(), qPrintable(run.boxes.boxes.value(0).text));
    QCOMPARE(run.finishedCount(), 1);
    QVERIFY(!QFile::exists(run.filesDir() + QStringLiteral("runtime/jre.zip")));
    QCOMPARE(run.readFile(QStringLiteral("runtime/other.zip")), QByteArray("the player's"));
    // Only the manifest was fetched: the runtime on disk was accepted as it is, without loading
    // its zip again.
    QCOMPARE(repository.log.paths(), QStringList{manifestPathForThisMachine()});
}

void tst_Install::nameTooLongForTheSystemIsNamed()
{
    EngineRun run;
    // Every system takes at most 255 bytes (Windows: characters) per name.
    const QString name = QString(300, QLatin1Char('n')) + QStringLiteral(".txt");
    QJsonArray files;
    serve(name, "content", files);
    repository.setManifest(manifestWithFiles(files));

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    const QString text = run.boxes.boxes.first().text;
    // The box names the path, shortened in its middle like every path a box shows.
    QVERIFY2(text.startsWith(QStringLiteral("The path is too long for this system:\n")
                             + shownPath(run.filesDir() + name) + QStringLiteral("\n")),
             qPrintable(text));
    QVERIFY(!run.log.linesContaining(QStringLiteral("cause=path-too-long")).isEmpty());
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    // The body written aside is gone too.
    QCOMPARE(QDir(run.filesDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_Install::notEnoughDiskSpaceStopsBeforeHarm_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("served"); // path of the one file served
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("folder");    // named in the box, relative to the files directory
    QTest::addColumn<QString>("requested"); // the file requests that may be made

    // 8 MiB, twice the size of the disk the test mounts.
    const QByteArray big(8 << 20, 'x');
    // The manifest alone gives the size, so the run must stop before it asks for the file. Hence
    // the empty last column.
    QTest::newRow("batch larger than the disk")
            << manifestWithFiles({manifestEntry(QStringLiteral("big.bin"), big)}) << "big.bin"
            << big << ""
            << "";

    // The unpacked sizes are known from jvm_files, so this runtime too is refused before its zip
    // is requested.
    QList<ZipEntry> runtime = goodRuntime();
    runtime << ZipEntry::file(QStringLiteral("lib/large"), QByteArray(8 << 20, '\0'));
    const QByteArray runtimeZip = zipBytes(runtime);
    QTest::newRow("runtime larger than the disk")
            << manifestJson(runtimeManifest(runtime, QStringLiteral("runtime/jre.zip"), runtimeZip))
            << "runtime/jre.zip" << runtimeZip << ""
            << "";

    // For an ordinary archive the manifest gives only the size of the zip. The run has to fetch it
    // to learn how much it unpacks to, so this row allows that one request.
    const QByteArray pack
            = zipBytes({ZipEntry::file(QStringLiteral("large.bin"), QByteArray(8 << 20, '\0'))});
    QTest::newRow("archive content larger than the disk")
            << manifestWithFiles({manifestEntry(QStringLiteral("pack/pack.zip"), pack)})
            << "pack/pack.zip" << pack << "pack"
            << "pack/pack.zip";
}

void tst_Install::notEnoughDiskSpaceStopsBeforeHarm()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, served);
    QFETCH(QByteArray, body);
    QFETCH(QString, folder);
    QFETCH(QString, requested);

#ifdef Q_OS_WIN
    // The row that runs out of room while unpacking writes into the small disk first.
    if (!folder.isEmpty())
        QSKIP("under Wine the path check takes a home on a Linux mount point for one outside "
              "the files directory, and refuses to write there");
#endif
    EngineRun run;
    SmallDisk disk(run.home.path(), 4 << 20);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small disk: ") + disk.reason()));
    // Written after the mount, so it lies on the small disk and would be lost if room were made by
    // clearing the old runtime first.
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/bin/java"), "old runtime"));
    repository.setManifest(manifest);
    repository.setFile(served, body);

    run.start();
    QVERIFY(run.waitForEnd());
    QStringList requests = repository.log.paths();
    // The manifest's request always comes first. Once it is taken off, the rest joins to an empty
    // string when no file was requested.
    QCOMPARE(requests.takeFirst(), manifestPathForThisMachine());
    QCOMPARE(requests.join(QLatin1Char(',')), requested);
    QCOMPARE(run.boxes.boxes.size(), 1);
    const QString text = run.boxes.boxes.first().text;
    const QString place = folder.isEmpty() ? run.filesDir() : run.filesDir() + folder;
    QVERIFY2(text.startsWith(QStringLiteral("Not enough disk space in:\n%1\n\nNeeded: ")
                                     .arg(QDir::toNativeSeparators(place))),
             qPrintable(text));
    // Needed must begin with 8, the size of the large file. The decimals are left open because the
    // small files add to it and the free space depends on the file system.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral(
                     "\nNeeded: 8\\.\\d\\d MB\nAvailable: \\d\\.\\d\\d MB\n\nFree up some space "
                     "and start again\\.$"))),
             qPrintable(text));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    QCOMPARE(run.finishedCount(), 0);
    // The old runtime and everything else stays as it was; no archive is left half unpacked.
    QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), QByteArray("old runtime"));
    QVERIFY(!QFile::exists(run.filesDir() + QStringLiteral("pack/large.bin")));
    // Not kept: the next start fetches and unpacks it again once there is room.
    QVERIFY(!QFile::exists(run.filesDir() + served));
}

void tst_Install::safeLinksInsideArchiveAreKept()
{
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("links.zip"));
    QVERIFY(writeZip(archive,
                     {ZipEntry::file(QStringLiteral("lib/1.0/x.so"), "so"),
                      ZipEntry::link(QStringLiteral("lib/current"), QStringLiteral("1.0"))}));
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));
    // Calls the extraction directly, without an engine, into a folder that already exists.
    const ZipExtraction extraction = extractZipArchive(archive, destination, ZipDiskWriter());
    QVERIFY2(extraction.succeeded(), qPrintable(extraction.error));
    // symLinkTarget() gives an absolute path even though the link holds the relative "1.0", so it
    // is compared with the real folder's full path.
    QCOMPARE(QFileInfo(destination + QStringLiteral("/lib/current")).symLinkTarget(),
             QFileInfo(destination + QStringLiteral("/lib/1.0")).canonicalFilePath());

    // An archive that is not there is reported through the result, as refused and with a text.
    const ZipExtraction missing = extractZipArchive(dir.filePath(QStringLiteral("missing.zip")),
                                                    destination, ZipDiskWriter());
    QCOMPARE(missing.failure, ZipExtraction::Failure::Refused);
    QVERIFY(!missing.error.isEmpty());
}

// Unpacking runs off the GUI thread: a run ended meanwhile (the window closed) stops the
// worker within a block and takes back what it wrote, instead of finishing the runtime.
void tst_Install::endingTheRunWhileUnpackingStopsAtOnce()
{
    QList<ZipEntry> runtime{ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755)};
    // 16 files of 8 MiB, 128 MiB in all, so that unpacking lasts long enough to be interrupted in
    // the middle.
    for (int i = 0; i < 16; ++i)
        runtime << ZipEntry::file(QStringLiteral("lib/part%1").arg(i),
                                  QByteArray(8 << 20, char('a' + i)));
    const QByteArray zip = zipBytes(runtime);
    repository.setFile(QStringLiteral("runtime/jre.zip"), zip);
    repository.setManifest(
            manifestJson(runtimeManifest(runtime, QStringLiteral("runtime/jre.zip"), zip)));

    // Declared before run and so destroyed after it. The run's own log would be gone by the time
    // the lines are checked.
    LogRecorder log; // outlives the run
    // Held by a pointer so that the test can end the run at a moment of its choosing.
    auto run = std::make_unique<EngineRun>();
    run->start();
    // Waiting also stops when the run has ended, so a run that fails early is noticed by the next
    // check and not by a timeout.
    QVERIFY(QTest::qWaitFor([&] {
        return !log.linesContaining(QStringLiteral("[Archive] Extracting archive=")).isEmpty()
               || run->ended();
    }));
    QVERIFY(!run->ended());
    // The engine goes with the window; a worker left to finish the runtime would show here.
    run.reset();
    // Looked for only after the run is destroyed: a worker that had gone on to the end would have
    // logged this line.
    QVERIFY(log.linesContaining(QStringLiteral("[Archive] Extraction completed")).isEmpty());
    QVERIFY(log.linesContaining(QStringLiteral("[JVM] Extracted to:")).isEmpty());
}

// Picks the arrangement in linksNeverLeadOutside(), which switches on it twice: once to set up the
// disk and the manifest, once to check what became of them. A new value needs a case in both.
enum class LinkLayout {
    RuntimeFolderLinkedOutside,
    OldJvmDirLinkedOutside,
    ListedPathThroughALinkFromAnArchive,
    ListedFolderLinkedOutside,
};

void tst_Install::linksNeverLeadOutside_data()
{
    QTest::addColumn<LinkLayout>("layout");
    QTest::addColumn<QString>("box"); // how the box begins; empty: none

    QTest::newRow("updates/java is a link to outside")
            << LinkLayout::RuntimeFolderLinkedOutside << QString();
    QTest::newRow("jvm_dir is a link to outside")
            << LinkLayout::OldJvmDirLinkedOutside << QString();
    QTest::newRow("listed path through a link an archive made")
            << LinkLayout::ListedPathThroughALinkFromAnArchive << QString();
    QTest::newRow("listed file in a folder linked outside")
            << LinkLayout::ListedFolderLinkedOutside
            << QStringLiteral("Could not write the downloaded file:\n");
}

void tst_Install::linksNeverLeadOutside()
{
    QFETCH(LinkLayout, layout);
    QFETCH(QString, box);
    SKIP_WITHOUT_SYMBOLIC_LINKS();

    EngineRun run;
    // The player's own things beside the game.
    const QString outside = run.home.path() + QStringLiteral("/outside");
    // writeFile() counts from the files directory, so this lands in HOME/outside and creates the
    // folder the links point to.
    QVERIFY(run.home.writeFile(QStringLiteral("../outside/treasure.txt"), "mine"));
    // Making a link does not create the folders above it, so updates has to be there first.
    QVERIFY(QDir().mkpath(run.filesDir() + QStringLiteral("updates")));
    const QByteArray runtimeZip = zipBytes(goodRuntime());
    QJsonObject manifest
            = runtimeManifest(goodRuntime(), QStringLiteral("runtime/jre.zip"), runtimeZip);
    repository.setFile(QStringLiteral("runtime/jre.zip"), runtimeZip);
    QJsonArray files;
    switch (layout) {
    case LinkLayout::RuntimeFolderLinkedOutside:
        QVERIFY(QFile::link(outside, run.filesDir() + QStringLiteral("updates/java")));
        break;
    case LinkLayout::OldJvmDirLinkedOutside:
        QVERIFY(QFile::link(outside, run.filesDir() + QStringLiteral("jre")));
        break;
    case LinkLayout::ListedPathThroughALinkFromAnArchive: {
        // "a/b/l" leads to the files directory; the system resolves "l/.." after the link,
        // into HOME.
        const QByteArray pack
                = zipBytes({ZipEntry::link(QStringLiteral("a/b/l"), QStringLiteral("../.."))});
        // Comes before x.txt in the list, so the link exists by the time that file is placed.
        serve(QStringLiteral("pack.zip"), pack, files);
        serve(QStringLiteral("a/b/l/../x.txt"), "listed", files);
        // The listed path with its ".." resolved as text. It is served as well, so the body is
        // found under either spelling.
        repository.setFile(QStringLiteral("a/b/x.txt"), "listed");
        // Replaces the manifest prepared above, which leaves the runtime out: this layout is only
        // about the listed files.
        manifest = QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}};
        break;
    }
    case LinkLayout::ListedFolderLinkedOutside:
        QVERIFY(QFile::link(outside, run.filesDir() + QStringLiteral("mods")));
        serve(QStringLiteral("mods/x.txt"), "listed", files);
        manifest = QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}};
        break;
    }
    manifest.insert(QStringLiteral("files"), files);
    repository.setManifest(manifestJson(manifest));

    run.start();
    QVERIFY(run.waitForEnd());
    // Nothing was added to the folder outside and nothing removed from it, whatever became of the
    // link.
    QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{QStringLiteral("treasure.txt")});
    QCOMPARE(run.readFile(QStringLiteral("../outside/treasure.txt")), QByteArray("mine"));
    // Where the system would have put "a/b/l/../x.txt" had it followed the link.
    QVERIFY(!QFile::exists(run.home.path() + QStringLiteral("/x.txt")));
    if (box.isEmpty()) {
        QVERIFY2(run.boxes.boxes.isEmpty(), qPrintable(run.boxes.boxes.value(0).text));
        QCOMPARE(run.finishedCount(), 1);
    } else {
        QCOMPARE(run.boxes.boxes.size(), 1);
        QVERIFY2(run.boxes.boxes.first().text.startsWith(box),
                 qPrintable(run.boxes.boxes.first().text));
    }
    switch (layout) {
    case LinkLayout::RuntimeFolderLinkedOutside:
        // The link itself was taken away and a real folder stands in its place, with the new
        // runtime inside.
        QVERIFY(!QFileInfo(run.filesDir() + QStringLiteral("updates/java")).isSymLink());
        QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), javaBinary);
        break;
    case LinkLayout::OldJvmDirLinkedOutside:
        QVERIFY(!QFileInfo(run.filesDir() + QStringLiteral("jre")).isSymLink());
        QCOMPARE(run.log.linesContaining(QStringLiteral("[Files] Removing the link")).size(), 1);
        break;
    case LinkLayout::ListedPathThroughALinkFromAnArchive:
        // The ".." was resolved in the text of the path, before the system could follow the link.
        QCOMPARE(run.readFile(QStringLiteral("a/b/x.txt")), QByteArray("listed"));
        break;
    case LinkLayout::ListedFolderLinkedOutside:
        break;
    }
}

// An update whose unpacking fails leaves the content of the one before it whole.
void tst_Install::failedUpdateKeepsThePreviousContent()
{
    EngineRun run;
    // Twenty small files that carry the version and their number, so a mixture of two versions
    // would be seen in their text.
    const auto version = [](const QByteArray &tag) {
        QList<ZipEntry> entries;
        for (int i = 0; i < 20; ++i)
            entries << ZipEntry::file(QStringLiteral("data/file%1.txt").arg(i),
                                      tag + "-content-of-file-" + QByteArray::number(i));
        return entries;
    };
    QJsonArray files;
    serve(QStringLiteral("pack/pack.zip"), zipBytes(version("v1")), files);
    repository.setManifest(manifestWithFiles(files));
    run.start();
    // The first version has to be fully in place, or the rest would prove nothing.
    QCOMPARE(run.failureToFinish(), QString());
    QCOMPARE(run.readFile(QStringLiteral("pack/data/file19.txt")),
             QByteArray("v1-content-of-file-19"));

    // Version 2 with its 18th file damaged: only its CRC tells.
    QByteArray v2 = zipBytes(version("v2"), true);
    // The entries are stored, so the text can be found in the zip. Offset 3 is the c of "content",
    // which leaves "v2-Xontent-of-file-17". The files numbered 0 to 16 come before it undamaged.
    v2[v2.indexOf("v2-content-of-file-17") + 3] = 'X';
    // Starts an empty list; otherwise the manifest would name the archive twice, with the digests
    // of both versions.
    files = QJsonArray();
    serve(QStringLiteral("pack/pack.zip"), v2, files);
    repository.setManifest(manifestWithFiles(files));
    run.statuses.clear();
    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    QVERIFY(run.boxes.boxes.first().text.startsWith(
            QStringLiteral("Could not extract the archive:")));
    // Checks all twenty: the 17 good files that come before the damaged one must not have replaced
    // their old versions either.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(run.readFile(QStringLiteral("pack/data/file%1.txt").arg(i)),
                 "v1-content-of-file-" + QByteArray::number(i));
    // Nothing of the attempt is left beside the content.
    QCOMPARE(entriesBelow(run.filesDir() + QStringLiteral("pack")),
             (QStringList{QStringLiteral("data"), QStringLiteral("pack.zip")}));
}

// On Windows the running game holds its runtime's folder; here a mount point, which does
// not move either. The old runtime stays whole and the box says what to do.
void tst_Install::runtimeThatCannotBeMovedAwayIsLeftWhole()
{
#ifdef Q_OS_WIN
    QSKIP("a mount point stands here for a runtime Linux cannot move; on Windows it is the "
          "files the running game holds open");
#endif
    EngineRun run;
    const QString runtime = run.filesDir() + QStringLiteral("updates/java");
    QVERIFY(QDir().mkpath(runtime));
    // The folder has to exist before the disk is mounted on it. With 8 MiB there is ample room, so
    // the failure cannot come from space.
    SmallDisk held(runtime, 8 << 20);
    if (!held.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small disk: ") + held.reason()));
    // Written after the mount and so onto the mounted disk; these are the files that must stay.
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/bin/java"), "old java"));
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/lib/modules"), "old modules"));
    const QByteArray zip = zipBytes(goodRuntime());
    repository.setFile(QStringLiteral("runtime/jre.zip"), zip);
    repository.setManifest(
            manifestJson(runtimeManifest(goodRuntime(), QStringLiteral("runtime/jre.zip"), zip)));

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    // The path goes in without toNativeSeparators(), as this part runs only where the slash is the
    // native separator.
    QCOMPARE(run.boxes.boxes.first().text,
             QStringLiteral("The Java runtime is in use and cannot be replaced:\n%1\n\n"
                            "Close the game, then start again.")
                     .arg(runtime));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    QCOMPARE(run.finishedCount(), 0);
    QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), QByteArray("old java"));
    QCOMPARE(run.readFile(QStringLiteral("updates/java/lib/modules")), QByteArray("old modules"));
    // No half-unpacked runtime and no old one moved aside may remain beside the folder.
    QCOMPARE(entriesBelow(run.filesDir() + QStringLiteral("updates")),
             QStringList{QStringLiteral("java")});
}

// The engine's requests and waits need an event loop but no windows: the tests read the message
// boxes from a record.
QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
