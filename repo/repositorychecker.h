#pragma once

#include "install/minisign.h"
#include "repo/repositorybuilder.h"
#include "repo/repositorytree.h"

#include <QString>
#include <QStringList>

struct CheckReport
{
    QStringList problems;  // "file: what is wrong"
    QStringList warnings;  // what works, but not for every player or server
    QStringList summaries; // one line per manifest that was read
    QStringList unlisted;  // files of the tree no manifest lists
};

// Reads every manifest under dir/filesets the way the starter will and checks the tree
// against it: versions, paths, digests and sizes, modes, the runtime zip and the JAR. With
// pending content, checks the tree as it will be once that is written. With a public key,
// every manifest must be signed with it as signed starters require.
CheckReport checkRepository(const QString &dir, const ProgressReport &progress = {},
                            const PendingTree &pending = {},
                            const Minisign::PublicKey *publicKey = nullptr);
