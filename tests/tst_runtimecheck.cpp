/*
 * Checks the digests that guard an unpacked runtime, first on their own and then through a whole
 * unpacking. BackgroundDigests is told how far a file has been written and returns the digests by
 * name from finish(). For the runtime, a zip is built and unpacked with the digests
 * Runtime::digestsToCheck() asks for, and the digests gathered on the way go to
 * Runtime::firstMismatch() with a manifest-like list. An empty result from it means no mismatch,
 * otherwise it is the listed path. Passing it no digests makes it read the unpacked files instead.
 */
#include "install/backgrounddigests.h"
#include "install/runtimearchive.h"
#include "install/ziparchive.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString hexOf(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

// The listed path carries the updates/java/ prefix, while the archive and the unpacked directory
// use the bare name, so lib/modules on disk is reported as updates/java/lib/modules. The SHA-256
// may be left empty where only the MD5 is checked.
QJsonObject listed(const QString &name, const QString &md5, const QString &sha256)
{
    return QJsonObject{{QStringLiteral("path"), QStringLiteral("updates/java/") + name},
                       {QStringLiteral("hash"), md5},
                       {QStringLiteral("sha256"), sha256}};
}

// Larger than three of the pieces the digests are read in, and not a multiple of them.
QByteArray largeFile()
{
    QByteArray data(3 * BackgroundDigests::readSize + 12345, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each call, so the size taken in damageIsFound_data()
    // fits the content damageIsFound() builds.
    QRandomGenerator generator(7);
    for (char &c : data)
        c = char(generator.generate());
    return data;
}

} // namespace

class tst_RuntimeCheck : public QObject
{
    Q_OBJECT

private slots:
    void digestsOfFilesWhileTheyAreWritten();
    void damageIsFound_data();
    void damageIsFound();
    void listedFileTheArchiveLacks();
    void fileThatCannotBeReadIsNoMismatch();
};

// Each file is read behind its writer, in pieces of any size; one that is gone before it
// could be read has no digests, and dropping the digests unfinished ends the threads.
void tst_RuntimeCheck::digestsOfFilesWhileTheyAreWritten()
{
    QTemporaryDir dir;
    const QByteArray large = largeFile();
    const QList<std::pair<QString, QByteArray>> files{{QStringLiteral("a"), "small"},
                                                      {QStringLiteral("b"), QByteArray()},
                                                      {QStringLiteral("c"), large}};
    // The order given here is the order of the digests in each result: MD5 first, then SHA-256.
    BackgroundDigests digests({Digest::Algorithm::Md5, Digest::Algorithm::Sha256});
    for (const auto &[name, content] : files) {
        QFile file(dir.filePath(name));
        // Unbuffered, so that the bytes are in the file before written() announces them. With a
        // buffer the reader could be sent after bytes that are not there yet.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        digests.begin(name, file.fileName());
        // The empty file never enters this loop, so begin() and end() alone must give it the
        // digests of no data.
        for (qsizetype at = 0; at < content.size(); at += 100'000) {
            const QByteArray piece = content.mid(at, 100'000);
            QCOMPARE(file.write(piece), piece.size());
            // The count is the file's total so far, not the size of the piece: 100000 after the
            // first full piece, 200000 after the second.
            digests.written(at + piece.size());
        }
        file.close();
        digests.end();
    }
    digests.begin(QStringLiteral("gone"), dir.filePath(QStringLiteral("never-written")));
    digests.end();

    const QHash<QString, QByteArrayList> result = digests.finish();
    // Four names were begun, but the one without a file leaves no entry, not even an empty one.
    QCOMPARE(result.size(), 3);
    for (const auto &[name, content] : files) {
        QCOMPARE(result.value(name),
                 (QByteArrayList{QCryptographicHash::hash(content, QCryptographicHash::Md5),
                                 QCryptographicHash::hash(content, QCryptographicHash::Sha256)}));
    }

    // Neither end() nor finish() is called, so the destructor has to stop the work by itself; if
    // it waited for the end of the file, the test would hang. It runs before the temporary
    // directory is removed, being declared later.
    BackgroundDigests dropped({Digest::Algorithm::Md5});
    dropped.begin(QStringLiteral("a"), dir.filePath(QStringLiteral("a")));
    dropped.written(5);
}

void tst_RuntimeCheck::damageIsFound_data()
{
    QTest::addColumn<qint64>("damagedAt"); // in lib/modules; -1 for none
    QTest::addColumn<bool>("sha256");
    QTest::addColumn<bool>("stored");

    const qint64 size = largeFile().size();
    const QList<std::pair<const char *, qint64>> places{{"first piece", 0},
                                                        {"middle piece", size / 2},
                                                        {"last piece", size - 1000},
                                                        {"last byte", size - 1}};
    // Each digest gets two intact rows and four damaged ones, twelve in all.
    for (const bool sha256 : {false, true}) {
        const char *digest = sha256 ? "sha256" : "md5";
        QTest::addRow("%s, intact", digest) << qint64(-1) << sha256 << false;
        QTest::addRow("%s, intact, stored", digest) << qint64(-1) << sha256 << true;
        for (const auto &[place, at] : places)
            QTest::addRow("%s, damaged %s", digest, place) << at << sha256 << false;
    }
}

// The unpacking computes the digests the check compares; a damaged byte anywhere in a file
// is caught, by MD5 and, for a signed manifest, by SHA-256 alone where the MD5 would agree.
void tst_RuntimeCheck::damageIsFound()
{
    QFETCH(qint64, damagedAt);
    QFETCH(bool, sha256);
    QFETCH(bool, stored);

    const QByteArray good = largeFile();
    QByteArray delivered = good;
    // Flipping one bit is sure to change the byte, 0x41 becoming 0x01 for example, and keeps the
    // size. It happens before zipping, so the archive itself is consistent and unpacks without
    // error.
    if (damagedAt >= 0)
        delivered[damagedAt] = char(delivered.at(damagedAt) ^ 0x40);
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("jre.zip"));
    QVERIFY(writeZip(zip,
                     {ZipEntry::file(QStringLiteral("bin/java"), "#!/bin/sh\n", 0755),
                      ZipEntry::file(QStringLiteral("lib/empty"), QByteArray()),
                      ZipEntry::file(QStringLiteral("lib/modules"), delivered)},
                     stored));
    const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
    QVERIFY(QDir().mkpath(unpacked));

    // The digests asked for here must suit the flag given to firstMismatch() below.
    const ZipExtraction extraction = extractZipArchive(zip, unpacked, ZipDiskWriter(), -1, nullptr,
                                                       Runtime::digestsToCheck(sha256));
    QVERIFY2(extraction.succeeded(), qPrintable(extraction.error));
    QCOMPARE(extraction.fileDigests.size(), 3);

    // With SHA-256 checked, the list gives the MD5 of what arrived, as a collision would.
    const QByteArray listedMd5Of = sha256 ? delivered : good;
    // In a damaged SHA-256 row the listed MD5 fits the delivered bytes and only the SHA-256 is
    // that of the good ones. In an MD5 row the listed MD5 is already that of the good ones.
    const QJsonArray files{
            listed(QStringLiteral("bin/java"), hexOf("#!/bin/sh\n", QCryptographicHash::Md5),
                   hexOf("#!/bin/sh\n", QCryptographicHash::Sha256)),
            listed(QStringLiteral("lib/empty"), hexOf({}, QCryptographicHash::Md5),
                   hexOf({}, QCryptographicHash::Sha256)),
            listed(QStringLiteral("lib/modules"), hexOf(listedMd5Of, QCryptographicHash::Md5),
                   hexOf(good, QCryptographicHash::Sha256))};
    const QString expected = damagedAt < 0 ? QString() : QStringLiteral("updates/java/lib/modules");
    QCOMPARE(Runtime::firstMismatch(files, unpacked, extraction.fileDigests, sha256), expected);
    // Read back from disk, the same verdict.
    QCOMPARE(Runtime::firstMismatch(files, unpacked, {}, sha256), expected);
}

