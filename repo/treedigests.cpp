/*
 * Keeps one record of file digests for the whole process, guarded by a mutex. A lookup tries what
 * this run found, then the cache loaded by useCache(), and reads the file only when neither can
 * vouch for it. saveCache() writes only what this run found, so entries nobody asked for drop out
 * of the cache. Zips and the fingerprints of their folders are kept in the same record under keys
 * of their own.
 */
#include "repo/treedigests.h"

#include "install/digestcache.h"
#include "install/durablefile.h"
#include "install/filedigest.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace TreeDigests {

namespace {

// Its fields are to be touched only with mutex held. An entry of found without a takenAt counts as
// taken at 0.
struct State
{
    QMutex mutex;
    QString cachePath;      // empty: no cache in use
    DigestCache earlier;    // what the cache held
    DigestCache found;      // what this run found, by absolute path
    QSet<QString> computed; // read by this run, to be flushed before the cache vouches
    // When each entry of found was taken: one modified within the racy window before it
    // may have changed since without its stamp showing it.
    QHash<QString, qint64> takenAt;
};

qint64 now()
{
    // Milliseconds are scaled to nanoseconds, so 5 becomes 5000000, to be compared with the
    // modification times in the stamps.
    return QDateTime::currentMSecsSinceEpoch() * 1000000;
}

State &state()
{
    static State instance;
    return instance;
}

QString hex(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

} // namespace

Digests of(const QString &path)
{
    const QString key = QFileInfo(path).absoluteFilePath();
    // The stamp is taken before the file is read. If the file changes meanwhile, the recorded
    // stamp is the old one and stops matching, so the next lookup reads it again.
    const FileStamp stamp = fileStampOf(key);
    State &s = state();
    {
        QMutexLocker lock(&s.mutex);
        // Read already in this run and unchanged since, or vouched for by the last one.
        const auto known = s.found.entries.constFind(key);
        // Were the window 10 and the digest taken at 50, a file modified at 40 would be reused and
        // one modified at 41 would not, even with an equal stamp.
        if (stamp.regularFile && known != s.found.entries.constEnd() && known->stamp == stamp
            && stamp.modified <= s.takenAt.value(key) - DigestCache::racyWindow)
            return {hex(known->md5), hex(known->sha256)};
        // Entries without a SHA-256 are no use here, as both digests are returned.
        if (const std::optional<CachedDigest> cached = s.earlier.trusted(key, stamp);
            cached && !cached->sha256.isEmpty()) {
            // Copied into found so that saveCache() carries it over to the next cache. Its time is
            // that of the earlier cache, not now, because the file was not read again.
            s.found.entries.insert(key, *cached);
            s.takenAt.insert(key, s.earlier.writtenAt);
            return {hex(cached->md5), hex(cached->sha256)};
        }
    }
    // Noted before reading, so that a change during the read falls after it. The mutex is free
    // while the file is hashed, so other threads can go on; two of them may hash the same file.
    const qint64 readAt = now();
    const QByteArrayList digests
            = fileDigests(key, {Digest::Algorithm::Md5, Digest::Algorithm::Sha256});
    if (digests.size() != 2)
        return {};
    // Digests of anything but a regular file are returned but not remembered.
    if (stamp.regularFile) {
        QMutexLocker lock(&s.mutex);
        s.found.entries.insert(key, {stamp, digests.at(0), digests.at(1)});
        s.takenAt.insert(key, readAt);
        s.computed.insert(key);
    }
    return {hex(digests.at(0)), hex(digests.at(1))};
}

void recordCopy(const QString &from, const QString &to)
{
    const QString source = QFileInfo(from).absoluteFilePath();
    const QString target = QFileInfo(to).absoluteFilePath();
    const FileStamp stamp = fileStampOf(target);
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // When the source has no known digest or the sizes differ, nothing is recorded and a later
    // of() has to read the target.
    const auto known = s.found.entries.constFind(source);
    if (known == s.found.entries.constEnd() || !stamp.regularFile
        || stamp.size != known->stamp.size)
        return;
    s.found.entries.insert(target, {stamp, known->md5, known->sha256});
    s.takenAt.insert(target, now());
}

QStringList filesRead()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    QStringList files(s.computed.cbegin(), s.computed.cend());
    files.sort();
    return files;
}

