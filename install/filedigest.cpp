#include "install/filedigest.h"

#include "install/fasthash.h"

#include <QFile>

#include <memory>
#include <vector>

QByteArray fileDigest(const QString &path, QCryptographicHash::Algorithm algorithm,
                      const std::atomic<bool> *stop)
{
    return fileDigests(path, {algorithm}, stop).value(0);
}

QByteArrayList fileDigests(const QString &path,
                           const QList<QCryptographicHash::Algorithm> &algorithms,
                           const std::atomic<bool> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    std::vector<std::unique_ptr<FastHash>> hashes;
    for (const QCryptographicHash::Algorithm algorithm : algorithms)
        hashes.push_back(std::make_unique<FastHash>(algorithm));
    // QCryptographicHash::addData(QIODevice *) reads 1 KiB at a time; this is several
    // times faster on large trees.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 read;
    while ((read = file.read(buffer.data(), buffer.size())) > 0) {
        if (stop && stop->load(std::memory_order_relaxed))
            return {};
        for (const auto &hash : hashes)
            hash->addData(QByteArrayView(buffer.constData(), qsizetype(read)));
    }
    if (read < 0)
        return {};
    QByteArrayList digests;
    for (const auto &hash : hashes)
        digests << hash->result();
    return digests;
}
