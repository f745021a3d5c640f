#include "install/ziparchive.h"

#include "install/fasthash.h"
#include "install/saturatingsum.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

constexpr size_t readBlockSize = 1 << 16;

// A header read with ARCHIVE_WARN (a name libarchive could not convert to the locale)
// still carries a usable entry; ARCHIVE_EOF and the errors do not. Content and writes
// are held to ARCHIVE_OK.
bool isUsableHeader(int result)
{
    return result == ARCHIVE_OK || result == ARCHIVE_WARN;
}

// Paths reach libarchive as wide characters on Windows, where the 8-bit calls go through the
// ANSI code page and lose any character outside it (a user name in another script).
int openFileName(archive *reader, const QString &path)
{
#ifdef Q_OS_WIN
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    return archive_read_open_filename_w(reader, native.c_str(), readBlockSize);
#else
    return archive_read_open_filename(reader, QFile::encodeName(path).constData(), readBlockSize);
#endif
}

void setEntryPath(archive_entry *entry, const QString &path)
{
#ifdef Q_OS_WIN
    archive_entry_copy_pathname_w(entry, QDir::toNativeSeparators(path).toStdWString().c_str());
#else
    archive_entry_copy_pathname(entry, QFile::encodeName(path).constData());
#endif
}

ArchiveReader openZip(const QString &path)
{
    ArchiveReader reader(archive_read_new(), &archive_read_free);
    // Zip only: anything else, a .tar.gz included, is not an archive this program reads.
    archive_read_support_format_zip(reader.get());
    if (openFileName(reader.get(), path) != ARCHIVE_OK) {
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

QString readerError(archive *reader)
{
    const char *text = archive_error_string(reader);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unreadable zip archive");
}

enum class ReadMode { Names, DeclaredSizes, Content };

bool readEntries(const QString &archivePath, ReadMode mode, QList<ZipEntryInfo> *entries,
                 QString *error)
{
    ArchiveReader reader = openZip(archivePath);
    if (!reader)
        return fail(error, QStringLiteral("not a zip archive"));
    archive_entry *entry = nullptr;
    int result;
    while (isUsableHeader(result = archive_read_next_header(reader.get(), &entry))) {
        const QString reason = unsafeEntryReason(entry);
        if (!reason.isEmpty())
            return fail(error, reason);
        if (mode == ReadMode::Names)
            continue;
        ZipEntryInfo info;
        info.path = entryPath(entry);
        info.permissions = int(archive_entry_perm(entry));
        const mode_t type = archive_entry_filetype(entry);
        info.directory = type == AE_IFDIR;
        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            info.symlinkTarget = target ? QString::fromUtf8(target) : QString();
        }
        if (type == AE_IFREG && mode == ReadMode::DeclaredSizes)
            info.size = archive_entry_size(entry);
        if (type == AE_IFREG && mode == ReadMode::Content) {
            FastHash hash(QCryptographicHash::Md5);
            FastHash sha256(QCryptographicHash::Sha256);
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read;
            // A bad CRC comes as ARCHIVE_WARN at the entry's end: the content is damaged.
            while ((read = archive_read_data_block(reader.get(), &block, &size, &offset))
                   == ARCHIVE_OK) {
                const QByteArrayView data(static_cast<const char *>(block), qsizetype(size));
                hash.addData(data);
                sha256.addData(data);
                info.size += qint64(size);
            }
            if (read != ARCHIVE_EOF)
                return fail(error, readerError(reader.get()));
            info.md5 = hash.result().toHex();
            info.sha256 = sha256.result().toHex();
        }
        entries->append(info);
    }
    if (result != ARCHIVE_EOF)
        return fail(error, readerError(reader.get()));
    return true;
}

// Where path leads, resolved one component at a time as the system does, following every
// symbolic link on the way, dangling ones included; parts that do not exist are taken as
// text. Empty when the links go round in circles.
QString resolvedPath(const QString &path)
{
    namespace fs = std::filesystem;
    const fs::path start(path.toStdU16String());
    fs::path result = start.root_path();
    const fs::path relative = start.relative_path();
    std::deque<fs::path> pending(relative.begin(), relative.end());
    int linksFollowed = 0;
    while (!pending.empty()) {
        const fs::path part = pending.front();
        pending.pop_front();
        if (part.empty() || part == fs::path(u".")) {
            continue;
        }
        if (part == fs::path(u"..")) {
            result = result.parent_path();
            continue;
        }
        const fs::path next = result / part;
        std::error_code failure;
        if (!fs::is_symlink(fs::symlink_status(next, failure))) {
            result = next;
            continue;
        }
        const fs::path target = fs::read_symlink(next, failure);
        if (failure || ++linksFollowed > 40)
            return QString();
        const fs::path targetParts = target.relative_path();
        pending.insert(pending.begin(), targetParts.begin(), targetParts.end());
        if (target.is_absolute())
            result = target.root_path();
    }
    return QString::fromStdU16String(result.generic_u16string());
}

bool liesWithin(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// What one extraction put on disk, so that a failed one can take it all back: the
// entries it wrote and the folders it had to create for them.
class WrittenPaths
{
public:
    explicit WrittenPaths(const QString &root)
        : root(root)
    {
    }

    void aboutToWrite(const QString &target, bool directory)
    {
        QStringList missing;
        for (QString dir = QFileInfo(target).path(); dir.size() > root.size() && !exists(dir);
             dir = QFileInfo(dir).path()) {
            missing.prepend(dir);
        }
        createdDirs << missing;
        if (!directory)
            files << target;
        else if (!exists(target))
            createdDirs << target;
    }

    void removeAll() const
    {
        for (auto it = files.crbegin(); it != files.crend(); ++it)
            QFile::remove(*it);
        for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it)
            QDir().rmdir(*it);
    }

private:
    static bool exists(const QString &path)
    {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }

    QString root;
    QStringList files;
    QStringList createdDirs;
};

class Extraction
{
public:
    Extraction(const QString &archivePath, const QString &root, qint64 maxBytes,
               const std::atomic<bool> *stop)
        : archivePath(archivePath)
        , root(root)
        , maxBytes(maxBytes)
        , stop(stop)
        , written(root)
    {
    }

    ZipExtraction run()
    {
        if (!extractAll() || !linksStayInside())
            written.removeAll();
        return result;
    }

private:
    bool failWith(ZipExtraction::Failure failure, const QString &error)
    {
        result.failure = failure;
        result.error = error;
        return false;
    }

    bool failWriting(archive *writer, const QString &target)
    {
        const int code = archive_errno(writer);
        const char *text = archive_error_string(writer);
        const QString error = QStringLiteral("could not write %1: %2")
                                      .arg(target, text ? QString::fromLocal8Bit(text)
                                                        : QStringLiteral("unknown error"));
        const bool full = code == ENOSPC
#ifdef EDQUOT
                          || code == EDQUOT
#endif
                ;
        return failWith(full ? ZipExtraction::Failure::DiskFull
                             : ZipExtraction::Failure::WriteFailed,
                        error);
    }

    bool extractAll()
    {
        ArchiveReader reader = openZip(archivePath);
        if (!reader)
            return failWith(ZipExtraction::Failure::Refused, QStringLiteral("not a zip archive"));
        ArchiveWriter writer(archive_write_disk_new(), &archive_write_free);
        // Entry names were checked before and are joined to the destination here, so the
        // paths handed to libarchive are absolute on purpose; it still refuses ".." and
        // writing through a link.
        archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                             | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                             | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
        archive_write_disk_set_standard_lookup(writer.get());

        const QString prefix = root + QLatin1Char('/');
        archive_entry *entry = nullptr;
        int next;
        while (isUsableHeader(next = archive_read_next_header(reader.get(), &entry))) {
            const QString target = prefix + segmentsOf(entryPath(entry)).join(QLatin1Char('/'));
            const mode_t type = archive_entry_filetype(entry);
            const bool hasSize = archive_entry_size_is_set(entry);
            const qint64 declared = hasSize ? archive_entry_size(entry) : -1;
            setEntryPath(entry, target);
            written.aboutToWrite(target, type == AE_IFDIR);
            // Anything but ARCHIVE_OK from the writer means the entry is not on disk as
            // stored: libarchive reports a failed write() as a mere warning.
            if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
                return failWriting(writer.get(), target);
            if (type == AE_IFREG && declared != 0
                && !copyContent(reader.get(), writer.get(), target, declared)) {
                return false;
            }
            if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
                return failWriting(writer.get(), target);
            if (type == AE_IFLNK)
                links << target;
        }
        if (next != ARCHIVE_EOF)
            return failWith(ZipExtraction::Failure::Refused, readerError(reader.get()));
        if (archive_write_close(writer.get()) != ARCHIVE_OK)
            return failWriting(writer.get(), root);
        return true;
    }

    // An entry may not grow past its declared size, nor the archive past maxBytes, so a
    // zip bomb stops at the bound instead of at a full disk.
    bool copyContent(archive *reader, archive *writer, const QString &target, qint64 declared)
    {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        qint64 entryBytes = 0;
        for (;;) {
            const int read = archive_read_data_block(reader, &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                return true;
            // ARCHIVE_WARN here is a bad CRC or a size that does not add up.
            if (read != ARCHIVE_OK) {
                return failWith(
                        ZipExtraction::Failure::Refused,
                        QStringLiteral("damaged entry %1: %2").arg(target, readerError(reader)));
            }
            entryBytes = saturatingAdd(entryBytes, qint64(size));
            const qint64 total = saturatingAdd(result.bytesWritten, qint64(size));
            if (declared >= 0 && entryBytes > declared) {
                return failWith(ZipExtraction::Failure::TooLarge,
                                QStringLiteral("entry %1 holds more than the %2 bytes it declares")
                                        .arg(target, QString::number(declared)));
            }
            if (maxBytes >= 0 && total > maxBytes) {
                return failWith(ZipExtraction::Failure::TooLarge,
                                QStringLiteral("archive unpacks to more than %1 bytes")
                                        .arg(QString::number(maxBytes)));
            }
            if (stop && stop->load(std::memory_order_relaxed)) {
                return failWith(ZipExtraction::Failure::WriteFailed,
                                QStringLiteral("extraction stopped"));
            }
            if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
                return failWriting(writer, target);
            result.bytesWritten = total;
        }
    }

    // Each link's own text was checked before anything was written; a chain of links can
    // still lead elsewhere, which only the links on disk tell.
    bool linksStayInside()
    {
        for (const QString &link : std::as_const(links)) {
            const QString leadsTo = resolvedPath(link);
            if (leadsTo.isEmpty() || !liesWithin(leadsTo, root)) {
                return failWith(ZipExtraction::Failure::Refused,
                                QStringLiteral("symbolic link %1 leads outside the destination: %2")
                                        .arg(link, leadsTo.isEmpty()
                                                           ? QStringLiteral("a loop of links")
                                                           : leadsTo));
            }
        }
        return true;
    }

    QString archivePath;
    QString root;
    qint64 maxBytes;
    const std::atomic<bool> *stop;
    WrittenPaths written;
    QStringList links;
    ZipExtraction result;
};

} // namespace

ZipExtraction extractZipArchive(const QString &archivePath, const QString &destination,
                                qint64 maxBytes, const std::atomic<bool> *stop)
{
    ZipExtraction refused;
    refused.failure = ZipExtraction::Failure::Refused;
    // Checked whole first, so an unsafe entry stops the archive before anything is written.
    QList<ZipEntryInfo> entries;
    if (!listZipArchive(archivePath, &entries, &refused.error))
        return refused;
    qint64 declared = 0;
    for (const ZipEntryInfo &entry : std::as_const(entries))
        declared = saturatingAdd(declared, entry.size);
    if (maxBytes >= 0 && declared > maxBytes) {
        ZipExtraction tooLarge;
        tooLarge.failure = ZipExtraction::Failure::TooLarge;
        tooLarge.error = QStringLiteral("archive declares %1 bytes, more than the %2 allowed")
                                 .arg(QString::number(declared), QString::number(maxBytes));
        return tooLarge;
    }
    // Canonical, so a link in the destination's own parents (/tmp on macOS, a folder the
    // player moved to another disk) is not taken for a link planted by the archive.
    const QString canonical = QDir(destination).canonicalPath();
    if (canonical.isEmpty()) {
        ZipExtraction missing;
        missing.failure = ZipExtraction::Failure::WriteFailed;
        missing.error = QStringLiteral("destination does not exist: %1").arg(destination);
        return missing;
    }
    return Extraction(archivePath, canonical, maxBytes, stop).run();
}

bool inspectZipArchive(const QString &archivePath, QList<ZipEntryInfo> *entries, QString *error)
{
    QList<ZipEntryInfo> ignored;
    return readEntries(archivePath, entries ? ReadMode::Content : ReadMode::Names,
                       entries ? entries : &ignored, error);
}

bool listZipArchive(const QString &archivePath, QList<ZipEntryInfo> *entries, QString *error)
{
    return readEntries(archivePath, ReadMode::DeclaredSizes, entries, error);
}
