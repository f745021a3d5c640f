#include "install/filehashpool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Files that take many minutes to hash but no disk space: holes read back as zeros.
QStringList hugeSparseFiles(const QTemporaryDir &dir, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.filePath(QStringLiteral("huge%1").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(1) << 40))
            return {};
        paths << path;
    }
    return paths;
}

} // namespace

class tst_FileHashPool : public QObject
{
    Q_OBJECT

private slots:
    void digestsInTheOrderOfThePaths();
    void stopEndsTheWorkersAndDropsTheResult();
};

void tst_FileHashPool::digestsInTheOrderOfThePaths()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    QList<LocalFileDigest> expected;
    // Sizes around the 1 MiB read, so a piece lost or hashed twice would show.
    const QList<qsizetype> sizes{0, 1, 1000, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, 3 << 20};
    for (int i = 0; i < 200; ++i) {
        const QString path = dir.filePath(QStringLiteral("f%1").arg(i));
        switch (i % 10) {
        case 7: // missing
            expected.append(LocalFileDigest());
            break;
        case 8: // a directory
            QVERIFY(QDir().mkpath(path));
            expected.append(LocalFileDigest());
            break;
        default: {
            // Zeros with a mark every 4 KiB, so each file's content is defined and its own.
            QByteArray content(sizes.at(i % sizes.size()), '\0');
            for (qsizetype j = 0; j < content.size(); j += 4096)
                content[j] = char(i + j / 4096);
            QVERIFY(writeFile(path, content));
            LocalFileDigest digest;
            digest.regularFile = true;
            digest.md5 = InlineDigest(QCryptographicHash::hash(content, QCryptographicHash::Md5));
            expected.append(digest);
        }
        }
        paths << path;
    }

    QList<LocalFileDigest> digests;
    bool done = false;
    FileHashPool pool;
    pool.start(paths, [&](const QList<LocalFileDigest> &result) {
        digests = result;
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done; }));
    QCOMPARE(digests.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(digests.at(i).regularFile, expected.at(i).regularFile);
        QCOMPARE(digests.at(i).md5.hex(), expected.at(i).md5.hex());
    }

    const QList<LocalFileDigest> waited = FileHashPool::digestsOf(paths);
    QCOMPARE(waited.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(waited.at(i).md5.hex(), expected.at(i).md5.hex());
}

void tst_FileHashPool::stopEndsTheWorkersAndDropsTheResult()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList paths = hugeSparseFiles(dir, 4);
    QVERIFY2(!paths.isEmpty(), "no sparse files on this file system");

    bool called = false;
    FileHashPool pool;
    pool.start(paths, [&](const QList<LocalFileDigest> &) { called = true; });
    QVERIFY(pool.isRunning());
    // Hashing 4 TiB takes most of an hour; a stop that waited for it would time the test out.
    pool.stop();
    QVERIFY(!pool.isRunning());
    QCoreApplication::processEvents();
    QVERIFY(!called);

    // The pool serves the next check as usual.
    const QString small = dir.filePath(QStringLiteral("small"));
    QVERIFY(writeFile(small, "abc"));
    QList<LocalFileDigest> digests;
    pool.start({small}, [&](const QList<LocalFileDigest> &result) { digests = result; });
    QVERIFY(QTest::qWaitFor([&] { return !digests.isEmpty(); }));
    QCOMPARE(digests.first().md5.hex(), md5Hex("abc"));
}

QTEST_GUILESS_MAIN(tst_FileHashPool)
#include "tst_filehashpool.moc"
