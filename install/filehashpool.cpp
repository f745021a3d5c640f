#include "install/filehashpool.h"

#include "install/filedigest.h"

#include <QFileInfo>
#include <QtConcurrent>

FileHashPool::FileHashPool()
{
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher, [this] {
        if (stopping || !pendingDone)
            return;
        const Done done = std::exchange(pendingDone, Done());
        done(watcher.future().results());
    });
}

FileHashPool::~FileHashPool()
{
    stop();
}

void FileHashPool::start(const QStringList &paths, Done done)
{
    stop();
    stopping = false;
    pendingDone = std::move(done);
    watcher.setFuture(QtConcurrent::mapped(
            &pool, paths, [this](const QString &path) { return digestOf(path, &stopping); }));
}

bool FileHashPool::isRunning() const
{
    return watcher.isRunning();
}

void FileHashPool::stop()
{
    stopping = true;
    pendingDone = Done();
    watcher.cancel();
    pool.waitForDone();
    watcher.waitForFinished();
}

QList<LocalFileDigest> FileHashPool::digestsOf(const QStringList &paths)
{
    QThreadPool pool;
    return QtConcurrent::blockingMapped<QList<LocalFileDigest>>(
            &pool, paths, [](const QString &path) { return digestOf(path, nullptr); });
}

LocalFileDigest FileHashPool::digestOf(const QString &path, const std::atomic<bool> *stop)
{
    LocalFileDigest digest;
    if (stop && stop->load(std::memory_order_relaxed))
        return digest;
    digest.regularFile = QFileInfo(path).isFile();
    if (digest.regularFile)
        digest.md5 = QString::fromLatin1(fileDigest(path, QCryptographicHash::Md5, stop).toHex());
    return digest;
}
