#include "app/configuration.h"
#include "app/tools.h"
#include "install/filedigest.h"
#include "launcher/launcherstart.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

namespace {

QString readRecord(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Tools::startLauncher against a real jlinked Java runtime and the demo launcher JAR.
class tst_Launcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void launcherSourceFor_data();
    void launcherSourceFor();
    void javaArgumentsFor_data();
    void javaArgumentsFor();
    void missingStagedJarIsCopiedAndJavaRuns();
    void identicalStagedJarIsLeftAlone();
    void readOnlyStagedJarIsReplaced();
    void failures_data();
    void failures();

private:
    void installRuntimeAndSource();
    QString sourceJar() const;

    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<BoxRecorder> boxes;
    std::unique_ptr<LogRecorder> log;
    QString record;
};

void tst_Launcher::init()
{
    home = std::make_unique<TemporaryHome>();
    boxes = std::make_unique<BoxRecorder>();
    log = std::make_unique<LogRecorder>();
    record = home->path() + QStringLiteral("/record.txt");
    qputenv("DEMO_LAUNCHER_RECORD", QFile::encodeName(record));
    jvmPath = QStringLiteral("updates/java/bin/java");
    currentRepository = FILES_REPOSITORY_RESERVE;
}

void tst_Launcher::cleanup()
{
    log.reset();
    boxes.reset();
    home.reset();
    currentRepository = FILES_REPOSITORY_PRIMARY;
}

QString tst_Launcher::sourceJar() const
{
    return home->filesDir()
           + Tools::launcherSourceFor(Tools::getOS(), QSysInfo::currentCpuArchitecture());
}

void tst_Launcher::installRuntimeAndSource()
{
    QVERIFY(QDir().mkpath(home->filesDir() + QStringLiteral("updates")));
#ifdef Q_OS_WIN
    // QFile::link makes a .lnk shortcut on Windows, which no program follows: the stand-in
    // runtime, one java.exe, is copied instead.
    QVERIFY(QDir().mkpath(home->filesDir() + QStringLiteral("updates/java/bin")));
    QVERIFY(QFile::copy(QStringLiteral(DEMO_JAVA_RUNTIME "/bin/java.exe"),
                        home->filesDir() + QStringLiteral("updates/java/bin/java.exe")));
#else
    QVERIFY(QFile::link(QStringLiteral(DEMO_JAVA_RUNTIME),
                        home->filesDir() + QStringLiteral("updates/java")));
#endif
    QVERIFY(QDir().mkpath(QFileInfo(sourceJar()).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(DEMO_LAUNCHER_JAR), sourceJar()));
}

void tst_Launcher::launcherSourceFor_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("cpu");
    QTest::addColumn<QString>("jar");
    QTest::newRow("windows arm64") << "windows"
                                   << "arm64"
                                   << "updates/jar-win-arm64/Launcher.jar";
    QTest::newRow("windows x86_64") << "windows"
                                    << "x86_64"
                                    << "updates/jar-win-64/Launcher.jar";
    QTest::newRow("windows i386") << "windows"
                                  << "i386"
                                  << "updates/jar-win-64/Launcher.jar";
    QTest::newRow("macos arm64") << "macos"
                                 << "arm64"
                                 << "updates/jar-macos-arm64/Launcher.jar";
    QTest::newRow("macos x86_64") << "macos"
                                  << "x86_64"
                                  << "updates/jar-macos-64/Launcher.jar";
    QTest::newRow("linux arm64") << "linux"
                                 << "arm64"
                                 << "updates/jar-linux-arm64/Launcher.jar";
    QTest::newRow("linux x86_64") << "linux"
                                  << "x86_64"
                                  << "updates/jar-linux-64/Launcher.jar";
}

void tst_Launcher::launcherSourceFor()
{
    QFETCH(QString, os);
    QFETCH(QString, cpu);
    QFETCH(QString, jar);
    QCOMPARE(Tools::launcherSourceFor(os, cpu), jar);
}

