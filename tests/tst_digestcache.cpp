/*
 * Checks the record of file digests that spares a later run the hashing of files whose stamps have
 * not changed. check() and evaluate() each play one run: they make a new LocalDigests, wait for
 * its answer, count what came from the cache and, when the run ends well, call keep() and then
 * endRun(). The tests chain such runs over one folder, so what passes between them is what lies on
 * disk. The time is handed in, so days can go by without waiting.
 */
#include "install/digestcache.h"
#include "install/localdigests.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(CacheState)

namespace {

// In nanoseconds, the unit of systemNow() and of the clock the tests hand to LocalDigests.
constexpr qint64 day = 24 * 3600 * DigestCache::nanosecondsPerSecond;

QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Leaves the modification time at the present, so a cache written right afterwards falls within
// the racy window. writeOldFile() is for files that should be trusted.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Rewrites the content in place and puts the modification time back, as a careless tool
// or a restore would: only the change time tells.
bool overwriteKeepingMtime(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // ReadWrite keeps the old content, where WriteOnly would cut the file to nothing. The new
    // bytes go over the old from the start, so they must be as many for the size to stay: "first
    // file" and "FIRST FILE" are both 10.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // Read before the write, which moves it.
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    // flush() has to come before setFileTime(): bytes still buffered would be written later and
    // set the modification time to the present again.
    return file.write(content) == content.size() && file.flush()
           && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// A file written an hour ago, so that no racy window covers it.
bool writeOldFile(const QString &path, const QByteArray &content)
{
    // Only the modification time is put an hour back. The change time is not, so writing the same
    // content again still gives the file a new stamp.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
           && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                               QFileDevice::FileModificationTime);
}

// What one run found. The digests stand in the order of the names asked for, and the two counts
// add up to their number.
struct Result
{
    QList<LocalFileDigest> digests;
    int fromCache = 0;
    int computed = 0;
};

// One run of the check over the files in dir; ended well unless told otherwise.
Result check(const QString &filesDir, const QStringList &names, qint64 now, bool endWell = true,
             bool verify = false)
{
    // A new object for each run, so nothing carries over in memory from the run before.
    LocalDigests digests;
    digests.setClock([now] { return now; });
    QStringList paths;
    for (const QString &name : names)
        paths << filesDir + name;
    Result result;
    bool done = false;
    // The request holds the folder, the paths, whether SHA-256 is wanted and whether to verify.
    // The answer comes by callback, which may need the event loop that qWaitFor() runs below.
    digests.start({filesDir, paths, false, verify}, [&](const QList<LocalFileDigest> &found) {
        result.digests = found;
        done = true;
    });
    // When the wait runs out, the result has no digests and both counts are 0, so a caller that
    // expects 2 fails. The run is then not ended either.
    if (!QTest::qWaitFor([&] { return done; }))
        return result;
    // as_const keeps the loop from detaching the shared list. The conditional below yields one of
    // the two counters itself, so ++ raises the one chosen.
    for (const LocalFileDigest &digest : std::as_const(result.digests))
        ++(digest.fromCache ? result.fromCache : result.computed);
    // Without these calls the run stays marked as open, and the next run hashes every file.
    if (endWell) {
        digests.keep();
        LocalDigests::endRun(filesDir);
    }
    return result;
}

// Milliseconds times 1,000,000 give nanoseconds, though the value still moves in steps of a
// millisecond.
qint64 systemNow()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000000;
}

// Compared as bytes and not by meaning: one space put between the brackets already makes it
// another manifest.
const QByteArray manifest = R"({"version":"3.0","files":[]})";

// Tells which way a run went. When unchanged is set, hashed stays empty. When a wait ran out, both
// may be empty.
struct Evaluation
{
    std::optional<CurrentManifest> unchanged; // what the cache was kept for, when it holds
    Result hashed;                            // otherwise
};

