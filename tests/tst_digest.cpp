#include "install/digest.h"

#include <QtTest>

Q_DECLARE_METATYPE(Digest::Algorithm)

class tst_Digest : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void resultDoesNotEndTheStream();
};

void tst_Digest::knownDigests_data()
{
    QTest::addColumn<Digest::Algorithm>("algorithm");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("hex");

    const QList<QByteArray> abcInPieces{"a", "", "bc"};
    QTest::newRow("md5 of nothing") << Digest::Algorithm::Md5 << QList<QByteArray>{}
                                    << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("md5 of abc") << Digest::Algorithm::Md5 << abcInPieces
                                << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("sha256 of nothing")
            << Digest::Algorithm::Sha256 << QList<QByteArray>{}
            << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("sha256 of abc")
            << Digest::Algorithm::Sha256 << abcInPieces
            << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // More than one block of the algorithm, in pieces that cross block boundaries.
    QTest::newRow("sha256 of a million a")
            << Digest::Algorithm::Sha256
            << QList<QByteArray>{QByteArray(999'937, 'a'), "a", QByteArray(62, 'a')}
            << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    QTest::newRow("md5 of a million a")
            << Digest::Algorithm::Md5 << QList<QByteArray>{QByteArray(1'000'000, 'a')}
            << QByteArray("7707d6ae4e027c70eea2a935c2296f21");
}

void tst_Digest::knownDigests()
{
    QFETCH(Digest::Algorithm, algorithm);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QByteArray, hex);

    Digest digest(algorithm);
    for (const QByteArray &piece : pieces)
        digest.addData(piece);
    QCOMPARE(digest.result().toHex(), hex);
    QCOMPARE(Digest::hash(pieces.join(), algorithm).toHex(), hex);
}

void tst_Digest::resultDoesNotEndTheStream()
{
    Digest digest(Digest::Algorithm::Md5);
    digest.addData("a");
    QCOMPARE(digest.result().toHex(), QByteArray("0cc175b9c0f1b6a831c399e269772661"));
    digest.addData("bc");
    QCOMPARE(digest.result().toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(digest.result().toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
}

QTEST_APPLESS_MAIN(tst_Digest)
#include "tst_digest.moc"
