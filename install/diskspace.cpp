#include "install/diskspace.h"

#include "install/saturatingsum.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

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

// Mount points that are files rather than folders (a container's bind-mounted
// /etc/hosts, say): such a file does not lie on its folder's file system.
QSet<QString> fileMountPoints()
{
    QSet<QString> files;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        const QFileInfo mountPoint(volume.rootPath());
        if (!mountPoint.isDir())
            files.insert(mountPoint.canonicalFilePath());
    }
    return files;
}

} // namespace

namespace DiskSpace {

// On Windows straight from the system, which answers for any folder: Qt asks the volume for
// its name and type first, which fails for a folder that is a volume's mount point under
// Wine, where such a folder is a Linux mount point.
qint64 availableBytes(const QString &path)
{
#ifdef Q_OS_WIN
    // The system answers for folders only.
    QString folder = nearestExisting(path);
    if (!QFileInfo(folder).isDir())
        folder = QFileInfo(folder).path();
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(folder).utf16()),
                             &available, nullptr, nullptr))
        return -1;
    return available.QuadPart > quint64(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : qint64(available.QuadPart);
#else
    const QStorageInfo storage(nearestExisting(path));
    return storage.isValid() ? storage.bytesAvailable() : -1;
#endif
}

QString fileSystemRoot(const QString &path)
{
#ifdef Q_OS_WIN
    wchar_t root[MAX_PATH + 1];
    if (!GetVolumePathNameW(reinterpret_cast<LPCWSTR>(
                                    QDir::toNativeSeparators(nearestExisting(path)).utf16()),
                            root, MAX_PATH + 1))
        return QString();
    // As Qt names it: "C:/" for a drive, a mounted folder without its last separator.
    QString name = QDir::fromNativeSeparators(QString::fromWCharArray(root));
    if (name.size() > 3 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
#else
    const QStorageInfo storage(nearestExisting(path));
    return storage.isValid() ? storage.rootPath() : QString();
#endif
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

// Each lookup of a file system reads the whole mount table, so a batch of thousands of
// files asks once per folder: a plain file lies on its folder's file system unless it is
// a link (followed to wherever it points) or a mount point itself.
QString SpacePlan::rootOf(const QString &path)
{
    const QString existing = nearestExisting(path);
    const QFileInfo info(existing);
    QString folder = existing;
    if (!info.isDir() && !info.isSymLink()) {
        if (!mountedFiles)
            mountedFiles = fileMountPoints();
        if (mountedFiles->isEmpty() || !mountedFiles->contains(info.canonicalFilePath()))
            folder = info.path();
    }
    const auto known = roots.constFind(folder);
    if (known != roots.constEnd())
        return known.value();
    const QString root = DiskSpace::fileSystemRoot(folder);
    roots.insert(folder, root);
    return root;
}

SpacePlan::Share &SpacePlan::shareOf(const QString &path)
{
    const QString root = rootOf(path);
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
