/*
 * Feeds small zip archives, built in memory or taken from the fixture folder, to inspectZipArchive
 * and extractZipArchive, and compares their verdicts with what is on disk afterwards. Tests that
 * expect a failure list the destination through namesBelow and require it to hold exactly what was
 * there before the extraction. Each test works in its own temporary folder, so no test depends on
 * another. Damage is made by changing bytes of a finished archive, which leaves its layout intact.
 * Slots ending in _data supply the rows for the test of the same name.
 */
#include "install/ziparchive.h"
#include "repo/runtimearchivecheck.h"
#include "smalldisk.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtEndian>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Every name below dir, relative to it, links included but not followed.
QStringList namesBelow(const QString &dir)
{
    QStringList names;
    // QDir::System is needed for dangling links: without it Qt leaves out a link whose target does
    // not exist, and a link forgotten by the rollback would go unnoticed.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    // The iterator returns names in the order of the file system; sorting makes the list
    // comparable with a fixed one.
    names.sort();
    return names;
}

// The zip of one deflated entry that declares `declared` bytes but unpacks to all of data:
// every size field libarchive writes for it is rewritten.
QByteArray lyingAboutItsSize(const QByteArray &data, quint32 declared)
{
    // With a single entry, the first match of each signature is the record to patch. The data
    // passed in must not contain a signature itself, as the local header is followed by the
    // content.
    QByteArray zip = zipBytes({ZipEntry::file(QStringLiteral("filler.bin"), data)});
    // Overwrites four bytes at an offset counted from the start of the signature, in the
    // little-endian order zip uses. A record that is not in the archive is skipped.
    const auto patch = [&zip, declared](const char *signature, int offset) {
        const qsizetype at = zip.indexOf(QByteArray(signature, 4));
        if (at >= 0)
            qToLittleEndian(declared, zip.data() + at + offset);
    };
    // The unpacked size lies 22 bytes into the local header, 12 into the data descriptor behind
    // the content and 24 into the central directory record. They have to agree, or the archive
    // could be refused for contradicting itself instead of for its content.
    patch("PK\x03\x04", 22);
    patch("PK\x07\x08", 12);
    patch("PK\x01\x02", 24);
    return zip;
}

QString archiveFixture(const QString &name)
{
    // The macro has to be a string literal, since it is joined with the text after it at compile
    // time.
    return QStringLiteral(STARTER_TEST_DATA_DIR "/archives/") + name;
}

} // namespace

// QtTest runs the private slots in the order of declaration and calls a _data slot before the test
// it belongs to. A renamed test therefore needs its _data slot renamed too.
class tst_ZipArchive : public QObject
{
    Q_OBJECT

private slots:
    void failedExtractionTakesBackWhatItWrote_data();
    void failedExtractionTakesBackWhatItWrote();
    void rollbackLeavesWhatALinkLeadsTo();
    void linkLeadingOutThroughAPlayersLinkIsTakenBack();
    void linkOfThePlayersThatIsNoTextIsNoCrash();
    void fullDiskIsAFailure();
    void damagedContentFailsInspection();
    void inspectionAndExtractionAgree_data();
    void inspectionAndExtractionAgree();
    void namesEverySystemCanStore_data();
    void namesEverySystemCanStore();
};

