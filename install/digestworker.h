#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <functional>
#include <memory>

// The digests of one body, fed in blocks by the thread that writes the body and computed
// by the digest worker in the order the blocks were handed over.
class DigestStream
{
public:
    DigestStream(bool md5, bool sha256);
    ~DigestStream();

    // Hands a block to the worker; its pieces are shared, not copied.
    static void post(const std::shared_ptr<DigestStream> &stream, QList<QByteArray> block,
                     qint64 bytes);
    // Whether the worker has this many bytes or more of the stream still to digest; when it
    // has, drained is called once from the worker's thread when it is down to half of it.
    bool holdsBack(qint64 limit);
    // Blocks until no more than this many bytes handed over are left to digest.
    void wait(qint64 left = 0);
    // The worker skips what is left, and drained is no longer called.
    void cancel();
    void setDrained(std::function<void()> callback);

    // Only while nothing is handed over and not yet digested (after wait()).
    void addHere(const QByteArray &piece);
    QByteArray md5Result();
    QByteArray sha256Result();
    bool busy();

private:
    friend class DigestWorker;
    void digest(const QList<QByteArray> &block, qint64 bytes);

    struct Hashes;
    std::unique_ptr<Hashes> hashes; // the worker's alone while any block is queued
    QMutex mutex;
    QWaitCondition done;
    qint64 queued = 0;     // bytes handed over and not yet digested
    qint64 wakeBelow = -1; // call drained once queued is below it
    bool cancelled = false;
    std::function<void()> drained;
};
