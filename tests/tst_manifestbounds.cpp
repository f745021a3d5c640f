/*
 * Checks the cheap count of JSON values that ManifestBounds::valueCount takes from raw bytes and
 * cuts off at a limit. Every row pairs bytes and limit with the exact count.
 */
#include "install/manifestbounds.h"

#include <QtTest>

class tst_ManifestBounds : public QObject
{
    Q_OBJECT

private slots:
    void valueCount_data();
    void valueCount();
};

void tst_ManifestBounds::valueCount_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<qsizetype>("count");

    QTest::newRow("one value") << QByteArray("3") << qsizetype(100) << qsizetype(1);
    // Expected counts fit one plus each comma and opening bracket outside strings: here 1 + 4 + 1
    // = 6, though only four values exist.
    QTest::newRow("empty containers")
            << QByteArray(R"({"files":[{},{}]})") << qsizetype(100) << qsizetype(6);
    QTest::newRow("an entry") << QByteArray(R"([{"path":"a","size":1,"hash":"b"}])")
                              << qsizetype(100) << qsizetype(5);
    QTest::newRow("commas and brackets in strings")
            << QByteArray(R"(["a,b[{","c\",d"])") << qsizetype(100) << qsizetype(3);
    QTest::newRow("an escaped backslash ends no string")
            << QByteArray(R"(["a\\",1])") << qsizetype(100) << qsizetype(3);
    // Counting ends at limit + 1, so 10 gives 11 and not 1001.
    QTest::newRow("stops past the limit")
            << QByteArray(",").repeated(1000) << qsizetype(10) << qsizetype(11);
}

void tst_ManifestBounds::valueCount()
{
    QFETCH(QByteArray, json);
    QFETCH(qsizetype, limit);
    QFETCH(qsizetype, count);
    QCOMPARE(ManifestBounds::valueCount(json, limit), count);
}

QTEST_APPLESS_MAIN(tst_ManifestBounds)
#include "tst_manifestbounds.moc"