void tst_Launcher::javaArgumentsFor_data()
{
    QTest::addColumn<QStringList>("starterArguments");
    QTest::addColumn<bool>("debug");
    QTest::newRow("none") << QStringList{QStringLiteral("/bin/starter")} << false;
    QTest::newRow("debug") << QStringList{QStringLiteral("/bin/starter"), QStringLiteral("x"),
                                          QStringLiteral("debug")}
                           << true;
    QTest::newRow("program path debug") << QStringList{QStringLiteral("debug")} << true;
    QTest::newRow("--debug") << QStringList{QStringLiteral("/bin/starter"),
                                            QStringLiteral("--debug")}
                             << false;
    QTest::newRow("DEBUG") << QStringList{QStringLiteral("/bin/starter"), QStringLiteral("DEBUG")}
                           << false;
}

void tst_Launcher::javaArgumentsFor()
{
    QFETCH(QStringList, starterArguments);
    QFETCH(bool, debug);
    QStringList expected;
    if (debug)
        expected << QStringLiteral("-Dlauncher.debug=true")
                 << QStringLiteral("-Dlauncher.stacktrace=true");
    expected << QStringLiteral("-Dstarter_url=https://r.example/") << QStringLiteral("-jar")
             << QStringLiteral("/f/L.jar");
    QCOMPARE(Tools::javaArgumentsFor(starterArguments, QStringLiteral("https://r.example/"),
                                     QStringLiteral("/f/L.jar")),
             expected);
}

void tst_Launcher::missingStagedJarIsCopiedAndJavaRuns()
{
    installRuntimeAndSource();
    const QString staged = home->filesDir() + QStringLiteral("updates/Launcher.jar");

    Tools::startLauncher();
    QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.value(0).text));
    QCOMPARE(boxes->exitCodes, QList<int>{0});
    QVERIFY(QFile::exists(staged));

    const QStringList lines = log->lines();
    QVERIFY(lines.contains(
            QStringLiteral("[Launcher] Launcher.jar differs from source, copy is required")));
    QVERIFY(lines.contains(QStringLiteral("[Launcher] Launcher JAR copied successfully")));
    const QString hashes = log->linesContaining(QStringLiteral("[Launcher] sourceHash=")).value(0);
    QVERIFY2(hashes.endsWith(QStringLiteral(" targetHash=")), qPrintable(hashes));
    QVERIFY(lines.contains(QStringLiteral("[Launcher] workingDir=") + home->filesDir()
                           + QStringLiteral("updates")));
    QVERIFY(lines.contains(QStringLiteral("[Launcher] arguments=-Dstarter_url=%1 | -jar | %2")
                                   .arg(FILES_REPOSITORY_RESERVE, staged)));
    QVERIFY(!log
                     ->linesContaining(QStringLiteral(
                             "[Launcher] Java process started detached successfully. pid="))
                     .isEmpty());

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    const QString text = readRecord(record);
    QVERIFY2(text.contains(QStringLiteral("workingDir=") + home->filesDir()
                           + QStringLiteral("updates\n")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("starter_url=") + FILES_REPOSITORY_RESERVE
                          + QLatin1Char('\n')));
    QVERIFY(text.contains(QStringLiteral("jar=") + staged + QLatin1Char('\n')));
    QVERIFY(text.contains(QStringLiteral("launcher.debug=\n")));
}

void tst_Launcher::identicalStagedJarIsLeftAlone()
{
    installRuntimeAndSource();
    const QString staged = home->filesDir() + QStringLiteral("updates/Launcher.jar");
    QVERIFY(QFile::copy(sourceJar(), staged));
    QFile stagedFile(staged);
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    QVERIFY(stagedFile.open(QIODevice::ReadWrite));
    QVERIFY(stagedFile.setFileTime(old, QFileDevice::FileModificationTime));
    stagedFile.close();

    Tools::startLauncher();
    QVERIFY(boxes->boxes.isEmpty());
    QVERIFY(log->lines().contains(
            QStringLiteral("[Launcher] Existing Launcher.jar is up to date, copy skipped")));
    QCOMPARE(QFileInfo(staged).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QCOMPARE(boxes->exitCodes, QList<int>{0});
}

void tst_Launcher::readOnlyStagedJarIsReplaced()
{
    installRuntimeAndSource();
    const QString staged = home->filesDir() + QStringLiteral("updates/Launcher.jar");
    QVERIFY(home->writeFile(QStringLiteral("updates/Launcher.jar"), "an older launcher"));
    // "attrib +r" on Windows, mode 0444 elsewhere.
    QVERIFY(QFile::setPermissions(staged, QFileDevice::ReadOwner | QFileDevice::ReadUser
                                                  | QFileDevice::ReadGroup
                                                  | QFileDevice::ReadOther));

    Tools::startLauncher();
    QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.value(0).text));
    QCOMPARE(fileDigest(staged, Digest::Algorithm::Sha256),
             fileDigest(sourceJar(), Digest::Algorithm::Sha256));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QCOMPARE(boxes->exitCodes, QList<int>{0});
}