// One run as the starter makes it: a manifest the cache was kept for as current is taken as
// it stands, any other is "parsed" (here: names) and its files are checked; every file is
// current, so the run ends well and the cache records the manifest.
Evaluation evaluate(const QString &filesDir, const QStringList &names, const QByteArray &body,
                    qint64 now, bool sha256 = false, bool verify = false)
{
    LocalDigests digests;
    digests.setClock([now] { return now; });
    Evaluation evaluation;
    bool answered = false;
    // No paths are given, because at this point the manifest has not been parsed and its files are
    // not known.
    digests.startUnchanged({filesDir, {}, sha256, verify}, body,
                           [&](const std::optional<CurrentManifest> &current) {
                               evaluation.unchanged = current;
                               answered = true;
                           });
    if (!QTest::qWaitFor([&] { return answered; }))
        return evaluation;
    // Files are checked only when the cache does not vouch for the manifest, and by the same
    // LocalDigests object that was just asked.
    if (!evaluation.unchanged) {
        QStringList paths;
        for (const QString &name : names)
            paths << filesDir + name;
        bool done = false;
        digests.start({filesDir, paths, sha256, verify}, [&](const QList<LocalFileDigest> &found) {
            evaluation.hashed.digests = found;
            done = true;
        });
        // Giving up here also skips keep() and endRun(), so a run that timed out does not count as
        // one that ended well.
        if (!QTest::qWaitFor([&] { return done; }))
            return evaluation;
        for (const LocalFileDigest &digest : std::as_const(evaluation.hashed.digests))
            ++(digest.fromCache ? evaluation.hashed.fromCache : evaluation.hashed.computed);
    }
    // Made-up facts about the manifest, which the next run must get back through unchanged without
    // parsing the body.
    CurrentManifest listed;
    listed.version = QStringLiteral("3.0");
    listed.jvmDir = QStringLiteral("jre");
    listed.files = quint32(names.size());
    // Comes before keep(), so that the cache being kept carries the manifest. check() has no such
    // call, so a cache kept by it vouches for no manifest.
    digests.noteCurrentManifest(listed);
    digests.keep();
    LocalDigests::endRun(filesDir);
    return evaluation;
}

} // namespace

class tst_DigestCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unchangedFilesComeFromTheCache();
    void contentChangedWithTheMtimeRestoredIsHashed();
    void racyFileIsHashed();
    void racyEntryIsNotTrusted();
    void damagedOrForeignCacheIsRejected_data();
    void damagedOrForeignCacheIsRejected();
    void everySevenDaysEveryFileIsHashed();
    void runThatDiedLeavesNoTrust();
    void verifyHashesEveryFile();
    void digestFolderThatIsALinkIsNotUsed();
    void fullCheckReasons_data();
    void fullCheckReasons();
    void roundTripKeepsEveryKey();
    void unchangedManifestReadsNoFile();
    void unchangedManifestIsCheckedAgain_data();
    void unchangedManifestIsCheckedAgain();

private:
    QTemporaryDir home;
    // Ends with a slash, because the names are appended to it directly. init() sets it anew.
    QString filesDir;
    const QStringList names{QStringLiteral("a.bin"), QStringLiteral("sub/b.bin")};
};

void tst_DigestCache::init()
{
    QVERIFY(home.isValid());
    // A folder of its own for every test and row.
    static int runs = 0;
    filesDir = home.filePath(QStringLiteral("run%1").arg(++runs)) + QLatin1Char('/');
    // mkpath() makes the run's folder along with sub, which has to exist before the second file is
    // written.
    QVERIFY(QDir().mkpath(filesDir + QStringLiteral("sub")));
    // An hour old, so the first cache written can already vouch for both files.
    QVERIFY(writeOldFile(filesDir + names.at(0), "first file"));
    QVERIFY(writeOldFile(filesDir + names.at(1), "second file"));
}

void tst_DigestCache::unchangedFilesComeFromTheCache()
{
    const Result first = check(filesDir, names, systemNow());
    QCOMPARE(first.computed, 2);
    const Result second = check(filesDir, names, systemNow());
    QCOMPARE(second.fromCache, 2);
    // Compared with digests worked out from the known content, since a count alone would not show
    // a wrong digest in the cache.
    QCOMPARE(second.digests.at(0).md5.hex(), md5Hex("first file"));
    QCOMPARE(second.digests.at(1).md5.hex(), md5Hex("second file"));
}

