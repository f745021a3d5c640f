#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The digests the tool takes of the files it reads: MD5 and SHA-256 in one read, each file
// read once per run, and not at all where a digest cache of an earlier run vouches that
// the file did not change since.
namespace TreeDigests {

struct Digests
{
    QString md5;    // lowercase hexadecimal; empty when the file cannot be read
    QString sha256; // lowercase hexadecimal; empty when the file cannot be read
};

Digests of(const QString &path);
// to was just written with the content of from, whose digests are known: they are to's.
void recordCopy(const QString &from, const QString &to);
// The files this run had to read, sorted.
QStringList filesRead();

// What a zip of dir would be made of: every name, kind, mode and link target, and the stamp
// of every file. Equal fingerprints mean the same zip.
QByteArray folderFingerprint(const QString &dir);
// Whether zip is still the file that was packed from a folder of this fingerprint by a
// run whose cache is in use: then packing again would only make it anew.
bool packedBefore(const QByteArray &fingerprint, const QString &zip);
// zip was packed (or found unchanged) for a folder of this fingerprint.
void recordPacked(const QByteArray &fingerprint, const QString &zip);

// The cache kept beside a tree: a hidden file next to the folder, never served from it.
QString cachePathFor(const QString &tree);
// From now on digests come from the cache at path where it vouches for them. A missing,
// damaged or foreign cache is ignored with a reason.
bool useCache(const QString &path, QString *reason);
// Writes what this run found for the next one, once the files it read are on disk.
bool saveCache(QString *error);
// Forgets the cache and every digest of this run (the next run of a test starts afresh).
void reset();

} // namespace TreeDigests
