/*
 * Puts a filled staging folder into its final place by renaming instead of copying.
 * createStagingFolder makes the folder, and once it is filled either mergeInto moves its entries
 * one by one among those already there, or swapInto exchanges the whole destination for it. No
 * state is kept between calls: removeLeftovers recognises abandoned folders only by the two name
 * prefixes, so it must run before a new staging folder is made in the same parent, or it deletes
 * that one too.
 */
#include "install/stagedunpacking.h"

#include "app/pathsafety.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>

#include <filesystem>
#include <system_error>

namespace StagedUnpacking {
namespace {

// Base 36 gives at most 13 digits and lowercase letters, so names stay distinct where case is
// ignored.
QString randomName(const QString &prefix)
{
    return prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// Replaces a file or link at to; folders are not replaced.
bool renameOver(const QString &from, const QString &to, QString *error)
{
    std::error_code failure;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), failure);
    if (failure && error)
        *error = QStringLiteral("could not move %1 to %2: %3")
                         .arg(from, to, QString::fromLocal8Bit(failure.message()));
    return !failure;
}

bool failWith(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool mergeFolder(const QString &from, const QString &to, const QString &filesDir, QString *error)
{
    // Checked once for each folder written into: a link there may lead anywhere.
    if (!PathSafety::liesWithinOnDisk(to, filesDir))
        return failWith(error, QStringLiteral("%1 lies outside the files directory").arg(to));
    // Hidden and System are needed so that dot files and dangling links are moved too, not lost
    // when staging is removed.
    QDirIterator entries(from,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        const QString source = entries.next();
        const QString target = to + QLatin1Char('/') + entries.fileName();
        // A link to a folder counts as a plain entry here: the link itself is moved and its target
        // is never walked.
        const bool folder = !PathSafety::isLink(source) && QFileInfo(source).isDir();
        const QFileInfo existing(target);
        // exists() follows links and is false for a dangling one, hence the second test.
        const bool targetExists = existing.exists() || PathSafety::isLink(target);
        // With "lib" on both sides the merge goes down into it; with "lib" only in staging the
        // whole folder moves in one rename below.
        if (folder && targetExists && existing.isDir()) {
            if (!mergeFolder(source, target, filesDir, error))
                return false;
            continue;
        }
        if (targetExists && existing.isDir() && !PathSafety::isLink(target))
            return failWith(error, QStringLiteral("a folder is in the way: %1").arg(target));
        if (!renameOver(source, target, error))
            return false;
    }
    return true;
}

} // namespace

QString stagingPrefix()
{
    return QStringLiteral(".unpacking-");
}

QString setAsidePrefix()
{
    return QStringLiteral(".replaced-");
}

QString createStagingFolder(const QString &parent)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = parent + QLatin1Char('/') + randomName(stagingPrefix());
        // mkdir fails when the name is taken, so a collision just draws another name. A missing
        // parent fails all eight attempts.
        if (QDir().mkdir(path))
            return path;
    }
    return QString();
}

void removeLeftovers(const QString &parent, const QString &filesDir)
{
    const QStringList names = QDir(parent).entryList(
            {stagingPrefix() + QLatin1Char('*'), setAsidePrefix() + QLatin1Char('*')},
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QString path = parent + QLatin1Char('/') + name;
        qDebug().noquote() << QStringLiteral("[Archive] Removing what an earlier unpacking "
                                             "left: %1")
                                      .arg(path);
        PathSafety::removeTree(path, filesDir);
    }
}

bool mergeInto(const QString &staging, const QString &destination, const QString &filesDir,
               QString *error)
{
    // A failed merge is not undone: entries moved before the failure stay in destination, and the
    // rest go with staging.
    const bool merged = mergeFolder(staging, destination, filesDir, error);
    PathSafety::removeTree(staging, filesDir);
    return merged;
}

Swap swapInto(const QString &staging, const QString &destination, const QString &filesDir,
              QString *error)
{
    const QString parent = QFileInfo(destination).path();
    QString aside;
    // Tested before exists(), which would follow the link and miss a dangling one.
    if (PathSafety::isLink(destination)) {
        if (!PathSafety::removeTree(destination, filesDir)) {
            failWith(error, QStringLiteral("could not remove the link %1").arg(destination));
            return Swap::Failed;
        }
    } else if (QFileInfo::exists(destination)) {
        // The same parent keeps the rename on one file system and lets removeLeftovers find the
        // folder later.
        aside = parent + QLatin1Char('/') + randomName(setAsidePrefix());
        // A folder whose files are open (Windows holds a running program's) does not move.
        if (!renameOver(destination, aside, error))
            return Swap::OldInUse;
    }
    if (!renameOver(staging, destination, error)) {
        // Puts the previous folder back. The null error keeps the reason of the first failure from
        // being overwritten.
        if (!aside.isEmpty())
            renameOver(aside, destination, nullptr);
        return Swap::Failed;
    }
    if (!aside.isEmpty() && !PathSafety::removeTree(aside, filesDir))
        qWarning().noquote() << QStringLiteral("[Archive] Could not remove the replaced folder "
                                               "%1; it goes at the next unpacking")
                                        .arg(aside);
    return Swap::Done;
}

} // namespace StagedUnpacking
