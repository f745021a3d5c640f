/*
 * Checks that a repository rebuild takes digests from its cache while the files behind them are
 * unchanged, and reads the files again once they are not. The cases build a small source tree and
 * runtime in a temporary directory, run build() to fill the cache, alter something and build
 * again. They then compare the inputs that were read and the changes that were reported.
 * TreeDigests keeps its state between calls, so build() resets it, loads the cache, builds and
 * saves, in that order, and the list of files read describes the latest run.
 */
#include "repo/repositorybuilder.h"
#include "repo/treedigests.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Written an hour ago, so no racy window covers it.
bool writeOldFile(const QString &path, const QByteArray &content)
{
    // QFile::open() does not create missing parent folders, so they are made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // The flush has to come before the time is set: buffered bytes written later, on close, would
    // move the modification time back to now. A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
           && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                               QFileDevice::FileModificationTime);
}

} // namespace

class tst_TreeDigests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unchangedRebuildReadsNoSourceFile();
    void changeWithTheMtimeRestoredIsReadAgain();
    void runtimeZipIsPackedAgainOnlyWhenTheRuntimeChanged();
    void damagedOrForeignCacheIsIgnored_data();
    void damagedOrForeignCacheIsIgnored();

private:
    // One build run as starter-repo makes it: cache in, build, cache out.
    BuildReport build();
    // The files read since the last reset, cut down to the four inputs, so packed archives and
    // files of the output do not disturb the counts.
    QStringList sourceFilesRead() const;

    std::unique_ptr<QTemporaryDir> work;
    BuildOptions options;
    // Absolute paths of the source files. Cases pick them by index: 1 is the game file that gets
    // edited, 2 the java binary that is made executable.
    QStringList inputs;
};

void tst_TreeDigests::init()
{
    TreeDigests::reset();
    // Replacing the pointer deletes the directory of the previous test or data row, so no cache or
    // output carries over.
    work = std::make_unique<QTemporaryDir>();
    QVERIFY(work->isValid());
    options.source = work->filePath(QStringLiteral("source"));
    options.jvm = work->filePath(QStringLiteral("runtime"));
    options.output = work->filePath(QStringLiteral("repository"));
    // Fixed values, so that names such as jar-linux-64 and jre-linux-64.zip do not depend on the
    // machine that runs the test.
    options.os = QStringLiteral("linux");
    options.arch = QStringLiteral("64");
    inputs = QStringList{options.source + QStringLiteral("/updates/jar-linux-64/Launcher.jar"),
                         options.source + QStringLiteral("/game/levels/one.dat"),
                         options.jvm + QStringLiteral("/bin/java"),
                         options.jvm + QStringLiteral("/lib/modules")};
    // Each file holds its own path as content, so no two of them share a digest and a mix-up
    // between files would show.
    for (const QString &path : std::as_const(inputs))
        QVERIFY(writeOldFile(path, path.toUtf8()));
    QFile::setPermissions(inputs.at(2), QFile::permissions(inputs.at(2)) | QFile::ExeOwner);
}

BuildReport tst_TreeDigests::build()
{
    // Forgets what the previous run kept in memory. What a second build knows must come from the
    // cache file, as in a new process.
    TreeDigests::reset();
    QString reason;
    // The result is ignored because the first build has no cache file yet. Without a usable cache
    // the build simply reads its inputs.
    TreeDigests::useCache(TreeDigests::cachePathFor(options.output), &reason);
    const BuildReport report = buildRepository(options);
    QString error;
    // A build with problems leaves the old cache file as it was. A failed save only warns here,
    // and would show in the next build as inputs read again.
    if (report.problems.isEmpty() && !TreeDigests::saveCache(&error))
        qWarning() << error;
    return report;
}

QStringList tst_TreeDigests::sourceFilesRead() const
{
    QStringList read;
    for (const QString &path : TreeDigests::filesRead()) {
        if (inputs.contains(path))
            read << path;
    }
    return read;
}

void tst_TreeDigests::unchangedRebuildReadsNoSourceFile()
{
    QVERIFY(build().problems.isEmpty());
    // Four inputs, four reads: a file read twice would make it five.
    QCOMPARE(sourceFilesRead().size(), inputs.size());
    const BuildReport again = build();
    QVERIFY2(again.problems.isEmpty(), qPrintable(again.problems.join(QLatin1Char('\n'))));
    QCOMPARE(sourceFilesRead(), QStringList());
    QCOMPARE(again.changes, QStringList());
}

