/*
 * Works out after a failed write why the place refused it. causeAt asks the cheap questions about
 * the path's shape first, then about free file entries and free bytes, and the first match wins. A
 * count the system does not give is negative and rules nothing in, so the answer falls through to
 * Other.
 */
#include "install/writefailure.h"

#include "install/diskspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/statvfs.h>
#endif

namespace {

#ifndef Q_OS_WIN
// Climbs from the parent of path, as statvfs needs something that exists. With only "/a" present,
// "/a/b/c.zip" goes from "/a/b" to "/a". The root is its own parent, which ends the loop.
QString nearestExistingFolder(const QString &path)
{
    QString existing = QFileInfo(path).absolutePath();
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    return existing;
}
#endif

} // namespace

namespace WriteFailure {

bool isReservedOnWindows(const QString &name)
{
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return name != QLatin1String(".") && name != QLatin1String("..");
    // The device names stay reserved with any extension.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    // The stem is cut at the first dot, trimmed and uppercased, so "nul.tar.gz" and "con .txt"
    // both match.
    static const QStringList devices
            = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
               QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(stem))
        return true;
    // "com1.log" is reserved, "COM0" and "COM10" are not. The size test must come first, as it
    // makes at(3) valid.
    return stem.size() == 4
           && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
           && stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

bool isTooLong(const QString &path)
{
    // NAME_MAX and PATH_MAX of Linux and macOS in bytes; on Windows 255 characters per name,
    // and Qt lifts the 260-character MAX_PATH by itself.
#ifdef Q_OS_WIN
    const auto length = [](const QString &text) { return qsizetype(text.size()); };
    constexpr qsizetype pathMax = 32767;
#else
    // Bytes, not characters, count here: 128 letters "ä" take 256 bytes in UTF-8, one more than a
    // name may have.
    const auto length
            = [](const QString &text) { return qsizetype(QFile::encodeName(text).size()); };
    constexpr qsizetype pathMax = 4095;
#endif
    if (length(path) > pathMax)
        return true;
    const QStringList names = QDir::fromNativeSeparators(path).split(QLatin1Char('/'));
    return std::any_of(names.begin(), names.end(),
                       [&length](const QString &name) { return length(name) > 255; });
}

qint64 availableFileEntries(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path)
    return -1;
#else
    struct statvfs status = {};
    if (::statvfs(QFile::encodeName(nearestExistingFolder(path)).constData(), &status) != 0)
        return -1;
    // Some file systems (btrfs) do not count them and report none at all.
    if (status.f_files == 0)
        return -1;
    // f_favail is what an unprivileged user may still take, so 0 here really means none left.
    return qint64(status.f_favail);
#endif
}

WriteFailureCause causeAt(const QString &path, qint64 bytesNeeded)
{
    if (isTooLong(path))
        return WriteFailureCause::PathTooLong;
#ifdef Q_OS_WIN
    // split returns at least one element, so begin() + 1 below stays in range.
    const QStringList names = QDir::fromNativeSeparators(path).split(QLatin1Char('/'));
    // The drive ("C:") is no file name.
    if (std::any_of(names.begin() + 1, names.end(), isReservedOnWindows))
        return WriteFailureCause::ReservedName;
#endif
    // Only an exact 0 counts, since -1 means unknown.
    if (availableFileEntries(path) == 0)
        return WriteFailureCause::NoFileEntries;
    const qint64 available = DiskSpace::availableBytes(path);
    // Asking for at least 1 byte makes a full disk show even when bytesNeeded is 0: 0 available is
    // less than 1.
    if (available >= 0 && available < qMax<qint64>(bytesNeeded, 1))
        return WriteFailureCause::DiskFull;
    return WriteFailureCause::Other;
}

} // namespace WriteFailure