void tst_ZipArchive::failedExtractionTakesBackWhatItWrote_data()
{
    // Values in a row are streamed in the order the columns are added here, and the types must
    // match exactly, which is why the bounds are written as qint64(...).
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<ZipExtraction::Failure>("failure");
    // Whether the refusal needs the links made on disk; the rest come from the archive's text.
    QTest::addColumn<bool>("linksOnDisk");

    // Comes before the faulty entry in each row but the one that lies about its size, so whatever
    // is written before the fault is found would show up as new/first.txt.
    const ZipEntry first = ZipEntry::file(QStringLiteral("new/first.txt"), "first");
    // The entries are stored, not deflated, so the text "payload" can be found in the archive's
    // bytes.
    QByteArray badCrc
            = zipBytes({first, ZipEntry::file(QStringLiteral("new/b.txt"), "payload")}, true);
    // Turns "payload" into "paXload". The length stays the same, so only the checksum tells that
    // the content is wrong.
    badCrc[badCrc.indexOf("payload") + 2] = 'X';
    QTest::newRow("bad CRC in a stored entry")
            << badCrc << qint64(-1) << ZipExtraction::Failure::Refused << false;
    // Both links are harmless: new/l and new/d/l each lead to new/first.txt. Only the damaged file
    // behind them causes the failure, so the rollback has links and the folder new/d to remove as
    // well.
    QByteArray linksThenBadCrc
            = zipBytes({first, ZipEntry::link(QStringLiteral("new/l"), QStringLiteral("first.txt")),
                        ZipEntry::link(QStringLiteral("new/d/l"), QStringLiteral("../first.txt")),
                        ZipEntry::file(QStringLiteral("new/b.txt"), "payload")},
                       true);
    linksThenBadCrc[linksThenBadCrc.indexOf("payload") + 2] = 'X';
    QTest::newRow("links made before a damaged entry")
            << linksThenBadCrc << qint64(-1) << ZipExtraction::Failure::Refused << true;
    // new/a/b/l1 climbs three folders and so is the destination itself. new/esc then goes through
    // it and up once more, to "outside" next to the destination. Read as plain text, without
    // following l1, the same target would seem to stay at new/a/b/outside.
    QTest::newRow("chain of links leading out") << zipBytes(
            {first, ZipEntry::link(QStringLiteral("new/a/b/l1"), QStringLiteral("../../..")),
             ZipEntry::link(QStringLiteral("new/esc"), QStringLiteral("a/b/l1/../outside"))})
                                                << qint64(-1) << ZipExtraction::Failure::Refused
                                                << false;
    // new/x is the destination, so new/l1 leads to a "y" directly in it that does not exist. new/y
    // climbs two levels from there and ends above the destination. A check that gives up at the
    // missing "y" would not notice.
    QTest::newRow("dangling link whose target leads out")
            << zipBytes({first, ZipEntry::link(QStringLiteral("new/l1"), QStringLiteral("x/y")),
                         ZipEntry::link(QStringLiteral("new/x"), QStringLiteral("..")),
                         ZipEntry::link(QStringLiteral("new/y"), QStringLiteral("l1/../.."))})
            << qint64(-1) << ZipExtraction::Failure::Refused << false;
    // Neither link ever reaches a file; following them has to end in a refusal, not go on for
    // ever.
    QTest::newRow("loop of links")
            << zipBytes({first, ZipEntry::link(QStringLiteral("new/l1"), QStringLiteral("l2")),
                         ZipEntry::link(QStringLiteral("new/l2"), QStringLiteral("l1"))})
            << qint64(-1) << ZipExtraction::Failure::Refused << false;
    // 4 MiB of zeros deflate to very little, while the entry declares 1000 bytes. The declared
    // size alone gives no reason to refuse it; the unpacked content does.
    QTest::newRow("more content than the entry declares")
            << lyingAboutItsSize(QByteArray(4 << 20, '\0'), 1000) << qint64(-1)
            << ZipExtraction::Failure::TooLarge << false;
    // The 4096 bytes of new/big exceed the bound of 4000 on their own, even without the 5 bytes of
    // the first file. The content matches what is declared here.
    QTest::newRow("declares more than the bound")
            << zipBytes({first, ZipEntry::file(QStringLiteral("new/big"), QByteArray(4096, 'b'))})
            << qint64(4000) << ZipExtraction::Failure::TooLarge << false;
}

