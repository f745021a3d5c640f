#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// Files the starter itself leaves behind when a run ends in the middle of writing one: a
// download written aside, a record or file being replaced. Where O_TMPFILE is missing
// (network file systems, Windows) they stay on disk with a name until removed here.
namespace Leftovers {

// Whether name is one the starter gives its temporary files.
bool isTemporaryName(const QString &name);

// Removes the starter's temporary files from the files directory, its "updates" folder
// and the digest cache's folder, never following a link; only the lock holder may call it, as
// another starter's files are in use. Returns how many were removed.
int removeTemporaryFiles(const QString &filesDir);

// Removes the runtime archive at relativePath below filesDir once the runtime it unpacks to
// was found current: a run cut short between its check and its removal leaves it, and it is
// never needed again. Only a regular file whose folder lies inside filesDir on disk.
void removeCheckedRuntimeArchive(const QString &filesDir, const QString &relativePath);

// Removes the partial downloads in filesDir that no listed MD5 in wanted (lower case)
// asks for: only names IncomingFile::partialNameFor() makes, and links as links. A partial
// that a listed file wants is where its next download goes on.
void removeUnwantedPartials(const QString &filesDir, const QSet<QByteArray> &wanted);

} // namespace Leftovers
