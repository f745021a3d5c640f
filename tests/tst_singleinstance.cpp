#include "app/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void laterStartAsksTheFirstToShowItself();
    void eachFilesDirectoryHasItsOwnLock();
    void noPlaceForALockDoesNotStopTheRun();
    void lockFileNoStarterHoldsIsTakenOver_data();
    void lockFileNoStarterHoldsIsTakenOver();
    void lockHeldByALiveProcessIsKept();
};

void tst_SingleInstance::laterStartAsksTheFirstToShowItself()
{
#ifdef Q_OS_WIN
    // Under Wine 8 a pipe client in the server's own process does not connect; between two
    // processes it does, which tst_startup checks with two real starters.
    QSKIP("both ends of the pipe in one process");
#endif
    QTemporaryDir filesDir;
    auto first = std::make_unique<SingleInstance>(filesDir.path());
    QVERIFY(first->tryAcquire());
    QVERIFY(QFile::exists(QDir(filesDir.path()).filePath(SingleInstance::lockFileName())));

    SingleInstance later(filesDir.path());
    QVERIFY(!later.tryAcquire());
    QSignalSpy shown(first.get(), &SingleInstance::showRequested);
    QVERIFY(later.askRunningToShow());
    QVERIFY(shown.wait());
    QCOMPARE(shown.size(), 1);

    // Once the first has ended, the files directory is free again and nobody answers.
    first.reset();
    QVERIFY(!QFile::exists(QDir(filesDir.path()).filePath(SingleInstance::lockFileName())));
    QVERIFY(!later.askRunningToShow(500));
    SingleInstance next(filesDir.path());
    QVERIFY(next.tryAcquire());
}

void tst_SingleInstance::eachFilesDirectoryHasItsOwnLock()
{
#ifdef Q_OS_WIN
    // Under Wine 8 a pipe client in the server's own process does not connect; between two
    // processes it does, which tst_startup checks with two real starters.
    QSKIP("both ends of the pipe in one process");
#endif
    QTemporaryDir one;
    QTemporaryDir two;
    SingleInstance first(one.path());
    SingleInstance second(two.path());
    QVERIFY(first.tryAcquire());
    QVERIFY(second.tryAcquire());
    QSignalSpy firstShown(&first, &SingleInstance::showRequested);
    QSignalSpy secondShown(&second, &SingleInstance::showRequested);
    SingleInstance laterOnTwo(two.path());
    QVERIFY(!laterOnTwo.tryAcquire());
    QVERIFY(laterOnTwo.askRunningToShow());
    QVERIFY(secondShown.wait());
    QCOMPARE(firstShown.size(), 0);
}

void tst_SingleInstance::noPlaceForALockDoesNotStopTheRun()
{
    QTemporaryDir dir;
    // A file where the files directory should be: no lock can be made in it.
    QFile file(dir.filePath(QStringLiteral("not-a-folder")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    SingleInstance instance(file.fileName());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[App\\] Cannot take the lock ")));
    QVERIFY(instance.tryAcquire());
}

namespace {

// The pid of a program that has ended.
qint64 endedProcessId()
{
    QProcess process;
#ifdef Q_OS_WIN
    process.start(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("exit")});
#else
    process.start(QStringLiteral("true"));
#endif
    if (!process.waitForStarted())
        return -1;
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

// A lock file as QLockFile writes it: pid, program, host.
QByteArray lockContent(qint64 pid, const QString &program)
{
    return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n'
           + QHostInfo::localHostName().toUtf8() + '\n';
}

} // namespace

void tst_SingleInstance::lockFileNoStarterHoldsIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x7f\x00\xffnot a lock\n\n\n", 17);
    QTest::newRow("dead starter") << lockContent(endedProcessId(),
                                                 QCoreApplication::applicationFilePath());
    // What a crash leaves once the system has given its pid to another program: this test
    // itself is alive and is no starter.
    QTest::newRow("pid of a live program")
            << lockContent(QCoreApplication::applicationPid(), QStringLiteral("starter"));
    QTest::newRow("no host, live pid") << QByteArray::number(QCoreApplication::applicationPid());
}

void tst_SingleInstance::lockFileNoStarterHoldsIsTakenOver()
{
    QFETCH(QByteArray, content);
    QTemporaryDir filesDir;
    const QString lockPath = QDir(filesDir.path()).filePath(SingleInstance::lockFileName());
    QFile file(lockPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    SingleInstance instance(filesDir.path());
    QVERIFY2(instance.tryAcquire(), "a lock no starter holds stops the start");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll().startsWith(QByteArray::number(QCoreApplication::applicationPid())),
             "the lock file does not name this starter");
}

void tst_SingleInstance::lockHeldByALiveProcessIsKept()
{
    // A starter that holds its lock but does not answer yet (it has just started, or hangs)
    // keeps the files directory.
    QTemporaryDir filesDir;
    QLockFile held(QDir(filesDir.path()).filePath(SingleInstance::lockFileName()));
    QVERIFY(held.tryLock(0));
    SingleInstance instance(filesDir.path());
    QVERIFY(!instance.tryAcquire());
    QVERIFY(held.isLocked());
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