void tst_DigestCache::contentChangedWithTheMtimeRestoredIsHashed()
{
    check(filesDir, names, systemNow());
    // Same size, same mtime, same inode: only the change time differs.
    QVERIFY(overwriteKeepingMtime(filesDir + names.at(0), "FIRST FILE"));
    const Result second = check(filesDir, names, systemNow());
    // One of two: the untouched file must still come from the cache.
    QCOMPARE(second.computed, 1);
    QVERIFY(!second.digests.at(0).fromCache);
    QCOMPARE(second.digests.at(0).md5.hex(), md5Hex("FIRST FILE"));
}

void tst_DigestCache::racyFileIsHashed()
{
    // Written in the same second as the cache: a second write within the time stamp's
    // resolution would not show, so it must be read again.
    QVERIFY(writeFile(filesDir + names.at(0), "written just now"));
    check(filesDir, names, systemNow());
    // The cache lists both files, but a.bin was modified too shortly before it was written. b.bin
    // is an hour old and is taken from it.
    const Result second = check(filesDir, names, systemNow());
    QVERIFY(!second.digests.at(0).fromCache);
    QVERIFY(second.digests.at(1).fromCache);
}

void tst_DigestCache::racyEntryIsNotTrusted()
{
    const QString path = filesDir + names.at(0);
    const FileStamp stamp = fileStampOf(path);
    QVERIFY(stamp.regularFile);
    DigestCache cache;
    // The digest is made up and matches no file. trusted() still accepts the entry below, so it
    // goes by the stamp and the times and not by the content.
    cache.entries.insert(names.at(0), {stamp, QByteArray(16, 'x'), {}});
    // One short of the window is refused, and the full window is enough: the limit itself counts
    // as trusted.
    cache.writtenAt = stamp.modified + DigestCache::racyWindow - 1;
    QVERIFY(!cache.trusted(names.at(0), stamp));
    cache.writtenAt = stamp.modified + DigestCache::racyWindow;
    QVERIFY(cache.trusted(names.at(0), stamp));
    // Any key that differs is a change.
    FileStamp moved = stamp;
    // Size and times stay the same, so the inode alone must be enough to refuse the entry.
    moved.inode += 1;
    QVERIFY(!cache.trusted(names.at(0), moved));
}

void tst_DigestCache::damagedOrForeignCacheIsRejected_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << QStringLiteral("truncated");
    QTest::newRow("one byte flipped") << QStringLiteral("flipped");
    QTest::newRow("empty") << QStringLiteral("empty");
    QTest::newRow("another files directory") << QStringLiteral("foreign");
    QTest::newRow("too large") << QStringLiteral("huge");
}

void tst_DigestCache::damagedOrForeignCacheIsRejected()
{
    QFETCH(QString, damage);
    check(filesDir, names, systemNow());
    const QString path = LocalDigests::cachePath(filesDir);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Makes sure that there is a real cache to damage. An empty file would let most rows pass
    // without testing their damage.
    QVERIFY(bytes.size() > 100);
    if (damage == QLatin1String("truncated")) {
        bytes.chop(1);
    } else if (damage == QLatin1String("flipped")) {
        // Flips the lowest bit of the middle byte and leaves the length as it was.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 1);
    } else if (damage == QLatin1String("empty")) {
        bytes.clear();
    } else if (damage == QLatin1String("foreign")) {
        // A whole, valid cache, but of the same files under another directory.
        DigestCache cache;
        QString problem;
        QVERIFY(DigestCache::parse(bytes, &cache, &problem));
        // Read and written by the cache's own code, so the directory is the only thing wrong with
        // it.
        cache.filesDir = home.filePath(QStringLiteral("elsewhere/"));
        bytes = cache.serialized();
    }
    // After readAll() the position lies past the new end, and resize() moves it back, so write()
    // starts at 0.
    file.resize(0);
    file.write(bytes);
    // The sound cache still stands at the front, and the file is one byte longer than the limit.
    if (damage == QLatin1String("huge"))
        QVERIFY(file.resize(DigestCache::maximumFileSize + 1));
    // Closing writes out what is buffered, before the next run reads the file.
    file.close();

    const Result second = check(filesDir, names, systemNow());
    QCOMPARE(second.fromCache, 0);
    QCOMPARE(second.computed, 2);
    // The check writes a sound cache again.
    QCOMPARE(check(filesDir, names, systemNow()).fromCache, 2);
}

