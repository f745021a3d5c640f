#pragma once

#include "install/digest.h"

#include <QByteArray>
#include <QList>
#include <QThreadPool>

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
};

// The threads of a body checked by more than one digest: one each, side by side.
struct DigestThreads
{
    DigestThread md5;
    DigestThread sha256;
};

// A digest computed on a DigestThread while its bytes keep coming, in the order they were
// added; without a thread, on the caller's. Pieces are shared, not copied. The caller waits
// only when the digest has fallen maximumLag behind, which bounds the memory the pieces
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

private:
    struct State;
    void handOver() const;
    void waitForLag(qint64 bytes) const;

    std::shared_ptr<State> state;
    DigestThread *thread = nullptr;
    // Added, not yet handed over.
    mutable QList<QByteArray> pending;
    mutable qint64 pendingBytes = 0;
};
