#include "app/singleinstance.h"
#include "testmirror.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The real starter binary, built against this test's loopback mirrors, from start to exit.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls a slot ending in _data first and then runs its namesake once for each row
    // added there.
    void startsLogsAndHandsOver_data();
    void startsLogsAndHandsOver();

    void secondStartOnTheSameFilesEndsAndLeavesThemAlone();
    void lockOfAKilledStarterIsTakenOver();
    void unpackingCutShortIsDoneAgain_data();
    void unpackingCutShortIsDoneAgain();
    void downloadOfAKilledStarterGoesOn();
    void oddLockFileIsTakenOverAndLeftoversGo_data();
    void oddLockFileIsTakenOverAndLeftoversGo();

private:
    // A files directory with a stand-in for the Java runtime that adds a line to
    // HOME/java-record.txt (its working directory, then its arguments) each time it starts,
    // and the launcher JAR it is handed.
    static bool prepareHome(const QString &home);
    // The home must have been prepared and must outlive the process. The default locale gives an
    // English interface, as the "debug argument" row expects.
    static void start(QProcess &starter, const QString &home,
                      const QString &locale = QStringLiteral("C.UTF-8"),
                      const QStringList &arguments = {});
    static QStringList sessionLogs(const QString &home);

    // Listens as long as the test object lives, so several starters, one after another or at once,
    // can use the same mirrors.
    TestRepository repository{TEST_PORT_BASE};
};

void tst_Startup::initTestCase()
{
    QVERIFY(repository.listen());
    // A manifest with a version and no files leaves nothing to download, so a starter goes
    // straight on to starting Java. Cases that need this state count on others restoring it.
    repository.setManifest(
            manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}}));
}

// Stops at the first step that fails and returns false, which callers check with QVERIFY. The
// directories are made first because opening a QFile for writing does not create its parents.
bool tst_Startup::prepareHome(const QString &home)
{
    const QString filesDir = filesDirIn(home);
    const QString jar = filesDir + launcherJarForThisMachine();
    if (!QDir().mkpath(filesDir + QStringLiteral("updates/java/bin"))
        || !QDir().mkpath(QFileInfo(jar).absolutePath()))
        return false;
    QFile jarFile(jar);
    if (!jarFile.open(QIODevice::WriteOnly) || jarFile.write("jar") != 3)
        return false;
    jarFile.close();
#ifdef Q_OS_WIN
    // Windows starts programs, not scripts: java.exe is a small program that records the same.
    return QFile::copy(QStringLiteral(RECORD_JAVA),
                       filesDir + QStringLiteral("updates/java/bin/java.exe"));
#else
    QFile java(filesDir + QStringLiteral("updates/java/bin/java"));
    if (!java.open(QIODevice::WriteOnly))
        return false;
    // printf repeats its format for each argument, so the working directory and each argument get
    // a line of their own, even with spaces inside. Appending with >> keeps earlier starts
    // visible: a second start of Java would add a second -jar line.
    java.write("#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" >> \"$HOME/java-record.txt\"\n");
    java.close();
    // Without the execute bit for the owner the starter could not run the script.
    return java.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                               | QFileDevice::ExeOwner);
#endif
}

void tst_Startup::start(QProcess &starter, const QString &home, const QString &locale,
                        const QStringList &arguments)
{
    // Starts from this process's own environment, so that search paths for programs and libraries
    // stay valid, and then overrides what the test must control.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    setTestHome(environment, home);
    // The starter has a window; the offscreen platform lets it run where there is no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // LC_ALL overrides the other locale variables, so a setting inherited from the machine cannot
    // change the language under test.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    starter.setProcessEnvironment(environment);
    // Standard error is merged into standard output, so one readAll() returns the messages
    // whichever channel they were written to.
    starter.setProcessChannelMode(QProcess::MergedChannels);
    starter.start(QStringLiteral(STARTER_BINARY), arguments);
}

QStringList tst_Startup::sessionLogs(const QString &home)
{
    const QString logs = filesDirIn(home) + QStringLiteral("logs/");
    QStringList paths;
    // entryList() sorts by name unless told otherwise, which is why unpackingCutShortIsDoneAgain()
    // can take the last entry as the latest session. A missing logs directory gives an empty list.
    for (const QString &name : QDir(logs).entryList({QStringLiteral("run-*.log")}))
        paths << logs + name;
    return paths;
}