void tst_DigestCache::everySevenDaysEveryFileIsHashed()
{
    const qint64 start = systemNow();
    QCOMPARE(check(filesDir, names, start).computed, 2);
    // Six days are below the limit and seven days exactly reach it. The run on day 13 is again
    // only 13 - 7 = 6 days after the full check on day 7.
    QCOMPARE(check(filesDir, names, start + 6 * day).fromCache, 2);
    QCOMPARE(check(filesDir, names, start + 7 * day).computed, 2);
    // The full check starts the seven days anew.
    QCOMPARE(check(filesDir, names, start + 13 * day).fromCache, 2);
}

void tst_DigestCache::runThatDiedLeavesNoTrust()
{
    check(filesDir, names, systemNow());
    // Neither Java started nor "No downloads required": the run died on the way.
    QCOMPARE(check(filesDir, names, systemNow(), false).fromCache, 2);
    // This file marks the run as open. The next run finds it and hashes both files, and because
    // that one ends well, the run after it uses the cache again.
    QVERIFY(QFile::exists(LocalDigests::openRunPath(filesDir)));
    QCOMPARE(check(filesDir, names, systemNow()).computed, 2);
    QCOMPARE(check(filesDir, names, systemNow()).fromCache, 2);
}

void tst_DigestCache::verifyHashesEveryFile()
{
    check(filesDir, names, systemNow());
    // The cache is sound and fresh, so only the verify argument can be the reason for hashing both
    // files.
    QCOMPARE(check(filesDir, names, systemNow(), true, true).computed, 2);
}

