/*
 * Asks the system for a file's identity, size and times without reading its content, and puts them
 * in one FileStamp form on each platform. Whatever fails or is not a regular file gives the
 * default stamp, with regularFile false. On Unix both entry points end in stampOfNative(); on
 * Windows FolderStamps goes through fileStampOf().
 */
#include "install/filestamp.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

#ifdef Q_OS_WIN
// FILETIME ticks are 100 ns; their epoch lies 11,644,473,600 s before the Unix one.
qint64 nanoseconds(LARGE_INTEGER ticks)
{
    // Shifted to the Unix epoch while still in ticks, then scaled: one tick past that epoch gives
    // 100.
    return (ticks.QuadPart - 116444736000000000LL) * 100;
}
#else
qint64 nanoseconds(const struct timespec &time)
{
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 ns give
    // 2000000005.
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileStamp stampOfNative(const char *path)
{
    FileStamp stamp;
    struct stat data;
    if (::stat(path, &data) != 0 || !S_ISREG(data.st_mode))
        return stamp;
    stamp.regularFile = true;
    stamp.device = quint64(data.st_dev);
    stamp.inode = quint64(data.st_ino);
    stamp.size = qint64(data.st_size);
#ifdef Q_OS_MACOS
    stamp.modified = nanoseconds(data.st_mtimespec);
    stamp.changed = nanoseconds(data.st_ctimespec);
#else
    stamp.modified = nanoseconds(data.st_mtim);
    stamp.changed = nanoseconds(data.st_ctim);
#endif
    return stamp;
}
#endif

} // namespace

FileStamp fileStampOf(const QString &path)
{
#ifdef Q_OS_WIN
    FileStamp stamp;
    // The volume serial and file index are Windows' device and inode.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION data;
    FILE_BASIC_INFO times;
    const bool known
            = GetFileInformationByHandle(handle, &data)
              && GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof(times));
    // Closed before the results are judged, so the early return below leaks no handle.
    CloseHandle(handle);
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open directories too, so they are turned away
    // here.
    if (!known || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return stamp;
    stamp.regularFile = true;
    stamp.device = data.dwVolumeSerialNumber;
    // The high half is widened before the shift: a high part of 1 and a low part of 2 give
    // 4294967298.
    stamp.inode = (quint64(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    stamp.size = (qint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.modified = nanoseconds(times.LastWriteTime);
    stamp.changed = nanoseconds(times.ChangeTime);
    return stamp;
#else
    // The encoded name is a temporary that lives until the call returns, long enough for stat().
    return stampOfNative(QFile::encodeName(path).constData());
#endif
}

FolderStamps::FolderStamps(const QString &folder)
    : folder(folder)
    , nativeFolder(QFile::encodeName(folder))
{
}

FileStamp FolderStamps::of(QByteArrayView utf8Name) const
{
#ifdef Q_OS_WIN
    return fileStampOf(folder + QString::fromUtf8(utf8Name));
#else
    // Qt names files in UTF-8 on every Unix system, so the name needs no conversion.
    thread_local QByteArray path;
    // Emptied and filled again for each name, so the buffer can be reused; being thread_local, it
    // is not shared between threads calling of() at once.
    path.truncate(0);
    path.append(nativeFolder);
    path.append(utf8Name);
    return stampOfNative(path.constData());
#endif
}
