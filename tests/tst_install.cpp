#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"
#include "install/ziparchive.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QtTest>

namespace {

const QByteArray javaBinary = "#!/bin/sh\necho java\n";

QByteArray manifestWithFiles(const QJsonArray &files)
{
    return manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                                    {QStringLiteral("files"), files}});
}

QFileDevice::Permissions fullAccess()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
           | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
           | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
           | QFileDevice::ExeOther;
}

} // namespace

class tst_Install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void nestedPathsAndEmptyBody();
    void pathLeavingFilesDirIsRefused();
    void failedWriteLeavesWhatWasThere();
    void runtimeArchiveReplacesOldRuntime();
    void unreadableArchiveIsReportedAndBatchGoesOn_data();
    void unreadableArchiveIsReportedAndBatchGoesOn();
    void otherArchiveIsExtractedBesideItself();
    void safeLinksInsideArchiveAreKept();

private:
    void serve(const QString &path, const QByteArray &content, QJsonArray &files)
    {
        repository.setFile(path, content);
        files.append(manifestEntry(path, content));
    }

    TestRepository repository{TEST_PORT_BASE};
};

void tst_Install::initTestCase()
{
    Tools::trustRepositoryCertificates();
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
    serve(QStringLiteral("empty.txt"), QByteArray(), files);
    serve(QStringLiteral("updates/Launcher.jar"), "jar", files);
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
    QCOMPARE(QFileInfo(run.filesDir() + QStringLiteral("deep/a/b/c.txt")).permissions(),
             fullAccess());
    QCOMPARE(QFileInfo(run.filesDir() + QStringLiteral("deep/a/b")).permissions(), fullAccess());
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

void tst_Install::pathLeavingFilesDirIsRefused()
{
    EngineRun run;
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
    QVERIFY(box.text.contains(QStringLiteral("\n\nDestination:\n") + run.filesDir()
                              + QStringLiteral("../escape.txt")));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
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
    QCOMPARE(QDir(run.filesDir()).entryList(QDir::Files), QStringList());
}

void tst_Install::runtimeArchiveReplacesOldRuntime()
{
    EngineRun run;
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/old-runtime-file"), "old"));
    const QByteArray zip
            = zipBytes({ZipEntry::folder(QStringLiteral("bin")),
                        ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755),
                        ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(100000, 'm'))});
    repository.setFile(QStringLiteral("runtime/JRE-17.zip"), zip);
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
    QVERIFY(QFileInfo(runtime + QStringLiteral("bin/java")).isExecutable());
    QCOMPARE(QFileInfo(runtime + QStringLiteral("lib/modules")).size(), 100000);
    QVERIFY(!QFile::exists(run.filesDir() + QStringLiteral("runtime/JRE-17.zip")));
    QCOMPARE(jvmPath, QStringLiteral("updates/java/bin/java"));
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

    QTest::newRow("corrupt zip") << "java-runtime.zip" << QByteArray("PK\x03\x04 not really a zip")
                                 << QString();
    QTest::newRow("tar.gz is not read")
            << "jdk-17.tar.gz" << QByteArray("\x1f\x8b\x08\x00 gzip", 9) << QString();
    QTest::newRow("zip slip")
            << "java-runtime.zip"
            << zipBytes({ZipEntry::file(QStringLiteral("bin/java"), javaBinary, 0755),
                         ZipEntry::file(QStringLiteral("../../../escaped.txt"), "evil")})
            << "escaped.txt";
    QTest::newRow("absolute entry")
            << "java-runtime.zip"
            << zipBytes({ZipEntry::file(QStringLiteral("/tmp/starter-absolute-entry.txt"), "evil")})
            << QString();
    QTest::newRow("link leading out")
            << "java-runtime.zip"
            << zipBytes({ZipEntry::link(QStringLiteral("lib/out"), QStringLiteral("../../../..")),
                         ZipEntry::file(QStringLiteral("lib/out/escaped.txt"), "evil")})
            << "escaped.txt";
}

void tst_Install::unreadableArchiveIsReportedAndBatchGoesOn()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, archive);
    QFETCH(QString, escapedPath);

    EngineRun run;
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/old"), "old"));
    QJsonArray files;
    serve(name, archive, files);
    serve(QStringLiteral("after.txt"), "after", files);
    repository.setManifest(manifestWithFiles(files));
    jvmPath.clear();

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    const QString destination = run.filesDir() + QStringLiteral("updates/java");
    QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Error"));
    QCOMPARE(run.boxes.boxes.first().text,
             QStringLiteral("Could not extract the archive:\n%1\n\nDestination:\n%2")
                     .arg(run.filesDir() + name, destination));
    QVERIFY(run.boxes.exitCodes.isEmpty());
    // The batch went on after the box and finished once.
    QCOMPARE(run.readFile(QStringLiteral("after.txt")), QByteArray("after"));
    QCOMPARE(run.finishedCount(), 1);
    QCOMPARE(run.readFile(name), archive);
    QVERIFY(QFileInfo(destination).isDir());
    QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
             QStringList());
    QCOMPARE(jvmPath, QStringLiteral("updates/java/bin/java"));
    if (!escapedPath.isEmpty())
        QVERIFY(!QFile::exists(run.home.path() + QLatin1Char('/') + escapedPath));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/starter-absolute-entry.txt")));
}

void tst_Install::otherArchiveIsExtractedBesideItself()
{
    EngineRun run;
    QVERIFY(run.home.writeFile(QStringLiteral("updates/java/keep"), "runtime"));
    QJsonArray files;
    serve(QStringLiteral("mods/pack.zip"),
          zipBytes({ZipEntry::file(QStringLiteral("a.txt"), "a"),
                    ZipEntry::file(QStringLiteral("sub/b.txt"), "b")}),
          files);
    repository.setManifest(manifestWithFiles(files));

    run.start();
    QVERIFY(run.waitForEnd());
    QVERIFY(run.boxes.boxes.isEmpty());
    QCOMPARE(run.readFile(QStringLiteral("mods/a.txt")), QByteArray("a"));
    QCOMPARE(run.readFile(QStringLiteral("mods/sub/b.txt")), QByteArray("b"));
    QVERIFY(!QFile::exists(run.filesDir() + QStringLiteral("mods/pack.zip")));
    QCOMPARE(run.readFile(QStringLiteral("updates/java/keep")), QByteArray("runtime"));
    // Only the manifest set the JVM path; an ordinary archive does not.
    QCOMPARE(run.log.linesContaining(QStringLiteral("Set JVM path:")).size(), 1);
    QVERIFY(run.log.linesContaining(QStringLiteral("[JVM] Extracted to:")).isEmpty());
}

void tst_Install::safeLinksInsideArchiveAreKept()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("links.zip"));
    QVERIFY(writeZip(archive,
                     {ZipEntry::file(QStringLiteral("lib/1.0/x.so"), "so"),
                      ZipEntry::link(QStringLiteral("lib/current"), QStringLiteral("1.0"))}));
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));
    QString error;
    QVERIFY2(extractZipArchive(archive, destination, &error), qPrintable(error));
    QCOMPARE(QFileInfo(destination + QStringLiteral("/lib/current")).symLinkTarget(),
             QFileInfo(destination + QStringLiteral("/lib/1.0")).canonicalFilePath());

    QVERIFY(!extractZipArchive(dir.filePath(QStringLiteral("missing.zip")), destination, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Install)
#include "tst_install.moc"