void tst_Startup::startsLogsAndHandsOver_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("javaArguments");

    const QString base = repository.primary.baseUrl();
    // The JAR path that follows -jar depends on the temporary home, so the test adds it itself.
    const QStringList plain{QStringLiteral("-Dstarter_url=") + base, QStringLiteral("-jar")};
    QTest::newRow("english") << "en_GB.UTF-8" << QStringList() << "en" << plain;
    // The territory differs from the language on purpose: the result has to come from "ru", not
    // from "KZ".
    QTest::newRow("russian, Kazakhstan") << "ru_KZ.UTF-8" << QStringList() << "ru" << plain;
    // The two debug options have to stand before -jar, because Java passes whatever follows the
    // JAR to the program instead of reading it as an option.
    QTest::newRow("debug argument") << "C.UTF-8" << QStringList{QStringLiteral("debug")} << "en"
                                    << QStringList{QStringLiteral("-Dlauncher.debug=true"),
                                                   QStringLiteral("-Dlauncher.stacktrace=true")}
                                               + plain;
    // Neither spelling is the exact word "debug", so the Java arguments stay as in a plain start.
    QTest::newRow("--debug is not debug")
            << "C.UTF-8" << QStringList{QStringLiteral("--debug"), QStringLiteral("DEBUG")} << "en"
            << plain;
}

