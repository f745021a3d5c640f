#include "install/digestcache.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr quint32 magic = 0x564d4443; // "VMDC"
constexpr quint32 formatVersion = 1;
constexpr int checksumSize = 16; // MD5 of everything before it

QString timeText(qint64 nanoseconds)
{
    return QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000, Qt::UTC).toString(Qt::ISODate);
}

#ifndef Q_OS_WIN
bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
#endif

} // namespace

const CachedDigest *DigestCache::trusted(const QString &relativePath, const FileStamp &now) const
{
    const auto found = entries.constFind(relativePath);
    if (found == entries.constEnd() || !now.regularFile || found->stamp != now)
        return nullptr;
    if (now.modified > writtenAt - racyWindow)
        return nullptr;
    return &*found;
}

QByteArray DigestCache::serialized() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << magic << formatVersion << filesDir << writtenAt << fullCheckAt
        << quint32(entries.size());
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const FileStamp &stamp = it->stamp;
        out << it.key() << stamp.device << stamp.inode << stamp.size << stamp.modified
            << stamp.changed << it->md5 << it->sha256;
    }
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    return bytes;
}

bool DigestCache::parse(const QByteArray &bytes, DigestCache *cache, QString *problem)
{
    if (bytes.size() < checksumSize
        || QCryptographicHash::hash(QByteArrayView(bytes).first(bytes.size() - checksumSize),
                                    QCryptographicHash::Md5)
                   != QByteArrayView(bytes).last(checksumSize)) {
        *problem = QStringLiteral("truncated or damaged");
        return false;
    }
    const QByteArray body = bytes.first(bytes.size() - checksumSize);
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 fileMagic = 0;
    quint32 version = 0;
    quint32 count = 0;
    DigestCache read;
    in >> fileMagic >> version;
    if (fileMagic != magic || version != formatVersion) {
        *problem = QStringLiteral("not a digest cache of this version");
        return false;
    }
    in >> read.filesDir >> read.writtenAt >> read.fullCheckAt >> count;
    // Each entry takes more than 64 bytes, so the count is bounded by the file's size.
    if (in.status() != QDataStream::Ok || count > quint32(body.size() / 64)) {
        *problem = QStringLiteral("damaged header");
        return false;
    }
    read.entries.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        QString path;
        CachedDigest entry;
        FileStamp &stamp = entry.stamp;
        in >> path >> stamp.device >> stamp.inode >> stamp.size >> stamp.modified >> stamp.changed
                >> entry.md5 >> entry.sha256;
        if (in.status() != QDataStream::Ok || entry.md5.size() != 16
            || (!entry.sha256.isEmpty() && entry.sha256.size() != 32)) {
            *problem = QStringLiteral("damaged entry %1").arg(QString::number(i));
            return false;
        }
        stamp.regularFile = true;
        read.entries.insert(path, entry);
    }
    if (!in.atEnd()) {
        *problem = QStringLiteral("trailing bytes");
        return false;
    }
    *cache = std::move(read);
    return true;
}

bool DigestCache::load(const QString &path, DigestCache *cache, QString *problem, bool *missing)
{
    *missing = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *missing = !file.exists();
        *problem = file.errorString();
        return false;
    }
    if (file.size() > maximumFileSize) {
        *problem = QStringLiteral("%1 bytes, more than the %2 a cache may take")
                           .arg(QString::number(file.size()), QString::number(maximumFileSize));
        return false;
    }
    const QByteArray bytes = file.read(maximumFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        *problem = file.errorString();
        return false;
    }
    return parse(bytes, cache, problem);
}

bool DigestCache::save(const QString &path, QString *error) const
{
    return writeDurably(path, serialized(), error);
}

QString fullCheckReason(const DigestCache &cache, const CacheState &state, const QString &filesDir,
                        qint64 now, bool verifyRequested)
{
    if (verifyRequested)
        return QStringLiteral("the starter was started with the argument verify");
    if (state.missing)
        return QStringLiteral("there is no digest cache yet");
    if (!state.loaded)
        return QStringLiteral("the digest cache is unreadable: %1").arg(state.problem);
    if (cache.filesDir != filesDir)
        return QStringLiteral("the digest cache belongs to another files directory: %1")
                .arg(cache.filesDir);
    if (state.runLeftOpen)
        return QStringLiteral(
                "the previous run did not end with Java started or \"No downloads required\"");
    if (now - cache.fullCheckAt >= DigestCache::fullCheckInterval)
        return QStringLiteral("the last full check was at %1, 7 days ago or more")
                .arg(timeText(cache.fullCheckAt));
    // A clock set back would otherwise postpone the next full check for as long.
    if (cache.fullCheckAt > now)
        return QStringLiteral("the last full check was at %1, later than now")
                .arg(timeText(cache.fullCheckAt));
    return QString();
}

bool writeDurably(const QString &path, const QByteArray &content, QString *error)
{
    // QSaveFile writes beside path, flushes the file to disk and renames it over path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
        || !file.commit()) {
        *error = file.errorString();
        return false;
    }
#ifndef Q_OS_WIN
    // The rename itself lasts only once the folder's entry is on disk.
    if (!syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY)) {
        *error = QStringLiteral("cannot flush the folder to disk");
        return false;
    }
#endif
    return true;
}

void syncFileToDisk(const QString &path)
{
#ifndef Q_OS_WIN
    syncPath(path, O_RDONLY);
#else
    Q_UNUSED(path)
#endif
}
