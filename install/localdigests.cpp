/*
 * Finds out whether the installed files still have the digests recorded for them, and hashes only
 * what the cache cannot vouch for. startUnchanged() runs before the manifest is parsed and may
 * answer for the whole installation; when it answers nullopt, start() loads the cache again and
 * hashes the listed paths through hash() and finish(). After either, forget() and
 * noteCurrentManifest() add what the caller learned, and keep() writes the cache. The run mark is
 * made before hashing and taken away by endRun(), so a mark found by a later run tells of one that
 * did not end.
 */
#include "install/localdigests.h"

#include "install/digest.h"
#include "install/durablefile.h"
#include "install/unpackedarchives.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QtConcurrent>

#include <algorithm>

// A folder of their own keeps them apart from anything a manifest lists.
QString LocalDigests::cachePath(const QString &filesDir)
{
    return filesDir + QStringLiteral(".digests/cache");
}

// The file is empty; that it exists is all it says. Like cachePath(), this needs filesDir to end
// with a slash.
QString LocalDigests::openRunPath(const QString &filesDir)
{
    return filesDir + QStringLiteral(".digests/run");
}

namespace {

// Made when missing; a link there could lead out of the files directory and is not used.
bool folderReady(const QString &filesDir)
{
    const QString folder = QFileInfo(LocalDigests::cachePath(filesDir)).path();
    // Tested before mkpath(), which is content with a link that leads to an existing folder.
    if (QFileInfo(folder).isSymLink()) {
        qWarning().noquote() << QStringLiteral("[Manifest] Not using the digest folder, it is a "
                                               "link path=%1")
                                        .arg(folder);
        return false;
    }
    return QDir().mkpath(folder);
}

// Replaced whole, durably; a failure is logged and the next run hashes what it must.
void writeCache(const QString &filesDir, const QByteArray &bytes)
{
    QString error;
    // The folder is checked again here, as it may have been changed since the cache was loaded.
    if (!folderReady(filesDir)
        || !DurableFile::writeRecord(LocalDigests::cachePath(filesDir), bytes, &error))
        qWarning().noquote() << QStringLiteral("[Manifest] Could not write the digest cache "
                                               "path=%1 error=%2")
                                        .arg(LocalDigests::cachePath(filesDir), error);
}

} // namespace

// The whole argument must be "verify" in lower case; "--verify" does not count.
bool LocalDigests::verifyRequested()
{
    return QCoreApplication::arguments().contains(QStringLiteral("verify"));
}

qint64 LocalDigests::systemNow()
{
    // Milliseconds become nanoseconds, so 1500 ms gives 1500000000. A qint64 holds such times
    // until the year 2262.
    return QDateTime::currentMSecsSinceEpoch() * 1000000;
}

// Uses no member of the object, so the background jobs can call it without capturing this. The
// problem and missing fields let hash() tell an unreadable cache, which is worth a warning, from
// one that is not there yet.
LocalDigests::Loaded LocalDigests::load(const QString &filesDir, bool folderUsable)
{
    Loaded loaded;
    loaded.folderUsable = folderUsable;
    if (folderUsable)
        loaded.state.loaded
                = DigestCache::load(cachePath(filesDir), &loaded.cache, &loaded.state.problem,
                                    &loaded.state.missing, DigestCache::Form::Indexed);
    else
        loaded.state.problem = QStringLiteral("its folder is a link or cannot be made");
    return loaded;
}

