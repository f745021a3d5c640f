#include "install/rollbackguard.h"

#include "install/durablefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>

namespace RollbackGuard {

QString storeFileName()
{
    return QStringLiteral(".signed-manifest-timestamp");
}

qint64 newestAcceptedTimestamp(const QString &filesDir)
{
    QFile file(filesDir + storeFileName());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 timestamp = file.read(64).trimmed().toLongLong(&ok);
    if (!ok || timestamp < 0) {
        qWarning().noquote()
                << QStringLiteral("[Manifest] Ignoring unreadable %1").arg(file.fileName());
        return 0;
    }
    return timestamp;
}

bool recordAcceptedTimestamp(const QString &filesDir, qint64 timestamp)
{
    if (timestamp <= newestAcceptedTimestamp(filesDir))
        return true;
    QDir().mkpath(filesDir);
    QString error;
    if (DurableFile::writeRecord(filesDir + storeFileName(), QByteArray::number(timestamp) + '\n',
                                 &error))
        return true;
    qWarning().noquote() << QStringLiteral("[Manifest] %1").arg(error);
    return false;
}

} // namespace RollbackGuard
