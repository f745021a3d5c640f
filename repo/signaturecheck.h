#pragma once

#include "install/minisign.h"

#include <QString>
#include <QStringList>

class RepositoryTree;

// The checks a repository for signed starters must pass beside the ordinary ones: the
// "sha256" of every entry, and the minisign signature beside each manifest.
struct SignatureCheckReport
{
    QStringList problems;
    QString summary; // set when the manifest is signed as it should be
};

// Compares every "sha256" of the manifest filesets/name with the file it names (runtime
// files with their entry in the runtime zip). With a key, an entry
// without one is a problem too, since signed starters refuse such a manifest, and
// filesets/name.minisig must verify with the key as the starter verifies it.
SignatureCheckReport checkSignedManifest(const RepositoryTree &tree, const QString &name,
                                         const Minisign::PublicKey *key);
