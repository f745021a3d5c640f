#pragma once

#include "install/digest.h"

#include <QByteArrayList>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>

// What the manifest says about the Java runtime archive ("jvm_zip") queued in a batch,
// kept from the manifest evaluation until the archive arrives.
struct RuntimeArchive
{
    // The archive's path relative to the repository base, as its download arrives; empty
    // when no runtime archive is queued.
    QString path;
    // The runtime's files as compared at start, paths relative to the files directory.
    QJsonArray files;
    // The sum of their listed sizes.
    qint64 listedBytes = 0;
    // A signed manifest holds the unpacked files to their SHA-256 as well.
    bool sha256 = false;

    bool isQueued() const { return !path.isEmpty(); }
};

namespace Runtime {

// The most that unpacking the runtime archive may write: room for files the list leaves
// out, but far below what a zip bomb would write.
qint64 unpackLimit(qint64 listedBytes);

// The digests the unpacking computes for the check, in the order firstMismatch takes them.
QList<Digest::Algorithm> digestsToCheck(bool sha256);

// A file that is there but could not be read back: the disk's fault, not the archive's.
struct UnreadableFile
{
    QString path;
    QString error; // the system's
};

// The first listed runtime file inside "updates/java" that is missing or differs from its
// digest after unpacking into unpackedRoot (which takes the place of "updates/java");
// empty when all match. Files listed elsewhere are not the archive's to deliver. written
// holds the digests of the files as the unpacking wrote them (digestsToCheck(sha256),
// keyed by their names below unpackedRoot); a listed file not among them is read from disk.
// One that cannot be read is no mismatch: it goes to unreadable, and empty is returned.
QString firstMismatch(const QJsonArray &files, const QString &unpackedRoot,
                      const QHash<QString, QByteArrayList> &written = {}, bool sha256 = false,
                      UnreadableFile *unreadable = nullptr);

} // namespace Runtime
