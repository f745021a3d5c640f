/*
 * Gets written files onto the disk before anything relies on them. writeRecord() replaces one file
 * through a synced temporary file and a rename. PendingSync gathers the paths of a batch: add()
 * may start a sync on its single pool thread, and flush() waits for those, then syncs everything
 * again and reports the first failure. flush() has to succeed before a record that vouches for the
 * batch is written. paths has no lock, so add() and flush() must not run at the same time.
 */
#include "install/durablefile.h"

#include "install/replacingfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <memory>
#include <system_error>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString failureText(const QString &what, const QString &path, int code)
{
    return QStringLiteral("%1 %2: %3")
            .arg(what, QDir::toNativeSeparators(path),
                 QString::fromStdString(std::system_category().message(code)));
}

// Returns false so that a caller can report and leave in one statement; error may be null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

#ifdef Q_OS_WIN

bool flushPath(const QString &path, bool folder, QString *error)
{
    // Windows keeps folder entries in the journal; only file data needs pushing.
    if (folder)
        return true;
    // FlushFileBuffers needs a handle with write access, though nothing is written here.
    const HANDLE handle
            = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(error, failureText(QStringLiteral("Cannot open"), path, int(GetLastError())));
    const bool flushed = FlushFileBuffers(handle);
    const int code = int(GetLastError());
    CloseHandle(handle);
    return flushed || fail(error, failureText(QStringLiteral("Cannot sync"), path, code));
}

#else

bool syncDescriptor(int fd)
{
#ifdef F_FULLFSYNC
    // On macOS fsync leaves the data in the drive's cache.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return true;
#endif
    return ::fsync(fd) == 0;
}

bool flushPath(const QString &path, bool folder, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return fail(error, failureText(QStringLiteral("Cannot open"), path, errno));
    const bool synced = syncDescriptor(fd);
    // Saved before close(), which may change errno.
    const int code = errno;
    ::close(fd);
    // Some file systems (network shares, FUSE) cannot sync a folder; the rename is still
    // atomic there, which is the most they offer.
    if (!synced && !(folder && (code == EINVAL || code == ENOTSUP)))
        return fail(error, failureText(QStringLiteral("Cannot sync"), path, code));
    return true;
}

#endif

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

namespace DurableFile {

bool syncFile(const QString &path, QString *error)
{
    return flushPath(path, false, error);
}

bool syncFolder(const QString &path, QString *error)
{
    return flushPath(path, true, error);
}

bool writeRecord(const QString &path, const QByteArray &content, QString *error)
{
    // Beside the target, so that both are on one file system and the rename can replace it in one
    // step.
    auto file = std::make_unique<QTemporaryFile>(path + QStringLiteral(".part-XXXXXX"));
    if (!file->open())
        return fail(error, QStringLiteral("Cannot create a file beside %1: %2")
                                   .arg(QDir::toNativeSeparators(path), file->errorString()));
    if (file->write(content) != content.size() || !file->flush())
        return fail(error,
                    QStringLiteral("Cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
    const QString temporaryPath = releaseTemporaryFile(file);
    // Synced before the rename: the other way round, a power cut could leave path naming a file
    // whose data never reached the disk.
    if (!syncFile(temporaryPath, error)) {
        QFile::remove(temporaryPath);
        return false;
    }
    std::error_code failure;
    if (!renameOver(temporaryPath, path, &failure)) {
        QFile::remove(temporaryPath);
        return fail(error, QStringLiteral("Cannot replace %1: %2")
                                   .arg(QDir::toNativeSeparators(path),
                                        QString::fromStdString(failure.message())));
    }
    // Until the folder is synced the rename itself may be lost. A failure here returns false
    // although path already holds the new content.
    return syncFolder(folderOf(path), error);
}

} // namespace DurableFile

PendingSync::PendingSync()
{
    early.setMaxThreadCount(1);
}

PendingSync::~PendingSync() = default;

void PendingSync::add(const QString &path, qint64 bytes)
{
    // Listed whatever its size, for flush(). On Linux a file of 1,048,575 bytes stops at the check
    // below, while one of 1,048,576 also starts an early sync.
    paths.append(path);
#ifdef Q_OS_LINUX
    if (bytes < earlySyncBytes)
        return;
#else
    Q_UNUSED(bytes)
#endif
    // Its failure does not matter here: flush() syncs again and reports.
    early.start([path] { DurableFile::syncFile(path); });
}

bool PendingSync::flush(QString *error)
{
    early.waitForDone();
    // The list is emptied even when a sync fails, so a second flush() has nothing left to retry
    // and returns true.
    const QList<QString> placed = std::exchange(paths, {});
    QString firstFailure;
    // The first failure is the one reported; the rest are still synced.
    const auto note = [&firstFailure](const QString &failure) {
        if (firstFailure.isEmpty())
            firstFailure = failure;
    };
#ifdef Q_OS_LINUX
    // One syncfs per file system: the files and their folder entries alike.
    QSet<dev_t> done;
    // The folder is opened rather than the file, so a file removed since does no harm. For 2,000
    // files on one file system this makes 2,000 opens but one syncfs; after a failed syncfs the
    // device stays out of done and the next path tries again.
    for (const QString &path : placed) {
        const QString folder = folderOf(path);
        const int fd
                = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
        struct stat status = {};
        if (fd < 0 || ::fstat(fd, &status) != 0)
            note(failureText(QStringLiteral("Cannot open"), folder, errno));
        else if (!done.contains(status.st_dev) && ::syncfs(fd) != 0)
            note(failureText(QStringLiteral("Cannot sync"), folder, errno));
        else
            done.insert(status.st_dev);
        if (fd >= 0)
            ::close(fd);
    }
#else
    QSet<QString> folders;
    for (const QString &path : placed) {
        QString failure;
        // A file removed since (the runtime archive, once unpacked) has no data left to
        // sync; its folder entry still has.
        const bool removed = !QFileInfo::exists(path) && QFileInfo::exists(folderOf(path));
        // With the folder gone as well, removed is false and syncFile reports that it cannot open
        // the path.
        if (!removed && !DurableFile::syncFile(path, &failure))
            note(failure);
        folders.insert(folderOf(path));
    }
    for (const QString &folder : std::as_const(folders)) {
        QString failure;
        if (!DurableFile::syncFolder(folder, &failure))
            note(failure);
    }
#endif
    if (firstFailure.isEmpty())
        return true;
    return fail(error, firstFailure);
}
