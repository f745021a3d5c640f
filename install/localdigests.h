#pragma once

#include "install/digestcache.h"
#include "install/filehashpool.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// The up-to-date check's digests of the local files: taken from the digest cache in the
// files directory where a file provably did not change, computed on the pool otherwise,
// and kept in the cache for the next run once this one has ended well.
class LocalDigests
{
    Q_DISABLE_COPY_MOVE(LocalDigests)

public:
    struct Check
    {
        QString filesDir;  // ends in "/"
        QStringList paths; // under filesDir
        bool sha256 = false;
        bool verify = false; // the player asked for every file to be hashed
    };
    using Clock = std::function<qint64()>; // nanoseconds since the epoch

    LocalDigests() = default;

    // Loads the cache, decides whether it may be used, marks the run as open and hashes
    // what the cache does not vouch for. done gets the digests in the order of paths.
    void start(const Check &check, FileHashPool::Done done);
    bool isRunning() const { return pool.isRunning(); }
    void stop() { pool.stop(); }

    // These checked files are about to be replaced: the cache no longer vouches for them.
    void forget(const QStringList &paths);
    // The checked files, less those forgotten, are on disk as checked: the cache keeps
    // them for the next run. Rewritten only when something differs from what it holds.
    void keep();
    // The run ended with Java started or nothing to download: the next may trust the cache.
    static void endRun(const QString &filesDir);

    static QString cachePath(const QString &filesDir);
    static QString openRunPath(const QString &filesDir);
    // Whether the starter's arguments ask for the full check.
    static bool verifyRequested();

    // Tests set the time the seven days are counted in; the racy window keeps the system's.
    void setClock(Clock clock) { now = std::move(clock); }

private:
    void finish(const QList<LocalFileDigest> &digests, const FileHashPool::Done &done);

    Clock now = [] { return systemNow(); };
    static qint64 systemNow();
    Check check;
    DigestCache cache;
    bool fullCheck = false;
    bool openedByThisRun = false; // the mark of an open run is this run's
    qint64 checkedAt = 0;
    QList<LocalFileDigest> digests;
    qsizetype computed = 0;
    QSet<QString> forgotten;
    FileHashPool pool; // last: stops before what its continuation uses goes
};