QByteArray folderFingerprint(const QString &dir)
{
    const QString root = QFileInfo(dir).absoluteFilePath();
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // A link has a blank stamp; its target text stands for it in the line.
        const FileStamp stamp = info.isSymLink() ? FileStamp() : fileStampOf(info.filePath());
        // All nine values are filled in by one arg() call, so a "%1" within a file name is not
        // replaced in turn. Paths are cut to the part below the folder.
        lines << QStringLiteral("%1\t%2\t%3\t%4\t%5 %6 %7 %8 %9")
                         .arg(info.filePath().mid(root.size()),
                              info.isSymLink() ? QStringLiteral("link")
                              : info.isDir()   ? QStringLiteral("dir")
                                               : QStringLiteral("file"),
                              QString::number(int(info.permissions()), 16),
                              info.isSymLink() ? info.symLinkTarget() : QString(),
                              QString::number(stamp.device), QString::number(stamp.inode),
                              QString::number(stamp.size), QString::number(stamp.modified),
                              QString::number(stamp.changed));
    }
    // The walk has no fixed order, and the hash depends on the order of the lines.
    lines.sort();
    return Digest::hash(lines.join(QLatin1Char('\n')).toUtf8(), Digest::Algorithm::Md5);
}

namespace {

QString packedKey(const QString &zip)
{
    // The prefix keeps this entry apart from the zip's own digests, which are stored under its
    // plain absolute path.
    return QStringLiteral("packed:") + QFileInfo(zip).absoluteFilePath();
}

} // namespace

bool packedBefore(const QByteArray &fingerprint, const QString &zip)
{
    const QString key = packedKey(zip);
    const FileStamp stamp = fileStampOf(QFileInfo(zip).absoluteFilePath());
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // Only the loaded cache is asked, so the answer is false when none is in use. The md5 field
    // holds the folder's fingerprint here, not a digest of the zip.
    const std::optional<CachedDigest> packed = s.earlier.trusted(key, stamp);
    return packed && packed->md5 == fingerprint;
}

void recordPacked(const QByteArray &fingerprint, const QString &zip)
{
    const FileStamp stamp = fileStampOf(QFileInfo(zip).absoluteFilePath());
    if (!stamp.regularFile)
        return;
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // Needed even when the zip was left as it was: without an entry in found, the next cache would
    // no longer know it.
    s.found.entries.insert(packedKey(zip), {stamp, fingerprint, {}});
}

QString cachePathFor(const QString &tree)
{
    // "/srv/repo/" gives "/srv/.repo.digests". Cleaning the path removes a trailing slash, which
    // would leave the file name empty.
    const QFileInfo folder(QDir::cleanPath(QDir(tree).absolutePath()));
    return folder.absolutePath() + QStringLiteral("/.") + folder.fileName()
           + QStringLiteral(".digests");
}

bool useCache(const QString &path, QString *reason)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // Set before loading, so saveCache() writes a new cache here even when this one is missing or
    // refused. The earlier entries are dropped first for the same reason: a failed load must leave
    // nothing that vouches.
    s.cachePath = path;
    s.earlier = DigestCache();
    DigestCache loaded;
    bool missing = false;
    if (!DigestCache::load(path, &loaded, reason, &missing)) {
        if (missing)
            *reason = QStringLiteral("no digest cache yet");
        return false;
    }
    // The cache names the folder it belongs to; a copied one vouches for nothing here.
    if (loaded.filesDir != path) {
        *reason = QStringLiteral("the digest cache belongs to %1").arg(loaded.filesDir);
        return false;
    }
    s.earlier = loaded;
    return true;
}

bool saveCache(QString *error)
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    // Having no cache in use counts as success.
    if (s.cachePath.isEmpty())
        return true;
    // Syncing comes before the cache is written; otherwise a crash could leave a cache that
    // vouches for content that never reached the disk.
    for (const QString &path : std::as_const(s.computed))
        DurableFile::syncFile(path); // best effort: a file not on disk is hashed again
    s.found.filesDir = s.cachePath;
    s.found.writtenAt = now();
    return s.found.save(s.cachePath, error);
}

void reset()
{
    State &s = state();
    QMutexLocker lock(&s.mutex);
    s.cachePath.clear();
    s.earlier = DigestCache();
    s.found = DigestCache();
    s.computed.clear();
    s.takenAt.clear();
}

} // namespace TreeDigests
