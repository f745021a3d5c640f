#pragma once

#include <QString>

// Why a file could not be created or written at a path. Qt's file classes keep only a text
// of the system's error, so the cause is read from the place itself once the failure
// happened: the room and the file entries left on its file system, and the path's shape.
enum class WriteFailureCause {
    DiskFull,      // less room than the file needs
    NoFileEntries, // room, but no inode left for a new file
    PathTooLong,   // a name or the whole path beyond what the system takes
    ReservedName,  // a name Windows keeps for devices (CON, NUL.txt, "name.")
    Other,         // permissions, a file held by another program, a failing disk
};

namespace WriteFailure {

// bytesNeeded: what the file would have taken.
WriteFailureCause causeAt(const QString &path, qint64 bytesNeeded);
// Whether Windows keeps name for a device or refuses it (a trailing dot or space).
bool isReservedOnWindows(const QString &name);
// Whether path, or one of its names, is longer than the system takes.
bool isTooLong(const QString &path);
// File entries left for this user on the file system holding path (or its nearest existing
// folder); -1 when it does not count them.
qint64 availableFileEntries(const QString &path);

} // namespace WriteFailure
