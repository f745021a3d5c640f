#include "install/replacingfile.h"

#include <QFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

bool renameOver(const QString &fromPath, const QString &toPath)
{
    std::error_code failure;
    std::filesystem::rename(std::filesystem::path(fromPath.toStdU16String()),
                            std::filesystem::path(toPath.toStdU16String()), failure);
    return !failure;
}

QString releaseTemporaryFile(std::unique_ptr<QTemporaryFile> &file)
{
    const QString path = file->fileName();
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
    return file->open();
}

QFileDevice &ReplacingFile::device()
{
    return *file;
}

bool ReplacingFile::commit()
{
    if (!file || !file->flush() || file->error() != QFileDevice::NoError)
        return false;
    const QString temporaryPath = releaseTemporaryFile(file);
    if (renameOver(temporaryPath, targetPath))
        return true;
    QFile::remove(temporaryPath);
    return false;
}
