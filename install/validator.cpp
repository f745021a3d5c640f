/*
 * Finds which listed files must be fetched again by comparing local digests with those in the
 * entries. checkFiles runs the whole path: localPathsOf builds the paths, FileHashPool hashes
 * them, and outdatedEntries judges each pair through isOutdated. Entries and digests are matched
 * by index alone, so their order must not change in between.
 */
#include "install/validator.h"

#include "app/tools.h"
#include "install/filedigest.h"
#include "install/filehashpool.h"

#include <QDir>
#include <QJsonObject>

namespace Validator {

QString md5OfFile(const QString &path)
{
    return QString::fromLatin1(fileDigest(path, Digest::Algorithm::Md5).toHex());
}

QStringList localPathsOf(const QJsonArray &entries)
{
    return localPathsOf(entries, Tools::getFilesDir());
}

// Yields one path even for an entry without "path", which keeps the indexes aligned. No separator
// is added: "/files/" and "a/../b.zip" give "/files/b.zip".
QStringList localPathsOf(const QJsonArray &entries, const QString &filesDir)
{
    QStringList paths;
    paths.reserve(entries.size());
    for (const QJsonValue &value : entries)
        // Read where a write of the path would go: "." and ".." resolved as text.
        paths << QDir::cleanPath(filesDir
                                 + value.toObject().value(QLatin1String("path")).toString());
    return paths;
}

QJsonArray outdatedEntries(const QJsonArray &entries, const QList<LocalFileDigest> &digests)
{
    QJsonArray outdated;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonValue value = entries.at(i);
        // value(i) gives a default digest when the list is too short, where at(i) would be out of
        // range.
        if (isOutdated(value.toObject(), digests.value(i)))
            outdated.append(value);
    }
    return outdated;
}

bool isOutdated(const QJsonObject &entry, const LocalFileDigest &digest)
{
    // "hash" is compared as it stands, while "sha256" is lowercased first.
    if (!digest.regularFile || digest.md5.hex() != entry.value(QLatin1String("hash")).toString())
        return true;
    // Computed for signed repositories only, where two files may share one MD5.
    return !digest.sha256.isEmpty()
           && digest.sha256.hex() != entry.value(QLatin1String("sha256")).toString().toLower();
}

QJsonArray checkFiles(const QJsonArray &entries)
{
    return outdatedEntries(entries, FileHashPool::digestsOf(localPathsOf(entries)));
}

} // namespace Validator