void tst_RuntimeCheck::listedFileTheArchiveLacks()
{
    QTemporaryDir dir;
    const QString zip = dir.filePath(QStringLiteral("jre.zip"));
    QVERIFY(writeZip(zip, {ZipEntry::file(QStringLiteral("bin/java"), "java")}));
    const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
    QVERIFY(QDir().mkpath(unpacked));
    const ZipExtraction extraction = extractZipArchive(zip, unpacked, ZipDiskWriter(), -1, nullptr,
                                                       Runtime::digestsToCheck(false));
    QVERIFY2(extraction.succeeded(), qPrintable(extraction.error));
    // The absent file is listed with the MD5 of no data, so treating a missing file as an empty
    // one would wrongly pass.
    const QJsonArray files{
            listed(QStringLiteral("bin/java"), hexOf("java", QCryptographicHash::Md5), QString()),
            listed(QStringLiteral("lib/modules"), hexOf({}, QCryptographicHash::Md5), QString())};
    QCOMPARE(Runtime::firstMismatch(files, unpacked, extraction.fileDigests, false),
             QStringLiteral("updates/java/lib/modules"));
}

// A file read back from disk that the system will not give out is the disk's fault: no
// mismatch that would blame the mirror, but the path and the system's error.
void tst_RuntimeCheck::fileThatCannotBeReadIsNoMismatch()
{
    QTemporaryDir dir;
    const QString unpacked = dir.filePath(QStringLiteral("unpacked"));
    QVERIFY(QDir().mkpath(unpacked + QStringLiteral("/bin")));
    const QString java = unpacked + QStringLiteral("/bin/java");
    QFile file(java);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("java") == 4);
    // Closed first, because Windows refuses an exclusive open while another handle to the file
    // exists.
    file.close();
#ifdef Q_OS_WIN
    // Held open without sharing, as a scanner or another program may hold it.
    const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t *>(java.utf16()), GENERIC_READ,
                                    0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    // Declared after the directory, so the handle is released before the directory is removed.
    const auto release = qScopeGuard([held] { CloseHandle(held); });
#else
    QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
    // A user such as root can read the file whatever its permissions, and then the case cannot be
    // set up.
    if (file.open(QIODevice::ReadOnly))
        QSKIP("file permissions do not keep this user from reading");
#endif
    const QJsonArray files{
            listed(QStringLiteral("bin/java"), hexOf("java", QCryptographicHash::Md5), QString())};
    Runtime::UnreadableFile unreadable;
    // The empty result alone looks like a match, so only the filled-in UnreadableFile tells the
    // two apart. Its path is the one on disk, not the listed one.
    QCOMPARE(Runtime::firstMismatch(files, unpacked, {}, false, &unreadable), QString());
    QCOMPARE(unreadable.path, java);
    QVERIFY(!unreadable.error.isEmpty());
}

// The moc include below is needed because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_RuntimeCheck)
#include "tst_runtimecheck.moc"
