/*
 * Builds repository and launcher paths by plain text joining; every architecture word but "arm64"
 * becomes "64".
 */
#include "engine/repositorylayout.h"

QString processorWordFor(const QString &cpuArchitecture)
{
    return cpuArchitecture == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                     : QStringLiteral("64");
}

QString manifestPathFor(const QString &os, const QString &cpuArchitecture, quint32 stamp)
{
    // The OS word goes in unchanged: "linux", "x86_64" and stamp 7 give
    // "filesets/3_linux_64.txt?_=7".
    return QStringLiteral("filesets/3_") + os + QLatin1Char('_') + processorWordFor(cpuArchitecture)
           + QStringLiteral(".txt?_=") + QString::number(stamp);
}

namespace Tools {

QString launcherSourceFor(const QString &os, const QString &cpuArchitecture)
{
    // An unknown OS word keeps the "linux" default. "windows" is shortened, so with "x86_64" it
    // gives "updates/jar-win-64/Launcher.jar".
    QString platform = QStringLiteral("linux");
    if (os == QLatin1String("windows"))
        platform = QStringLiteral("win");
    else if (os == QLatin1String("macos"))
        platform = QStringLiteral("macos");
    return QStringLiteral("updates/jar-%1-%2/Launcher.jar")
            .arg(platform, processorWordFor(cpuArchitecture));
}

} // namespace Tools
