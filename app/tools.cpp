/*
 * Turns the system's product type and the user's home into the names and paths the starter works
 * with, and changes the shared settings for the repository and the Java path. The decisions are
 * made by functions that take their input as arguments; getOS() and getFilesDir() feed them the
 * real values.
 */
#include "app/tools.h"

#include "app/configuration.h"

#include <QDebug>
#include <QDir>
#include <QSysInfo>

namespace Tools {

bool isMacProductType(const QString &productType)
{
    return productType == QLatin1String("osx") || productType == QLatin1String("macos")
           || productType == QLatin1String("darwin");
}

bool isWindowsProductType(const QString &productType)
{
    return productType == QLatin1String("winrt") || productType == QLatin1String("windows");
}

QString osForProductType(const QString &productType)
{
    if (isMacProductType(productType))
        return QStringLiteral("macos");
    if (isWindowsProductType(productType))
        return QStringLiteral("windows");
    // Whatever matched neither test counts as linux: "debian" does, and so does an empty product
    // type.
    return QStringLiteral("linux");
}

QString filesDirFor(const QString &homePath, const QString &os)
{
    if (os == QLatin1String("windows"))
        return homePath + QStringLiteral("/AppData/Roaming/") + FILES_DIR + QLatin1Char('/');
    return homePath + QLatin1Char('/') + FILES_DIR + QLatin1Char('/');
}

bool isMacPlatform()
{
    return isMacProductType(QSysInfo::productType());
}

bool isWindowsPlatform()
{
    return isWindowsProductType(QSysInfo::productType());
}

QString getOS()
{
    // Asked for every file of a batch; the system does not change while the program runs.
    static const QString os = osForProductType(QSysInfo::productType());
    return os;
}

static QString homePath()
{
    // An empty HOME_VARIABLE, or a variable that is unset or empty, falls through to Qt's home
    // directory.
    if (!HOME_VARIABLE.isEmpty()) {
        const QString home = qEnvironmentVariable(HOME_VARIABLE.toLatin1().constData());
        if (!home.isEmpty())
            return home;
    }
    return QDir::homePath();
}

QString getFilesDir()
{
    // Not cached: a directory removed while the program runs comes back at the next call.
    const QString dir = filesDirFor(homePath(), getOS());
    if (!QDir(dir).exists())
        QDir().mkpath(dir);
    return dir;
}

void useBackupRepository()
{
    // Both flags change with the address, so of the two only usingBackup is set afterwards.
    currentRepository = FILES_REPOSITORY_BACKUP;
    usingReserve = false;
    usingBackup = true;
}

void setJVMPath(const QString &path)
{
    qDebug() << "Set JVM path:" << path;
    jvmPath = path;
}

} // namespace Tools
