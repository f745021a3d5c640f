#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct SpaceShortage
{
    QString folder;    // where the room is missing, as the player should be told
    qint64 needed = 0; // beyond what the step frees
    qint64 available = 0;
};

// Adds up what a step will write and what it frees, per file system, and says whether each
// file system has room for its share. Paths need not exist yet; the nearest existing folder
// tells which file system they are on, so a folder the player linked to another disk is
// counted there.
class SpacePlan
{
public:
    // folder names the shortage on the file system that holds it; a shortage elsewhere is
    // named by that file system's mount point.
    explicit SpacePlan(const QString &folder);

    void need(const QString &path, qint64 bytes);
    void release(const QString &path, qint64 bytes);
    // The first file system without room for its share.
    std::optional<SpaceShortage> shortage() const;

private:
    struct Share
    {
        QString root;
        qint64 needed = 0;
        qint64 released = 0;
        qint64 available = -1;
    };
    Share &shareOf(const QString &path);
    QString rootOf(const QString &path);

    QString folder;
    QString folderRoot;
    QList<Share> shares;
    QHash<QString, QString> roots; // by the folder a path's file system was looked up for
    std::optional<QSet<QString>> mountedFiles;
};

namespace DiskSpace {

// Bytes free for this user on the file system holding path (or its nearest existing
// folder); -1 when the system does not tell.
qint64 availableBytes(const QString &path);
// The mount point of the file system holding path (or its nearest existing folder).
QString fileSystemRoot(const QString &path);
// The size of a file, or of all files below a folder, links not followed; 0 if missing.
qint64 usedBytes(const QString &path);

} // namespace DiskSpace
