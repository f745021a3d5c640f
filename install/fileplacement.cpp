/*
 * Moves a finished body to its final path in a fixed order: folder, permissions, rename, then the
 * record that syncPlaced() later flushes. A failure at the folder or the rename returns before
 * anything is recorded.
 */
#include "install/fileplacement.h"

#include "install/incomingfile.h"
#include "install/permissions.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

std::optional<FilePlacement::Failure> FilePlacement::place(IncomingFile &body,
                                                           const QString &savePath)
{
    const QString saveDir = QFileInfo(savePath).absolutePath();
    std::error_code folderFailure;
    std::filesystem::create_directories(std::filesystem::path(saveDir.toStdU16String()),
                                        folderFailure);
    // The error code decides, because create_directories() also returns false when the folder
    // already exists.
    if (folderFailure) {
        return Failure{InstallErrors::Target::Folder, saveDir,
                       QString::fromStdString(folderFailure.message())};
    }
    QFile saveDirDevice(saveDir);
    applyFullAccessPermissions(saveDirDevice);

    // Renamed into place: a failed write never leaves a truncated file where the old one was.
    const qint64 bytes = body.size();
    // moveTo() resets the body's byte count, so the size is taken before it.
    if (!body.moveTo(savePath))
        return Failure{InstallErrors::Target::File, savePath, body.errorString()};
    placed.add(savePath, bytes);
    qDebug().noquote() << QStringLiteral("[Download] Saved file successfully: %1").arg(savePath);
    return std::nullopt;
}
