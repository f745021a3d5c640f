/*
 * Runs the starter executable as a child process against mirrors served by this test, and judges
 * every run by its exit code, its log output and the record file that shows up once Java has run.
 * The slots share one home folder, one manifest and one repository, and build on each other in the
 * order they are declared. The first fills the empty home folder, the second expects nothing left
 * to do, the third ages and then alters installed files, and the last adds a slow file to the
 * manifest. A slot run alone or moved therefore lacks the state it expects.
 */
#include "testmirror.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

// The real starter binary against the loopback repository: a jlinked runtime as zip and
// the demo launcher JAR, the primary failing one file, Java started at the end.
class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstRunInstallsAndStartsAfterFailOver();
    void secondRunFindsEverythingCurrent();
    void unchangedManifestIsTakenAsItStands();
    void throttledPrimaryIsProbedAndLeft();

private:
    int runStarter(QString *output);
    QString recordText() const;

    TestRepository repository{TEST_PORT_BASE};
    QTemporaryDir home;
    QString filesDir;
    // Written by the Java that the starter launches, so it can appear after the starter itself has
    // ended; tests wait for it instead of reading it at once.
    QString record;
    // Relative path, valid both below a mirror's base URL and below filesDir.
    QString jarPath;
    // Kept beyond the setup because the last slot extends this same manifest; a fresh one would
    // make the files already installed look unlisted.
    QJsonObject manifest;
};

// Qt Test calls this before the first slot and skips the slots if a check here fails.
void tst_EndToEnd::initTestCase()
{
    QVERIFY(repository.listen());
    // Later paths are formed by plain appending, as in filesDir + "updates/java", so this has to
    // end with a slash.
    filesDir = filesDirIn(home.path());
    record = home.path() + QStringLiteral("/record.txt");

    QJsonArray runtimeFiles;
    QList<ZipEntry> entries = entriesOfDirectory(QStringLiteral(DEMO_JAVA_RUNTIME));
    // The jlinked runtime, or on Windows the stand-in java.exe (Debian has no Windows Java).
    QVERIFY(!entries.isEmpty());
    // Folders and symbolic links travel in the zip alone; only regular files have content to list.
    // The "jre/" put before each name has to agree with "jvm_dir" in the manifest.
    for (const ZipEntry &entry : std::as_const(entries)) {
        if (!entry.directory && entry.symlinkTarget.isEmpty())
            runtimeFiles.append(manifestEntry(QStringLiteral("jre/") + entry.name, entry.data));
    }
    const QByteArray zip = zipBytes(entries);
    QVERIFY(!zip.isEmpty());
    // The same name is listed as "jvm_zip" below and is used on each platform; both places have to
    // change together.
    repository.setFile(QStringLiteral("runtime/jre-17-linux-64.zip"), zip);

    QFile jar(QStringLiteral(DEMO_LAUNCHER_JAR));
    QVERIFY(jar.open(QIODevice::ReadOnly));
    const QByteArray jarBytes = jar.readAll();
    jarPath = launcherJarForThisMachine();
    repository.setFile(jarPath, jarBytes);

    manifest = QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                           {QStringLiteral("files"), QJsonArray{manifestEntry(jarPath, jarBytes)}},
                           {QStringLiteral("jvm_dir"), QStringLiteral("jre")},
                           {QStringLiteral("jvm_files"), runtimeFiles},
                           {QStringLiteral("jvm_zip"),
                            manifestEntry(QStringLiteral("runtime/jre-17-linux-64.zip"), zip)}};
    repository.setManifest(manifestJson(manifest));
}

int tst_EndToEnd::runStarter(QString *output)
{
    // One string may serve several runs, and a later check asks that a line is absent from it, so
    // each run's output has to replace the previous text, not follow it.
    return runStarterWithLocalMirrors(QStringLiteral(STARTER_BINARY), home.path(), record, output);
}

QString tst_EndToEnd::recordText() const
{
    return readTextFile(record);
}