void tst_ZipArchive::failedExtractionTakesBackWhatItWrote()
{
    QFETCH(QByteArray, zip);
    QFETCH(qint64, maxBytes);
    QFETCH(ZipExtraction::Failure, failure);
    QFETCH(bool, linksOnDisk);
    if (linksOnDisk)
        SKIP_WITHOUT_SYMBOLIC_LINKS();

    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("archive.zip"));
    QFile file(archive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(zip);
    file.close();
    const QString destination = dir.filePath(QStringLiteral("out"));
    // A folder and a file that were there before the extraction show that the rollback removes its
    // own work and does not simply empty the destination.
    QVERIFY(QDir().mkpath(destination + QStringLiteral("/kept")));
    QFile kept(destination + QStringLiteral("/kept/old.txt"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();

    const ZipExtraction extraction
            = extractZipArchive(archive, destination, ZipDiskWriter(), maxBytes);
    QCOMPARE(extraction.failure, failure);
    QVERIFY(!extraction.error.isEmpty());
    // Matters for the entry that declares 1000 bytes and holds 4 MiB: the 1 MiB limit lies between
    // the two, so unpacking it to the end before complaining fails here.
    QVERIFY2(extraction.bytesWritten < (1 << 20),
             qPrintable(QString::number(extraction.bytesWritten)));
    // What was there before stays; nothing of the archive does.
    QCOMPARE(namesBelow(destination),
             (QStringList{QStringLiteral("kept"), QStringLiteral("kept/old.txt")}));
    // The place new/esc of the link chain leads to, beside the destination, where the listing
    // above does not look.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("outside"))));
}

// A link the player keeps in the destination (a folder moved to another disk): an entry
// below it is refused, and taking the extraction back removes nothing where it leads.
void tst_ZipArchive::rollbackLeavesWhatALinkLeadsTo()
{
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    // Has the name of the archive's lib/modules on purpose: written through the link, that entry
    // would replace this file, and a rollback through the link would delete it.
    QFile kept(elsewhere + QStringLiteral("/modules"));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    QCOMPARE(kept.write("player's own"), 12);
    kept.close();
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));
    // QFile::link takes the target first and the name of the new link second: out/lib leads to
    // elsewhere.
    QVERIFY(QFile::link(elsewhere, destination + QStringLiteral("/lib")));
    const QString archive = dir.filePath(QStringLiteral("archive.zip"));
    // bin/java comes first, so there may already be a file and a folder to take back when
    // lib/modules is refused.
    QVERIFY(writeZip(archive, {ZipEntry::file(QStringLiteral("bin/java"), "java", 0755),
                               ZipEntry::file(QStringLiteral("lib/modules"), "new modules")}));

    const ZipExtraction extraction = extractZipArchive(archive, destination, ZipDiskWriter());
    QVERIFY(!extraction.succeeded());
    QCOMPARE(readTextFile(elsewhere + QStringLiteral("/modules")), QStringLiteral("player's own"));
    // bin is gone and the link itself is still there. Its content does not appear, because
    // namesBelow does not enter links.
    QCOMPARE(namesBelow(destination), QStringList{QStringLiteral("lib")});
}

// Only the links on disk tell that a link of the archive leads out through one the player
// keeps there: the extraction fails and takes back every link and file it made.
void tst_ZipArchive::linkLeadingOutThroughAPlayersLinkIsTakenBack()
{
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));
    // out/up leads to the folder that contains out, so the archive's esc, with the target
    // up/outside, ends next to the destination.
    QVERIFY(QFile::link(dir.path(), destination + QStringLiteral("/up")));
    const QString archive = dir.filePath(QStringLiteral("archive.zip"));
    QVERIFY(writeZip(archive,
                     {ZipEntry::file(QStringLiteral("bin/java"), "java", 0755),
                      ZipEntry::link(QStringLiteral("bin/here"), QStringLiteral("java")),
                      ZipEntry::link(QStringLiteral("esc"), QStringLiteral("up/outside"))}));
    // Inspection sees the archive alone, and there "up/outside" stays inside. Its acceptance
    // proves that the refusal below comes from the links on disk.
    QVERIFY(inspectZipArchive(archive, nullptr));

    const ZipExtraction extraction = extractZipArchive(archive, destination, ZipDiskWriter());
    QCOMPARE(extraction.failure, ZipExtraction::Failure::Refused);
    QVERIFY2(extraction.error.contains(QStringLiteral("leads outside")),
             qPrintable(extraction.error));
    // bin/here is a good link made along with the bad one; it has to disappear together with
    // bin/java and the folder bin.
    QCOMPARE(namesBelow(destination), QStringList{QStringLiteral("up")});
}

// Following the links on disk meets a link the player made whose target is no valid text:
// the check follows it in the system's own bytes instead of ending the process.
void tst_ZipArchive::linkOfThePlayersThatIsNoTextIsNoCrash()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));
    const QByteArray old = QFile::encodeName(destination + QStringLiteral("/old"));
    // Calls the system directly because QFile::link takes a QString, which cannot carry the bytes
    // FF FE unchanged: they are not valid UTF-8.
    if (::symlink("\xff\xfe", old.constData()) != 0)
        QSKIP("this file system takes no such link");
    const QString archive = dir.filePath(QStringLiteral("archive.zip"));
    // The archive's link leads to the player's link, so checking "new" means reading the target of
    // "old" as well.
    QVERIFY(writeZip(archive, {ZipEntry::link(QStringLiteral("new"), QStringLiteral("old"))}));

    const ZipExtraction extraction = extractZipArchive(archive, destination, ZipDiskWriter());
    QVERIFY2(extraction.succeeded(), qPrintable(extraction.error));
    // isSymLink asks about the link itself, so it holds although the chain ends at a name that
    // does not exist.
    QVERIFY(QFileInfo(destination + QStringLiteral("/new")).isSymLink());
#else
    QSKIP("names on this system are always text");
#endif
}

