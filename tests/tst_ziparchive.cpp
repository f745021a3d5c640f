#include "install/ziparchive.h"
#include "smalldisk.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtEndian>
#include <QtTest>

namespace {

// Every name below dir, relative to it, links included but not followed.
QStringList namesBelow(const QString &dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    names.sort();
    return names;
}

// The zip of one deflated entry that declares `declared` bytes but unpacks to all of data:
// every size field libarchive writes for it is rewritten.
QByteArray lyingAboutItsSize(const QByteArray &data, quint32 declared)
{
    QByteArray zip = zipBytes({ZipEntry::file(QStringLiteral("filler.bin"), data)});
    const auto patch = [&zip, declared](const char *signature, int offset) {
        const qsizetype at = zip.indexOf(QByteArray(signature, 4));
        if (at >= 0)
            qToLittleEndian(declared, zip.data() + at + offset);
    };
    patch("PK\x03\x04", 22);
    patch("PK\x07\x08", 12);
    patch("PK\x01\x02", 24);
    return zip;
}

} // namespace

class tst_ZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void failedExtractionTakesBackWhatItWrote_data();
    void failedExtractionTakesBackWhatItWrote();
    void fullDiskIsAFailure();
    void damagedContentFailsInspection();
};

void tst_ZipArchive::failedExtractionTakesBackWhatItWrote_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<ZipExtraction::Failure>("failure");

    const ZipEntry first = ZipEntry::file(QStringLiteral("new/first.txt"), "first");
    QByteArray badCrc
            = zipBytes({first, ZipEntry::file(QStringLiteral("new/b.txt"), "payload")}, true);
    badCrc[badCrc.indexOf("payload") + 2] = 'X';
    QTest::newRow("bad CRC in a stored entry")
            << badCrc << qint64(-1) << ZipExtraction::Failure::Refused;
    QTest::newRow("chain of links leading out") << zipBytes(
            {first, ZipEntry::link(QStringLiteral("new/a/b/l1"), QStringLiteral("../../..")),
             ZipEntry::link(QStringLiteral("new/esc"), QStringLiteral("a/b/l1/../outside"))})
                                                << qint64(-1) << ZipExtraction::Failure::Refused;
    QTest::newRow("dangling link whose target leads out")
            << zipBytes({first, ZipEntry::link(QStringLiteral("new/l1"), QStringLiteral("x/y")),
                         ZipEntry::link(QStringLiteral("new/x"), QStringLiteral("..")),
                         ZipEntry::link(QStringLiteral("new/y"), QStringLiteral("l1/../.."))})
            << qint64(-1) << ZipExtraction::Failure::Refused;
    QTest::newRow("loop of links")
            << zipBytes({first, ZipEntry::link(QStringLiteral("new/l1"), QStringLiteral("l2")),
                         ZipEntry::link(QStringLiteral("new/l2"), QStringLiteral("l1"))})
            << qint64(-1) << ZipExtraction::Failure::Refused;
    QTest::newRow("more content than the entry declares")
            << lyingAboutItsSize(QByteArray(4 << 20, '\0'), 1000) << qint64(-1)
            << ZipExtraction::Failure::TooLarge;
    QTest::newRow("declares more than the bound")
            << zipBytes({first, ZipEntry::file(QStringLiteral("new/big"), QByteArray(4096, 'b'))})
            << qint64(4000) << ZipExtraction::Failure::TooLarge;
}

void tst_ZipArchive::failedExtractionTakesBackWhatItWrote()
{
    QFETCH(QByteArray, zip);
    QFETCH(qint64, maxBytes);
    QFETCH(ZipExtraction::Failure, failure);
    if (QByteArray(QTest::currentDataTag()).contains("link"))
        SKIP_WITHOUT_SYMBOLIC_LINKS();

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("archive.zip"));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(zip);
    file.close();
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/kept")));
    QFile kept(destination + QStringLiteral("/kept/old.txt"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();

    const ZipExtraction extraction = extractZipArchive(archive, destination, maxBytes);
    QCOMPARE(extraction.failure, failure);
    QVERIFY(!extraction.error.isEmpty());
    QVERIFY2(extraction.bytesWritten < (1 << 20),
             qPrintable(QString::number(extraction.bytesWritten)));
    // What was there before stays; nothing of the archive does.
    QCOMPARE(namesBelow(destination),
             (QStringList{QStringLiteral("kept"), QStringLiteral("kept/old.txt")}));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("outside"))));
}

void tst_ZipArchive::fullDiskIsAFailure()
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(destination));
    SmallDisk disk(destination, 1 << 20);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small disk: ") + disk.reason()));
    const QString archive = dir.filePath(QStringLiteral("runtime.zip"));
    QVERIFY(writeZip(archive,
                     {ZipEntry::file(QStringLiteral("bin/java"), "java", 0755),
                      ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(3 << 20, 'm'))}));

    const ZipExtraction extraction = extractZipArchive(archive, destination);
    QCOMPARE(extraction.failure, ZipExtraction::Failure::DiskFull);
    QVERIFY2(extraction.error.contains(QStringLiteral("lib/modules")),
             qPrintable(extraction.error));
    QCOMPARE(namesBelow(destination), QStringList());
}

void tst_ZipArchive::damagedContentFailsInspection()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("damaged.zip"));
    QByteArray zip = zipBytes({ZipEntry::file(QStringLiteral("a.txt"), "payload")}, true);
    zip[zip.indexOf("payload")] = 'q';
    QFile file(archive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(zip);
    file.close();

    QList<ZipEntryInfo> entries;
    QString error;
    QVERIFY(!inspectZipArchive(archive, &entries, &error));
    QVERIFY2(error.contains(QStringLiteral("CRC")), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_ZipArchive)
#include "tst_ziparchive.moc"
