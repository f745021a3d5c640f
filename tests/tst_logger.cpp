#include "app/logger.h"

#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

Q_LOGGING_CATEGORY(testCategory, "starter.test")

namespace {

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList messagesSeenByPrevious;
void previousHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    messagesSeenByPrevious << message;
}

QMutex seenMutex;
QSet<QString> seenByRecorder;
int recorderCalls = 0;
void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker locker(&seenMutex);
    seenByRecorder.insert(message);
    ++recorderCalls;
}

} // namespace

class tst_Logger : public QObject
{
    Q_OBJECT

private slots:
    void formatLine_data();
    void formatLine();
    void credentialsInUrlsAreHidden_data();
    void credentialsInUrlsAreHidden();
    void writesEveryMessageAndClosesLast();
    void otherThreadCarriesItsOwnId();
    void rotationKeepsTenNewestAndSparesOthers();
    void logsLinkedOutsideAreLeftAlone();
    void unopenableFileStillReachesPreviousHandler();
    void linesReachTheDiskWithoutMoreMessages();
    void warningIsOnDiskAtOnce();
    void linesAreOnDiskWhenTheProcessEnds_data();
    void linesAreOnDiskWhenTheProcessEnds();
    void threadsLogWhileTheLogOpensAndCloses();
};

void tst_Logger::formatLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    const QString prefix = QStringLiteral("2026-03-04 05:06:07.089");
    QTest::newRow("debug") << int(QtDebugMsg) << QByteArray() << 0 << QByteArray("default")
                           << QStringLiteral("[App] hello")
                           << prefix + QStringLiteral(" [DEBUG] [tid=2a] [App] hello");
    QTest::newRow("info") << int(QtInfoMsg) << QByteArray() << 0 << QByteArray("default")
                          << QStringLiteral("x") << prefix + QStringLiteral(" [INFO] [tid=2a] x");
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray() << 0 << QByteArray("default")
                             << QStringLiteral("x")
                             << prefix + QStringLiteral(" [WARN] [tid=2a] x");
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray() << 0 << QByteArray("default")
                              << QStringLiteral("x")
                              << prefix + QStringLiteral(" [ERROR] [tid=2a] x");
    QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray() << 0 << QByteArray("default")
                           << QStringLiteral("x") << prefix + QStringLiteral(" [FATAL] [tid=2a] x");
    QTest::newRow("category") << int(QtWarningMsg) << QByteArray() << 0
                              << QByteArray("qt.network.ssl") << QStringLiteral("x")
                              << prefix + QStringLiteral(" [WARN] [tid=2a] [qt.network.ssl] x");
    QTest::newRow("file and line")
            << int(QtDebugMsg) << QByteArray("main.cpp") << 12 << QByteArray("qt.x")
            << QStringLiteral("x") << prefix + QStringLiteral(" [DEBUG] [tid=2a] [main.cpp:12] x");
    QTest::newRow("line 0 falls back to category")
            << int(QtDebugMsg) << QByteArray("main.cpp") << 0 << QByteArray("qt.x")
            << QStringLiteral("x") << prefix + QStringLiteral(" [DEBUG] [tid=2a] [qt.x] x");
    QTest::newRow("placeholders stay literal")
            << int(QtDebugMsg) << QByteArray() << 0 << QByteArray("a%1")
            << QStringLiteral("100%1 %2 done")
            << prefix + QStringLiteral(" [DEBUG] [tid=2a] [a%1] 100%1 %2 done");
}

void tst_Logger::formatLine()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QByteArray, category);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    const QMessageLogContext context(file.isEmpty() ? nullptr : file.constData(), line, nullptr,
                                     category.constData());
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    QCOMPARE(Logger::formatLine(QtMsgType(type), context, message, when, 0x2a), expected);
}

