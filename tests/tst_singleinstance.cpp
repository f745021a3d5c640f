#include "app/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void laterStartAsksTheFirstToShowItself();
    void eachFilesDirectoryHasItsOwnLock();
    void noPlaceForALockDoesNotStopTheRun();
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

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
