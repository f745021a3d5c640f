#pragma once

#include "install/filestamp.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// A file's digests as the check found them, with the stamp it had before it was read.
struct CachedDigest
{
    FileStamp stamp;
    QByteArray md5;    // raw, 16 bytes
    QByteArray sha256; // raw, 32 bytes; empty when it was not computed
};

// The digests of the files a check found, kept in one file so the next check reads only
// what changed. An entry is believed only when the file provably did not change since.
class DigestCache
{
public:
    static constexpr qint64 nanosecondsPerSecond = 1000000000;
    // A file modified this close before the cache was written may have changed again
    // within its time stamp's resolution without its stamp showing it.
    static constexpr qint64 racyWindow = 2 * nanosecondsPerSecond;
    static constexpr qint64 fullCheckInterval = 7 * 24 * 3600 * nanosecondsPerSecond;
    // Far above 50,000 entries; a larger file is refused unread.
    static constexpr qint64 maximumFileSize = 256 << 20;

    QString filesDir;
    qint64 writtenAt = 0;                 // nanoseconds since the epoch
    qint64 fullCheckAt = 0;               // when every file was last hashed
    QHash<QString, CachedDigest> entries; // by path relative to filesDir

    // The entry for the path when every key of the stamp matches and the file was last
    // modified at least racyWindow before the cache was written.
    const CachedDigest *trusted(const QString &relativePath, const FileStamp &now) const;

    QByteArray serialized() const;
    // Empty with the reason when the bytes are no complete cache.
    static bool parse(const QByteArray &bytes, DigestCache *cache, QString *problem);

    // False with the system's reason; missing tells a missing file apart.
    static bool load(const QString &path, DigestCache *cache, QString *problem, bool *missing);
    bool save(const QString &path, QString *error) const;
};

// Why the next check must hash every file, or empty when the cache may be used. now in
// nanoseconds since the epoch.
struct CacheState
{
    bool loaded = false;
    bool missing = false;
    QString problem;          // why it could not be loaded
    bool runLeftOpen = false; // the previous run did not end well
};
QString fullCheckReason(const DigestCache &cache, const CacheState &state, const QString &filesDir,
                        qint64 now, bool verifyRequested);