void tst_Logger::credentialsInUrlsAreHidden_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("user and password")
            << QStringLiteral("[Network] via http://player:secret@127.0.0.1:3128 now")
            << QStringLiteral("[Network] via http://<credentials hidden>@127.0.0.1:3128 now");
    // As Qt 6.8 words its authentication cache warning.
    QTest::newRow("user only, Qt's cache key")
            << QStringLiteral("QNetworkAccessCache::addEntry: overriding active cache entry "
                              "'auth:proxy-http://player@127.0.0.1:21323#proxy'")
            << QStringLiteral("QNetworkAccessCache::addEntry: overriding active cache entry "
                              "'auth:proxy-http://<credentials hidden>@127.0.0.1:21323#proxy'");
    QTest::newRow("two URLs")
            << QStringLiteral("a https://u@h/x b socks5://v:w@p:1")
            << QStringLiteral(
                       "a https://<credentials hidden>@h/x b socks5://<credentials hidden>@p:1");
    QTest::newRow("an address that is no URL stays")
            << QStringLiteral("mail support@vellamorin.example, path /a@b/c")
            << QStringLiteral("mail support@vellamorin.example, path /a@b/c");
    QTest::newRow("no scheme, or no user, stays") << QStringLiteral("://u@h 1+2://v@h http://@h")
                                                  << QStringLiteral("://u@h 1+2://v@h http://@h");
    QTest::newRow("a scheme inside a longer word")
            << QStringLiteral("see(proxy+http://u:p@h)")
            << QStringLiteral("see(proxy+http://<credentials hidden>@h)");
    QTest::newRow("@ in a URL's path stays")
            << QStringLiteral("https://127.0.0.1:1/files/a@2x.png")
            << QStringLiteral("https://127.0.0.1:1/files/a@2x.png");
}

