#pragma once

#include <QJsonArray>
#include <QList>
#include <QStringList>

struct LocalFileDigest;

namespace Validator {

// The entries whose file under the files directory is missing or has another MD5
// digest than the entry's lowercase "hash", in input order and unchanged.
QJsonArray checkFiles(const QJsonArray &entries);

// The same in two steps, so the hashing can run elsewhere: the local path of each entry,
// and the outdated entries given the digests of those paths, in the same order. Where a
// digest carries a SHA-256, the entry's "sha256" must match it too.
QStringList localPathsOf(const QJsonArray &entries);
QJsonArray outdatedEntries(const QJsonArray &entries, const QList<LocalFileDigest> &digests);

// Lowercase hex MD5 of a file's content; empty if it cannot be read.
QString md5OfFile(const QString &path);

} // namespace Validator