namespace {

// Whether every file the cache holds is as it was hashed: it has the same stamp, outside the
// racy window, or it is read again and has the same digests; the stamps of those read again
// go to refreshed, by the entry's offset. Stamped on every core, as a large install holds
// tens of thousands.
bool everyEntryUnchanged(const DigestCache &cache, bool sha256, const std::atomic<bool> &stop,
                         std::vector<std::pair<qsizetype, FileStamp>> *refreshed)
{
    const FolderStamps stamps(cache.filesDir);
    const QList<qsizetype> offsets = cache.index.values();
    // A run of entries for each task: one each would cost more than its stamp.
    constexpr qsizetype entriesPerTask = 256;
    QList<qsizetype> firsts;
    // Only the first position of each run is listed: 600 entries give 0, 256 and 512, and the last
    // task ends at 600 through std::min.
    for (qsizetype first = 0; first < offsets.size(); first += entriesPerTask)
        firsts << first;
    std::atomic<bool> usable{true};
    QMutex changedLock;
    QList<qsizetype> changed;
    QThreadPool pool;
    QtConcurrent::blockingMap(&pool, firsts, [&](qsizetype first) {
        const qsizetype end = std::min(first + entriesPerTask, offsets.size());
        for (qsizetype i = first; i < end; ++i) {
            // Both flags only cut work short, so relaxed order is enough here; the result is
            // decided after blockingMap() has waited for the tasks.
            if (!usable.load(std::memory_order_relaxed) || stop.load(std::memory_order_relaxed))
                return;
            const DigestCache::Listed entry = cache.listedAt(offsets.at(i));
            // An entry recorded without a SHA-256 cannot answer a check that asks for one, so the
            // whole quick check fails without reading a file.
            if (sha256 && entry.sha256.isEmpty()) {
                usable.store(false, std::memory_order_relaxed);
                return;
            }
            const FileStamp now = stamps.of(entry.name);
            // A different stamp does not yet mean different content, and a stamp inside the racy
            // window does not prove the same content. Either way the file is read below.
            if (now != entry.stamp || !cache.outsideRacyWindow(now)) {
                // Tasks append in no fixed order. That does no harm, as paths is built from this
                // same list and read.at(i) then belongs to changed.at(i).
                const QMutexLocker lock(&changedLock);
                changed << offsets.at(i);
            }
        }
    });
    if (!usable.load() || stop.load())
        return false;
    QStringList paths;
    for (const qsizetype offset : std::as_const(changed))
        paths << cache.filesDir + QString::fromUtf8(cache.listedAt(offset).name);
    DigestSource source;
    source.sha256 = sha256;
    source.syncComputed = true;
    const QList<LocalFileDigest> read = FileHashPool::digestsOf(paths, source, &stop);
    for (qsizetype i = 0; i < changed.size(); ++i) {
        const DigestCache::Listed entry = cache.listedAt(changed.at(i));
        const LocalFileDigest &digest = read.at(i);
        // One file that is gone, is no regular file or has other content ends the quick check; the
        // full comparison with the manifest is then left to start().
        if (!digest.regularFile || digest.md5.bytes() != entry.md5
            || (sha256 && digest.sha256.bytes() != entry.sha256))
            return false;
        refreshed->emplace_back(changed.at(i), digest.stamp);
    }
    // Asked once more, so that a check stopped during the reading is not reported as unchanged.
    return !stop.load();
}

// keep() records this stamp with the manifest and startUnchanged() compares it, so a changed
// record of unpacked archives also ends the quick answer.
FileStamp unpackedArchivesStamp(const QString &filesDir)
{
    return fileStampOf(filesDir + UnpackedArchives::recordFileName());
}

} // namespace