void tst_Startup::startsLogsAndHandsOver()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(QStringList, javaArguments);

    QTemporaryDir home;
    const QString filesDir = filesDirIn(home.path());
    const QString record = home.path() + QStringLiteral("/java-record.txt");
    QVERIFY(prepareHome(home.path()));

    QProcess starter;
    start(starter, home.path(), locale, arguments);
    QVERIFY(starter.waitForStarted());
    // Read while the process runs: QProcess reports 0 once it has ended, and the log check below
    // needs the real pid.
    const qint64 pid = starter.processId();
    // The mirrors live in this process, so the event loop has to keep running meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(starter.state() == QProcess::NotRunning, 30000);
    // Checked before the exit code, which means something only after a normal exit. On failure the
    // starter's own output is shown.
    QVERIFY2(starter.exitStatus() == QProcess::NormalExit, starter.readAll().constData());
    QCOMPARE(starter.exitCode(), 0);

    const QStringList logs = sessionLogs(home.path());
    QCOMPARE(logs.size(), 1);
    const QString logPath = logs.first();
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines
            = QString::fromUtf8(logFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Six opening messages and two closing ones are read by index below; more than eight lines
    // means there is something between them and the indexes do not overlap.
    QVERIFY(lines.size() > 8);
    // Drop the timestamp and thread fields.
    const QRegularExpression prefix(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[(\\w+)\\] \\[tid=(\\w+)\\] "));
    QStringList messages;
    // A line without the prefix fails the test, so a message that breaks over several lines would
    // be caught as well. What follows the prefix is kept, for example "[App] aboutToQuit".
    for (const QString &line : std::as_const(lines)) {
        const QRegularExpressionMatch match = prefix.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        messages << line.mid(match.capturedLength());
    }
    // The log gives the executable as an absolute path, while the arguments line below it repeats
    // the program as it was passed to start().
    const QString binary = QFileInfo(QStringLiteral(STARTER_BINARY)).absoluteFilePath();
    QCOMPARE(messages[0], QStringLiteral("[Log] Session log started: ") + logPath);
    QCOMPARE(messages[1], QStringLiteral("[App] name=Vellamorin pid=%1 executable=%2")
                                  .arg(QString::number(pid), binary));
    QCOMPARE(messages[2],
             QStringLiteral("[App] arguments=")
                     + (QStringList{QDir::toNativeSeparators(QStringLiteral(STARTER_BINARY))}
                        + arguments)
                               .join(QStringLiteral(" | ")));
    QCOMPARE(messages[3], QStringLiteral("[App] filesDir=") + filesDir);
    QCOMPARE(messages[4], QStringLiteral("[Language] System UI language: ") + language);
    // A CA is compiled in: the backend that trusts it, on Windows too.
    QCOMPARE(messages[5], QStringLiteral("[Network] TLS backend: openssl"));
    QCOMPARE(messages[messages.size() - 2], QStringLiteral("[App] aboutToQuit"));
    QCOMPARE(messages.last(), QStringLiteral("[Log] Session log closed"));
    QVERIFY(lines.last().contains(QStringLiteral(" [INFO] [tid=main] ")));
    QVERIFY(messages.contains(
            QStringLiteral("[Manifest] No downloads required, update finished immediately")));

    // Java runs on after the starter has ended, so its record may come later. The macro builds a
    // new QFileInfo on each try, which avoids a cached size, and a missing file counts as size 0.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 10000);
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    const QStringList recorded
            = QString::fromUtf8(recordFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line is the working directory: Java has to be started in updates, not in the
    // starter's own directory.
    QCOMPARE(recorded.first(), filesDir + QStringLiteral("updates"));
    QCOMPARE(recorded.mid(1),
             javaArguments + QStringList{filesDir + QStringLiteral("updates/Launcher.jar")});
}

void tst_Startup::secondStartOnTheSameFilesEndsAndLeavesThemAlone()
{
    QTemporaryDir home;
    QVERIFY(prepareHome(home.path()));
    // The first start waits for its manifest while the second one comes.
    repository.primary.setRule(manifestPathForThisMachine(), PathRule::silentFor(3000));
    // Requests left from an earlier case would end the wait for the first starter at once.
    repository.log.requests.clear();

    QProcess first;
    start(first, home.path());
    QVERIFY(first.waitForStarted());
    // Under way once its manifest request has come.
    QTRY_VERIFY_WITH_TIMEOUT(!repository.log.requests.isEmpty(), 10000);
    QProcess second;
    start(second, home.path());
    QVERIFY(second.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
    const QString secondOutput = QString::fromLocal8Bit(second.readAll());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // Read from the output because the second start makes no session log; the count of one log
    // below confirms that.
    QVERIFY2(secondOutput.contains(QStringLiteral("[App] Another starter is working on ")),
             qPrintable(secondOutput));
    // The first is still held by the silent manifest, so the second ended because of the running
    // starter and not because the files had become free.
    QVERIFY(first.state() != QProcess::NotRunning);

    QTRY_VERIFY_WITH_TIMEOUT(first.state() == QProcess::NotRunning, 30000);
    QCOMPARE(first.exitCode(), 0);
    repository.primary.clearRules();
    // A single manifest request for two starts shows that the second asked the mirrors for
    // nothing.
    QCOMPARE(repository.log.paths(), QStringList{manifestPathForThisMachine()});
    const QStringList logs = sessionLogs(home.path());
    QCOMPARE(logs.size(), 1);
    QFile log(logs.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The second start reached the first over their connection, rather than just finding the lock
    // and leaving.
    QVERIFY(log.readAll().contains("[App] Another start asked for the window"));
    // Java was started once, by the first.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home.path() + QStringLiteral("/java-record.txt")).size() > 0,
                             10000);
    QFile record(home.path() + QStringLiteral("/java-record.txt"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll().count("-jar"), 1);
    // A normal end removes the lock file, unlike the kill in lockOfAKilledStarterIsTakenOver().
    QVERIFY(!QFile::exists(filesDirIn(home.path()) + SingleInstance::lockFileName()));
}

void tst_Startup::lockOfAKilledStarterIsTakenOver()
{
    QTemporaryDir home;
    QVERIFY(prepareHome(home.path()));
    // The silence keeps the starter alive long enough to be killed while it holds the lock.
    repository.primary.setRule(manifestPathForThisMachine(), PathRule::silentFor(3000));
    const QString lockFile = filesDirIn(home.path()) + SingleInstance::lockFileName();
    {
        QProcess killed;
        start(killed, home.path());
        QVERIFY(killed.waitForStarted());
        // Killing it before the lock file exists would leave nothing to take over.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockFile), 10000);
        killed.kill();
        // Waiting collects the dead child. Until then its pid can still exist in the system, and
        // the lock could pass for one held by a live process.
        QVERIFY(killed.waitForFinished());
    }
    // kill() gives the starter no chance to clean up, so the file must still be there; otherwise
    // the next start would prove nothing.
    QVERIFY(QFile::exists(lockFile));
    repository.primary.clearRules();

    QProcess next;
    start(next, home.path());
    QVERIFY(next.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(next.state() == QProcess::NotRunning, 30000);
    QCOMPARE(next.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home.path() + QStringLiteral("/java-record.txt")).size() > 0,
                             10000);
}

void tst_Startup::unpackingCutShortIsDoneAgain_data()
{
    QTest::addColumn<bool>("runtime");
    QTest::newRow("listed zip") << false;
    QTest::newRow("runtime") << true;
}

// A starter killed while it unpacks leaves a listed zip current by its digest, or the old
// runtime in place; the next start still unpacks it whole.
void tst_Startup::unpackingCutShortIsDoneAgain()
{
    QFETCH(bool, runtime);
    QTemporaryDir home;
    QVERIFY(prepareHome(home.path()));
    const QString filesDir = filesDirIn(home.path());
#ifdef Q_OS_WIN
    const QString javaName = QStringLiteral("bin/java.exe");
#else
    const QString javaName = QStringLiteral("bin/java");
#endif
    const QString oldJava = filesDir + QStringLiteral("updates/java/") + javaName;
    QFile oldJavaFile(oldJava);
    QVERIFY(oldJavaFile.open(QIODevice::ReadOnly));
    const QByteArray oldJavaBytes = oldJavaFile.readAll();
    oldJavaFile.close();
    // Trailing bytes change neither a script nor a program.
    const QByteArray newJavaBytes = oldJavaBytes + "\n#new runtime\n";

    // Many files, so the unpacking lasts well beyond the moment its line is read.
    const QString folder = runtime ? QStringLiteral("updates/java/") : QStringLiteral("game/");
    // %1 is the folder and %2 the file number: file 4999 goes into folder 4999 % 30 = 19, as
    // pack/19/file4999.bin or lib/19/file4999.bin.
    const QString content
            = runtime ? QStringLiteral("lib/%1/file%2.bin") : QStringLiteral("pack/%1/file%2.bin");
    QList<ZipEntry> entries;
    if (runtime)
        entries << ZipEntry::file(javaName, newJavaBytes, 0755);
    // 5000 files of 8 KiB make about 39 MiB in 30 folders.
    const int count = 5000;
    for (int i = 0; i < count; ++i)
        entries << ZipEntry::file(content.arg(i % 30).arg(i),
                                  QByteArray(8 << 10, char('a' + i % 26)));
    const QByteArray zip = zipBytes(entries);
    if (runtime) {
        // The manifest lists the runtime's files one by one under jre/, the jvm_dir, beside the
        // zip that holds them without that prefix. The old runtime does not match this list, so it
        // has to be replaced.
        QJsonArray jvmFiles;
        for (const ZipEntry &entry : std::as_const(entries))
            jvmFiles.append(manifestEntry(QStringLiteral("jre/") + entry.name, entry.data));
        repository.setFile(QStringLiteral("runtime/jre.zip"), zip);
        repository.setManifest(
                manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                                         {QStringLiteral("jvm_dir"), QStringLiteral("jre")},
                                         {QStringLiteral("jvm_files"), jvmFiles},
                                         {QStringLiteral("jvm_zip"),
                                          manifestEntry(QStringLiteral("runtime/jre.zip"), zip)}}));
    } else {
        repository.setFile(QStringLiteral("game/pack.zip"), zip);
        repository.setManifest(
                listingManifest({manifestEntry(QStringLiteral("game/pack.zip"), zip)}));
    }
    // A failing QVERIFY returns from the function at once; the guard puts the empty manifest back
    // on that path too.
    const auto restore = qScopeGuard([this] {
        repository.setManifest(
                manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}}));
    });
    // The names begin with a dot, which makes them hidden on Unix, so the Hidden filter is needed
    // to see them. A directory that does not exist gives an empty list.
    const auto leftovers = [](const QString &dir) {
        return QDir(dir).entryList({QStringLiteral(".unpacking-*"), QStringLiteral(".replaced-*")},
                                   QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };

    {
        QProcess killed;
        start(killed, home.path());
        QVERIFY(killed.waitForStarted());
        QByteArray output;
        // Output is collected over all reads, because the awaited line may arrive in pieces. The
        // wait also stops when the starter ends by itself, instead of running out the 30 s.
        QVERIFY(QTest::qWaitFor(
                [&] {
                    output += killed.readAll();
                    return output.contains("[Archive] Extracting archive=")
                           || killed.state() == QProcess::NotRunning;
                },
                30000));
        killed.kill();
        QVERIFY(killed.waitForFinished());
        output += killed.readAll();
        // Had the unpacking finished before the kill, the case would test nothing, so this fails
        // it openly.
        QVERIFY2(!output.contains("[Archive] Extraction completed"), output.constData());
    }
    // The entry added last to the zip: its absence shows that the content is incomplete.
    const QString last = filesDir + folder + content.arg((count - 1) % 30).arg(count - 1);
    QVERIFY(!QFile::exists(last));
    if (runtime) {
        // The old runtime is whole: the new one was being unpacked beside it.
        QFile java(oldJava);
        QVERIFY(java.open(QIODevice::ReadOnly));
        QCOMPARE(java.readAll(), oldJavaBytes);
        // The old runtime has no lib folder, so finding one would mean that new files had been
        // mixed into it.
        QVERIFY(!QFileInfo::exists(filesDir + QStringLiteral("updates/java/lib")));
    } else {
        // Cut short: the zip is in place and current, its content is not.
        QCOMPARE(QFileInfo(filesDir + QStringLiteral("game/pack.zip")).size(), zip.size());
    }

    QProcess next;
    start(next, home.path());
    QVERIFY(next.waitForStarted());
    // Unpacking thousands of small files can be slow, hence the long limit. The wait still ends as
    // soon as the starter does.
    QTRY_VERIFY_WITH_TIMEOUT(next.state() == QProcess::NotRunning, 240000);
    QCOMPARE(next.exitCode(), 0);
    // Its session log, not its output: under Wine a pipe read after the end came short once.
    const QStringList logs = sessionLogs(home.path());
    QVERIFY(!logs.isEmpty());
    QFile log(logs.last());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString output = QString::fromUtf8(log.readAll());
    QVERIFY2(output.contains(QStringLiteral("[Archive] Extraction completed")), qPrintable(output));
    for (int i = 0; i < count; ++i) {
        const QString path = filesDir + folder + content.arg(i % 30).arg(i);
        // The shift binds tighter than the comparison, so each size is compared with 8192. A file
        // cut off by the kill and then left alone would fail here.
        QVERIFY2(QFileInfo(path).size() == 8 << 10, qPrintable(path));
    }
    if (runtime) {
        QFile java(oldJava);
        QVERIFY(java.open(QIODevice::ReadOnly));
        // The new executable has replaced the old one, and it is also what must write the Java
        // record checked at the end.
        QCOMPARE(java.readAll(), newJavaBytes);
    }
    // Nothing of the cut-short attempt is left beside the content.
    QCOMPARE(leftovers(filesDir + QStringLiteral("game")), QStringList());
    QCOMPARE(leftovers(filesDir + QStringLiteral("updates")), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home.path() + QStringLiteral("/java-record.txt")).size() > 0,
                             10000);
}

