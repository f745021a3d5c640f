#include "smalldisk.h"

#include <QDir>
#include <QFile>

#if defined(Q_OS_WIN)
#include <QProcess>
#include <QTest>
#include <windows.h>
#endif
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

#if defined(Q_OS_WIN)
// Under Wine the Linux side mounts the disk. The Linux path of a Windows one comes from
// Wine's own export; none means this is no Wine.
QString unixPathOf(const QString &path)
{
    using UnixName = char *(CDECL *)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
            GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!unixName)
        return QString();
    char *name = unixName(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()));
    if (!name)
        return QString();
    const QString unix = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
}

// Starts the helper with the arguments and waits for the outcome it writes beside the
// directory: empty when it went well, otherwise what went wrong.
QString askTheLinuxSide(const QString &directory, const QString &unixDirectory,
                        const QStringList &arguments)
{
    static int requests = 0;
    const QString result = QStringLiteral("%1.small-disk-%2").arg(directory).arg(++requests);
    const QString unixResult = QStringLiteral("%1.small-disk-%2").arg(unixDirectory).arg(requests);
    QFile::remove(result);
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"),
                                 QStringList{QStringLiteral(WINE_SMALL_DISK_HELPER)} + arguments
                                         + QStringList{unixResult}))
        return QStringLiteral("cannot start the Linux helper %1").arg(WINE_SMALL_DISK_HELPER);
    if (!QTest::qWaitFor([&] { return QFile::exists(result); }, 20000))
        return QStringLiteral("the Linux helper did not answer");
    QFile answer(result);
    const QString text = answer.open(QIODevice::ReadOnly)
                                 ? QString::fromUtf8(answer.readAll()).trimmed()
                                 : answer.errorString();
    answer.close();
    QFile::remove(result);
    return text == QLatin1String("ok") ? QString() : text;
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
#elif defined(Q_OS_WIN)
    // Only where the Windows job gave the suite a mount namespace of its own and the right to
    // mount in it: anywhere else the disk would be mounted on the machine itself.
    unixDirectory = unixPathOf(dir);
    if (unixDirectory.isEmpty()) {
        whyNot = QStringLiteral("small disks are mounted on Linux, or on its side under Wine");
        return;
    }
    if (qEnvironmentVariable("STARTER_TEST_MOUNTS") != QLatin1String("namespace")) {
        whyNot = QStringLiteral("under Wine, small disks need scripts/test-windows");
        return;
    }
    whyNot = askTheLinuxSide(dir, unixDirectory,
                             {QStringLiteral("mount"), unixDirectory, QString::number(bytes),
                              QString::number(fileEntries)});
    mounted = whyNot.isEmpty();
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
#elif defined(Q_OS_WIN)
    if (mounted)
        askTheLinuxSide(directory, unixDirectory, {QStringLiteral("umount"), unixDirectory});
#endif
}