void tst_EndToEnd::firstRunInstallsAndStartsAfterFailOver()
{
    PathRule missing;
    missing.status = 404;
    // Only the primary answers 404 for the JAR. The reserve still has it, so the run can succeed
    // only by changing its source.
    repository.primary.setRule(jarPath, missing);

    QString output;
    QCOMPARE(runStarter(&output), 0);
    QVERIFY2(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")),
             qPrintable(output));
    QVERIFY(output.contains(QStringLiteral("reason=reserve")));
    // Java starts first; the wait for the disk, and the records after it, come before the end.
    const qsizetype started = output.indexOf(QStringLiteral("[Launcher] Java process started"));
    // indexOf() gives -1 for a missing line, and the chained comparison covers that as well: with
    // started at 500 and onDisk at -1, 500 < -1 fails.
    const qsizetype onDisk
            = output.indexOf(QStringLiteral("[Download] Downloaded files are on disk"));
    const qsizetype end = output.indexOf(QStringLiteral("[App] aboutToQuit"));
    QVERIFY2(started >= 0 && started < onDisk && onDisk < end, qPrintable(output.right(900)));
#ifdef Q_OS_WIN
    // Windows runs "bin/java" as bin/java.exe.
    QVERIFY(QFileInfo(filesDir + QStringLiteral("updates/java/bin/java.exe")).isExecutable());
#else
    // Being executable matters as much as being there: the file comes out of a zip, and Java could
    // not be started without that permission.
    QVERIFY(QFileInfo(filesDir + QStringLiteral("updates/java/bin/java")).isExecutable());
#endif
    // The archive is only a means of delivery and must not stay among the installed files.
    QVERIFY(!QFile::exists(filesDir + QStringLiteral("runtime/jre-17-linux-64.zip")));

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    const QString text = recordText();
    // The line break belongs to the match, so a longer address that merely begins with this one
    // does not pass. It also shows that the source changed during the run is the one handed to
    // Java.
    QVERIFY2(text.contains(QStringLiteral("starter_url=") + repository.reserve.baseUrl()
                           + QLatin1Char('\n')),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("java.home=") + filesDir
                          + QStringLiteral("updates/java\n")));
    QVERIFY(text.contains(QStringLiteral("workingDir=") + filesDir + QStringLiteral("updates\n")));
    QVERIFY(text.contains(QStringLiteral("jar=") + filesDir
                          + QStringLiteral("updates/Launcher.jar\n")));
    // The next slot expects the primary to serve everything again.
    repository.primary.clearRules();
}

