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
};

void tst_SingleInstance::laterStartAsksTheFirstToShowItself()
{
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

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
