#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>

// What the up-to-date check needs to know of one local file.
struct LocalFileDigest
{
    bool regularFile = false; // false when missing, a directory or anything but a file
    QString md5;              // lowercase hex; empty when the file could not be read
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
    void start(const QStringList &paths, Done done);
    bool isRunning() const;
    // Stops the workers and waits for them; done is not called.
    void stop();

    // Hashes paths on a pool of its own and waits for the digests.
    static QList<LocalFileDigest> digestsOf(const QStringList &paths);

private:
    static LocalFileDigest digestOf(const QString &path, const std::atomic<bool> *stop);

    std::atomic<bool> stopping{false};
    QThreadPool pool;
    QFutureWatcher<LocalFileDigest> watcher;
    Done pendingDone;
};
