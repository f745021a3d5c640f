#include "install/replacingfile.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

ReplacingFile::ReplacingFile(const QString &targetPath)
    : QTemporaryFile(targetPath + QStringLiteral(".part-XXXXXX"))
    , targetPath(targetPath)
{
}

bool ReplacingFile::open()
{
    return QTemporaryFile::open();
}

bool ReplacingFile::commit()
{
    const QString temporaryPath = fileName();
    close();
    if (error() != QFileDevice::NoError)
        return false;
    // std::filesystem::rename replaces an existing file in one step on every platform
    // (rename(2), MoveFileEx with MOVEFILE_REPLACE_EXISTING); QFile::rename would refuse.
    std::error_code failure;
    std::filesystem::rename(std::filesystem::path(temporaryPath.toStdU16String()),
                            std::filesystem::path(targetPath.toStdU16String()), failure);
    if (failure)
        return false;
    setAutoRemove(false);
    return true;
}
