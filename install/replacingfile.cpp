/*
 * Builds a file under a temporary name in its target's directory, then swaps it into place by
 * rename. Callers go through open(), write to device(), then commit(), which gives the temporary
 * file up, so device() is valid only before that.
 */
#include "install/replacingfile.h"

#include <QFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

bool renameOver(const QString &fromPath, const QString &toPath, std::error_code *failure)
{
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(fromPath.toStdU16String()),
                            std::filesystem::path(toPath.toStdU16String()), code);
    if (failure)
        *failure = code;
    return !code;
}

QString releaseTemporaryFile(std::unique_ptr<QTemporaryFile> &file)
{
    const QString path = file->fileName();
    // Must come before reset(), whose destructor would otherwise delete the file.
    file->setAutoRemove(false);
    file.reset();
    return path;
}

ReplacingFile::ReplacingFile(const QString &targetPath)
    : targetPath(targetPath)
    , file(std::make_unique<QTemporaryFile>(targetPath + QStringLiteral(".part-XXXXXX")))
{
}

ReplacingFile::~ReplacingFile() = default;

bool ReplacingFile::open()
{
    if (file->open())
        return true;
    failure = file->errorString();
    return false;
}

QFileDevice &ReplacingFile::device()
{
    return *file;
}

bool ReplacingFile::commit()
{
    if (!file)
        return false;
    // On failure the file is still owned here, so it goes with this object.
    if (!file->flush() || file->error() != QFileDevice::NoError) {
        failure = file->errorString();
        return false;
    }
    const QString temporaryPath = releaseTemporaryFile(file);
    std::error_code renameFailure;
    if (renameOver(temporaryPath, targetPath, &renameFailure))
        return true;
    failure = QString::fromStdString(renameFailure.message());
    // Auto-removal was switched off on release, so this deletes the leftover.
    QFile::remove(temporaryPath);
    return false;
}
