/*
 * Checks that files reach the disk reliably and that what interrupted writes leave behind is
 * cleared. Records are replaced whole by way of a temporary file, placed files are queued and
 * synced together by one flush, and leftovers are recognised by the shape of their names. That
 * name rule is tested on bare strings first and then by removal in a real tree, where place and
 * kind of entry matter too. Each test works in its own temporary folder.
 */
#include "install/durablefile.h"
#include "install/leftovers.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class tst_DurableFile : public QObject
{
    Q_OBJECT

private slots:
    void recordReplacesTheOldContentWhole();
    void recordThatCannotBeWrittenNamesThePath();
    void pendingFilesAreSyncedOnce();
    void leftoverNames_data();
    void leftoverNames();
    void leftoversAreRemovedAtTheirPlaces();
};

namespace {

// A file that cannot be opened reads as empty, so the tests compare only with contents that are
// not empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

void tst_DurableFile::recordReplacesTheOldContentWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".record"));
    // The old text has 14 bytes and the new one 4, so writing over it in place without truncating
    // would leave a visible tail.
    QVERIFY(writeFile(path, "old and longer"));
    QString error;
    QVERIFY2(DurableFile::writeRecord(path, "new\n", &error), qPrintable(error));
    QCOMPARE(contentOf(path), QByteArray("new\n"));
    // Nothing beside it: the temporary file became the record.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{".record"});
}

void tst_DurableFile::recordThatCannotBeWrittenNamesThePath()
{
    QTemporaryDir dir;
    // A file where the record's folder should be.
    const QString notAFolder = dir.filePath(QStringLiteral("plain"));
    QVERIFY(writeFile(notAFolder, "x"));
    const QString path = notAFolder + QStringLiteral("/.record");
    QString error;
    QVERIFY(!DurableFile::writeRecord(path, "1\n", &error));
    // The message shows the path as the platform writes it, so the expected text needs native
    // separators too.
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
    // The failed attempt must not damage the file that stands in the way.
    QCOMPARE(contentOf(notAFolder), QByteArray("x"));
}

void tst_DurableFile::pendingFilesAreSyncedOnce()
{
    QTemporaryDir dir;
    PendingSync pending;
    // Two different folders, so the flush has more than one folder entry to deal with.
    for (const QString &name : {QStringLiteral("a/one.bin"), QStringLiteral("b/two.bin")}) {
        QVERIFY(writeFile(dir.filePath(name), "content"));
        // 7 is the length of "content".
        pending.add(dir.filePath(name), 7);
    }
    QString error;
    QVERIFY2(pending.flush(&error), qPrintable(error));
    // A successful flush leaves nothing queued, which lets the same object be used again below.
    QVERIFY(pending.isEmpty());

    // A file removed since it was placed (the runtime archive, once unpacked) leaves only
    // its folder entry to sync.
    const QString archive = dir.filePath(QStringLiteral("a/runtime.zip"));
    QVERIFY(writeFile(archive, "zip"));
    pending.add(archive, 3);
    // Removed while still queued, so the flush meets a path whose file is gone but whose folder is
    // there.
    QVERIFY(QFile::remove(archive));
    QVERIFY2(pending.flush(&error), qPrintable(error));

    // A folder that went away meanwhile is reported by its path.
    pending.add(dir.filePath(QStringLiteral("gone/three.bin")), PendingSync::earlySyncBytes);
    // Neither the file nor its folder was ever created here, so even the folder entry cannot be
    // synced and the flush has to fail.
    QVERIFY(!pending.flush(&error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(dir.filePath(QStringLiteral("gone")))),
             qPrintable(error));
}

// Two shapes count as temporary: .download- followed by six letters or digits, and a name that is
// not empty followed by .part- and six such characters.
void tst_DurableFile::leftoverNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("temporary");
    QTest::newRow("download written aside") << ".download-aB3xY9" << true;
    QTest::newRow("record being replaced") << ".signed-manifest-timestamp.part-Q1w2E3" << true;
    QTest::newRow("file being replaced") << "Launcher.jar.part-000000" << true;
    QTest::newRow("the record itself") << ".signed-manifest-timestamp" << false;
    // One character after the dash instead of six.
    QTest::newRow("player's file") << "notes.part-1" << false;
    // Seven characters: the suffix has to match in full, not merely begin with six.
    QTest::newRow("longer suffix") << ".download-aB3xY9z" << false;
    // With nothing in front of .part- there is no file that it could be replacing.
    QTest::newRow("no stem") << ".part-aB3xY9" << false;
    QTest::newRow("lock") << "starter.lock" << false;
    // Kept for the next download of its file, and removed once no listed file wants it.
    QTest::newRow("partial download") << ".partial-0cc175b9c0f1b6a831c399e269772661" << false;
}

void tst_DurableFile::leftoverNames()
{
    QFETCH(QString, name);
    QFETCH(bool, temporary);
    QCOMPARE(Leftovers::isTemporaryName(name), temporary);
}

void tst_DurableFile::leftoversAreRemovedAtTheirPlaces()
{
    QTemporaryDir home;
    const QString filesDir = home.path() + QStringLiteral("/files/");
    const QString outside = home.path() + QStringLiteral("/outside/");
    // This file and the next two lie in the places that are searched: the top folder, updates and
    // .digests.
    QVERIFY(writeFile(filesDir + QStringLiteral(".download-aB3xY9"), "partial"));
    QVERIFY(writeFile(filesDir + QStringLiteral("updates/Launcher.jar.part-Q1w2E3"), "partial"));
    QVERIFY(writeFile(filesDir + QStringLiteral(".digests/cache.part-x9Y8z7"), "partial"));
    // Deeper folders are the game's, and a name of the same shape there is left alone.
    QVERIFY(writeFile(filesDir + QStringLiteral("data/x.part-Q1w2E3"), "game"));
    QVERIFY(writeFile(filesDir + QStringLiteral("settings.txt"), "player"));
    // Has a temporary name but lies outside the folder being cleaned, so only a followed link
    // could lead to it.
    QVERIFY(writeFile(outside + QStringLiteral(".download-zzzzzz"), "other program"));
#ifndef Q_OS_WIN
    // A link of that name is not followed, and not removed.
    QVERIFY(QFile::link(outside + QStringLiteral(".download-zzzzzz"),
                        filesDir + QStringLiteral(".download-linked")));
#endif

    // Where links are created, .download-linked also has six characters after the dash, so its
    // name alone would qualify. Only being a link keeps it, and removing it would make the count
    // 4.
    QCOMPARE(Leftovers::removeTemporaryFiles(filesDir), 3);
    QVERIFY(!QFile::exists(filesDir + QStringLiteral(".digests/cache.part-x9Y8z7")));
    QVERIFY(!QFile::exists(filesDir + QStringLiteral(".download-aB3xY9")));
    QVERIFY(!QFile::exists(filesDir + QStringLiteral("updates/Launcher.jar.part-Q1w2E3")));
    // The name fits the temporary shape exactly; its place under data is what saves it.
    QCOMPARE(contentOf(filesDir + QStringLiteral("data/x.part-Q1w2E3")), QByteArray("game"));
    QCOMPARE(contentOf(filesDir + QStringLiteral("settings.txt")), QByteArray("player"));
    QCOMPARE(contentOf(outside + QStringLiteral(".download-zzzzzz")), QByteArray("other program"));
}

QTEST_GUILESS_MAIN(tst_DurableFile)
#include "tst_durablefile.moc"
