#pragma once

#include <QString>

// Every path the starter writes or removes lies inside the files directory on disk, not
// only as text: links on the way are followed as the system follows them. Removal never
// follows a link. Plain functions on paths, usable from any thread.
namespace PathSafety {

// Where path leads on disk, resolved one component at a time as the system does: every
// symbolic link (and, on Windows, junction) on the way is followed, and a ".." after a
// link climbs from where the link led. Parts that do not exist are taken as text. Empty
// when the links go round in circles.
QString resolvedOnDisk(const QString &path);

// True when path, resolved on disk, is root resolved on disk or lies below it.
bool liesWithinOnDisk(const QString &path, const QString &root);

// The place a file at relativePath below filesDir is written: the path with "." and ".."
// resolved as text, which must stay strictly inside filesDir, and whose existing parent
// folder must resolve inside filesDir on disk. Empty when it does not.
QString writablePath(const QString &filesDir, const QString &relativePath);

// A symbolic link, or on Windows a junction or any other reparse point.
bool isLink(const QString &path);

// Removes path with everything below it, never following a link: a link found at path is
// removed itself, with a log line, and its target is left alone; links below are removed
// as links. Refused (false, with a log line) when path is filesDir itself or its parent
// folder resolves outside filesDir. True when nothing is left at path.
bool removeTree(const QString &path, const QString &filesDir);

} // namespace PathSafety