void tst_Logger::credentialsInUrlsAreHidden()
{
    QFETCH(QString, message);
    QFETCH(QString, expected);
    // Workers log too, and a thread's end must not trip over what the hiding left behind.
    QString hiddenOnWorker;
    std::unique_ptr<QThread> worker(
            QThread::create([&] { hiddenOnWorker = Logger::withoutCredentials(message); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QCOMPARE(hiddenOnWorker, expected);
    QCOMPARE(Logger::withoutCredentials(message), expected);

    TemporaryHome home;
    QVERIFY(Logger::initialize());
    qDebug().noquote() << message;
    Logger::shutdown();
    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(QString::fromUtf8(log.readAll()).contains(expected), qPrintable(expected));
}

void tst_Logger::writesEveryMessageAndClosesLast()
{
    TemporaryHome home;
    QVERIFY(Logger::initialize());
    QVERIFY(!Logger::initialize());

    const QString path = Logger::logFilePath();
    const QRegularExpression name(
            QStringLiteral("/Vellamorin/logs/run-\\d{8}-\\d{6}-\\d{3}-%1\\.log$")
                    .arg(QCoreApplication::applicationPid()));
    QVERIFY2(name.match(path).hasMatch(), qPrintable(path));
    QVERIFY(path.startsWith(home.path()));

    qDebug().noquote() << QStringLiteral("[App] plain %1 text");
    qWarning().noquote() << QStringLiteral("[Network] Привет");
    qCWarning(testCategory).noquote() << QStringLiteral("categorised");
    Logger::shutdown();
    qDebug().noquote() << QStringLiteral("[App] after shutdown");

    const QStringList lines = fileLines(path);
    QCOMPARE(lines.size(), 4);
    const QString tid = QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
    const QRegularExpression stamp(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    for (const QString &line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines[0].endsWith(QStringLiteral(" [DEBUG] [tid=") + tid
                              + QStringLiteral("] [App] plain %1 text")));
    QVERIFY(lines[1].endsWith(QStringLiteral(" [WARN] [tid=%1] [Network] Привет").arg(tid)));
    QVERIFY(lines[2].endsWith(
            QStringLiteral(" [WARN] [tid=%1] [starter.test] categorised").arg(tid)));
    QVERIFY(lines[3].endsWith(QStringLiteral(" [INFO] [tid=main] [Log] Session log closed")));
}

void tst_Logger::otherThreadCarriesItsOwnId()
{
    TemporaryHome home;
    QVERIFY(Logger::initialize());
    quintptr workerId = 0;
    QThread *worker = QThread::create([&workerId] {
        workerId = reinterpret_cast<quintptr>(QThread::currentThreadId());
        qDebug().noquote() << QStringLiteral("[App] from worker");
    });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    Logger::shutdown();

    const QStringList lines = fileLines(Logger::logFilePath());
    QCOMPARE(lines.size(), 2);
    const QString mainId
            = QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
    const QString workerTid = QString::number(workerId, 16);
    QVERIFY(workerTid != mainId);
    QVERIFY2(lines[0].contains(QStringLiteral("[tid=%1] [App] from worker").arg(workerTid)),
             qPrintable(lines[0]));
}

void tst_Logger::rotationKeepsTenNewestAndSparesOthers()
{
    TemporaryHome home;
    const QString logs = home.filesDir() + QStringLiteral("logs");
    QVERIFY(QDir().mkpath(logs + QStringLiteral("/run-folder.log")));
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 12; ++i) {
        const QString path = logs
                             + QStringLiteral("/run-20240101-0000%1-000-42.log")
                                       .arg(i, 2, 10, QLatin1Char('0'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old\n");
        file.flush();
        QVERIFY(file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    QVERIFY(home.writeFile(QStringLiteral("logs/notes.txt"), "keep"));
    QVERIFY(home.writeFile(QStringLiteral("logs/RUN-20200101-000000-000-7.LOG"),
                           "matches without case"));
    // Another program's logs beside them, named like them but not in their format.
    QVERIFY(home.writeFile(QStringLiteral("logs/run-other-1.log"), "not ours"));
    QVERIFY(home.writeFile(QStringLiteral("logs/run-20200101-000000-000-x.log"), "not ours"));
    QFile upper(logs + QStringLiteral("/RUN-20200101-000000-000-7.LOG"));
    QVERIFY(upper.open(QIODevice::ReadWrite));
    QVERIFY(upper.setFileTime(base.addDays(-5), QFileDevice::FileModificationTime));
    upper.close();

    QVERIFY(Logger::initialize());
    Logger::shutdown();

    QStringList remaining
            = QDir(logs).entryList({QStringLiteral("run-*.log")}, QDir::Files, QDir::Name);
    QCOMPARE(remaining.size(), 12);
    QVERIFY(remaining.contains(QFileInfo(Logger::logFilePath()).fileName()));
    for (int i = 3; i < 12; ++i)
        QVERIFY(remaining.contains(
                QStringLiteral("run-20240101-0000%1-000-42.log").arg(i, 2, 10, QLatin1Char('0'))));
    QVERIFY(remaining.contains(QStringLiteral("run-other-1.log")));
    QVERIFY(remaining.contains(QStringLiteral("run-20200101-000000-000-x.log")));
    QVERIFY(QFile::exists(logs + QStringLiteral("/notes.txt")));
    QVERIFY(QFileInfo(logs + QStringLiteral("/run-folder.log")).isDir());
    QVERIFY(!QFile::exists(logs + QStringLiteral("/RUN-20200101-000000-000-7.LOG")));
}

// A "logs" the player linked to another program's folder is not pruned, nor written in.
void tst_Logger::logsLinkedOutsideAreLeftAlone()
{
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    TemporaryHome home;
    const QString elsewhere = home.path() + QStringLiteral("/other-program/logs");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(home.filesDir()));
    const QDateTime old = QDateTime::currentDateTime().addDays(-1);
    for (int i = 0; i < 12; ++i) {
        QFile file(elsewhere
                   + QStringLiteral("/run-20240101-0000%1-000-42.log")
                             .arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("theirs\n");
        file.flush();
        QVERIFY(file.setFileTime(old.addSecs(i), QFileDevice::FileModificationTime));
    }
    QVERIFY(QFile::link(elsewhere, home.filesDir() + QStringLiteral("logs")));

    QVERIFY(Logger::initialize());
    qDebug().noquote() << QStringLiteral("[App] not in their folder");
    Logger::shutdown();

    QCOMPARE(QDir(elsewhere).entryList(QDir::Files).size(), 12);
    QVERIFY(!QFile::exists(Logger::logFilePath()));
}

void tst_Logger::unopenableFileStillReachesPreviousHandler()
{
    TemporaryHome home;
    // A file where the logs folder should be: neither the folder nor the log can be made.
    QVERIFY(home.writeFile(QStringLiteral("logs"), "not a folder"));
    messagesSeenByPrevious.clear();
    const QtMessageHandler original = qInstallMessageHandler(previousHandler);

    QVERIFY(Logger::initialize());
    qDebug().noquote() << QStringLiteral("[App] still logged");
    Logger::shutdown();
    qInstallMessageHandler(original);

    QCOMPARE(messagesSeenByPrevious, QStringList{QStringLiteral("[App] still logged")});
    QVERIFY(!QFile::exists(Logger::logFilePath()));
}

// Lines wait in memory for a moment, but reach the file with no later message to push them.
void tst_Logger::linesReachTheDiskWithoutMoreMessages()
{
    TemporaryHome home;
    QVERIFY(Logger::initialize());
    qDebug().noquote() << QStringLiteral("[App] one line");
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(Logger::logFilePath()).size() == 1, 5000);
    QVERIFY(fileLines(Logger::logFilePath()).first().endsWith(QStringLiteral("[App] one line")));
    Logger::shutdown();
}

void tst_Logger::warningIsOnDiskAtOnce()
{
    TemporaryHome home;
    QVERIFY(Logger::initialize());
    for (int i = 0; i < 3; ++i)
        qDebug().noquote() << QStringLiteral("[App] before %1").arg(i);
    qWarning().noquote() << QStringLiteral("[App] a warning");
    const QStringList lines = fileLines(Logger::logFilePath());
    Logger::shutdown();
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[2].endsWith(QStringLiteral("[App] before 2")));
    QVERIFY(lines[3].endsWith(
            QStringLiteral(" [WARN] [tid=%1] [App] a warning")
                    .arg(QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()),
                                         16))));
}

void tst_Logger::linesAreOnDiskWhenTheProcessEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("lastLine"); // empty: the debug line is the last
    QTest::newRow("fatal message")
            << QStringLiteral("fatal") << QStringLiteral("] [App] fatal message");
    QTest::newRow("crash") << QStringLiteral("crash") << QString();
    QTest::newRow("exit without shutdown") << QStringLiteral("exit") << QString();
}

void tst_Logger::linesAreOnDiskWhenTheProcessEnds()
{
    QFETCH(QString, end);
    QFETCH(QString, lastLine);
#ifdef Q_OS_WIN
    if (end == QLatin1String("crash"))
        QSKIP("a segmentation fault is a signal on Unix; Windows has no such signal to raise");
#endif
    QTemporaryDir home;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(FATAL_CHILD), {home.path(), end});
    QVERIFY(child.waitForFinished(30000));
    if (end == QLatin1String("exit")) {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    } else {
#ifdef Q_OS_WIN
        // abort() on Windows is no signal: the process ends normally with exit code 3.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 3);
#else
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
#endif
    }

    const QString logs = filesDirIn(home.path()) + QStringLiteral("logs/");
    const QStringList names = QDir(logs).entryList({QStringLiteral("run-*.log")});
    QCOMPARE(names.size(), 1);
    const QStringList lines = fileLines(logs + names.first());
    QCOMPARE(lines.size(), lastLine.isEmpty() ? 1 : 2);
    QVERIFY2(lines[0].endsWith(QStringLiteral("[App] before the end")), qPrintable(lines[0]));
    if (!lastLine.isEmpty())
        QVERIFY2(lines[1].contains(QStringLiteral(" [FATAL] [tid=")) && lines[1].endsWith(lastLine),
                 qPrintable(lines[1]));
}

// Threads that log while the log is set up and shut down again and again (a worker logging
// during aboutToQuit): every message reaches the handler the log passes messages on to,
// exactly once, and each log file holds whole lines and ends with its closing line.
void tst_Logger::threadsLogWhileTheLogOpensAndCloses()
{
    TemporaryHome home;
    seenByRecorder.clear();
    recorderCalls = 0;
    const QtMessageHandler original = qInstallMessageHandler(recordingHandler);

    constexpr int threadCount = 4;
    constexpr int messagesPerThread = 3000;
    std::atomic<int> running{threadCount};
    QList<QThread *> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads << QThread::create([t, &running] {
            for (int i = 0; i < messagesPerThread; ++i)
                qDebug().noquote() << QStringLiteral("[App] thread %1 message %2")
                                              .arg(QString::number(t), QString::number(i));
            --running;
        });
        threads.last()->start();
    }
    int cycles = 0;
    while (running > 0 || cycles < 10) {
        QVERIFY(Logger::initialize());
        Logger::shutdown();
        ++cycles;
    }
    for (QThread *thread : std::as_const(threads)) {
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    qInstallMessageHandler(original);

    QCOMPARE(recorderCalls, threadCount * messagesPerThread);
    QCOMPARE(seenByRecorder.size(), threadCount * messagesPerThread);
    const QString logs = home.filesDir() + QStringLiteral("logs/");
    const QRegularExpression whole(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "
                           "(\\[DEBUG\\] \\[tid=[0-9a-f]+\\] \\[App\\] thread \\d message \\d+"
                           "|\\[INFO\\] \\[tid=main\\] \\[Log\\] Session log closed)$"));
    const QStringList names = QDir(logs).entryList({QStringLiteral("run-*.log")});
    QVERIFY(!names.isEmpty());
    for (const QString &name : names) {
        const QStringList lines = fileLines(logs + name);
        QVERIFY2(!lines.isEmpty(), qPrintable(name));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        QVERIFY2(lines.last().endsWith(QStringLiteral("[Log] Session log closed")),
                 qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(tst_Logger)
#include "tst_logger.moc"
