#include "install/ziparchive.h"

#include "app/pathsafety.h"
#include "install/backgrounddigests.h"
#include "install/digest.h"
#include "install/saturatingsum.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string>

namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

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

// The link's target as checked, in the system's form, whatever the locale would make of
// the archive's bytes.
void setLinkTarget(archive_entry *entry, const QString &target)
{
#ifdef Q_OS_WIN
    archive_entry_copy_symlink_w(entry, target.toStdWString().c_str());
#else
    archive_entry_copy_symlink(entry, QFile::encodeName(target).constData());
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

// Null unless text is valid UTF-8.
QString fromStrictUtf8(const char *text)
{
    if (!text)
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(QByteArrayView(text, qstrlen(text)));
    return decoder.hasError() ? QString() : decoded;
}

// The entry's name as UTF-8, or null when it is none: a name libarchive could only give
// in bytes of no known encoding is not one this program writes.
QString entryPath(archive_entry *entry)
{
    return fromStrictUtf8(archive_entry_pathname_utf8(entry));
}

QString linkTarget(archive_entry *entry)
{
    return fromStrictUtf8(archive_entry_symlink_utf8(entry));
}

QStringList segmentsOf(const QString &path)
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return normalized.split(QLatin1Char('/'));
}

// The segments of an entry's name, where a folder's name may end in "/".
QStringList nameSegments(const QString &path, bool directory)
{
    QStringList segments = segmentsOf(path);
    if (directory && segments.size() > 1 && segments.last().isEmpty())
        segments.removeLast();
    return segments;
}

bool isAbsoluteLike(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))
           || (path.size() >= 2 && path.at(1) == QLatin1Char(':'));
}

// A name every system the starter runs on can store as it is: Windows refuses these
// characters, reads a ":" as a stream of another file and a device name as the device,
// and drops a trailing dot or space.
bool isPortableSegment(const QString &segment)
{
    for (const QChar c : segment) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c))
            return false;
    }
    if (segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' ')))
        return false;
    QStringView stem = QStringView(segment).left(segment.indexOf(QLatin1Char('.')));
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    if (stem.size() < 3 || stem.size() > 7)
        return true;
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (stem.compare(QLatin1String(device), Qt::CaseInsensitive) == 0)
            return false;
    }
    const bool numbered = stem.size() == 4
                          && (stem.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)
                              || stem.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive));
    return !numbered || !QStringView(u"123456789\u00b9\u00b2\u00b3").contains(stem.at(3));
}

QString badSegmentReason(const QStringList &segments, const QString &what, const QString &path)
{
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".."))
            return QStringLiteral("%1 with \"..\": %2").arg(what, path);
        // libarchive would drop such a segment and make "a/." the link "a".
        if (segment.isEmpty() || segment == QLatin1String("."))
            return QStringLiteral("%1 with \".\" or an empty segment: %2").arg(what, path);
        if (!isPortableSegment(segment))
            return QStringLiteral("%1 that not every system can store: %2").arg(what, path);
    }
    return QString();
}

// What one entry may be, on its own.
QString unsafeEntryReason(archive_entry *entry)
{
    const QString path = entryPath(entry);
    if (path.isNull())
        return QStringLiteral("entry name is no valid UTF-8");
    if (path.isEmpty())
        return QStringLiteral("entry without a name");
    if (isAbsoluteLike(path))
        return QStringLiteral("absolute entry path %1").arg(path);
    if (archive_entry_hardlink(entry))
        return QStringLiteral("hard link entry %1").arg(path);

    const mode_t type = archive_entry_filetype(entry);
    const QString badName = badSegmentReason(nameSegments(path, type == AE_IFDIR),
                                             QStringLiteral("entry path"), path);
    if (!badName.isEmpty())
        return badName;
    if (type == AE_IFLNK) {
        const QString target = linkTarget(entry);
        if (target.isNull())
            return QStringLiteral("symbolic link %1 has a target that is no valid UTF-8").arg(path);
        if (target.isEmpty() || isAbsoluteLike(target))
            return QStringLiteral("symbolic link %1 points outside: %2").arg(path, target);
        for (const QString &segment : segmentsOf(target)) {
            if (!segment.isEmpty() && segment != QLatin1String(".")
                && segment != QLatin1String("..") && !isPortableSegment(segment))
                return QStringLiteral("symbolic link %1 has a target that not every system can "
                                      "store: %2")
                        .arg(path, target);
        }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return QStringLiteral("unsupported entry type: %1").arg(path);
    }
    return QString();
}