void LocalDigests::startUnchanged(const Check &newCheck, const QByteArray &manifest,
                                  Unchanged done)
{
    // Comes first, because the members reset below are the ones an earlier job would report into.
    stop();
    check = newCheck;
    // The manifest is not parsed yet, so there are no listed paths; the entries of the cache say
    // which files to look at.
    check.paths.clear();
    unparsedSha256.clear();
    unchanged = false;
    refreshed.clear();
    currentManifest = CurrentManifest();
    const bool folderUsable = folderReady(check.filesDir);
    const qint64 startedAt = now();
    // Copied for the job, which runs beside this object and must not read its members.
    const bool runMarkOurs = openedByThisRun;
    loading.start(
            [check = check, manifest, folderUsable, startedAt, runMarkOurs](
                    const std::atomic<bool> &stop) {
                // The manifest's digest is taken while the cache is read.
                QThreadPool digesting;
                // The task refers to manifest in the enclosing job, so result() must be waited for
                // before that job returns.
                QFuture<QByteArray> manifestSha256 = QtConcurrent::run(&digesting, [&manifest] {
                    return Digest::hash(manifest, Digest::Algorithm::Sha256);
                });
                Loaded loaded = load(check.filesDir, folderUsable);
                loaded.manifestSha256 = manifestSha256.result();
                CacheState state = loaded.state;
                state.runLeftOpen = !runMarkOurs && QFile::exists(openRunPath(check.filesDir));
                const CurrentManifest &current = loaded.cache.current;
                const FileStamp record = unpackedArchivesStamp(check.filesDir);
                // The cheap conditions stand first, and everyEntryUnchanged(), which stamps every
                // file, runs only when all others hold. The manifest must have the recorded
                // digest, and when SHA-256 is asked for it must have been recorded by such a
                // check. A missing record of unpacked archives is accepted if it was missing then
                // too.
                loaded.unchanged
                        = fullCheckReason(loaded.cache, state, check.filesDir, startedAt,
                                          check.verify)
                                  .isEmpty()
                          && !current.sha256.isEmpty() && current.sha256 == loaded.manifestSha256
                          && (current.signedRepository || !check.sha256)
                          && record == current.unpackedArchives
                          && (!record.regularFile || loaded.cache.outsideRacyWindow(record))
                          && everyEntryUnchanged(loaded.cache, check.sha256, stop,
                                                 &loaded.refreshed);
                // Counted before the index is cleared. With 1000 entries of which 3 were read
                // again, the log says fromCache=997 computed=3.
                loaded.vouched = loaded.cache.size() - qsizetype(loaded.refreshed.size());
                // Held only to be written again with the new stamps, and not through the
                // parse that follows otherwise.
                if (!loaded.unchanged || loaded.refreshed.empty()) {
                    loaded.cache.index.clear();
                    loaded.cache.bytes.clear();
                }
                return loaded;
            },
            [this, done = std::move(done)](const Loaded &loaded) {
                // The check after the parse loads the cache again: held through the parse,
                // a large one would add to what the parse takes.
                if (!loaded.unchanged) {
                    // Saved for the start() that follows the parse, which then need not hash the
                    // manifest again.
                    unparsedSha256 = loaded.manifestSha256;
                    done(std::nullopt);
                    return;
                }
                // Sends keep() to keepUnchanged(), which works from cache and refreshed instead of
                // digests.
                unchanged = true;
                cache = loaded.cache;
                refreshed = loaded.refreshed;
                qDebug().noquote() << QStringLiteral("[Manifest] Local digests fromCache=%1 "
                                                     "computed=%2")
                                              .arg(QString::number(loaded.vouched),
                                                   QString::number(qsizetype(refreshed.size())));
                done(cache.current);
            });
}

void LocalDigests::start(const Check &newCheck, FileHashPool::Done done)
{
    stop();
    check = newCheck;
    // Taken out, so it serves one start() only. Without a startUnchanged() before it the digest is
    // empty, and keep() then records no manifest as current.
    manifestSha256 = std::exchange(unparsedSha256, QByteArray());
    digests.clear();
    forgotten.clear();
    computed = 0;
    unchanged = false;
    // Reset here, as forgotten is above, so noteCurrentManifest() and forget() have to be called
    // after start() and before keep().
    currentManifest = CurrentManifest();
    // Taken before any file is read, so a full check is dated by its beginning and not by its end.
    checkedAt = now();

    cache = DigestCache();
    cachedEntries = 0;
    const bool folderUsable = folderReady(check.filesDir);
    loading.start([filesDir = check.filesDir,
                   folderUsable](const std::atomic<bool> &) { return load(filesDir, folderUsable); },
                  [this, done = std::move(done)](const Loaded &loaded) { hash(loaded, done); });
}

