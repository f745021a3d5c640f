#include "smalldisk.h"

#include <QFile>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#endif

namespace {

#if defined(Q_OS_LINUX)
QString systemError(const char *what)
{
    return QStringLiteral("%1 failed: %2")
            .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Once per process: a mount namespace of its own in which mounts do not propagate back.
QString privateMountNamespace()
{
    static const QString failure = [] {
        if (unshare(CLONE_NEWNS) != 0)
            return systemError("unshare(CLONE_NEWNS)");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return systemError("making / private");
        return QString();
    }();
    return failure;
}
#endif

} // namespace

SmallDisk::SmallDisk(const QString &dir, qint64 bytes, qint64 fileEntries)
    : directory(dir)
{
#if defined(Q_OS_LINUX)
    whyNot = privateMountNamespace();
    if (!whyNot.isEmpty())
        return;
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (fileEntries > 0)
        options += ",nr_inodes=" + QByteArray::number(fileEntries);
    if (mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.constData())
        != 0) {
        whyNot = systemError("mounting a tmpfs");
        return;
    }
    mounted = true;
#else
    Q_UNUSED(bytes)
    Q_UNUSED(fileEntries)
    whyNot = QStringLiteral("small disks are mounted on Linux only");
#endif
}

SmallDisk::~SmallDisk()
{
#if defined(Q_OS_LINUX)
    if (mounted)
        umount2(QFile::encodeName(directory).constData(), MNT_DETACH);
#endif
}
