#include "install/diskspace.h"

#include "install/saturatingsum.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

QString nearestExisting(const QString &path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    return existing;
}

} // namespace

namespace DiskSpace {

qint64 availableBytes(const QString &path)
{
    const QStorageInfo storage(nearestExisting(path));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QString fileSystemRoot(const QString &path)
{
    const QStorageInfo storage(nearestExisting(path));
    return storage.isValid() ? storage.rootPath() : QString();
}

qint64 usedBytes(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.exists())
        return 0;
    if (!info.isDir())
        return info.size();
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total = saturatingAdd(total, it.fileInfo().size());
    }
    return total;
}

} // namespace DiskSpace

SpacePlan::SpacePlan(const QString &folder)
    : folder(folder)
    , folderRoot(DiskSpace::fileSystemRoot(folder))
{
}

SpacePlan::Share &SpacePlan::shareOf(const QString &path)
{
    const QString root = DiskSpace::fileSystemRoot(path);
    for (Share &share : shares) {
        if (share.root == root)
            return share;
    }
    shares.append(Share{root, 0, 0, DiskSpace::availableBytes(path)});
    return shares.last();
}

void SpacePlan::need(const QString &path, qint64 bytes)
{
    if (bytes > 0) {
        Share &share = shareOf(path);
        share.needed = saturatingAdd(share.needed, bytes);
    }
}

void SpacePlan::release(const QString &path, qint64 bytes)
{
    if (bytes > 0) {
        Share &share = shareOf(path);
        share.released = saturatingAdd(share.released, bytes);
    }
}

std::optional<SpaceShortage> SpacePlan::shortage() const
{
    for (const Share &share : shares) {
        // Unknown free space is no reason to stop.
        if (share.available < 0)
            continue;
        // What it frees makes room first; the player is told what is missing beyond that.
        const qint64 needed = qMax<qint64>(0, saturatingAdd(share.needed, -share.released));
        if (needed > share.available)
            return SpaceShortage{share.root == folderRoot ? folder : share.root, needed,
                                 share.available};
    }
    return std::nullopt;
}