void LocalDigests::hash(const Loaded &loaded, const FileHashPool::Done &done)
{
    const bool folderUsable = loaded.folderUsable;
    cache = loaded.cache;
    // Remembered for keep(), because finish() empties the index.
    cachedEntries = cache.size();
    CacheState state = loaded.state;
    // Open because this very run opened it for an earlier check is no run left open.
    state.runLeftOpen = !openedByThisRun && QFile::exists(openRunPath(check.filesDir));
    const QString reason = fullCheckReason(cache, state, check.filesDir, checkedAt, check.verify);
    fullCheck = !reason.isEmpty();
    if (fullCheck) {
        qDebug().noquote()
                << QStringLiteral("[Manifest] Full check of every local file: %1").arg(reason);
        // A missing cache is normal on a first run and gets only the line above.
        if (!state.loaded && !state.missing)
            qWarning().noquote() << QStringLiteral("[Manifest] Digest cache unreadable path=%1 "
                                                   "error=%2")
                                            .arg(cachePath(check.filesDir), state.problem);
    }

    // Until this run ends well, the next one trusts no cache.
    QString error;
    // A mark left by an earlier run is not taken over: openedByThisRun stays false, and a second
    // check in this run still sees a run left open.
    if (folderUsable && !state.runLeftOpen && !openedByThisRun) {
        if (DurableFile::writeRecord(openRunPath(check.filesDir), QByteArray(), &error))
            openedByThisRun = true;
        else
            qWarning().noquote() << QStringLiteral(
                                            "[Manifest] Could not mark the run path=%1 error=%2")
                                            .arg(openRunPath(check.filesDir), error);
    }

    DigestSource source;
    // Without a cache every path is read. The pointer is to the member and not to loaded, since
    // the pool goes on after this method has returned.
    source.cache = fullCheck ? nullptr : &cache;
    source.sha256 = check.sha256;
    source.syncComputed = true;
    pool.start(check.paths, source,
               [this, done](const QList<LocalFileDigest> &found) { finish(found, done); });
}

void LocalDigests::finish(const QList<LocalFileDigest> &found, const FileHashPool::Done &done)
{
    // What it vouched for is in the digests now; a large cache need not stay beside them.
    releaseElsewhere(std::make_pair(std::exchange(cache.index, {}), std::exchange(cache.bytes, {})));
    // Only the index and bytes were moved out of cache; its dates and manifest details stay, as
    // keep() compares and carries them over.
    digests = found;
    qsizetype fromCache = 0;
    for (const LocalFileDigest &digest : found) {
        // A file that could not be hashed counts in neither number.
        if (digest.fromCache)
            ++fromCache;
        else if (!digest.md5.isEmpty())
            ++computed;
    }
    qDebug().noquote() << QStringLiteral("[Manifest] Local digests fromCache=%1 computed=%2")
                                  .arg(QString::number(fromCache), QString::number(computed));
    done(found);
}

// Paths are compared as text, so they must be spelled as in check.paths.
void LocalDigests::forget(const QStringList &paths)
{
    for (const QString &path : paths)
        forgotten.insert(path);
}

void LocalDigests::noteCurrentManifest(const CurrentManifest &listed)
{
    currentManifest = listed;
}

