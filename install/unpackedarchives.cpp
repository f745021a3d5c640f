#include "install/unpackedarchives.h"

#include "install/durablefile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace UnpackedArchives {
namespace {

// The record stays small: one line per listed zip.
constexpr qint64 largestRecord = 4 << 20;

QJsonObject readRecord(const QString &filesDir)
{
    QFile file(filesDir + recordFileName());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.read(largestRecord)).object();
}

#ifdef Q_OS_UNIX
// What was unpacked reaches the disk before the record that vouches for it.
void syncFileSystemOf(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ::sync();
        return;
    }
#ifdef Q_OS_LINUX
    ::syncfs(fd);
#else
    ::sync();
#endif
    ::close(fd);
}

#else
// Windows: the content's files were closed before; the record is flushed on its own.
void syncFileSystemOf(const QString &) {}
#endif

} // namespace

QString recordFileName()
{
    return QStringLiteral(".unpacked-archives");
}

bool isComplete(const QString &filesDir, const QString &relativePath, const QByteArray &md5)
{
    return !md5.isEmpty()
           && readRecord(filesDir).value(relativePath).toString() == QString::fromLatin1(md5);
}

bool markComplete(const QString &filesDir, const QString &relativePath, const QByteArray &md5)
{
    QJsonObject record = readRecord(filesDir);
    record.insert(relativePath, QString::fromLatin1(md5));
    syncFileSystemOf(filesDir);
    QString error;
    if (DurableFile::writeRecord(filesDir + recordFileName(),
                                 QJsonDocument(record).toJson(QJsonDocument::Indented), &error))
        return true;
    qWarning().noquote() << QStringLiteral("[Archive] Could not record the unpacked archive %1: %2")
                                    .arg(relativePath, error);
    return false;
}

} // namespace UnpackedArchives
