#pragma once

#include "install/backgroundjob.h"
#include "install/digestcache.h"
#include "install/filehashpool.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>
#include <optional>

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
    using Unchanged = std::function<void(const std::optional<CurrentManifest> &current)>;

    LocalDigests() = default;

    // Before the manifest is parsed (check.paths unused): loads the cache off the calling
    // thread and, when the manifest is byte for byte the one the cache was last kept for as
    // current and every file it holds provably did not change, gives done what it was kept
    // for; nothing needs to be parsed or read then. Otherwise done gets nullopt, and
    // start() follows with the parsed manifest's paths.
    void startUnchanged(const Check &check, const QByteArray &manifest, Unchanged done);
    // Loads the cache (off the calling thread: a large one takes a while), decides whether
    // it may be used, marks the run as open and hashes what the cache does not vouch for.
    // done gets the digests in the order of paths.
    void start(const Check &check, FileHashPool::Done done);
    bool isRunning() const { return loading.isRunning() || pool.isRunning(); }
    void stop()
    {
        loading.stop();
        pool.stop();
    }

    // These checked files are about to be replaced: the cache no longer vouches for them.
    void forget(const QStringList &paths);
    // The checked files, less those forgotten, are on disk as checked: the cache keeps
    // them for the next run. Rewritten only when something differs from what it holds.
    void keep();
    // Every listed file was found current: keep() records the manifest of
    // startUnchanged() as current too, with listed's version, runtime folder and counts.
    void noteCurrentManifest(const CurrentManifest &listed);
    // The run ended with Java started or nothing to download: the next may trust the cache.
    static void endRun(const QString &filesDir);

    static QString cachePath(const QString &filesDir);
    static QString openRunPath(const QString &filesDir);
    // Whether the starter's arguments ask for the full check.
    static bool verifyRequested();

    // Tests set the time the seven days are counted in; the racy window keeps the system's.
    void setClock(Clock clock) { now = std::move(clock); }

private:
    // The new stamps of files read again, by their entry's offset in the cache.
    using Refreshed = std::vector<std::pair<qsizetype, FileStamp>>;
    struct Loaded
    {
        DigestCache cache;
        Refreshed refreshed; // unchanged: files read again
        CacheState state;
        bool folderUsable = false;
        QByteArray manifestSha256;
        bool unchanged = false;
        qsizetype vouched = 0; // unchanged: files whose stamps held
    };
    static Loaded load(const QString &filesDir, bool folderUsable);
    void hash(const Loaded &loaded, const FileHashPool::Done &done);
    void keepUnchanged();
    void finish(const QList<LocalFileDigest> &digests, const FileHashPool::Done &done);

    Clock now = [] { return systemNow(); };
    static qint64 systemNow();
    Check check;
    DigestCache cache; // its entries only until the hashing is done
    QByteArray unparsedSha256;       // of the manifest startUnchanged() did not take as it stood
    QByteArray manifestSha256;       // of the manifest whose paths start() checks
    bool unchanged = false;          // startUnchanged() found the manifest current
    CurrentManifest currentManifest; // as noted, for keep()
    Refreshed refreshed; // unchanged, but read again: their new stamps
    qsizetype cachedEntries = 0;
    bool fullCheck = false;
    bool openedByThisRun = false; // the mark of an open run is this run's
    qint64 checkedAt = 0;
    QList<LocalFileDigest> digests;
    qsizetype computed = 0;
    QSet<QString> forgotten;
    // Last: they stop before what their continuations use goes.
    BackgroundJob<Loaded> loading;
    FileHashPool pool;
};
