#pragma once

#include "repo/repositorybuilder.h"

#include <QString>
#include <QStringList>

struct CheckReport
{
    QStringList problems;  // "file: what is wrong"
    QStringList summaries; // one line per manifest that was read
};

// Reads every manifest under dir/filesets the way the starter will and checks the
// tree against it: versions, paths, digests and sizes, the runtime zip and the JAR.
CheckReport checkRepository(const QString &dir, const ProgressReport &progress = {});