// Names as a folder on Windows or macOS tells them apart: "Lib/x" is written into "lib".
QString folded(const QStringList &segments)
{
    return segments.join(QLatin1Char('/')).toCaseFolded();
}

// Where a link's target leads, followed through the archive's own links (keyed by their
// folded names) as the system will on disk: false when it climbs above the destination or
// the links go round in circles.
bool linkStaysInside(const QString &link, const QHash<QString, QString> &links)
{
    QStringList resolved = segmentsOf(link);
    resolved.removeLast(); // a link resolves relative to the folder holding it
    QStringList pending = segmentsOf(links.value(link));
    int followed = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (resolved.isEmpty())
                return false;
            resolved.removeLast();
            continue;
        }
        resolved << part;
        const auto next = links.constFind(folded(resolved));
        if (next == links.cend())
            continue;
        if (++followed > 40)
            return false;
        resolved.removeLast();
        pending = segmentsOf(*next) + pending;
    }
    return true;
}

// What the entries may be together: each name once (folders may repeat), no file or link
// where another entry needs a folder, since the system would write through the link or
// libarchive replace the file, and no link leading out through the others. Names that
// differ in case only are the same name, as on the players' Windows and macOS.
QString unsafeLayoutReason(const QList<ZipEntryInfo> &entries)
{
    struct Seen
    {
        QString name;
        bool directory = false;
    };
    QHash<QString, Seen> seen; // by folded name
    QSet<QString> folders;
    QHash<QString, QString> links;
    for (const ZipEntryInfo &entry : entries) {
        const QStringList segments = nameSegments(entry.path, entry.directory);
        const QString name = segments.join(QLatin1Char('/'));
        const QString key = folded(segments);
        const auto earlier = seen.constFind(key);
        if (earlier != seen.cend() && !(earlier->directory && entry.directory))
            return QStringLiteral("entry %1 appears twice").arg(name);
        seen.insert(key, Seen{name, entry.directory});
        for (qsizetype end = key.indexOf(QLatin1Char('/')); end >= 0;
             end = key.indexOf(QLatin1Char('/'), end + 1))
            folders.insert(key.left(end));
        if (!entry.symlinkTarget.isEmpty())
            links.insert(key, entry.symlinkTarget);
    }
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (!it->directory && folders.contains(it.key()))
            return QStringLiteral("entry %1 is a file or link, and a folder of other entries")
                    .arg(it->name);
    }
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (!linkStaysInside(it.key(), links))
            return QStringLiteral("symbolic link %1 points outside: %2")
                    .arg(seen.value(it.key()).name, it.value());
    }
    return QString();
}