void LocalDigests::keep()
{
    if (unchanged) {
        keepUnchanged();
        return;
    }
    // A forgotten file is left out because its digest describes content about to be replaced. The
    // prefix is required since names are stored relative to filesDir.
    const auto kept = [this](const QString &path, const LocalFileDigest &digest) {
        return digest.regularFile && !digest.md5.isEmpty() && !forgotten.contains(path)
               && path.startsWith(check.filesDir);
    };
    // Only a cache that vouches for every checked file may vouch for the manifest.
    bool everyFileKept = !currentManifest.version.isEmpty() && !manifestSha256.isEmpty()
                         && digests.size() == check.paths.size();
    // Stops at the first file that cannot be kept; the others are still written, but without a
    // manifest they could stand for.
    for (qsizetype i = 0; everyFileKept && i < digests.size(); ++i)
        everyFileKept = kept(check.paths.at(i), digests.at(i));
    DigestCache written;
    if (everyFileKept) {
        written.current = currentManifest;
        written.current.sha256 = manifestSha256;
        written.current.signedRepository = check.sha256;
        // Stamped now and not at the start, so archives unpacked during this run are covered.
        written.current.unpackedArchives = unpackedArchivesStamp(check.filesDir);
    }
    // Nothing new to vouch for: the cache as it stands says the same.
    const auto fromCache
            = std::count_if(digests.cbegin(), digests.cend(),
                            [](const LocalFileDigest &digest) { return digest.fromCache; });
    // The count catches files that left the manifest: with 100 cached entries and 98 listed files,
    // nothing is computed, but 98 differs from 100 and the cache is written without the two.
    if (!fullCheck && computed == 0 && forgotten.isEmpty() && fromCache == cachedEntries
        && written.current == cache.current)
        return;

    written.filesDir = check.filesDir;
    // Runs that used the cache carry the old date on, so they do not pass for a full check.
    written.fullCheckAt = fullCheck ? checkedAt : cache.fullCheckAt;
    written.writtenAt = systemNow();
    DigestCache::Builder builder(written, digests.size());
    for (qsizetype i = 0; i < digests.size() && i < check.paths.size(); ++i) {
        const QString &path = check.paths.at(i);
        const LocalFileDigest &digest = digests.at(i);
        if (kept(path, digest))
            builder.add(path.mid(check.filesDir.size()), digest.stamp,
                        digest.md5.bytes(), digest.sha256.bytes());
    }
    // With fullCheck cleared, a later keep() takes the date of the full check from cache, which
    // now holds it.
    cachedEntries = builder.entries();
    writeCache(check.filesDir, builder.finish());
    cache = written;
    fullCheck = false;
    computed = 0;
}

void LocalDigests::keepUnchanged()
{
    // Files it vouches for are to be replaced: it no longer holds for the manifest.
    if (!forgotten.isEmpty()) {
        // With the cache gone, the next run has to hash the files. The test for existence avoids a
        // warning when there was none.
        if (QFile::exists(cachePath(check.filesDir)) && !QFile::remove(cachePath(check.filesDir)))
            qWarning().noquote() << QStringLiteral("[Manifest] Could not remove the digest "
                                                   "cache path=%1")
                                            .arg(cachePath(check.filesDir));
        return;
    }
    // Otherwise it says the same, but for the new stamps of files read again.
    if (refreshed.empty())
        return;
    const QHash<qsizetype, FileStamp> newStamps(refreshed.cbegin(), refreshed.cend());
    DigestCache written;
    written.filesDir = cache.filesDir;
    written.fullCheckAt = cache.fullCheckAt;
    written.current = cache.current;
    written.writtenAt = systemNow();
    DigestCache::Builder builder(written, cache.index.size());
    // Every entry is written again, as the file is replaced whole. Those read again are found by
    // their offset and get the new stamp; the others fall back to their own.
    for (auto it = cache.index.cbegin(); it != cache.index.cend(); ++it) {
        const DigestCache::Listed entry = cache.listedAt(it.value());
        builder.add(QString::fromUtf8(entry.name), newStamps.value(it.value(), entry.stamp),
                    entry.md5, entry.sha256);
    }
    writeCache(check.filesDir, builder.finish());
    refreshed.clear();
    cache.index.clear();
    cache.bytes.clear();
}

// To be called once the run has ended well and keep() is done. If the mark cannot be removed, the
// next run finds it and takes this one for unfinished.
void LocalDigests::endRun(const QString &filesDir)
{
    const QString path = openRunPath(filesDir);
    if (QFile::exists(path) && !QFile::remove(path))
        qWarning().noquote()
                << QStringLiteral("[Manifest] Could not end the run path=%1").arg(path);
}
