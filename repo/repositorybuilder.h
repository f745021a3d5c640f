#pragma once

#include <QString>
#include <QStringList>

#include <functional>

struct BuildOptions
{
    QString source; // the files to serve, at their relative paths
    QString output; // the repository tree to write
    QString os;     // "linux", "windows" or "macos"
    QString arch;   // "64" or "arm64"
    QString jvm;    // optional: a Java runtime folder, packed as the runtime zip
    QString version = QStringLiteral("3.0");
};

using ProgressReport = std::function<void(const QString &)>;

// The repository paths a build uses for a platform.
QString manifestFileFor(const QString &os, const QString &arch);
QString runtimeZipFor(const QString &os, const QString &arch);
QString runtimeDirFor(const QString &os, const QString &arch);

// Writes the served files, the runtime zip and, last, the manifest, each file atomically,
// so a mirror being served never lists a file it does not have yet. Returns the errors.
QStringList buildRepository(const BuildOptions &options, const ProgressReport &progress = {});