// The one rule for content, in inspection and extraction alike.
QString sizeMismatch(const QString &path, qint64 declared, qint64 held)
{
    return QStringLiteral("damaged entry %1: holds %2 bytes, declares %3")
            .arg(path, QString::number(held), QString::number(declared));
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
    QList<ZipEntryInfo> read;
    archive_entry *entry = nullptr;
    int result;
    while (isUsableHeader(result = archive_read_next_header(reader.get(), &entry))) {
        const QString reason = unsafeEntryReason(entry);
        if (!reason.isEmpty())
            return fail(error, reason);
        ZipEntryInfo info;
        info.path = entryPath(entry);
        info.permissions = int(archive_entry_perm(entry));
        const mode_t type = archive_entry_filetype(entry);
        info.directory = type == AE_IFDIR;
        if (type == AE_IFLNK)
            info.symlinkTarget = linkTarget(entry);
        if (type == AE_IFREG && mode == ReadMode::DeclaredSizes)
            info.size = archive_entry_size(entry);
        if (type == AE_IFREG && mode == ReadMode::Content) {
            const qint64 declared
                    = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
            Digest hash(Digest::Algorithm::Md5);
            Digest sha256(Digest::Algorithm::Sha256);
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int status;
            // A bad CRC comes as ARCHIVE_WARN at the entry's end: the content is damaged.
            while ((status = archive_read_data_block(reader.get(), &block, &size, &offset))
                   == ARCHIVE_OK) {
                const QByteArrayView data(static_cast<const char *>(block), qsizetype(size));
                hash.addData(data);
                sha256.addData(data);
                info.size = saturatingAdd(info.size, qint64(size));
                if (declared >= 0 && info.size > declared)
                    return fail(error, sizeMismatch(info.path, declared, info.size));
            }
            if (status != ARCHIVE_EOF)
                return fail(error, readerError(reader.get()));
            if (declared >= 0 && info.size != declared)
                return fail(error, sizeMismatch(info.path, declared, info.size));
            info.md5 = hash.result().toHex();
            info.sha256 = sha256.result().toHex();
        }
        read.append(info);
    }
    if (result != ARCHIVE_EOF)
        return fail(error, readerError(reader.get()));
    const QString reason = unsafeLayoutReason(read);
    if (!reason.isEmpty())
        return fail(error, reason);
    if (mode != ReadMode::Names)
        entries->append(read);
    return true;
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

    // Removes each name itself, a link as the link, never what it points to; a name whose
    // folder is reached through a link (one the player had there) is not ours and stays.
    void removeAll() const
    {
        for (auto it = files.crbegin(); it != files.crend(); ++it) {
            if (!reachedWithoutLinks(*it))
                continue;
            // On Windows a link to a folder goes as a folder does.
            if (!QFile::remove(*it) && QFileInfo(*it).isSymLink())
                QDir().rmdir(*it);
        }
        for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it) {
            if (reachedWithoutLinks(*it))
                QDir().rmdir(*it);
        }
    }

private:
    static bool exists(const QString &path)
    {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }

    static bool reachedWithoutLinks(const QString &path)
    {
        const QString folder = QFileInfo(path).path();
        return QFileInfo(folder).canonicalFilePath() == folder;
    }

    QString root;
    QStringList files;
    QStringList createdDirs;
};

class Extraction
{
public:
    Extraction(const QString &archivePath, const QString &root, const ZipDiskWriter &writer,
               qint64 maxBytes, const std::atomic<bool> *stop,
               const QList<Digest::Algorithm> &algorithms)
        : archivePath(archivePath)
        , root(root)
        , writer(writer)
        , maxBytes(maxBytes)
        , stop(stop)
        , written(root)
    {
        if (!algorithms.isEmpty())
            digests = std::make_unique<BackgroundDigests>(algorithms);
    }

