#include "install/ziparchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr size_t readBlockSize = 1 << 16;

// ARCHIVE_WARN still carries a usable entry; ARCHIVE_EOF and the errors do not.
bool isUsable(int result)
{
    return result == ARCHIVE_OK || result == ARCHIVE_WARN;
}

ArchiveReader openZip(const QString &path)
{
    ArchiveReader reader(archive_read_new(), &archive_read_free);
    // Zip only: anything else, a .tar.gz included, is not an archive this program reads.
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), readBlockSize)
        != ARCHIVE_OK) {
        return ArchiveReader(nullptr, &archive_read_free);
    }
    return reader;
}

QString entryPath(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *local = archive_entry_pathname(entry))
        return QFile::decodeName(local);
    return QString();
}

QStringList segmentsOf(const QString &path)
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool isAbsoluteLike(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
           || (path.size() >= 2 && path.at(1) == QLatin1Char(':'));
}

bool climbsOut(const QStringList &segments, int depthAtStart)
{
    int depth = depthAtStart;
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".."))
            --depth;
        else if (segment != QLatin1String("."))
            ++depth;
        if (depth < 0)
            return true;
    }
    return false;
}

QString unsafeEntryReason(archive_entry *entry)
{
    const QString path = entryPath(entry);
    const QStringList segments = segmentsOf(path);
    if (segments.isEmpty())
        return QStringLiteral("entry without a name");
    if (isAbsoluteLike(path))
        return QStringLiteral("absolute entry path %1").arg(path);
    if (segments.contains(QLatin1String("..")))
        return QStringLiteral("entry path with \"..\": %1").arg(path);
    if (archive_entry_hardlink(entry))
        return QStringLiteral("hard link entry %1").arg(path);

    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink(entry);
        const QString targetText = target ? QString::fromUtf8(target) : QString();
        // The link resolves relative to the folder holding it.
        if (targetText.isEmpty() || isAbsoluteLike(targetText)
            || climbsOut(segmentsOf(targetText), int(segments.size()) - 1)) {
            return QStringLiteral("symbolic link %1 points outside: %2").arg(path, targetText);
        }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return QStringLiteral("unsupported entry type: %1").arg(path);
    }
    return QString();
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool copyData(archive *reader, archive *writer)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return true;
        if (!isUsable(result))
            return false;
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return false;
    }
}

} // namespace

bool extractZipArchive(const QString &archivePath, const QString &destination, QString *error)
{
    // Checked whole first, so an unsafe entry stops the archive before anything is written.
    if (!inspectZipArchive(archivePath, nullptr, error))
        return false;

    ArchiveReader reader = openZip(archivePath);
    if (!reader)
        return fail(error, QStringLiteral("not a zip archive"));
    ArchiveWriter writer(archive_write_disk_new(), &archive_write_free);
    // Entry names were checked above and are joined to the destination here, so the
    // paths handed to libarchive are absolute on purpose; it still refuses ".." and
    // writing through a link.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                         | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                         | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    // Canonical, so a link in the destination's own parents (/tmp on macOS) is not taken
    // for a link planted by the archive.
    const QString canonical = QDir(destination).canonicalPath();
    if (canonical.isEmpty())
        return fail(error, QStringLiteral("destination does not exist: %1").arg(destination));
    const QString root = canonical + QLatin1Char('/');
    archive_entry *entry = nullptr;
    int result;
    while (isUsable(result = archive_read_next_header(reader.get(), &entry))) {
        const QString target = root + segmentsOf(entryPath(entry)).join(QLatin1Char('/'));
        archive_entry_copy_pathname(entry, QFile::encodeName(target).constData());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return fail(error, QString::fromLocal8Bit(archive_error_string(writer.get())));
        if (archive_entry_size(entry) > 0 && !copyData(reader.get(), writer.get()))
            return fail(error, QStringLiteral("could not write %1").arg(target));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return fail(error, QString::fromLocal8Bit(archive_error_string(writer.get())));
    }
    if (result != ARCHIVE_EOF)
        return fail(error, QString::fromLocal8Bit(archive_error_string(reader.get())));
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        return fail(error, QString::fromLocal8Bit(archive_error_string(writer.get())));
    return true;
}

bool inspectZipArchive(const QString &archivePath, QList<ZipEntryInfo> *entries, QString *error)
{
    ArchiveReader reader = openZip(archivePath);
    if (!reader)
        return fail(error, QStringLiteral("not a zip archive"));
    archive_entry *entry = nullptr;
    int result;
    while (isUsable(result = archive_read_next_header(reader.get(), &entry))) {
        const QString reason = unsafeEntryReason(entry);
        if (!reason.isEmpty())
            return fail(error, reason);
        ZipEntryInfo info;
        info.path = entryPath(entry);
        info.permissions = int(archive_entry_perm(entry));
        const mode_t type = archive_entry_filetype(entry);
        info.directory = type == AE_IFDIR;
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            info.symlinkTarget = target ? QString::fromUtf8(target) : QString();
        }
        if (type == AE_IFREG && entries) {
            QCryptographicHash hash(QCryptographicHash::Md5);
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read;
            while ((read = archive_read_data_block(reader.get(), &block, &size, &offset))
                           == ARCHIVE_OK
                   || read == ARCHIVE_WARN) {
                hash.addData(QByteArrayView(static_cast<const char *>(block), qsizetype(size)));
                info.size += qint64(size);
            }
            if (read != ARCHIVE_EOF)
                return fail(error, QString::fromLocal8Bit(archive_error_string(reader.get())));
            info.md5 = hash.result().toHex();
        }
        if (entries)
            entries->append(info);
    }
    if (result != ARCHIVE_EOF)
        return fail(error, QString::fromLocal8Bit(archive_error_string(reader.get())));
    return true;
}
