/*
 * Packs a folder into a zip whose bytes do not depend on build time, owner or listing order. The
 * sorted names are written one at a time, header first and then content; libarchive passes the
 * resulting bytes through a callback to a QSaveFile. The target is replaced only by the commit at
 * the end, so a failure before it leaves an existing zip untouched.
 */
#include "repo/zipwriter.h"

#include "repo/repositoryrules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace {

constexpr time_t fixedTime = 315532800; // 1980-01-01, the first time a zip can hold

// libarchive expects the number of bytes taken, or -1 for an error. A short write counts as an
// error too, since the rest would be lost.
la_ssize_t writeToSaveFile(archive *, void *device, const void *buffer, size_t length)
{
    const qint64 written = static_cast<QSaveFile *>(device)->write(
            static_cast<const char *>(buffer), qint64(length));
    return written == qint64(length) ? la_ssize_t(written) : -1;
}

// Folders are listed as well, so empty ones survive. A folder sorts before its content, because
// "lib" is a prefix of "lib/a". Links are listed but not followed.
QStringList sortedEntries(const QString &dir)
{
    QStringList names;
    const QString absolute = QDir(dir).absolutePath();
    QDirIterator it(absolute, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir root(absolute);
    while (it.hasNext())
        names << root.relativeFilePath(it.next());
    // QString compares code units, not by locale, so the order is the same on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef Q_OS_WIN
// Builds the Unix mode bit by bit: read, write and execute for the owner with read and execute for
// the others give 0700 + 0050 + 0005 = 0755.
int hostPermissionBits(const QFileInfo &info)
{
    const QFileDevice::Permissions p = info.permissions();
    int mode = 0;
    mode |= p.testFlag(QFileDevice::ReadOwner) ? 0400 : 0;
    mode |= p.testFlag(QFileDevice::WriteOwner) ? 0200 : 0;
    mode |= p.testFlag(QFileDevice::ExeOwner) ? 0100 : 0;
    mode |= p.testFlag(QFileDevice::ReadGroup) ? 0040 : 0;
    mode |= p.testFlag(QFileDevice::WriteGroup) ? 0020 : 0;
    mode |= p.testFlag(QFileDevice::ExeGroup) ? 0010 : 0;
    mode |= p.testFlag(QFileDevice::ReadOther) ? 0004 : 0;
    mode |= p.testFlag(QFileDevice::WriteOther) ? 0002 : 0;
    mode |= p.testFlag(QFileDevice::ExeOther) ? 0001 : 0;
    return mode;
}
#endif

int permissionBits(const QString &name, const QFileInfo &info)
{
    // These files get 0755 whatever the host says, so a zip built where the execute bit is absent
    // still unpacks to programs that can run.
    if (!info.isDir() && isRuntimeExecutable(name))
        return 0755;
#ifdef Q_OS_WIN
    // Windows reports read and write for everyone and execute for nobody.
    return info.isDir() ? 0755 : 0644;
#else
    return hostPermissionBits(info);
#endif
}

// Returns false so that a caller can set the reason and leave in one statement; error may be null.
bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool writeDirectoryZip(const QString &dir, const QString &zipPath, QString *error)
{
    // The result is not looked at: if the folder cannot be made, opening the file fails just below
    // and gives the reason.
    QDir().mkpath(QFileInfo(zipPath).absolutePath());
    QSaveFile output(zipPath);
    if (!output.open(QIODevice::WriteOnly))
        return fail(error,
                    QStringLiteral("cannot write %1: %2").arg(zipPath, output.errorString()));

    // Declared after output and so destroyed before it. Freeing an unfinished writer may still
    // call the callback, which needs the QSaveFile alive.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   &archive_write_free);
    archive_write_set_format_zip(writer.get());
    archive_write_set_options(writer.get(), "zip:compression=deflate");
    // No open or close callback is given, because the QSaveFile is opened and committed by this
    // function.
    if (archive_write_open2(writer.get(), &output, nullptr, writeToSaveFile, nullptr, nullptr)
        != ARCHIVE_OK)
        return fail(error, QString::fromLocal8Bit(archive_error_string(writer.get())));

    for (const QString &name : sortedEntries(dir)) {
        const QFileInfo info(dir + QLatin1Char('/') + name);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), name.toUtf8().constData());
        // A fixed time and owner: the bytes must not depend on when or by whom it was built.
        archive_entry_set_mtime(entry.get(), fixedTime, 0);
        archive_entry_set_uid(entry.get(), 0);
        archive_entry_set_gid(entry.get(), 0);
        QByteArray content;
        // Links must come first, since isDir() would answer for the target and a linked folder
        // would be stored as a real one.
        if (info.isSymLink()) {
            // Stored relative to the link's folder, so the tree can be unpacked anywhere.
            const QString target = QDir(info.absolutePath()).relativeFilePath(info.symLinkTarget());
            // symLinkTarget() gives an absolute path: a link /rt/lib/a to /rt/bin/b is stored as
            // "../bin/b".
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink_utf8(entry.get(), target.toUtf8().constData());
        } else if (info.isDir()) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), mode_t(permissionBits(name, info)));
        } else {
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly))
                return fail(error, QStringLiteral("cannot read %1: %2")
                                           .arg(info.filePath(), file.errorString()));
            // The whole file is held in memory, and the size in the header comes from these bytes,
            // so header and data agree even if the file has just changed.
            content = file.readAll();
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), mode_t(permissionBits(name, info)));
            archive_entry_set_size(entry.get(), content.size());
        }
        // Warnings from libarchive are not ARCHIVE_OK either and end the build as errors do.
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return fail(error, QString::fromLocal8Bit(archive_error_string(writer.get())));
        // Folders, links and empty files consist of a header alone.
        if (!content.isEmpty()
            && archive_write_data(writer.get(), content.constData(), size_t(content.size()))
                       != content.size()) {
            return fail(error, QString::fromLocal8Bit(archive_error_string(writer.get())));
        }
    }
    // Closing writes the zip's central directory through the callback, so it must come before the
    // commit.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(error, QString::fromLocal8Bit(archive_error_string(writer.get())));
    // The commit also fails when an earlier write to the file failed, and then the old zip stays.
    if (!output.commit())
        return fail(error,
                    QStringLiteral("cannot write %1: %2").arg(zipPath, output.errorString()));
    return true;
}
