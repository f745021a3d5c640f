#pragma once

#include "install/backgroundjob.h"
#include "install/filestamp.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <functional>

// A digest of up to 32 bytes, held in place: a large check holds two for each of hundreds of
// thousands of files.
class InlineDigest
{
public:
    InlineDigest() = default;
    explicit InlineDigest(QByteArrayView raw);
    bool isEmpty() const { return length == 0; }
    QByteArrayView bytes() const { return QByteArrayView(data.data(), length); }
    // Lowercase hexadecimal.
    QString hex() const;

private:
    std::array<char, 32> data{};
    quint8 length = 0;
};

// What the up-to-date check needs to know of one local file.
struct LocalFileDigest
{
    bool regularFile = false; // false when missing, a directory or anything but a file
    bool fromCache = false;
    InlineDigest md5;         // empty when the file could not be read
    InlineDigest sha256;      // when asked for
    FileStamp stamp;          // taken before the file was read
};

class DigestCache;

// How the pool finds each digest: cache (may be null) is asked first for files that
// provably did not change; the rest are read, with their SHA-256 too when asked for.
struct DigestSource
{
    const DigestCache *cache = nullptr;
    bool sha256 = false;
    // A digest computed is flushed to disk first, so a cache may vouch for it.
    bool syncComputed = false;
};

// Computes the MD5 digests of a list of files on worker threads, one per core, while the
// calling thread's event loop goes on. Each worker reads 1 MiB at a time, so no file is
// ever held in memory whole, and stops within one read when told to.
class FileHashPool
{
    Q_DISABLE_COPY_MOVE(FileHashPool)

public:
    using Done = std::function<void(const QList<LocalFileDigest> &digests)>;

    FileHashPool();
    ~FileHashPool();

    // Starts hashing; done gets the digests in the order of paths, called from the event
    // loop of the calling thread, unless stop() comes first.
    void start(const QStringList &paths, Done done) { start(paths, DigestSource(), done); }
    // source.cache must outlive the run.
    void start(const QStringList &paths, const DigestSource &source, Done done);
    bool isRunning() const;
    // Stops the workers and waits for them; done is not called.
    void stop();

    // Hashes paths on a pool of its own and waits for the digests.
    static QList<LocalFileDigest> digestsOf(const QStringList &paths,
                                            const DigestSource &source = DigestSource(),
                                            const std::atomic<bool> *stop = nullptr);

private:
    static LocalFileDigest digestOf(const QString &path, const DigestSource &source,
                                    const std::atomic<bool> *stop);

    QThreadPool pool;
    // Waits for the workers and hands their digests over as one list: collected one by one,
    // a large tree's would be copied again on the calling thread.
    BackgroundJob<QList<LocalFileDigest>> run;
};
