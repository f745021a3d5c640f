#pragma once

#include <QList>
#include <QString>

#include <optional>

class QJsonArray;
class QJsonValue;

// What makes the entries of a manifest verifiable: each names a well-formed MD5 digest and
// a whole size no disk exceeds, and no two of them ask for different content at one place
// on the player's disk. A manifest with any other entry is not used at all, since a file
// without them could not be bounded or checked, or would be fetched again on every run.
namespace ManifestEntries {

// 2^53: more than any disk holds, and every whole number up to it is exact in a double.
constexpr qint64 maxSize = qint64(1) << 53;

// The listed "size" when it is a JSON number that is whole and from 0 to maxSize.
std::optional<qint64> sizeOf(const QJsonValue &size);

// 32 hexadecimal digits.
bool isMd5(const QString &hash);

// Empty when the entry is an object with a well-formed "hash" and "size"; otherwise what is
// wrong, for the log.
QString entryProblem(const QJsonValue &entry);
// The same for the runtime archive, whose "hash" may be left out: what it unpacks to is
// compared with the runtime list instead.
QString runtimeArchiveProblem(const QJsonValue &jvmZip);

// Empty when no path of the lists is listed with two different contents and, on a disk
// that ignores case, no two paths differ only in case; otherwise the first such pair.
// Paths are taken as they land below the files directory.
QString conflictProblem(const QList<QJsonArray> &lists, bool caseInsensitiveDisk);

// The players' disks of this build ignore case: Windows and macOS.
bool diskIgnoresCase();

// Both checks over the lists the starter compares and downloads: the file list, the
// runtime list (paths remapped), and the runtime archive when it is listed or needed.
QString manifestProblem(const QJsonArray &fileList, const QJsonArray &runtimeList,
                        const QJsonValue &jvmZip, bool caseInsensitiveDisk);

} // namespace ManifestEntries
