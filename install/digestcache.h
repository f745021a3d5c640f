#pragma once

#include "install/filestamp.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// A file's digests as the check found them, with the stamp it had before it was read.
struct CachedDigest
{
    FileStamp stamp;
    QByteArray md5;    // raw, 16 bytes
    QByteArray sha256; // raw, 32 bytes; empty when it was not computed
};

// What the cache was last kept for when a check found every file a manifest lists current:
// that manifest's SHA-256 and what the check says of it. The same manifest is current again
// for as long as the cache vouches for every file it holds.
struct CurrentManifest
{
    QByteArray sha256; // raw, 32 bytes; empty when the cache was kept for anything else
    bool signedRepository = false;
    QString version;
    QString jvmDir;
    quint32 files = 0;
    quint32 jvmFiles = 0;
    FileStamp unpackedArchives; // the record of unpacked zips, as it then was

    bool operator==(const CurrentManifest &other) const
    {
        return sha256 == other.sha256 && signedRepository == other.signedRepository
               && version == other.version && jvmDir == other.jvmDir && files == other.files
               && jvmFiles == other.jvmFiles && unpackedArchives == other.unpackedArchives;
    }
    bool operator!=(const CurrentManifest &other) const { return !(*this == other); }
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
    CurrentManifest current;
    QHash<QString, CachedDigest> entries; // by path relative to filesDir
    // Loaded indexed instead: the cache's bytes, and where each entry lies in them by its
    // UTF-8 name, which takes a third of what entries take.
    QByteArray bytes;
    QHash<QByteArrayView, qsizetype> index;

    qsizetype size() const { return entries.size() + index.size(); }

    // The entry for the path when every key of the stamp matches and the file was last
    // modified at least racyWindow before the cache was written.
    std::optional<CachedDigest> trusted(const QString &relativePath, const FileStamp &now) const;
    // Whether a stamp taken now may be believed to show every change since the cache was
    // written: the file was last modified at least racyWindow before.
    bool outsideRacyWindow(const FileStamp &stamp) const;

    // An entry as it lies in the cache's bytes: enough to tell whether its file changed.
    struct Listed
    {
        FileStamp stamp;
        QByteArrayView md5;
        QByteArrayView sha256; // empty when it was not computed
        QByteArrayView name;   // UTF-8, relative to filesDir
    };

    // Writes a cache entry by entry, from the header of a cache whose entries stay empty: a
    // large check's entries, held as entries, take several times the bytes written.
    class Builder
    {
    public:
        Builder(const DigestCache &header, qsizetype expectedEntries);
        void add(const QString &name, const FileStamp &stamp, QByteArrayView md5,
                 QByteArrayView sha256);
        qsizetype entries() const { return added; }
        // The whole cache, with its checksum.
        QByteArray finish();

    private:
        QByteArray bytes;
        qsizetype countAt = 0;
        qsizetype added = 0;
    };

    QByteArray serialized() const;
    // The indexed entry at offset.
    Listed listedAt(qsizetype offset) const;

    enum class Form { Entries, Indexed };
    // Empty with the reason when the bytes are no complete cache.
    static bool parse(const QByteArray &bytes, DigestCache *cache, QString *problem,
                      Form form = Form::Entries);

    // False with the system's reason; missing tells a missing file apart.
    static bool load(const QString &path, DigestCache *cache, QString *problem, bool *missing,
                     Form form = Form::Entries);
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
