/*
 * Feeds a LowSpeedLimit successive byte totals and checks which of them it counts as progress, so
 * that a trickling transfer can be told from a moving one. Each row gives a minimum, the totals in
 * order and the expected answer to each. Order matters, since the answers depend on earlier
 * reports.
 */
#include "engine/lowspeedlimit.h"

#include <QtTest>

class tst_LowSpeedLimit : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
};

void tst_LowSpeedLimit::reports_data()
{
    QTest::addColumn<qint64>("minimum");
    QTest::addColumn<QList<qint64>>("received"); // bytesReceived of successive reports
    QTest::addColumn<QList<bool>>("progress");

    QTest::newRow("no bytes yet: every report counts")
            << qint64(100) << QList<qint64>{0, 0, 0} << QList<bool>{true, true, true};
    QTest::newRow("first byte counts, a drip does not")
            << qint64(100) << QList<qint64>{0, 1, 2, 50, 100, 101}
            << QList<bool>{true, true, false, false, false, true};
    // 600 counts because it is 100 past 500; 700 is then measured from 600, not from 650, which
    // did not count.
    QTest::newRow("measured from the last report that counted")
            << qint64(100) << QList<qint64>{500, 599, 600, 650, 700}
            << QList<bool>{true, false, true, false, true};
    QTest::newRow("no minimum: every report counts")
            << qint64(0) << QList<qint64>{0, 1, 1, 2} << QList<bool>{true, true, true, true};
}

void tst_LowSpeedLimit::reports()
{
    QFETCH(qint64, minimum);
    QFETCH(QList<qint64>, received);
    QFETCH(QList<bool>, progress);

    LowSpeedLimit limit;
    limit.reset(minimum);
    QList<bool> actual;
    for (qint64 bytes : received)
        actual << limit.isProgress(bytes);
    QCOMPARE(actual, progress);

    // A reset starts over, before the first byte.
    limit.reset(minimum);
    QVERIFY(limit.isProgress(0));
}

QTEST_APPLESS_MAIN(tst_LowSpeedLimit)
#include "tst_lowspeedlimit.moc"
