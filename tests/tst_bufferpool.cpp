/*
 * Checks that a pool of byte buffers takes a buffer again once nobody holds the array it gave out,
 * and that fill() returns just the bytes its read callback reported. Reuse is seen from outside,
 * by comparing constData() pointers: the same address means the same storage. Each test builds its
 * own pool of 1024-byte buffers and drives it with callbacks, most of them made by writing().
 */
#include "install/bufferpool.h"
#include "testsupport.h"

#include <QtTest>

#include <cstring>

namespace {

// A read that writes as much of bytes as it has room for, and notes that room.
std::function<qint64(char *, qint64)> writing(const QByteArray &bytes, qint64 *room = nullptr)
{
    // bytes is captured by value, so the callback does not depend on the caller's temporary. room
    // is a bare pointer and has to outlive the callback.
    return [bytes, room](char *data, qint64 size) {
        if (room)
            *room = size;
        // Keeps the copy inside the buffer: 5000 bytes offered to a room of 1024 give a count of
        // 1024.
        const qint64 count = qMin(size, qint64(bytes.size()));
        std::memcpy(data, bytes.constData(), size_t(count));
        return count;
    };
}

} // namespace

class tst_BufferPool : public QObject
{
    Q_OBJECT

private slots:
    void releasedBufferIsReused();
    void heldBufferIsLeftAlone();
    void allHeldGivesABufferOfItsOwn();
    void nothingReadHoldsNothing_data();
    void nothingReadHoldsNothing();
    void holdsWhatReadWrote_data();
    void holdsWhatReadWrote();
};

void tst_BufferPool::releasedBufferIsReused()
{
    BufferPool pool(1024, 2);
    QByteArray first = pool.fill(1024, writing("the first, longer piece"));
    // constData() does not detach the array, where data() could give the address of a copy
    // instead.
    const char *storage = first.constData();
    first = QByteArray();

    const QByteArray second = pool.fill(1024, writing("second"));
    QVERIFY2(second.constData() == storage, "a buffer nobody holds is taken again");
    // Nothing of the earlier piece shows through.
    QCOMPARE(second, QByteArray("second"));
}

void tst_BufferPool::heldBufferIsLeftAlone()
{
    BufferPool pool(1024, 2);
    const QByteArray first = pool.fill(1024, writing("first"));
    const QByteArray second = pool.fill(1024, writing("second"));
    // Both arrays are still held, so equal addresses would mean that the second read overwrote the
    // first.
    QVERIFY(second.constData() != first.constData());
    QCOMPARE(first, QByteArray("first"));
    QCOMPARE(second, QByteArray("second"));
}

void tst_BufferPool::allHeldGivesABufferOfItsOwn()
{
    BufferPool pool(1024, 2);
    QByteArray first = pool.fill(1024, writing("first"));
    const QByteArray second = pool.fill(1024, writing("second"));
    const char *firstStorage = first.constData();

    const QByteArray third = pool.fill(1024, writing("third"));
    QVERIFY(third.constData() != first.constData());
    QVERIFY(third.constData() != second.constData());
    QCOMPARE(first, QByteArray("first"));
    QCOMPARE(second, QByteArray("second"));
    QCOMPARE(third, QByteArray("third"));

    // A kept buffer let go is the one taken next, not a fresh one.
    first = QByteArray();
    const QByteArray fourth = pool.fill(1024, writing("fourth"));
    QVERIFY(fourth.constData() == firstStorage);
    QCOMPARE(fourth, QByteArray("fourth"));
}

void tst_BufferPool::nothingReadHoldsNothing_data()
{
    QTest::addColumn<qint64>("result");
    QTest::newRow("end of data") << qint64(0);
    QTest::newRow("read error") << qint64(-1);
}

void tst_BufferPool::nothingReadHoldsNothing()
{
    QFETCH(qint64, result);

    BufferPool pool(1024, 1);
    // The returned array is a temporary that dies with this statement. Only its address stays, for
    // comparing.
    const char *storage = pool.fill(1024, writing("warm")).constData();

    const QByteArray nothing = pool.fill(1024, [result](char *, qint64) { return result; });
    QVERIFY(nothing.isEmpty());
    // The empty result keeps no buffer from the next read.
    const QByteArray next = pool.fill(1024, writing("next"));
    // nothing is still alive here, so if it held the pool's one buffer, this read would have
    // landed at another address.
    QVERIFY(next.constData() == storage);
    QCOMPARE(next, QByteArray("next"));
}

void tst_BufferPool::holdsWhatReadWrote_data()
{
    QTest::addColumn<qsizetype>("asked");
    QTest::addColumn<qsizetype>("written"); // what read has to write
    QTest::addColumn<qint64>("room");       // what read is given

    QTest::newRow("less than asked") << qsizetype(300) << qsizetype(100) << qint64(300);
    QTest::newRow("as asked") << qsizetype(300) << qsizetype(300) << qint64(300);
    QTest::newRow("asked above the buffer size")
            << qsizetype(5000) << qsizetype(5000) << qint64(1024);
}

void tst_BufferPool::holdsWhatReadWrote()
{
    QFETCH(qsizetype, asked);
    QFETCH(qsizetype, written);
    QFETCH(qint64, room);

    BufferPool pool(1024, 1);
    const QByteArray bytes = patterned(written);
    qint64 given = 0;
    // Twice: into a new buffer and into the kept one.
    for (int round = 0; round < 2; ++round) {
        // result dies at the end of each round, which frees the buffer for the second.
        const QByteArray result = pool.fill(asked, writing(bytes, &given));
        QCOMPARE(given, room);
        // left() cuts 5000 bytes to the 1024 that fitted, and gives all 100 bytes when the room is
        // 300.
        QCOMPARE(result, bytes.left(room));
    }
}

QTEST_APPLESS_MAIN(tst_BufferPool)
#include "tst_bufferpool.moc"