// A starter killed in the middle of a download leaves its bytes under the listed digest;
// the next start reads them again and asks only for the rest.
void tst_Startup::downloadOfAKilledStarterGoesOn()
{
    QTemporaryDir home;
    QVERIFY(prepareHome(home.path()));
    const QString filesDir = filesDirIn(home.path());
    const QString path = QStringLiteral("game/big.bin");
    QByteArray content(4 << 20, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern along the file. Byte 0 is 0,
    // but byte 256 is (1792 + 1) & 0xff = 1, so a rest joined at a wrong offset is likely to show.
    for (qint64 i = 0; i < content.size(); ++i)
        content[i] = char((i * 7 + i / 251) & 0xff);
    repository.setFile(path, content);
    repository.setManifest(listingManifest({manifestEntry(path, content)}));
    // Half the file, then nothing: the first starter waits there until it is killed.
    PathRule halfThenSilence;
    // Half of 4 MiB is 2097152 bytes. The kill waits until the partial file is larger than that
    // minus 64 KiB, which is 2031616.
    halfThenSilence.stallAfterBytes = content.size() / 2;
    repository.primary.setRule(path, halfThenSilence);
    const auto restore = qScopeGuard([this, path] {
        repository.primary.setRule(path, PathRule());
        repository.setManifest(
                manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}}));
    });
    // The partial file is named by the digest of the finished content, so a later start can find
    // it from the manifest alone.
    const QString partial = filesDir + QStringLiteral(".partial-") + md5Hex(content);

    {
        QProcess killed;
        start(killed, home.path());
        QVERIFY(killed.waitForStarted());
        // What the file's own buffer still holds is lost with the process.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > content.size() / 2 - (64 << 10),
                                 30000);
        killed.kill();
        QVERIFY(killed.waitForFinished());
    }
    // Measured after the process has ended, when the size can no longer change. It is the exact
    // offset from which the next start must ask.
    const qint64 kept = QFileInfo(partial).size();
    QVERIFY(kept > 0 && kept <= content.size() / 2);
    repository.primary.setRule(path, PathRule());
    // Drops the killed starter's requests, so that those counted below belong to the next start.
    repository.log.requests.clear();

    QProcess next;
    start(next, home.path());
    QVERIFY(next.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(next.state() == QProcess::NotRunning, 30000);
    QCOMPARE(next.exitCode(), 0);
    const QString output = QString::fromLocal8Bit(next.readAll());
    QVERIFY2(output.contains(QStringLiteral("resumed at %1 of %2 bytes url=%3")
                                     .arg(kept)
                                     .arg(content.size())
                                     .arg(repository.primary.baseUrl() + path)),
             qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral(" mirror=") + repository.primary.baseUrl()),
             qPrintable(output));
    QStringList fileRequests;
    for (const RecordedRequest &request : std::as_const(repository.log.requests)) {
        if (request.path == path)
            fileRequests << request.mirror + QLatin1Char(':') + QString::number(request.rangeFrom);
    }
    // One request, starting at the kept size: neither a new download from 0 nor a second try at
    // another mirror.
    QCOMPARE(fileRequests, QStringList{QStringLiteral("primary:%1").arg(kept)});
    QFile done(filesDir + path);
    QVERIFY(done.open(QIODevice::ReadOnly));
    QVERIFY(done.readAll() == content);
    // The finished file stands at its own path, so no partial copy may remain under the digest.
    QVERIFY(!QFileInfo::exists(partial));
}