void tst_DigestCache::digestFolderThatIsALinkIsNotUsed()
{
#ifdef Q_OS_WIN
    QSKIP("symbolic links need privileges on Windows");
#endif
    check(filesDir, names, systemNow());
    // The records moved elsewhere and linked back: a link could lead anywhere.
    const QString elsewhere = home.filePath(QStringLiteral("elsewhere-digests"));
    QVERIFY(QDir().rename(filesDir + QStringLiteral(".digests"), elsewhere));
    QVERIFY(QFile::link(elsewhere, filesDir + QStringLiteral(".digests")));
    // The lambda closes the file again before the next run. What it read is compared later to show
    // that nothing was written through the link.
    const QByteArray before = [&] {
        QFile file(elsewhere + QStringLiteral("/cache"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // Without this, an unreadable file would give two empty arrays that compare equal.
    QVERIFY(!before.isEmpty());
    // Each call covers one message, and the test fails if a message announced this way does not
    // come, so the run must warn twice.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("it is a link")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("it is a link")));
    const Result second = check(filesDir, names, systemNow());
    QCOMPARE(second.computed, 2);
    QFile file(elsewhere + QStringLiteral("/cache"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QVERIFY(!QFile::exists(elsewhere + QStringLiteral("/run")));
}

void tst_DigestCache::fullCheckReasons_data()
{
    QTest::addColumn<CacheState>("state");
    QTest::addColumn<QString>("cacheDir");
    // Nanoseconds from the last full check to now. A negative age puts the check later than now.
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<QString>("reason");
    const QString here = QStringLiteral("/home/p/files/");
    CacheState loaded;
    loaded.loaded = true;
    CacheState missing;
    missing.missing = true;
    CacheState unreadable;
    unreadable.problem = QStringLiteral("truncated or damaged");
    // A cache that loaded well, so that the open run is the only reason left to distrust it.
    CacheState open = loaded;
    open.runLeftOpen = true;
    // An empty reason means that the cache may be used. Six days are still below the limit.
    QTest::newRow("trusted") << loaded << here << 6 * day << false << QString();
    QTest::newRow("verify") << loaded << here << qint64(0) << true
                            << QStringLiteral("the starter was started with the argument verify");
    QTest::newRow("missing") << missing << QString() << qint64(0) << false
                             << QStringLiteral("there is no digest cache yet");
    QTest::newRow("unreadable") << unreadable << QString() << qint64(0) << false
                                << QStringLiteral(
                                           "the digest cache is unreadable: truncated or damaged");
    QTest::newRow("foreign") << loaded << QStringLiteral("/other/") << qint64(0) << false
                             << QStringLiteral("the digest cache belongs to another files "
                                               "directory: /other/");
    QTest::newRow("run left open")
            << open << here << qint64(0) << false
            << QStringLiteral("the previous run did not end with Java started or \"No "
                              "downloads required\"");
    QTest::newRow("seven days") << loaded << here << 7 * day << false
                                << QStringLiteral("the last full check was at "
                                                  "1970-01-01T00:00:00Z, 7 days ago or more");
    QTest::newRow("clock set back")
            << loaded << here << -day << false
            << QStringLiteral("the last full check was at 1970-01-02T00:00:00Z, later than now");
}

void tst_DigestCache::fullCheckReasons()
{
    QFETCH(CacheState, state);
    QFETCH(QString, cacheDir);
    QFETCH(qint64, age);
    QFETCH(bool, verify);
    QFETCH(QString, reason);
    DigestCache cache;
    cache.filesDir = cacheDir;
    // Keeps both times at 0 or above: an age of 7 days gives a check at 0 and now at 7 days, while
    // minus one day gives a check at day 1 and now at 0. The reason texts show these as dates in
    // January 1970.
    cache.fullCheckAt = age < 0 ? day : 0;
    const qint64 now = age < 0 ? 0 : age;
    QCOMPARE(fullCheckReason(cache, state, QStringLiteral("/home/p/files/"), now, verify), reason);
}

void tst_DigestCache::roundTripKeepsEveryKey()
{
    DigestCache cache;
    cache.filesDir = QStringLiteral("/files/");
    cache.writtenAt = 1700000000123456789;
    cache.fullCheckAt = 1690000000987654321;
    // The second value has its top bit set, so it comes back right only if all 64 bits are kept.
    FileStamp stamp{true, 0xfedcba9876543210, 42, 1234567890123, 111, 222};
    // The name holds a letter outside ASCII and a tab, which a careless encoding or separator in
    // the cache would spoil.
    cache.entries.insert(QStringLiteral("data/ä\tb.bin"),
                         {stamp, QByteArray(16, '\1'), QByteArray(32, '\2')});
    // An entry without a SHA-256 digest, which must not disturb the reading of the other.
    cache.entries.insert(QStringLiteral("x"), {stamp, QByteArray(16, '\3'), {}});
    DigestCache read;
    QString problem;
    QVERIFY2(DigestCache::parse(cache.serialized(), &read, &problem), qPrintable(problem));
    QCOMPARE(read.filesDir, cache.filesDir);
    QCOMPARE(read.writtenAt, cache.writtenAt);
    QCOMPARE(read.fullCheckAt, cache.fullCheckAt);
    QCOMPARE(read.entries.size(), 2);
    const CachedDigest entry = read.entries.value(QStringLiteral("data/ä\tb.bin"));
    QVERIFY(entry.stamp == stamp);
    QCOMPARE(entry.md5, QByteArray(16, '\1'));
    QCOMPARE(entry.sha256, QByteArray(32, '\2'));
}

void tst_DigestCache::unchangedManifestReadsNoFile()
{
    // One time for both runs, so that age plays no part.
    const qint64 now = systemNow();
    const Evaluation first = evaluate(filesDir, names, manifest, now);
    QVERIFY(!first.unchanged);
    QCOMPARE(first.hashed.computed, 2);
    const Evaluation second = evaluate(filesDir, names, manifest, now);
    QVERIFY(second.unchanged);
    QCOMPARE(second.unchanged->version, QStringLiteral("3.0"));
    QCOMPARE(second.unchanged->jvmDir, QStringLiteral("jre"));
    QCOMPARE(second.unchanged->files, quint32(2));
    // Empty because evaluate() does not call start() when the manifest is vouched for.
    QVERIFY(second.hashed.digests.isEmpty());
    // Taken as it stands, the manifest stays recorded for the next run.
    QVERIFY(evaluate(filesDir, names, manifest, now).unchanged);
}

void tst_DigestCache::unchangedManifestIsCheckedAgain_data()
{
    QTest::addColumn<QString>("change");
    // True for the two rows where a file has a new stamp but its old content.
    QTest::addColumn<bool>("stillCurrent"); // once the files it stamps anew are read again
    QTest::newRow("another manifest") << QStringLiteral("manifest") << false;
    QTest::newRow("content changed, mtime restored") << QStringLiteral("content") << false;
    QTest::newRow("file removed") << QStringLiteral("removed") << false;
    QTest::newRow("file rewritten just now") << QStringLiteral("racy") << false;
    QTest::newRow("file touched, content the same") << QStringLiteral("touched") << true;
    QTest::newRow("file written again just now, the same") << QStringLiteral("same") << true;
    QTest::newRow("record of unpacked zips changed") << QStringLiteral("record") << false;
    QTest::newRow("run that died") << QStringLiteral("died") << false;
    QTest::newRow("cache kept after a batch") << QStringLiteral("batch") << false;
    QTest::newRow("signatures now required") << QStringLiteral("signed") << false;
    QTest::newRow("verify") << QStringLiteral("verify") << false;
    QTest::newRow("seven days later") << QStringLiteral("week") << false;
}

void tst_DigestCache::unchangedManifestIsCheckedAgain()
{
    QFETCH(QString, change);
    QFETCH(bool, stillCurrent);
    qint64 now = systemNow();
    // There is no cache yet, so this run hashes the files and records the manifest. The change
    // below is then the only thing that differs for the next run.
    QVERIFY(!evaluate(filesDir, names, manifest, now).unchanged);
    QByteArray body = manifest;
    const QString second = filesDir + names.at(1);
    // QVERIFY expands to a single statement, so it can stand in this chain without braces.
    if (change == QLatin1String("manifest"))
        body.replace("[]", "[ ]");
    else if (change == QLatin1String("content"))
        QVERIFY(overwriteKeepingMtime(second, "SECOND FILE"));
    else if (change == QLatin1String("removed"))
        QVERIFY(QFile::remove(second));
    else if (change == QLatin1String("racy"))
        QVERIFY(writeFile(second, "SECOND FILE"));
    else if (change == QLatin1String("touched"))
        QVERIFY(writeOldFile(second, "second file"));
    else if (change == QLatin1String("same"))
        QVERIFY(writeFile(second, "second file"));
    else if (change == QLatin1String("record"))
        QVERIFY(writeOldFile(filesDir + QStringLiteral(".unpacked-archives"), "{}"));
    else if (change == QLatin1String("died"))
        check(filesDir, names, now, false);
    else if (change == QLatin1String("batch"))
        check(filesDir, names, now);
    else if (change == QLatin1String("week"))
        now += 7 * day;
    // These two rows change the request and nothing on disk. The first run asked for no SHA-256,
    // so its record cannot answer a run that needs it.
    const bool sha256 = change == QLatin1String("signed");
    const bool verify = change == QLatin1String("verify");
    const Evaluation again = evaluate(filesDir, names, body, now, sha256, verify);
    QCOMPARE(bool(again.unchanged), stillCurrent);
    // Digests are there exactly when evaluate() had to check the files.
    QCOMPARE(again.hashed.digests.isEmpty(), stillCurrent);
    if (change == QLatin1String("touched")) {
        // Read again once, then vouched for with its new stamp.
        QVERIFY(evaluate(filesDir, names, body, now).unchanged);
        // Looks into the cache on disk to see that it holds the new stamp. Only the touched file
        // is an hour old; the one written just now would still be in the racy window.
        DigestCache cache;
        QString problem;
        bool missing = false;
        QVERIFY(DigestCache::load(LocalDigests::cachePath(filesDir), &cache, &problem, &missing));
        QVERIFY(cache.trusted(names.at(1), fileStampOf(second)));
    }
}

// Provides a core application without a GUI, whose event loop qWaitFor() runs while it waits for
// the answers.
QTEST_GUILESS_MAIN(tst_DigestCache)
#include "tst_digestcache.moc"
