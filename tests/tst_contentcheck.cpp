/*
 * Feeds bodies piece by piece to a ContentCheck and compares its mismatch text with the one the
 * row expects, where an empty text stands for content that fits. check_data() builds the rows,
 * from an empty body to one that spans several digest blocks, and check() runs each row both
 * without and with digest threads. A separate test follows what add() returns as a body grows past
 * its expected size.
 */
#include "install/contentcheck.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

// toHex() gives lower case, which is also how the mismatch texts spell digests. Rows that want
// upper case convert it themselves.
QByteArray hexDigest(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QCryptographicHash::hash(data, algorithm).toHex();
}

} // namespace

Q_DECLARE_METATYPE(ExpectedContent)

class tst_ContentCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void growingPastTheSizeStopsAtThatPiece();
};

void tst_ContentCheck::check_data()
{
    const QByteArray body = "level one content";
    const QByteArray md5 = hexDigest(body, QCryptographicHash::Md5);
    const QByteArray sha256 = hexDigest(body, QCryptographicHash::Sha256);
    const QByteArray otherMd5 = hexDigest("level two", QCryptographicHash::Md5);

    QTest::addColumn<ExpectedContent>("expected");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("mismatch");

    // The pieces join to the 17 bytes of body, 6 + 0 + 7 + 4. The empty one must not change the
    // digest.
    const QList<QByteArray> inPieces{"level ", "", "one con", "tent"};
    // The values stand in the order MD5, SHA-256, size and whether the size must be met exactly.
    // An empty size with false sets no limit.
    QTest::newRow("nothing expected") << ExpectedContent{} << inPieces << QString();
    QTest::newRow("md5 in pieces") << ExpectedContent{md5, {}, {}, false} << inPieces << QString();
    QTest::newRow("md5 in upper case") << ExpectedContent{md5.toUpper(), {}, {}, false}
                                       << QList<QByteArray>{body} << QString();
    QTest::newRow("other md5") << ExpectedContent{otherMd5, {}, {}, false} << inPieces
                               << QStringLiteral("expectedMd5=%1 actualMd5=%2")
                                          .arg(QLatin1String(otherMd5), QLatin1String(md5));
    QTest::newRow("sha256") << ExpectedContent{{}, sha256.toUpper(), {}, false} << inPieces
                            << QString();
    QTest::newRow("both digests wrong")
            << ExpectedContent{otherMd5, hexDigest("x", QCryptographicHash::Sha256), {}, false}
            << inPieces
            << QStringLiteral("expectedMd5=%1 actualMd5=%2 expectedSha256=%3 actualSha256=%4")
                       .arg(QLatin1String(otherMd5), QLatin1String(md5),
                            QLatin1String(hexDigest("x", QCryptographicHash::Sha256)),
                            QLatin1String(sha256));
    // Without the exact flag the size is only an upper bound, so 17 bytes pass against 100.
    QTest::newRow("shorter than the size, not exact")
            << ExpectedContent{md5, {}, 100, false} << inPieces << QString();
    QTest::newRow("shorter than an exact size") << ExpectedContent{md5, {}, 100, true} << inPieces
                                                << QStringLiteral("expectedSize=100 actualSize=17");
    QTest::newRow("exactly the size")
            << ExpectedContent{md5, {}, qint64(body.size()), true} << inPieces << QString();
    QTest::newRow("empty body, empty file's digest")
            << ExpectedContent{hexDigest({}, QCryptographicHash::Md5), {}, 0, true}
            << QList<QByteArray>{} << QString();
    // The total runs 6, 6, 13, so the third piece crosses the limit of 10 and the last is not
    // counted. The text names the size alone, though only part of the body was taken.
    QTest::newRow("past the size") << ExpectedContent{md5, {}, 10, false} << inPieces
                                   << QStringLiteral("expectedSize=10 actualSizeAtLeast=13");

    // One byte damaged in a body of many pieces is caught by either digest alone. The body
    // spans several of the blocks the digest threads take, so the damage lies in the first
    // block handed over, in one in the middle, and in the rest the caller hashes itself.
    const qsizetype block = qsizetype(PipelinedDigest::blockBytes);
    const QByteArray large = QByteArray(4 * block, 'x') + QByteArray(96, 'y');
    const QByteArray largeMd5 = hexDigest(large, QCryptographicHash::Md5);
    const QByteArray largeSha256 = hexDigest(large, QCryptographicHash::Sha256);
    // 2 * block + 100 falls in the third block. The last two places fall among the 96 bytes after
    // the fourth.
    const QList<std::pair<const char *, qsizetype>> places{{"first piece", 0},
                                                           {"middle piece", 2 * block + 100},
                                                           {"last piece", large.size() - 50},
                                                           {"last byte", large.size() - 1}};
    for (const auto &[place, at] : places) {
        QByteArray damaged = large;
        // Flipping the lowest bit always changes the byte: here an x becomes a y, and a y an x.
        damaged[at] = char(damaged.at(at) ^ 1);
        QList<QByteArray> pieces;
        for (qsizetype from = 0; from < damaged.size(); from += 10'000)
            pieces << damaged.mid(from, 10'000);
        QTest::addRow("md5, damaged %s", place)
                << ExpectedContent{largeMd5, {}, {}, false} << pieces
                << QStringLiteral("expectedMd5=%1 actualMd5=%2")
                           .arg(QLatin1String(largeMd5),
                                QLatin1String(hexDigest(damaged, QCryptographicHash::Md5)));
        QTest::addRow("sha256, damaged %s", place)
                << ExpectedContent{{}, largeSha256, {}, false} << pieces
                << QStringLiteral("expectedSha256=%1 actualSha256=%2")
                           .arg(QLatin1String(largeSha256),
                                QLatin1String(hexDigest(damaged, QCryptographicHash::Sha256)));
    }
}

void tst_ContentCheck::check()
{
    QFETCH(ExpectedContent, expected);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, mismatch);

    // The same on the caller's thread and with the digests on threads of their own.
    DigestThreads threads;
    // The cast gives both list elements one type, since a bare nullptr beside a pointer would not
    // let the list's type be deduced.
    for (DigestThreads *digestThreads : {static_cast<DigestThreads *>(nullptr), &threads}) {
        ContentCheck check(expected, digestThreads);
        // The results of add() are ignored on purpose: mismatch() must still give the right text
        // after a piece was refused.
        for (const QByteArray &piece : pieces)
            check.add(piece);
        QCOMPARE(check.mismatch(), mismatch);
    }
}

void tst_ContentCheck::growingPastTheSizeStopsAtThatPiece()
{
    ContentCheck check(ExpectedContent{{}, {}, 5, false});
    QVERIFY(check.add("abc"));
    // 3 + 2 = 5 bytes meet the size exactly, which is still allowed.
    QVERIFY(check.add("de"));
    QVERIFY(!check.tooLarge());
    QVERIFY(!check.add("f"));
    QVERIFY(check.tooLarge());
    // The refused piece is not counted in size(), while the mismatch text does count it: 5 + 1 =
    // 6.
    QCOMPARE(check.size(), 5);
    // Nothing more is taken once refused, not even an empty piece.
    QVERIFY(!check.add(QByteArray()));
    QCOMPARE(check.mismatch(), QStringLiteral("expectedSize=5 actualSizeAtLeast=6"));
}

QTEST_APPLESS_MAIN(tst_ContentCheck)
#include "tst_contentcheck.moc"
