#include "install/pipelineddigest.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>

DigestThread::DigestThread()
{
    pool.setMaxThreadCount(1); // blocks of one digest must be taken in order
}

DigestThread::~DigestThread()
{
    pool.waitForDone();
}

struct PipelinedDigest::State
{
    explicit State(Digest::Algorithm algorithm)
        : digest(algorithm)
    {
    }

    // The thread's alone while anything is in flight.
    Digest digest;
    qint64 inFlight = 0; // handed over, not yet hashed; under the thread's mutex
    // The body was given up: what is still queued is not worth hashing.
    std::atomic<bool> abandoned{false};
};

PipelinedDigest::PipelinedDigest(Digest::Algorithm algorithm, DigestThread *thread)
    : state(std::make_shared<State>(algorithm))
    , thread(thread)
{
}

PipelinedDigest::~PipelinedDigest()
{
    if (state)
        state->abandoned = true;
}

PipelinedDigest::PipelinedDigest(PipelinedDigest &&) noexcept = default;

PipelinedDigest &PipelinedDigest::operator=(PipelinedDigest &&other) noexcept
{
    if (state && state != other.state)
        state->abandoned = true;
    state = std::move(other.state);
    thread = other.thread;
    pending = std::move(other.pending);
    pendingBytes = other.pendingBytes;
    other.pendingBytes = 0;
    return *this;
}

void PipelinedDigest::addData(const QByteArray &piece)
{
    if (piece.isEmpty())
        return;
    if (!thread) {
        state->digest.addData(piece);
        return;
    }
    pending.append(piece);
    pendingBytes += piece.size();
    if (pendingBytes < blockBytes)
        return;
    handOver();
    waitForLag(maximumLag);
}

void PipelinedDigest::handOver() const
{
    if (pending.isEmpty())
        return;
    {
        QMutexLocker lock(&thread->mutex);
        state->inFlight += pendingBytes;
        thread->inFlight += pendingBytes;
    }
    thread->pool.start(
            [state = state, thread = thread, block = std::move(pending), bytes = pendingBytes] {
                if (!state->abandoned) {
                    for (const QByteArray &piece : block)
                        state->digest.addData(piece);
                }
                QMutexLocker lock(&thread->mutex);
                state->inFlight -= bytes;
                thread->inFlight -= bytes;
                thread->progressed.wakeAll();
            });
    pending = QList<QByteArray>();
    pendingBytes = 0;
}

void PipelinedDigest::waitForLag(qint64 bytes) const
{
    QMutexLocker lock(&thread->mutex);
    while (thread->inFlight > bytes)
        thread->progressed.wait(&thread->mutex);
}

void PipelinedDigest::waitForOwnBytes() const
{
    QMutexLocker lock(&thread->mutex);
    while (state->inFlight > 0)
        thread->progressed.wait(&thread->mutex);
}

bool PipelinedDigest::isReady() const
{
    if (!thread)
        return true;
    QMutexLocker lock(&thread->mutex);
    return state->inFlight == 0;
}

QByteArray PipelinedDigest::result() const
{
    if (thread)
        waitForOwnBytes();
    // Nothing is in flight: the rest is this thread's to hash, and a small body never
    // waits for a hand-over.
    for (const QByteArray &piece : pending)
        state->digest.addData(piece);
    pending = QList<QByteArray>();
    pendingBytes = 0;
    return state->digest.result();
}