void tst_Startup::oddLockFileIsTakenOverAndLeftoversGo_data()
{
    QTest::addColumn<QByteArray>("lockContent");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\x02 not a lock \xff", 17);
}

void tst_Startup::oddLockFileIsTakenOverAndLeftoversGo()
{
    QFETCH(QByteArray, lockContent);
    QTemporaryDir home;
    QVERIFY(prepareHome(home.path()));
    const QString filesDir = filesDirIn(home.path());
    // Written before any starter runs, so the starter meets a lock file that no process holds.
    QFile lock(filesDir + SingleInstance::lockFileName());
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(lockContent);
    lock.close();
    // What a run cut short leaves where O_TMPFILE is missing.
    QFile leftover(filesDir + QStringLiteral(".download-aB3xY9"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("partial body");
    // Both files are closed before the start: on Windows a handle still open here could keep the
    // starter from removing them.
    leftover.close();

    QProcess starter;
    start(starter, home.path());
    QVERIFY(starter.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(starter.state() == QProcess::NotRunning, 30000);
    QCOMPARE(starter.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(home.path() + QStringLiteral("/java-record.txt")).size() > 0,
                             10000);
    const QStringList logs = sessionLogs(home.path());
    QCOMPARE(logs.size(), 1);
    QFile log(logs.first());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.contains("[App] Took over the lock file "), text.constData());
    QVERIFY2(text.contains("[App] Removed a leftover temporary file "), text.constData());
    // exists() asks the file system again, so this confirms on disk what the log line claims.
    QVERIFY(!leftover.exists());
}

// The window belongs to the starter's own process; this one needs just an event loop for the
// mirrors and the child processes.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
