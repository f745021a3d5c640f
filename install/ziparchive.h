#pragma once

#include "install/digest.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>

struct archive;

// Reading and unpacking zip archives. Plain functions on paths, without GUI or engine
// state, so they can run on any thread.

// libarchive's writer to disk. Making one sets the process umask to 0 and back, so a file
// another thread creates meanwhile gets mode 0666 or 0777: make it on the thread that starts
// the unpacking, before the worker runs, and hand it to extractZipArchive there. Copies share
// one writer, which serves one extraction. (libarchive 3.6 also reads the umask that way for
// every entry it writes, on the unpacking thread; the starter creates no file elsewhere while
// an archive unpacks, as no request is in flight then.)
class ZipDiskWriter
{
public:
    ZipDiskWriter();
    archive *handle() const { return writer.get(); }

private:
    std::shared_ptr<archive> writer;
};

struct ZipExtraction
{
    enum class Failure {
        None,
        Refused,     // not a zip, damaged (a bad CRC included), or an unsafe entry or link
        TooLarge,    // would write more than the limit, or more than an entry declares
        DiskFull,    // the disk or the quota ran out while writing
        WriteFailed, // any other failure to write below the destination
    };

    Failure failure = Failure::None;
    QString error;
    qint64 bytesWritten = 0;
    // After a success, when digests were asked for: each file written, by its name in the
    // archive ("/" separated), with the raw digests of its content, in the order asked. A
    // file that could not be read while it was written is missing.
    QHash<QString, QByteArrayList> fileDigests;

    bool succeeded() const { return failure == Failure::None; }
};

// Extracts every entry of a zip archive below destination (which must exist), keeping
// the entries' Unix permissions. The archive is checked first, with the rules inspection
// applies, and nothing is written when it breaks one: a name that is absolute, has a "."
// or ".." or empty segment, is no valid UTF-8 or holds what Windows cannot store; a hard
// link or another special entry; a name used twice, or as a file or link and as a folder;
// a symbolic link whose target, followed through the archive's own links, leads outside.
// After extraction every symbolic link is followed on disk, through chains of links, and
// must still lead inside it. An entry that holds fewer or more bytes than it declares is
// damaged. maxBytes bounds the content written in all (-1: no bound beyond the entries'
// own declared sizes). On any failure everything this call wrote is removed again, links
// included; raising stop, from any thread, fails it that way within one block of data.
// The digests asked for are computed on threads of their own, each file read close behind
// its writer while the extraction goes on, so no file is read again afterwards.
ZipExtraction extractZipArchive(const QString &archivePath, const QString &destination,
                                const ZipDiskWriter &writer, qint64 maxBytes = -1,
                                const std::atomic<bool> *stop = nullptr,
                                const QList<Digest::Algorithm> &digests = {});

struct ZipEntryInfo
{
    QString path; // as stored, "/" separated
    bool directory = false;
    QString symlinkTarget; // set for a symbolic link
    qint64 size = 0;
    QByteArray md5;      // lowercase hex of a file's content
    QByteArray sha256;   // the same for its SHA-256
    int permissions = 0; // Unix permission bits
};

// Lists the entries of a zip archive with each file's size, MD5 and SHA-256, applying the same
// rules as extraction, so the repository tool passes exactly the archives the starter
// unpacks. False with a reason when it is no zip, is damaged (an entry whose content is not
// the size it declares included) or breaks a rule. Without a list only the names are
// checked and no content is read.
bool inspectZipArchive(const QString &archivePath, QList<ZipEntryInfo> *entries,
                       QString *error = nullptr);

// Lists the entries with the sizes the archive declares for them, without reading any
// content (md5 stays empty). False with a reason as for inspectZipArchive.
bool listZipArchive(const QString &archivePath, QList<ZipEntryInfo> *entries,
                    QString *error = nullptr);
