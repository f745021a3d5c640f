#pragma once

#include "install/digest.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <memory>

// One thread that computes digests for the thread receiving their bytes. It is kept by
// whoever receives body after body, so a body costs no thread of its own.
class DigestThread
{
public:
    DigestThread();
    ~DigestThread(); // waits for what was handed over

private:
    friend class PipelinedDigest;
    QThreadPool pool;
    // Guards the counts below and those of every digest on this thread.
    QMutex mutex;
    QWaitCondition progressed;
    // Handed over by all digests on this thread, not yet hashed: a body set aside while the
    // next one arrives shares the bound on the memory its pieces hold.
    qint64 inFlight = 0;
};

// The threads of a body checked by more than one digest: one each, side by side.
struct DigestThreads
{
    DigestThread md5;
    DigestThread sha256;
};

// A digest computed on a DigestThread while its bytes keep coming, in the order they were
// added; without a thread, on the caller's. Pieces are shared, not copied. The caller waits
// only when its thread has fallen maximumLag behind, which bounds the memory the pieces
// hold, and when it asks for the result.
class PipelinedDigest
{
public:
    // Pieces are handed over in blocks of at least this much; a smaller body is hashed
    // on the caller's thread when its result is asked for, with no hand-over at all.
    static constexpr qint64 blockBytes = qint64(64) << 10;
    static constexpr qint64 maximumLag = qint64(8) << 20;

    PipelinedDigest(Digest::Algorithm algorithm, DigestThread *thread);
    ~PipelinedDigest();
    PipelinedDigest(PipelinedDigest &&) noexcept;
    PipelinedDigest &operator=(PipelinedDigest &&) noexcept;

    void addData(const QByteArray &piece);
    // The raw digest of every byte added so far; waits for the thread to finish them.
    QByteArray result() const;
    // Whether result() would not wait: the thread has hashed all it was handed.
    bool isReady() const;

private:
    struct State;
    void handOver() const;
    // Until the thread holds at most bytes of all its digests'.
    void waitForLag(qint64 bytes) const;
    // Until the thread has hashed all this digest handed over.
    void waitForOwnBytes() const;

    std::shared_ptr<State> state;
    DigestThread *thread = nullptr;
    // Added, not yet handed over.
    mutable QList<QByteArray> pending;
    mutable qint64 pendingBytes = 0;
};
