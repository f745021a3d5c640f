/*
 * Digests are computed on worker threads that follow the writer through each file. begin() queues
 * one task per algorithm, a worker takes a task and reads as far as written() has reported, and
 * end() lets it go on to the last byte and deliver. All of this passes through Shared, whose one
 * mutex and one condition variable cover the queue, the progress and the results. The writer
 * handles one file after another, since written() and end() apply to the newest one, and calls
 * finish() once after the last.
 */
#include "install/backgrounddigests.h"

#include <QFile>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr qint64 readSize = BackgroundDigests::readSize;

struct File
{
    QString name;
    QString path;
    qint64 written = 0;
    bool ended = false;
};

struct Task
{
    size_t file = 0;
    size_t algorithm = 0;
};

} // namespace

struct BackgroundDigests::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<File> files; // stable elements, appended only
    std::deque<Task> tasks;
    // Per file, per algorithm; empty until computed.
    std::deque<std::vector<QByteArray>> results;
    // Set before the first thread starts and unchanged from then on, so the workers read it
    // without the mutex.
    QList<Digest::Algorithm> algorithms;
    // Set by finish(): the workers still empty the queue before they return.
    bool closing = false;
    // Set by the destructor: the workers give up, even with tasks queued or a file half read.
    bool dropping = false;
    std::vector<std::thread> threads;

    void run()
    {
        QByteArray buffer(readSize, Qt::Uninitialized);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return dropping || closing || !tasks.empty(); });
            if (dropping || tasks.empty())
                return;
            const Task task = tasks.front();
            tasks.pop_front();
            const File &file = files[task.file];
            const QString path = file.path;
            // digestOf() locks this same non-recursive mutex, and the writer needs it for every
            // report, so it must not be held while hashing.
            lock.unlock();
            const QByteArray digest
                    = digestOf(file, path, algorithms.at(qsizetype(task.algorithm)), buffer);
            lock.lock();
            results[task.file][task.algorithm] = digest;
        }
    }

    // Reads the file up to what its writer has reported, waiting for more until it ends.
    QByteArray digestOf(const File &file, const QString &path, Digest::Algorithm algorithm,
                        QByteArray &buffer)
    {
        QFile reader(path);
        if (!reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            // Windows keeps a file being written from being read: it is read once it is
            // closed, while the next ones are written.
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return dropping || file.ended; });
                if (dropping)
                    return QByteArray();
            }
            if (!reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                return QByteArray();
        }
        Digest digest(algorithm);
        qint64 done = 0;
        for (;;) {
            qint64 available = 0;
            bool ended = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return dropping || file.written > done || file.ended; });
                if (dropping)
                    return QByteArray();
                // Both values are taken under one lock: when ended is set, available is the final
                // size, so the digest returned below covers the whole file.
                available = file.written;
                ended = file.ended;
            }
            while (done < available) {
                // Bounded by the buffer and by what is reported: 2.5 MiB available is asked for in
                // pieces of 1, 1 and 0.5 MiB.
                const qint64 read = reader.read(buffer.data(), qMin(readSize, available - done));
                if (read <= 0)
                    return QByteArray();
                digest.addData(QByteArrayView(buffer.constData(), qsizetype(read)));
                done += read;
            }
            if (ended)
                return digest.result();
        }
    }
};

// Two algorithms on eight cores give max(3, 4) = 4 threads, on two cores max(3, 2) = 3.
BackgroundDigests::BackgroundDigests(const QList<Digest::Algorithm> &algorithms)
    : shared(std::make_unique<Shared>())
{
    shared->algorithms = algorithms;
    if (algorithms.isEmpty())
        return;
    // The file being written holds one thread per digest; the others take finished files.
    const int count = qMax(int(algorithms.size()) + 1, qMin(QThread::idealThreadCount(), 4));
    for (int i = 0; i < count; ++i)
        shared->threads.emplace_back([this] { shared->run(); });
}

// The workers use Shared, so they are joined before it is freed. After finish() they are joined
// already, hence the joinable() test.
BackgroundDigests::~BackgroundDigests()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->dropping = true;
    }
    shared->changed.notify_all();
    for (std::thread &thread : shared->threads) {
        if (thread.joinable())
            thread.join();
    }
}

void BackgroundDigests::begin(const QString &name, const QString &path)
{
    reported = 0;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->files.push_back(File{name, path, 0, false});
        shared->results.emplace_back(size_t(shared->algorithms.size()));
        for (size_t i = 0; i < size_t(shared->algorithms.size()); ++i)
            shared->tasks.push_back(Task{shared->files.size() - 1, i});
    }
    shared->changed.notify_all();
}

// With blocks of 256 KiB the fourth call reaches 1 MiB and wakes the workers, the eighth does so
// again. The size is stored on every call, so a busy worker sees the newest value anyway, and
// end() wakes them for a remainder smaller than readSize.
void BackgroundDigests::written(qint64 size)
{
    // The readers are woken once per read's worth, not for every block.
    const bool wake = size - reported >= readSize;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->files.back().written = size;
    }
    if (wake) {
        reported = size;
        shared->changed.notify_all();
    }
}

void BackgroundDigests::end()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->files.back().ended = true;
    }
    shared->changed.notify_all();
}

// Each begun file needs its end() first, or a worker waiting for more of it would keep join() from
// returning. Once the threads are joined, the results are read without the mutex.
QHash<QString, QByteArrayList> BackgroundDigests::finish()
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->closing = true;
    }
    shared->changed.notify_all();
    for (std::thread &thread : shared->threads)
        thread.join();
    QHash<QString, QByteArrayList> digests;
    // Without algorithms, an empty list would match the expected count of zero below, and each
    // name would get an entry.
    if (shared->algorithms.isEmpty())
        return digests;
    for (size_t f = 0; f < shared->files.size(); ++f) {
        QByteArrayList forFile;
        // One missing digest leaves the list short, so a name gets all its digests or is left out.
        for (const QByteArray &digest : shared->results[f]) {
            if (digest.isEmpty())
                break;
            forFile << digest;
        }
        if (forFile.size() == shared->algorithms.size())
            digests.insert(shared->files[f].name, forFile);
    }
    return digests;
}
