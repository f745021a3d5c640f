#include "install/rollbackguard.h"

#include "install/durablefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace RollbackGuard {

namespace {

// Some file systems keep modification times to two seconds.
constexpr qint64 fileTimeSlackSeconds = 60;

struct StoredTimestamp
{
    qint64 value = 0;
    QString problem; // why the file could not be used; empty when it could or is missing
};

StoredTimestamp readStored(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (info.isDir())
        return {0, QStringLiteral("is a folder, not a file")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {0, QStringLiteral("cannot be read: %1").arg(file.errorString())};
    const QByteArray text = file.read(64).trimmed();
    if (text.isEmpty())
        return {0, QStringLiteral("is empty")};
    bool ok = false;
    const qint64 timestamp = text.toLongLong(&ok);
    if (!ok || timestamp < 0)
        return {0, QStringLiteral("holds no timestamp")};
    // Written by a starter that kept any timestamp: as if it had kept at most a day more
    // than its clock showed then.
    const qint64 written = info.lastModified().toSecsSinceEpoch();
    if (timestamp > written + maxLeadSeconds + fileTimeSlackSeconds)
        return {written + maxLeadSeconds,
                QStringLiteral("holds %1, more than a day ahead of when it was written")
                        .arg(QString::number(timestamp))};
    return {timestamp, QString()};
}

} // namespace

QString storeFileName()
{
    return QStringLiteral(".signed-manifest-timestamp");
}

qint64 newestAcceptedTimestamp(const QString &filesDir)
{
    const QString path = filesDir + storeFileName();
    const StoredTimestamp stored = readStored(path);
    if (!stored.problem.isEmpty())
        qWarning().noquote() << QStringLiteral("[Manifest] The accepted-timestamp guard %1 %2; "
                                               "taking %3 instead")
                                        .arg(path, stored.problem, QString::number(stored.value));
    return stored.value;
}

bool recordAcceptedTimestamp(const QString &filesDir, qint64 timestamp, qint64 now)
{
    const qint64 kept = qMin(timestamp, now + maxLeadSeconds);
    if (kept <= readStored(filesDir + storeFileName()).value)
        return true;
    QDir().mkpath(filesDir);
    QString error;
    if (DurableFile::writeRecord(filesDir + storeFileName(), QByteArray::number(kept) + '\n',
                                 &error))
        return true;
    qWarning().noquote() << QStringLiteral("[Manifest] %1").arg(error);
    return false;
}

} // namespace RollbackGuard
