#include "install/unpackedarchives.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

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

void syncFolder(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#else
// Windows writes the renamed record through; the content's files were closed before.
void syncFileSystemOf(const QString &) {}
void syncFolder(const QString &) {}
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
    QSaveFile file(filesDir + recordFileName());
    const QByteArray content = QJsonDocument(record).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
        || !file.commit()) {
        qWarning().noquote() << QStringLiteral("[Archive] Could not record the unpacked archive "
                                               "%1 in %2: %3")
                                        .arg(relativePath, file.fileName(), file.errorString());
        return false;
    }
    syncFolder(filesDir);
    return true;
}

} // namespace UnpackedArchives