void tst_EndToEnd::secondRunFindsEverythingCurrent()
{
    // Drops the requests of the first run, so the count below belongs to this run alone.
    repository.log.requests.clear();
    QString output;
    QCOMPARE(runStarter(&output), 0);
    QVERIFY2(output.contains(QStringLiteral("[Manifest] outdatedFiles=0 outdatedJvmEntries=0")),
             qPrintable(output));
    QVERIFY(output.contains(
            QStringLiteral("[Launcher] Existing Launcher.jar is up to date, copy skipped")));
    // With nothing outdated, the manifest is all that has to be fetched; a second request would
    // mean that a current file was asked for again.
    QCOMPARE(repository.log.requests.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QVERIFY(recordText().contains(QStringLiteral("starter_url=") + repository.primary.baseUrl()
                                  + QLatin1Char('\n')));
}

namespace {

// Its presence means the shortcut for an unchanged manifest was taken, its absence that it was
// not; the same text is used for both checks.
const QString unchangedLine = QStringLiteral("[Manifest] The manifest is the one every listed "
                                             "file was last found current with");

// Every installed file an hour old, so that no racy window covers any of them.
bool ageInstalledFiles(const QString &filesDir)
{
    const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Hidden files are included, since one file left with a recent time would still fall into the
    // racy window.
    QDirIterator files(filesDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // Read-only files too: the time needs only the right to change attributes.
        if (!file.open(QIODevice::ReadWrite) && !file.open(QIODevice::ReadOnly))
            return false;
        if (!file.setFileTime(hourAgo, QFileDevice::FileModificationTime)) {
            qWarning() << "cannot age" << file.fileName() << file.errorString();
            return false;
        }
    }
    return true;
}

} // namespace

void tst_EndToEnd::unchangedManifestIsTakenAsItStands()
{
    QVERIFY(ageInstalledFiles(filesDir));
    QString output;
    // Stamped anew: the files are read again, but the manifest needs no parse, and the
    // cache takes their new stamps.
    QCOMPARE(runStarter(&output), 0);
    // The Java it started is done before the next run starts another.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QVERIFY2(output.contains(unchangedLine), qPrintable(output));
    // New times make the cached digests unusable, so some have to be computed again. The leading
    // space keeps a longer key that ends in "computed" from matching.
    QVERIFY(!output.contains(QStringLiteral(" computed=0")));
    QCOMPARE(runStarter(&output), 0);
    // The Java it started is done before the next run starts another.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QVERIFY2(output.contains(unchangedLine), qPrintable(output));
    // The run before stored the new times, so this one gets by without hashing a single file.
    QVERIFY(output.contains(QStringLiteral(" computed=0")));
    QVERIFY(output.contains(QStringLiteral("[Manifest] No downloads required")));
    QVERIFY(output.contains(QStringLiteral("[Launcher] Java process started")));

    // Changed in place with its modification time put back: found, and fetched again.
    QFile jar(filesDir + jarPath);
    QVERIFY(jar.open(QIODevice::ReadWrite));
    const QDateTime modified = jar.fileTime(QFileDevice::FileModificationTime);
    // ReadWrite does not truncate, so two bytes are overwritten and the size stays the same. The
    // flush has to come before the time is put back, because a later write would set a new one.
    QVERIFY(jar.write("XX") == 2 && jar.flush());
    QVERIFY(jar.setFileTime(modified, QFileDevice::FileModificationTime));
    jar.close();
    QCOMPARE(runStarter(&output), 0);
    // The Java it started is done before the next run starts another.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QVERIFY2(!output.contains(unchangedLine), qPrintable(output));
    // One file and no runtime entry: the alteration is pinned to the JAR and does not spread.
    QVERIFY2(output.contains(QStringLiteral("[Manifest] outdatedFiles=1 outdatedJvmEntries=0")),
             qPrintable(output));
    QVERIFY(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")));
}

void tst_EndToEnd::throttledPrimaryIsProbedAndLeft()
{
    const QByteArray big(3 * 1024 * 1024, 'b');
    repository.setFile(QStringLiteral("content/big.bin"), big);
    QJsonArray files = manifest.value(QStringLiteral("files")).toArray();
    files.append(manifestEntry(QStringLiteral("content/big.bin"), big));
    // toArray() returned a copy, so the extended list has to be put back into the manifest.
    manifest.insert(QStringLiteral("files"), files);
    repository.setManifest(manifestJson(manifest));
    PathRule slow;
    // At 204800 bytes a second the 3145728 bytes would take about 15 seconds, and the rate lies
    // well below the 500 KB/s named in the expected message.
    slow.bytesPerSecond = 200 * 1024;
    repository.primary.setRule(QStringLiteral("content/big.bin"), slow);

    QString output;
    QCOMPARE(runStarter(&output), 0);
    QVERIFY2(output.contains(QStringLiteral("[Network] Download mirror is slower than 500.0 KB/s. "
                                            "Probing another mirror. base=")
                             + repository.primary.baseUrl()),
             qPrintable(output));
    QVERIFY(output.contains(
            QStringLiteral("[Network] Switching download source. reason=slow-mirror")));
    QVERIFY(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")));
    // The whole size has to be there although the source changed while the file was on its way.
    QCOMPARE(QFileInfo(filesDir + QStringLiteral("content/big.bin")).size(), big.size());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QVERIFY(recordText().contains(QStringLiteral("starter_url=") + repository.reserve.baseUrl()
                                  + QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
