/*
 * Digests bodies off the thread that writes them. post() counts a block's bytes in its stream's
 * queued and puts a job on a shared queue; one worker thread takes the jobs in order, feeds the
 * pieces to the stream's MD5 and SHA-256, then takes the bytes off queued again. That counter
 * carries both the back-pressure, through holdsBack() and drained, and wait(), which must return
 * before the results are read or addHere() is used.
 */
#include "install/digestworker.h"

#include "install/digest.h"

#include <QMutexLocker>
#include <QThread>

#include <deque>

namespace {

struct Job
{
    // Keeps the stream alive until its block is digested, even when the poster has let go of it.
    std::shared_ptr<DigestStream> stream;
    QList<QByteArray> block;
    qint64 bytes;
};

} // namespace

struct DigestStream::Hashes
{
    std::unique_ptr<Digest> md5;
    std::unique_ptr<Digest> sha256;

    void add(const QByteArray &piece)
    {
        if (md5)
            md5->addData(piece);
        if (sha256)
            sha256->addData(piece);
    }
};

// One thread for every body: downloads come one at a time, and the digests of a body
// must be taken in order anyway.
class DigestWorker
{
public:
    static DigestWorker &instance()
    {
        static DigestWorker worker;
        return worker;
    }

    void post(Job job)
    {
        QMutexLocker lock(&mutex);
        if (!thread) {
            thread.reset(QThread::create([this] { run(); }));
            thread->start();
        }
        jobs.push_back(std::move(job));
        wake.wakeOne();
    }

private:
    DigestWorker() = default;
    ~DigestWorker()
    {
        {
            QMutexLocker lock(&mutex);
            stopping = true;
            wake.wakeOne();
        }
        if (thread)
            thread->wait();
    }

    void run()
    {
        for (;;) {
            Job job;
            {
                QMutexLocker lock(&mutex);
                while (jobs.empty() && !stopping)
                    wake.wait(&mutex);
                // Jobs still queued are finished first: stopping ends the loop only once the queue
                // is empty.
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job.stream->digest(job.block, job.bytes);
        }
    }

    QMutex mutex;
    QWaitCondition wake;
    std::deque<Job> jobs;
    std::unique_ptr<QThread> thread;
    bool stopping = false;
};

DigestStream::DigestStream(bool withMd5, bool withSha256)
    : hashes(std::make_unique<Hashes>())
{
    if (withMd5)
        hashes->md5 = std::make_unique<Digest>(Digest::Algorithm::Md5);
    if (withSha256)
        hashes->sha256 = std::make_unique<Digest>(Digest::Algorithm::Sha256);
}

DigestStream::~DigestStream() = default;

void DigestStream::post(const std::shared_ptr<DigestStream> &stream, QList<QByteArray> block,
                        qint64 bytes)
{
    {
        // Counted before the job is posted; otherwise the worker could subtract first and wait()
        // could return with the block still to digest.
        QMutexLocker lock(&stream->mutex);
        stream->queued += bytes;
    }
    DigestWorker::instance().post(Job{stream, std::move(block), bytes});
}

void DigestStream::digest(const QList<QByteArray> &block, qint64 bytes)
{
    bool skip;
    {
        QMutexLocker lock(&mutex);
        skip = cancelled;
    }
    if (!skip) {
        for (const QByteArray &piece : block)
            hashes->add(piece);
    }
    QMutexLocker lock(&mutex);
    queued -= bytes;
    if (wakeBelow >= 0 && queued < wakeBelow) {
        wakeBelow = -1;
        // Runs with the mutex held, so the callback must not call back into this stream, and once
        // cancel() has returned it is neither running nor will run.
        if (drained && !cancelled)
            drained();
    }
    done.wakeAll();
}

bool DigestStream::holdsBack(qint64 limit)
{
    QMutexLocker lock(&mutex);
    if (queued < limit)
        return false;
    // With a limit of 100, wakeBelow becomes 50: blocks of 40 taking queued from 120 to 80 and
    // then 40 call drained at 40, once, as wakeBelow returns to -1.
    wakeBelow = limit / 2;
    return true;
}

void DigestStream::wait(qint64 left)
{
    QMutexLocker lock(&mutex);
    while (queued > left)
        done.wait(&mutex);
}

bool DigestStream::busy()
{
    QMutexLocker lock(&mutex);
    return queued > 0;
}

void DigestStream::cancel()
{
    QMutexLocker lock(&mutex);
    cancelled = true;
    drained = nullptr;
}

void DigestStream::setDrained(std::function<void()> callback)
{
    QMutexLocker lock(&mutex);
    drained = std::move(callback);
}

void DigestStream::addHere(const QByteArray &piece)
{
    hashes->add(piece);
}

QByteArray DigestStream::md5Result()
{
    return hashes->md5 ? hashes->md5->result() : QByteArray();
}

QByteArray DigestStream::sha256Result()
{
    return hashes->sha256 ? hashes->sha256->result() : QByteArray();
}
