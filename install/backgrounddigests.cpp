#include "install/backgrounddigests.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// 4 MiB in flight: enough to ride out a slow moment of either side.
constexpr size_t chunksInFlight = 8;

struct Chunk
{
    int stream = 0;
    QByteArray bytes;
    bool endsStream = false;
};

} // namespace

struct BackgroundDigests::Shared
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> queue;
    quint64 firstQueued = 0;      // sequence number of queue.front()
    std::vector<quint64> nextFor; // per thread, the next chunk it takes
    std::vector<QByteArray> spare;
    bool closing = false;
    bool dropping = false;
    QStringList names;
    std::vector<std::vector<QByteArray>> results; // per thread, per stream
    std::vector<std::thread> threads;

    // Chunks every thread is done with go back to the producer.
    void releaseFinished()
    {
        quint64 done = nextFor.empty() ? firstQueued + queue.size() : nextFor.front();
        for (const quint64 next : nextFor)
            done = qMin(done, next);
        while (firstQueued < done) {
            spare.push_back(std::move(queue.front().bytes));
            queue.pop_front();
            ++firstQueued;
        }
    }

    void run(size_t index, Digest::Algorithm algorithm)
    {
        Digest digest(algorithm);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] {
                return dropping || closing || nextFor[index] < firstQueued + queue.size();
            });
            if (dropping || nextFor[index] == firstQueued + queue.size())
                return;
            // A deque keeps its elements in place while others are added or removed.
            const Chunk &chunk = queue[size_t(nextFor[index] - firstQueued)];
            lock.unlock();
            digest.addData(chunk.bytes);
            QByteArray result;
            if (chunk.endsStream) {
                result = digest.result();
                digest = Digest(algorithm);
            }
            lock.lock();
            if (chunk.endsStream) {
                std::vector<QByteArray> &mine = results[index];
                if (mine.size() <= size_t(chunk.stream))
                    mine.resize(size_t(chunk.stream) + 1);
                mine[size_t(chunk.stream)] = std::move(result);
            }
            ++nextFor[index];
            releaseFinished();
            changed.notify_all();
        }
    }
};

BackgroundDigests::BackgroundDigests(const QList<Digest::Algorithm> &algorithms)
    : shared(std::make_unique<Shared>())
{
    const size_t count = size_t(algorithms.size());
    shared->nextFor.assign(count, 0);
    shared->results.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Digest::Algorithm algorithm = algorithms.at(qsizetype(i));
        shared->threads.emplace_back([this, i, algorithm] { shared->run(i, algorithm); });
    }
}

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

void BackgroundDigests::begin(const QString &name)
{
    shared->names << name;
    stream = int(shared->names.size()) - 1;
}

void BackgroundDigests::add(QByteArrayView piece)
{
    while (!piece.isEmpty()) {
        if (current.capacity() < chunkSize)
            current.reserve(chunkSize);
        const qsizetype taken = qMin(piece.size(), chunkSize - current.size());
        current.append(piece.first(taken));
        piece = piece.sliced(taken);
        if (current.size() == chunkSize)
            pushChunk(false);
    }
}

void BackgroundDigests::end()
{
    pushChunk(true);
}

void BackgroundDigests::pushChunk(bool endsStream)
{
    if (shared->threads.empty()) {
        current.resize(0);
        return;
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait(lock, [this] { return shared->queue.size() < chunksInFlight; });
    shared->queue.push_back(Chunk{stream, std::move(current), endsStream});
    // A buffer the threads are done with, emptied but keeping its memory.
    current = QByteArray();
    if (!shared->spare.empty()) {
        current = std::move(shared->spare.back());
        shared->spare.pop_back();
        current.resize(0);
    }
    lock.unlock();
    shared->changed.notify_all();
}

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
    for (qsizetype s = 0; s < shared->names.size(); ++s) {
        QByteArrayList forName;
        for (const std::vector<QByteArray> &results : shared->results)
            forName << (size_t(s) < results.size() ? results[size_t(s)] : QByteArray());
        digests.insert(shared->names.at(s), forName);
    }
    return digests;
}
