#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

// Buffers of one size, handed out again once nobody holds them any more. A body read in
// pieces of a MiB, each kept by the digest threads until it is hashed, would otherwise take
// fresh memory for every piece, and the system clears each page of it on first touch: about
// a quarter of the receiving thread's time in a full update.
class BufferPool
{
public:
    BufferPool(qsizetype bufferBytes, int maximumKept)
        : bufferBytes(bufferBytes)
        , maximumKept(maximumKept)
    {
        buffers.reserve(size_t(maximumKept));
    }

    // Calls read with a buffer of size bytes (at most bufferBytes) to fill; returns what it
    // filled (read's result in bytes; nothing when that is 0 or less). The pool's buffers
    // are shared with the result; when all of them are held, the result has one of its own.
    QByteArray fill(qsizetype size, const std::function<qint64(char *, qint64)> &read);
    qsizetype bufferSize() const { return bufferBytes; }

private:
    qsizetype bufferBytes;
    int maximumKept;
    std::vector<QByteArray> buffers;
};
