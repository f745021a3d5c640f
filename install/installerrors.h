#pragma once

#include <QString>

struct SpaceShortage;

// The boxes that end an installation, shared by the manifest evaluation and the saving of
// files. Texts are translated in the "Downloader" context.
namespace InstallErrors {

// The "Error" warning box with text, then the request to exit with 0.
void stopWithError(const QString &text);

QString notEnoughDiskSpaceText(const SpaceShortage &shortage);

// A downloaded file, or the folder for it, that could not be made at path: a log line with
// the path and the system's error, then the box that names the cause the place shows (a
// full disk, no file entries left, a path too long, a name Windows refuses).
enum class Target { File, Folder };
// A path the starter will not write, for reason (translated): a log line and the box.
void stopOnRefusedPath(const QString &urlText, const QString &path, const QString &reason);
void stopOnWriteFailure(Target target, const QString &urlText, const QString &path,
                        const QString &systemError, qint64 bytesNeeded);
QString doesNotMatchListText(const QString &savePath, const QString &urlText);

} // namespace InstallErrors