void tst_ZipArchive::fullDiskIsAFailure()
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(destination));
    // The disk holds 1 MiB and lib/modules needs 3 MiB, so it cannot fit, whatever the file system
    // takes for itself. Declared after dir, the disk is destroyed before dir removes its folder.
    SmallDisk disk(destination, 1 << 20);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("cannot mount a small disk: ") + disk.reason()));
    // The archive lies outside the small disk and takes none of its space.
    const QString archive = dir.filePath(QStringLiteral("runtime.zip"));
    QVERIFY(writeZip(archive,
                     {ZipEntry::file(QStringLiteral("bin/java"), "java", 0755),
                      ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(3 << 20, 'm'))}));

    const ZipExtraction extraction = extractZipArchive(archive, destination, ZipDiskWriter());
    QCOMPARE(extraction.failure, ZipExtraction::Failure::DiskFull);
    QVERIFY2(extraction.error.contains(QStringLiteral("lib/modules")),
             qPrintable(extraction.error));
    // Both the part of lib/modules that was written and the complete bin/java have to go, with
    // their folders.
    QCOMPARE(namesBelow(destination), QStringList());
}

void tst_ZipArchive::damagedContentFailsInspection()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("damaged.zip"));
    QByteArray zip = zipBytes({ZipEntry::file(QStringLiteral("a.txt"), "payload")}, true);
    // "payload" becomes "qayload" in a stored entry. The headers remain consistent, so inspection
    // can only notice by reading the content and computing its checksum.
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

void tst_ZipArchive::inspectionAndExtractionAgree_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("holdsLinks");

    // The only accepted row, and so the only one to reach the comparison of the listing with the
    // disk. The others must be refused by inspection, repository tool and extraction alike.
    QTest::newRow("runtime with folders and links") << "runtime.zip" << true << true;
    QTest::newRow("link named a/.") << "dot-link.zip" << false << true;
    QTest::newRow(". segment") << "dot-segment.zip" << false << false;
    QTest::newRow("empty segment") << "empty-segment.zip" << false << false;
    QTest::newRow("link target not UTF-8") << "link-target-not-utf8.zip" << false << true;
    QTest::newRow("name not UTF-8") << "name-not-utf8.zip" << false << false;
    QTest::newRow("name Windows cannot hold") << "name-windows-cannot-hold.zip" << false << false;
    QTest::newRow("declares 4096, holds 0") << "declares-more-than-it-holds.zip" << false << false;
    QTest::newRow("declares 0, holds 11") << "holds-more-than-it-declares.zip" << false << false;
    QTest::newRow("chain of links leading out")
            << "chain-of-links-leading-out.zip" << false << true;
    QTest::newRow("entry through a link") << "entry-through-link.zip" << false << true;
    QTest::newRow("link, and a folder of that name in other case")
            << "link-and-folder-in-other-case.zip" << false << true;
    QTest::newRow("file, then a folder of that name") << "file-then-folder.zip" << false << false;
    QTest::newRow("same file twice") << "same-file-twice.zip" << false << false;
}