void tst_TreeDigests::changeWithTheMtimeRestoredIsReadAgain()
{
    QVERIFY(build().problems.isEmpty());
    const QString changed = inputs.at(1);
    QFile file(changed);
    // ReadWrite keeps the old content, where WriteOnly would truncate it before readAll().
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    QByteArray content = file.readAll();
    content[0] = 'X'; // same size
    // readAll() left the position at the end, so without the seek the new bytes would be appended
    // and the size would give the edit away.
    QVERIFY(file.seek(0) && file.write(content) == content.size() && file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    const BuildReport again = build();
    QVERIFY(again.problems.isEmpty());
    // One stale entry costs one read; the other three digests still come from the cache.
    QCOMPARE(sourceFilesRead(), QStringList{changed});
    QVERIFY(again.changes.contains(QStringLiteral("changed game/levels/one.dat")));
    // The served copy must hold the new bytes as well, not just a new digest.
    QFile served(options.output + QStringLiteral("/game/levels/one.dat"));
    QVERIFY(served.open(QIODevice::ReadOnly));
    QCOMPARE(served.readAll(), content);
}

void tst_TreeDigests::runtimeZipIsPackedAgainOnlyWhenTheRuntimeChanged()
{
    QVERIFY(build().problems.isEmpty());
    // As if the zip had been packed long ago, out of every racy window.
    const QString zip = options.output + QStringLiteral("/runtime/jre-linux-64.zip");
    QFile served(zip);
    QVERIFY(served.open(QIODevice::ReadWrite));
    QVERIFY(served.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                               QFileDevice::FileModificationTime));
    served.close();
    TreeDigests::reset();
    QString reason;
    // Loads the saved entries, ties the zip with its new time to the runtime's fingerprint and
    // writes the file back, so that the next build() finds this record.
    QVERIFY(TreeDigests::useCache(TreeDigests::cachePathFor(options.output), &reason));
    TreeDigests::recordPacked(TreeDigests::folderFingerprint(options.jvm), zip);
    QVERIFY(TreeDigests::saveCache(&reason));

    // A runtime packed anew shows as a read of a path ending in /runtime.zip. The lambda looks at
    // the current list, so it is called after the build in question.
    const auto packedAside = [] {
        for (const QString &path : TreeDigests::filesRead()) {
            if (path.endsWith(QLatin1String("/runtime.zip")))
                return true;
        }
        return false;
    };
    BuildReport again = build();
    QVERIFY(again.problems.isEmpty());
    QVERIFY(!packedAside());
    QCOMPARE(again.changes, QStringList());

    // A file more in the runtime: the served zip no longer holds what the runtime is.
    QVERIFY(writeOldFile(options.jvm + QStringLiteral("/lib/extra"), "extra"));
    again = build();
    QVERIFY2(again.problems.isEmpty(), qPrintable(again.problems.join(QLatin1Char('\n'))));
    QVERIFY(packedAside());
    QVERIFY(again.changes.contains(QStringLiteral("changed runtime/jre-linux-64.zip")));
}

void tst_TreeDigests::damagedOrForeignCacheIsIgnored_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::newRow("truncated") << false;
    QTest::newRow("of another tree") << true;
}

void tst_TreeDigests::damagedOrForeignCacheIsIgnored()
{
    QFETCH(bool, foreign);
    QVERIFY(build().problems.isEmpty());
    const QString cache = TreeDigests::cachePathFor(options.output);
    if (foreign) {
        // Sound, but kept beside another repository built from the same source.
        const QString output = options.output;
        // build() derives the cache path from options.output, so changing that is enough to make a
        // second repository with its own cache.
        options.output = work->filePath(QStringLiteral("other"));
        QVERIFY(build().problems.isEmpty());
        // QFile::copy() refuses to overwrite, so the first repository's own cache goes first.
        QVERIFY(QFile::remove(cache));
        QVERIFY(QFile::copy(TreeDigests::cachePathFor(options.output), cache));
        options.output = output;
    } else {
        QFile file(cache);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // One missing byte at the end is enough for the cache to be refused.
        QVERIFY(file.resize(file.size() - 1));
    }
    QString reason;
    QVERIFY(!TreeDigests::useCache(cache, &reason));
    QVERIFY(!reason.isEmpty());
    // build() meets the same refused cache and still succeeds by reading all the inputs: a bad
    // cache costs time, not the result.
    QVERIFY(build().problems.isEmpty());
    QCOMPARE(sourceFilesRead().size(), inputs.size());
}

QTEST_GUILESS_MAIN(tst_TreeDigests)
#include "tst_treedigests.moc"
