#pragma once

#include <QString>
#include <QStringList>

namespace Tools {

// The launcher JAR the repository delivers for an OS word ("windows", "macos", other)
// and a CPU architecture word, relative to the files directory.
QString launcherSourceFor(const QString &os, const QString &cpuArchitecture);

// The Java arguments for the starter's own argument list and the repository in use.
QStringList javaArgumentsFor(const QStringList &starterArguments, const QString &repository,
                             const QString &stagedJar);

} // namespace Tools
