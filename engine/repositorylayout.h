#pragma once

#include <QString>

// Where things live in a repository and below the files directory: shared by the
// starter and the operators' repository tool, so both agree on every path.

// "filesets/3_<os>_<processor>.txt?_=<stamp>" for an OS word and a CPU architecture word.
QString manifestPathFor(const QString &os, const QString &cpuArchitecture, quint32 stamp);

// The processor word of those paths: "arm64" for exactly "arm64", "64" for anything else.
QString processorWordFor(const QString &cpuArchitecture);

namespace Tools {
// The launcher JAR delivered for an OS word ("windows", "macos", other) and a CPU
// architecture word, relative to the files directory.
QString launcherSourceFor(const QString &os, const QString &cpuArchitecture);
} // namespace Tools
