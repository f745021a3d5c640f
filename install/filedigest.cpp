/*
 * Reads the file once in blocks of up to 1 MiB and feeds each block to all the requested digests,
 * so a second digest costs no second read.
 */
#include "install/filedigest.h"

#include <QFile>

#include <vector>

QByteArray fileDigest(const QString &path, Digest::Algorithm algorithm,
                      const std::atomic<bool> *stop)
{
    // An empty list, from a failed or stopped read, becomes an empty array here.
    return fileDigests(path, {algorithm}, stop).value(0);
}

QByteArrayList fileDigests(const QString &path, const QList<Digest::Algorithm> &algorithms,
                           const std::atomic<bool> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    std::vector<Digest> hashes;
    for (const Digest::Algorithm algorithm : algorithms)
        hashes.emplace_back(algorithm);
    // Large unbuffered reads: several times faster on large trees than 1 KiB ones.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 read;
    while ((read = file.read(buffer.data(), buffer.size())) > 0) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        for (Digest &hash : hashes)
            hash.addData(QByteArrayView(buffer.constData(), qsizetype(read)));
    }
    // The loop ends with 0 at the end of the file and -1 on an error, when the digests would cover
    // only part of it.
    if (read < 0)
        return {};
    QByteArrayList digests;
    for (const Digest &hash : hashes)
        digests << hash.result();
    return digests;
}