// The repository tool passes exactly the archives the starter unpacks, and what it lists
// is what lands on disk.
void tst_ZipArchive::inspectionAndExtractionAgree()
{
    QFETCH(QString, fixture);
    QFETCH(bool, accepted);
    QFETCH(bool, holdsLinks);
    // A refused archive is refused by its text: no link need be made for it.
    if (holdsLinks && accepted)
        SKIP_WITHOUT_SYMBOLIC_LINKS();
#ifdef Q_OS_WIN
    if (fixture == QLatin1String("link-target-not-utf8.zip"))
        QSKIP("libarchive reads link targets in the Windows code page, where any bytes are text");
#endif
    const QString archive = archiveFixture(fixture);
    // Without this a missing fixture would pass for a refused archive, and the rows that expect a
    // refusal would succeed without testing anything.
    QVERIFY(QFileInfo::exists(archive));

    QList<ZipEntryInfo> entries;
    QString error;
    const bool inspected = inspectZipArchive(archive, &entries, &error);
    const QStringList problems = runtimeArchiveProblems(archive, QStringLiteral("linux"), {});
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));
    const ZipExtraction extraction = extractZipArchive(archive, destination, ZipDiskWriter());
    // The three verdicts go into one message, so when one of them differs the output also shows
    // what the other two said.
    const QString verdicts
            = QStringLiteral("inspection: %1\nrepository tool: %2\nextraction: %3")
                      .arg(inspected ? QStringLiteral("accepted") : error,
                           problems.isEmpty() ? QStringLiteral("accepted")
                                              : problems.join(QLatin1Char(' ')),
                           extraction.succeeded() ? QStringLiteral("accepted") : extraction.error);
    QVERIFY2(inspected == accepted, qPrintable(verdicts));
    QVERIFY2(problems.isEmpty() == accepted, qPrintable(verdicts));
    QVERIFY2(extraction.succeeded() == accepted, qPrintable(verdicts));
    if (!accepted) {
        QVERIFY(!extraction.error.isEmpty());
        // Lists the parent folder, not just the destination: this catches entries left in "out" as
        // well as anything written beside it.
        QCOMPARE(namesBelow(dir.path()), QStringList{QStringLiteral("out")});
        return;
    }

    QStringList listed;
    for (const ZipEntryInfo &entry : std::as_const(entries)) {
        QString path = entry.path;
        // A folder entry can end in a slash, while namesBelow returns "lib" and not "lib/".
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        listed << path;
        const QString onDisk = destination + QLatin1Char('/') + path;
        const QFileInfo info(onDisk);
        // Links are told apart first, by their target; what remains is a folder or a file.
        if (!entry.symlinkTarget.isEmpty()) {
            QVERIFY2(info.isSymLink(), qPrintable(path));
            // Qt returns the target of a link as an absolute path, so it is made relative to the
            // link's folder again before it is compared with the text from the archive. Both sides
            // are encoded as the file system stores names.
            QCOMPARE(QFile::encodeName(entry.symlinkTarget),
                     QFile::encodeName(QDir(info.path()).relativeFilePath(info.symLinkTarget())));
        } else if (entry.directory) {
            // QFileInfo follows links, so a link to a folder also counts as a folder; only the
            // second condition rules it out.
            QVERIFY2(info.isDir() && !info.isSymLink(), qPrintable(path));
        } else {
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(path));
            QFile file(onDisk);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            QCOMPARE(qint64(content.size()), entry.size);
            // toHex writes lower-case digits, so the listed checksum must be in lower case too.
            QCOMPARE(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex(), entry.md5);
        }
    }
    listed.sort();
    // Folders count as well: one that lies on disk but is not listed makes the lists differ, as
    // does a path listed twice.
    QCOMPARE(namesBelow(destination), listed);
}

void tst_ZipArchive::namesEverySystemCanStore_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    // Windows reserves device names in any folder, in either case and also with an extension, so a
    // file of such a name cannot be stored there normally.
    QTest::newRow("device") << "lib/con" << false;
    QTest::newRow("device with an extension") << "lib/Aux.txt" << false;
    QTest::newRow("device, spaces before the dot") << "lib/nul .txt" << false;
    QTest::newRow("numbered device") << "lib/COM1.log" << false;
    // Windows takes the superscript digits one to three for device numbers, so this is LPT2 to it.
    QTest::newRow("numbered device, superscript") << "lib/lpt\u00b2" << false;
    // Windows drops dots and spaces at the end of a name, so the file would land under another
    // name than the archive gives.
    QTest::newRow("trailing dot") << "lib/name." << false;
    QTest::newRow("trailing space") << "lib/name " << false;
    // On NTFS the part after a colon names a stream of the file "java", not a file of its own.
    QTest::newRow("stream") << "lib/java:stream" << false;
    QTest::newRow("question mark") << "lib/what?" << false;
    QTest::newRow("control character") << "lib/a\tb" << false;
    // Near misses that must pass: the part before the dot has to equal a device name, not just
    // begin with one or contain it, and device numbers have a single digit.
    QTest::newRow("longer than a device") << "lib/console.txt" << true;
    QTest::newRow("device number out of range") << "lib/com10" << true;
    QTest::newRow("device name inside") << "lib/my-con.txt" << true;
    QTest::newRow("dot inside, letters beyond ASCII") << "lib/caf\u00e9.v1.txt" << true;
}

void tst_ZipArchive::namesEverySystemCanStore()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("archive.zip"));
    // The archive has no entry for lib itself; extraction has to make that folder for the file.
    QVERIFY(writeZip(archive, {ZipEntry::file(name, "x")}));
    QList<ZipEntryInfo> entries;
    QString error;
    QCOMPARE(inspectZipArchive(archive, &entries, &error), accepted);
    const QString destination = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(destination));
    const ZipExtraction extraction = extractZipArchive(archive, destination, ZipDiskWriter());
    QVERIFY2(extraction.succeeded() == accepted, qPrintable(extraction.error));
    // Listed rather than looked up: Windows answers for a device name in any folder.
    const QStringList expected
            = accepted ? QStringList{QStringLiteral("lib"), name} : QStringList();
    // After a refusal not even the folder lib may remain; after a success there is the folder and
    // the file under exactly its name.
    QCOMPARE(namesBelow(destination), expected);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ZipArchive)
#include "tst_ziparchive.moc"