void tst_Launcher::failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("workingDirectoryLine");
    QTest::newRow("source missing")
            << "source"
            << "Could not start the launcher: the source JAR is unavailable." << false;
    QTest::newRow("old JAR not removable")
            << "staged"
            << "Could not start the launcher: failed to remove the old JAR." << false;
    QTest::newRow("updates linked outside")
            << "outside"
            << "Could not start the launcher: failed to copy the JAR." << false;
    QTest::newRow("java not executable") << "java"
                                         << "Could not start the launcher." << true;
}

void tst_Launcher::failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(bool, workingDirectoryLine);

    installRuntimeAndSource();
    const QString filesDir = home->filesDir();
    const QString staged = filesDir + QStringLiteral("updates/Launcher.jar");
    if (kind == QLatin1String("source"))
        QVERIFY(QFile::remove(sourceJar()));
    if (kind == QLatin1String("staged") || kind == QLatin1String("source"))
        QVERIFY(home->writeFile(QStringLiteral("updates/Launcher.jar/inside"),
                                "x")); // a non-empty folder
    if (kind == QLatin1String("copy")) {
        // A link into a folder that does not exist: nothing to remove, nothing can be written.
        QVERIFY(QFile::link(home->path() + QStringLiteral("/missing/folder/Launcher.jar"), staged));
    }
    const QString outside = home->path() + QStringLiteral("/outside-updates");
    if (kind == QLatin1String("outside")) {
        if (!symbolicLinksWork())
            QSKIP("this system makes no symbolic links");
        QVERIFY(QDir().rename(filesDir + QStringLiteral("updates"), outside));
        QVERIFY(QFile::link(outside, filesDir + QStringLiteral("updates")));
    }
    if (kind == QLatin1String("java")) {
        QVERIFY(home->writeFile(QStringLiteral("not-java"), "plain text"));
        jvmPath = QStringLiteral("not-java");
    }

    Tools::startLauncher();
    QCOMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->exitCodes, QList<int>{0});
    const Interaction::Box box = boxes->boxes.first();
    QCOMPARE(box.kind, Interaction::BoxKind::Warning);
    QCOMPARE(box.title, QStringLiteral("Launch error"));
    QString expected
            = QStringLiteral("%1\n\nJava: %2\nSource JAR: %3\nJAR: %4")
                      .arg(message, QDir::toNativeSeparators(filesDir + jvmPath),
                           QDir::toNativeSeparators(sourceJar()), QDir::toNativeSeparators(staged));
    if (workingDirectoryLine)
        expected += QStringLiteral("\nWorking directory: ")
                    + QDir::toNativeSeparators(filesDir + QStringLiteral("updates"));
    expected += QStringLiteral(
            "\n\nCheck that the files exist and that you have permission to access them.");
    QCOMPARE(box.text, expected);
    if (kind != QLatin1String("java"))
        QVERIFY(log->linesContaining(QStringLiteral("[Launcher] program=")).isEmpty());
    if (kind == QLatin1String("source"))
        QCOMPARE(QFile(staged + QStringLiteral("/inside")).size(), 1);
    if (kind == QLatin1String("outside"))
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/Launcher.jar")));
    if (kind == QLatin1String("java")) {
        QVERIFY(log->lines().contains(
                QStringLiteral("[Launcher] startDetached() failed. Trying start()...")));
        QVERIFY(!log->linesContaining(
                            QStringLiteral("[Launcher] Failed to start Java process. error="))
                         .isEmpty());
    }
    QVERIFY(!QFile::exists(record));
}

QTEST_GUILESS_MAIN(tst_Launcher)
#include "tst_launcher.moc"