    ZipExtraction run()
    {
        if (!extractAll() || !linksStayInside()) {
            // No reader may hold a file open while it is removed, and Windows removes no
            // file that is still open: the entry that failed is.
            digests.reset();
            archive_write_close(writer.handle());
            written.removeAll();
        } else if (digests) {
            result.fileDigests = digests->finish();
        }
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
        archive *disk = writer.handle();
        // Entry names were checked before and are joined to the destination here, so the
        // paths handed to libarchive are absolute on purpose; it still refuses ".." and
        // writing through a link.
        archive_write_disk_set_options(disk, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
        archive_write_disk_set_standard_lookup(disk);

        const QString prefix = root + QLatin1Char('/');
        archive_entry *entry = nullptr;
        int next;
        while (isUsableHeader(next = archive_read_next_header(reader.get(), &entry))) {
            const mode_t type = archive_entry_filetype(entry);
            // The names as checked, not what libarchive would make of them in this locale.
            const QString name = entryPath(entry);
            if (name.isNull())
                return failWith(ZipExtraction::Failure::Refused, unsafeEntryReason(entry));
            const QString target
                    = prefix + nameSegments(name, type == AE_IFDIR).join(QLatin1Char('/'));
            const bool hasSize = archive_entry_size_is_set(entry);
            const qint64 declared = hasSize ? archive_entry_size(entry) : -1;
            setEntryPath(entry, target);
            // The writer is not told the size, which copyContent holds the entry to: after a
            // failed write it would first set the file to that size, and where that fails
            // too (a full disk under Windows) it returns before it closes the file, which
            // then stays open and cannot be taken back.
            if (type == AE_IFREG)
                archive_entry_unset_size(entry);
            if (type == AE_IFLNK)
                setLinkTarget(entry, linkTarget(entry));
            written.aboutToWrite(target, type == AE_IFDIR);
            // Anything but ARCHIVE_OK from the writer means the entry is not on disk as
            // stored: libarchive reports a failed write() as a mere warning.
            if (archive_write_header(disk, entry) != ARCHIVE_OK)
                return failWriting(disk, target);
            if (digests && type == AE_IFREG)
                digests->begin(target.mid(prefix.size()), target);
            if (type == AE_IFREG && !copyContent(reader.get(), disk, target, declared))
                return false;
            if (archive_write_finish_entry(disk) != ARCHIVE_OK)
                return failWriting(disk, target);
            if (digests && type == AE_IFREG)
                digests->end();
            if (type == AE_IFLNK)
                links << target;
        }
        if (next != ARCHIVE_EOF)
            return failWith(ZipExtraction::Failure::Refused, readerError(reader.get()));
        if (archive_write_close(disk) != ARCHIVE_OK)
            return failWriting(disk, root);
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
            // Fewer bytes than declared would be filled up with zeros by the writer.
            if (read == ARCHIVE_EOF && declared >= 0 && entryBytes != declared) {
                return failWith(ZipExtraction::Failure::Refused,
                                sizeMismatch(target, declared, entryBytes));
            }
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
            // The file on disk holds what was written so far, a gap before offset as zeros.
            if (digests)
                digests->written(qint64(offset) + qint64(size));
            result.bytesWritten = total;
        }
    }

    // Each link's own text was checked before anything was written; a chain of links can
    // still lead elsewhere, which only the links on disk tell.
    bool linksStayInside()
    {
        for (const QString &link : std::as_const(links)) {
            const QString leadsTo = PathSafety::resolvedOnDisk(link);
            if (leadsTo.isEmpty() || !liesWithin(leadsTo, root)) {
                return failWith(ZipExtraction::Failure::Refused,
                                QStringLiteral("symbolic link %1 leads outside the destination: %2")
                                        .arg(link, leadsTo.isEmpty()
                                                           ? QStringLiteral("a loop of links or "
                                                                            "one that cannot be "
                                                                            "followed")
                                                           : leadsTo));
            }
        }
        return true;
    }

    QString archivePath;
    QString root;
    ZipDiskWriter writer;
    qint64 maxBytes;
    const std::atomic<bool> *stop;
    WrittenPaths written;
    QStringList links;
    std::unique_ptr<BackgroundDigests> digests;
    ZipExtraction result;
};

} // namespace

ZipDiskWriter::ZipDiskWriter()
    : writer(archive_write_disk_new(), &archive_write_free)
{
}

ZipExtraction extractZipArchive(const QString &archivePath, const QString &destination,
                                const ZipDiskWriter &writer, qint64 maxBytes,
                                const std::atomic<bool> *stop,
                                const QList<Digest::Algorithm> &digests)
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
    return Extraction(archivePath, canonical, writer, maxBytes, stop, digests).run();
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
