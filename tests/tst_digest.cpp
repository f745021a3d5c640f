/*
 * Checks the digest classes against known MD5 and SHA-256 values and against Qt's
 * QCryptographicHash. The same bytes go through a plain Digest, a PipelinedDigest without a thread
 * and one that has a DigestThread, and the piece sizes must make no difference. Other tests ask
 * for a result midway, drop a digest with work still queued and replace one by assignment. Thread
 * objects are declared before the digests that use them, so they are destroyed after them.
 */
#include "install/digest.h"
#include "install/pipelineddigest.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <QtTest>

Q_DECLARE_METATYPE(Digest::Algorithm)

class tst_Digest : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void resultDoesNotEndTheStream();
    void pipelinedDigestTakesPiecesInOrder_data();
    void pipelinedDigestTakesPiecesInOrder();
    void abandonedPipelinedDigestLeavesTheThreadUsable();
};

void tst_Digest::knownDigests_data()
{
    QTest::addColumn<Digest::Algorithm>("algorithm");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QByteArray>("hex");

    // Joined, these are "abc". The empty piece in the middle must leave the digest as it is.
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
    // The same number of bytes as in the row above, where 999'937 + 1 + 62 make the million, but
    // handed over as one piece.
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
    // The one-shot hash over the joined pieces must agree with the streamed one.
    QCOMPARE(Digest::hash(pieces.join(), algorithm).toHex(), hex);

    DigestThread thread;
    // A null thread makes the digest work on the caller's own thread. The name ends in an
    // underscore because inline is a keyword.
    PipelinedDigest inline_(algorithm, nullptr);
    PipelinedDigest pipelined(algorithm, &thread);
    for (const QByteArray &piece : pieces) {
        inline_.addData(piece);
        pipelined.addData(piece);
    }
    QCOMPARE(inline_.result().toHex(), hex);
    QCOMPARE(pipelined.result().toHex(), hex);
}

void tst_Digest::resultDoesNotEndTheStream()
{
    Digest digest(Digest::Algorithm::Md5);
    digest.addData("a");
    // Asking for a result must leave the running state alone: "bc" added afterwards has to give
    // the digest of "abc", not that of "bc".
    QCOMPARE(digest.result().toHex(), QByteArray("0cc175b9c0f1b6a831c399e269772661"));
    digest.addData("bc");
    QCOMPARE(digest.result().toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(digest.result().toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
}

void tst_Digest::pipelinedDigestTakesPiecesInOrder_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("largestPiece");

    // One byte short of a block, so no full block ever comes together.
    QTest::newRow("below one block, tiny pieces") << PipelinedDigest::blockBytes - 1 << 7;
    QTest::newRow("blocks and a rest") << 5 * PipelinedDigest::blockBytes + 3 << 70'000;
    // Far past the lag the caller waits at, so it waits many times.
    QTest::newRow("three times the lag")
            << 3 * PipelinedDigest::maximumLag << int(PipelinedDigest::blockBytes * 3);
}

// Pieces of random sizes, most of them not a block's size, with a result asked for midway
// and at the end, against Qt's own digests of the same bytes.
void tst_Digest::pipelinedDigestTakesPiecesInOrder()
{
    QFETCH(qint64, bytes);
    QFETCH(int, largestPiece);

    // The fixed seed gives the same bytes and piece sizes on every run, so a failure can be
    // repeated.
    QRandomGenerator random(20261221);
    QByteArray data(bytes, Qt::Uninitialized);
    for (char &c : data)
        c = char(random.bounded(256));

    DigestThreads threads;
    PipelinedDigest md5(Digest::Algorithm::Md5, &threads.md5);
    PipelinedDigest sha256(Digest::Algorithm::Sha256, &threads.sha256);
    qint64 at = 0;
    bool askedMidway = false;
    while (at < bytes) {
        // 1 + bounded(n) gives 1 to n, so the loop always moves on: with 7 the pieces are 1 to 7
        // bytes long. qMin trims the last one to what is left.
        const qint64 size = qMin<qint64>(bytes - at, 1 + random.bounded(largestPiece));
        // The piece goes out of scope at the end of each turn, possibly while its bytes still wait
        // for the thread.
        const QByteArray piece = data.mid(at, size);
        md5.addData(piece);
        sha256.addData(piece);
        at += size;
        if (!askedMidway && at >= bytes / 2) {
            askedMidway = true;
            // Only the MD5 digest is interrupted. The SHA-256 one runs through to the end without
            // a result asked for.
            QCOMPARE(md5.result(), QCryptographicHash::hash(data.left(at), QCryptographicHash::Md5));
        }
    }
    QCOMPARE(md5.result(), QCryptographicHash::hash(data, QCryptographicHash::Md5));
    QCOMPARE(sha256.result(), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
}

// A body given up while its blocks are still queued: the thread skips them and takes the
// next body's blocks in order.
void tst_Digest::abandonedPipelinedDigestLeavesTheThreadUsable()
{
    DigestThread thread;
    const QByteArray block(int(PipelinedDigest::blockBytes), 'x');
    {
        // The scope ends without a call of result(), so the digest may be destroyed while blocks
        // are pending.
        PipelinedDigest abandoned(Digest::Algorithm::Md5, &thread);
        for (int i = 0; i < 20; ++i)
            abandoned.addData(block);
    }
    // The same algorithm on the same thread, so a block left over from the abandoned body would
    // show up in this digest.
    PipelinedDigest next(Digest::Algorithm::Md5, &thread);
    next.addData(block);
    next.addData("tail");
    QCOMPARE(next.result(), QCryptographicHash::hash(block + "tail", QCryptographicHash::Md5));
    // Replaced by assignment, as a body that starts over is.
    next = PipelinedDigest(Digest::Algorithm::Md5, &thread);
    next.addData("abc");
    // Only "abc" may count here. The block and the tail fed before the assignment must be gone.
    QCOMPARE(next.result().toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
}

QTEST_APPLESS_MAIN(tst_Digest)
#include "tst_digest.moc"
