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
    QString jvm;    // a Java runtime folder, packed as the runtime zip
    QString version = QStringLiteral("3.0");
    bool dryRun = false; // report what would change, write nothing
    bool prune = false;  // remove the files no manifest lists any more
};

struct BuildReport
{
    QStringList optionErrors; // wrong options or folders; nothing was read or written
    QStringList problems;     // what the tree would break, as check says it; nothing was written
    QStringList changes;      // "new PATH", "changed PATH" or "mode PATH", in writing order
    QStringList summaries;    // one line per manifest of the tree, then what was written
    QStringList warnings;     // what works, but not for every player or server
    QStringList unlisted;     // files no manifest lists; removed (or to be) when pruning
};

using ProgressReport = std::function<void(const QString &)>;

// "PATH: no such folder", or "PATH: is not a folder" when something else is there.
QString notAFolder(const QString &path);

// The repository paths a build uses for a platform.
QString manifestFileFor(const QString &os, const QString &arch);
QString runtimeZipFor(const QString &os, const QString &arch);
QString runtimeDirFor(const QString &os, const QString &arch);

// Checks the tree as it will be and, when nothing would be refused, writes the changed
// files, the runtime zip and, last, the manifest, each atomically, so a mirror being
// served never lists a file it does not have yet. Unchanged files are left untouched.
BuildReport buildRepository(const BuildOptions &options, const ProgressReport &progress = {});
