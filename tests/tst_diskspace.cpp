/*
 * Exercises space accounting at three levels: 64-bit addition that clamps at its limits, a plan
 * that weighs needs and releases per file system, and the measuring of bytes a tree uses. The plan
 * is checked against two small mounted disks, because only separate mounts can show that shares
 * are kept apart; without them that test skips. Cases that need symbolic links run only where
 * links work. Each test builds its own temporary folder, so their order does not matter.
 */
#include "install/diskspace.h"
#include "install/saturatingsum.h"
#include "smalldisk.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <limits>

namespace {

// Parent folders come first because QFile::open does not create them. A short write counts as
// failure, and the file is closed on return, so its size is final.
bool writeFile(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(bytes, 'x')) == bytes;
}

} // namespace

class tst_DiskSpace : public QObject
{
    Q_OBJECT

private slots:
    void saturatingAdd_data();
    void saturatingAdd();
    void shortageIsCountedPerFileSystem();
    void usedBytesDoesNotFollowLinks();
};

void tst_DiskSpace::saturatingAdd_data()
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<qint64>("sum");
    QTest::newRow("small") << qint64(20) << qint64(22) << qint64(42);
    // 2^63 - 2 added to itself gives 2^64 - 4, far past the maximum of 2^63 - 1, so the sum stops
    // there.
    QTest::newRow("two sizes near 2^63") << max - 1 << max - 1 << max;
    QTest::newRow("just fits") << max - 1 << qint64(1) << max;
    // The true sum is min - 1, one below the range, and stops at min instead of wrapping to a
    // positive number.
    QTest::newRow("negative overflow") << min + 1 << qint64(-2) << min;
    QTest::newRow("mixed signs never overflow") << max << min << qint64(-1);
}

void tst_DiskSpace::saturatingAdd()
{
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(qint64, sum);
    // The leading :: is needed: inside the class the test slot of the same name hides the free
    // function.
    QCOMPARE(::saturatingAdd(a, b), sum);
}

void tst_DiskSpace::shortageIsCountedPerFileSystem()
{
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small"));
    const QString other = dir.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(small) && QDir().mkpath(other));
    SmallDisk smallDisk(small, 1 << 20);
    SmallDisk otherDisk(other, 1 << 20);
    if (!smallDisk.isMounted() || !otherDisk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small disk: ") + smallDisk.reason()));
    const qint64 available = DiskSpace::availableBytes(small);
    // The upper bound shows that the 1 MiB mount was measured and not the larger disk around it.
    QVERIFY2(available > 900000 && available <= (1 << 20), qPrintable(QString::number(available)));
    QCOMPARE(DiskSpace::fileSystemRoot(small + QStringLiteral("/not/there/yet")), small);

    {
        // Paths that do not exist yet count on the file system of their nearest folder.
        SpacePlan plan(small);
        // 2097152 bytes are more than the whole disk holds. The shortage reports the full need,
        // not the missing difference.
        plan.need(small + QStringLiteral("/a/b/file"), 2 << 20);
        const auto shortage = plan.shortage();
        QVERIFY(shortage);
        QCOMPARE(shortage->folder, small);
        QCOMPARE(shortage->needed, qint64(2 << 20));
        QCOMPARE(shortage->available, available);
    }
    {
        // What the step frees makes room first.
        SpacePlan plan(small);
        plan.need(small, 2 << 20);
        plan.release(small + QStringLiteral("/old"), 1 << 20);
        QVERIFY(!plan.shortage());
    }
    {
        // Each file system has room for its own share; the other is named by its mount.
        SpacePlan plan(small);
        plan.need(small + QStringLiteral("/x"), 600 << 10);
        plan.need(other + QStringLiteral("/y"), 600 << 10);
        // The two needs of 614400 bytes add up to 1228800, too much for one disk, yet each fits
        // its own.
        QVERIFY(!plan.shortage());
        plan.need(other + QStringLiteral("/z"), 600 << 10);
        const auto shortage = plan.shortage();
        QVERIFY(shortage);
        QCOMPARE(shortage->folder, other);
        QCOMPARE(shortage->needed, qint64(1200 << 10));
    }
    // A link counts where it points, even beside plain files of another file system.
    if (symbolicLinksWork()) {
        // This file and the link share a folder, so charging by folder would put both on the outer
        // file system.
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QFile target(small + QStringLiteral("/target"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.close();
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(target.fileName(), link));
        SpacePlan plan(small);
        plan.need(plain.fileName(), 1);
        plan.need(link, 2 << 20);
        const auto shortage = plan.shortage();
        QVERIFY(shortage);
        QCOMPARE(shortage->folder, small);
    }
}

void tst_DiskSpace::usedBytesDoesNotFollowLinks()
{
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(QStringLiteral("tree/a")), 1000));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("tree/sub/b")), 234));
    // Outside the tree: following the link to it would add 100000 bytes.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("big")), 100000));
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("big")),
                        dir.filePath(QStringLiteral("tree/link-to-big"))));
    // Points back above the tree, so a walk that followed it would come round to itself.
    QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("tree/sub/link-to-top"))));
    // 1000 + 234: the two links add nothing, not even a size of their own.
    QCOMPARE(DiskSpace::usedBytes(dir.filePath(QStringLiteral("tree"))), qint64(1234));
    QCOMPARE(DiskSpace::usedBytes(dir.filePath(QStringLiteral("tree/a"))), qint64(1000));
    // A missing path counts as zero bytes.
    QCOMPARE(DiskSpace::usedBytes(dir.filePath(QStringLiteral("missing"))), qint64(0));
}

QTEST_GUILESS_MAIN(tst_DiskSpace)
#include "tst_diskspace.moc"
