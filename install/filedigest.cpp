#include "install/filedigest.h"

#include <QFile>

QByteArray fileDigest(const QString &path, QCryptographicHash::Algorithm algorithm,
                      const std::atomic<bool> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    QCryptographicHash hash(algorithm);
    // QCryptographicHash::addData(QIODevice *) reads 1 KiB at a time; this is several
    // times faster on large trees.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 read;
    while ((read = file.read(buffer.data(), buffer.size())) > 0) {
        if (stop && stop->load(std::memory_order_relaxed))
            return QByteArray();
        hash.addData(QByteArrayView(buffer.constData(), qsizetype(read)));
    }
    if (read < 0)
        return QByteArray();
    return hash.result();
}
