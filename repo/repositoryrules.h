#pragma once

#include <QString>

// What the starter accepts, for the repository tool's checks.
bool isKnownOs(const QString &os);
bool isAcceptedVersion(const QString &version);
bool isLowercaseMd5(const QString &hash);

// The programs of a Java runtime, by path relative to its top level: whatever lies directly
// in bin/, and the helpers the JDK starts from lib/. Linux and macOS start them only when
// their execute bits are set.
bool isRuntimeExecutable(const QString &path);

// Empty when a path names a file below the files directory in one plain spelling;
// otherwise what is wrong.
QString localPathProblem(const QString &path);
// Empty when a manifest path is also served and stored as it is written.
QString pathProblem(const QString &path);

// Empty when the players' disks of that OS can hold a file at path.
QString diskProblemOn(const QString &os, const QString &path);
// Empty unless the path, under a typical Windows profile's files directory, is longer
// than the 259 characters Windows programs without long-path support can store.
QString longPathWarningOn(const QString &os, const QString &path);
// A key under which paths naming one file on that OS's players' disks collide.
QString fileKeyOn(const QString &os, const QString &path);
