/*
 * Checks one manifest in two stages that add to the same list of problems: its SHA-256 digests
 * against the tree, then, if a key is given, the signature file beside it. The digest stage
 * carries on after a problem, while the signature stage returns at its first. The summary is
 * filled only at the end of the signature stage and does not reflect digest problems, so a caller
 * has to look at both fields.
 */
#include "repo/signaturecheck.h"

#include "install/filedigest.h"
#include "install/manifestsignature.h"
#include "install/ziparchive.h"
#include "repo/repositorytree.h"
#include "repo/treedigests.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace {

// Holds what the digest checks of one manifest share. It keeps a reference to the tree and a
// pointer to the list of problems, so both must outlive it.
class Sha256Check
{
public:
    Sha256Check(const RepositoryTree &tree, const QString &manifestFile, bool required,
                QStringList *problems)
        : tree(tree)
        , manifestFile(manifestFile)
        , required(required)
        , problems(problems)
    {
    }

    // Judges one manifest object in order: sha256 present, well formed, then equal to the file's
    // digest. With served false it stops before the last step, for entries that are not files of
    // their own in the tree.
    void entry(const QJsonValue &value, const QString &where, bool served)
    {
        // A value that is not an object becomes an empty one and is treated like an entry without
        // a sha256.
        const QJsonObject entry = value.toObject();
        const QString label = manifestFile + QLatin1Char(' ') + where;
        if (!entry.contains(QLatin1String("sha256"))) {
            if (required)
                problems->append(QStringLiteral("%1: no sha256; signed starters refuse the "
                                                "manifest (build it again with starter-repo)")
                                         .arg(label));
            return;
        }
        // A sha256 that is not a JSON string reads as empty and fails the format test. Unlike an
        // absent one, a malformed one is reported even when no key was given.
        const QString sha256 = entry.value(QLatin1String("sha256")).toString();
        if (!isLowercaseSha256(sha256)) {
            problems->append(QStringLiteral("%1: sha256 \"%2\" is not 64 lower-case hexadecimal "
                                            "digits; signed starters refuse the manifest")
                                     .arg(label, sha256));
            return;
        }
        // Tree paths are relative to a root ending in "/", so "/lib/a.jar" is looked up as
        // "lib/a.jar".
        QString path = entry.value(QLatin1String("path")).toString();
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        if (!served || !tree.isFile(path))
            return; // a missing file is reported by the ordinary checks
        // The digest is taken from localFile() because pending content still lies outside the
        // tree. A file that cannot be read has an empty digest and is thus reported as a
        // difference.
        const QString actual = TreeDigests::of(tree.localFile(path)).sha256;
        if (actual != sha256)
            problems->append(QStringLiteral("%1: SHA-256 %2 in %3, but the file's is %4")
                                     .arg(path, sha256, manifestFile, actual));
    }

    void list(const QJsonArray &entries, const QString &name, bool served)
    {
        // The index goes into the label, so the first entry of "files" is reported as "files[0]".
        for (qsizetype i = 0; i < entries.size(); ++i)
            entry(entries[i], QStringLiteral("%1[%2]").arg(name, QString::number(i)), served);
    }

    // The runtime files are served inside the zip: their digests are compared with its
    // entries (a zip that cannot be read is reported by the ordinary checks).
    void runtimeFiles(const QJsonObject &manifest)
    {
        const QJsonArray entries = manifest.value(QLatin1String("jvm_files")).toArray();
        // This call judges only whether each digest is present and well formed; the comparison
        // with the zip follows below.
        list(entries, QStringLiteral("jvm_files"), false);
        QString zipPath = manifest.value(QLatin1String("jvm_zip"))
                                  .toObject()
                                  .value(QLatin1String("path"))
                                  .toString();
        if (zipPath.startsWith(QLatin1Char('/')))
            zipPath.remove(0, 1);
        QList<ZipEntryInfo> zipEntries;
        if (entries.isEmpty() || zipPath.isEmpty() || !tree.isFile(zipPath)
            || !inspectZipArchive(tree.localFile(zipPath), &zipEntries))
            return;
        QHash<QString, QString> inZip;
        for (const ZipEntryInfo &zipEntry : std::as_const(zipEntries))
            inZip.insert(zipEntry.path, QString::fromLatin1(zipEntry.sha256));
        // With jvm_dir "jvm", the entry "jvm/bin/java" is looked up in the zip as "bin/java".
        const QString prefix
                = manifest.value(QLatin1String("jvm_dir")).toString() + QLatin1Char('/');
        for (const QJsonValue &value : entries) {
            const QJsonObject entry = value.toObject();
            const QString path = entry.value(QLatin1String("path")).toString();
            const QString sha256 = entry.value(QLatin1String("sha256")).toString();
            // A path that is not in the zip gives an empty string, which the condition below
            // passes over. The same condition drops paths outside the prefix, for which the
            // cut-off name means nothing.
            const QString actual = inZip.value(path.mid(prefix.size()));
            if (path.startsWith(prefix) && isLowercaseSha256(sha256) && !actual.isEmpty()
                && actual != sha256)
                problems->append(QStringLiteral("%1: SHA-256 %2 in %3, but %4 in %5 has %6")
                                         .arg(path, sha256, manifestFile, path.mid(prefix.size()),
                                              zipPath, actual));
        }
    }

private:
    const RepositoryTree &tree;
    QString manifestFile;
    bool required;
    QStringList *problems;
};

// One form on every Qt version: ISO 8601 in UTC, with "Z".
QString utcText(qint64 seconds)
{
    // The quotes make "Z" literal text, which is true only because the time is built in UTC: 0
    // gives 1970-01-01T00:00:00Z.
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
            .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

} // namespace

SignatureCheckReport checkSignedManifest(const RepositoryTree &tree, const QString &name,
                                         const Minisign::PublicKey *key)
{
    SignatureCheckReport report;
    const QString manifestFile = QStringLiteral("filesets/") + name;
    QString error;
    const QByteArray content = tree.manifest(name, &error);
    // Content that is not a JSON object gives an empty one, for which the digest checks add no
    // problems.
    const QJsonObject manifest = QJsonDocument::fromJson(content).object();
    // The key pointer doubles as the "required" flag: without a key, entries lacking a sha256 are
    // accepted.
    Sha256Check sha256(tree, manifestFile, key, &report.problems);
    sha256.list(manifest.value(QLatin1String("files")).toArray(), QStringLiteral("files"), true);
    sha256.runtimeFiles(manifest);
    // Asked first because entry() would take an absent "jvm_zip" for an entry without a digest and
    // report it when a key is given.
    if (manifest.contains(QLatin1String("jvm_zip")))
        sha256.entry(manifest.value(QLatin1String("jvm_zip")), QStringLiteral("jvm_zip"), true);
    if (!key)
        return report;

    const QString signatureFile = manifestFile + QStringLiteral(".minisig");
    QFile signature(tree.dir() + signatureFile);
    if (!signature.open(QIODevice::ReadOnly)) {
        report.problems << QStringLiteral("%1: unsigned (no %2); signed starters refuse it: "
                                          "run minisign -S -s KEY -m %1")
                                   .arg(manifestFile, signatureFile);
        return report;
    }
    // The signature is checked against the manifest's bytes as read, not against the parsed JSON,
    // so a change of whitespace matters too. At most 1 << 20 = 1048576 bytes of the signature file
    // are read.
    const ManifestSignatureCheck check
            = checkManifestSignature({*key}, name, content, signature.read(1 << 20), 0);
    if (!check.accepted) {
        report.problems << QStringLiteral("%1: %2").arg(signatureFile, check.problem);
        return report;
    }
    // Starters keep the newest timestamp they accepted and refuse anything signed before
    // it: a manifest dated ahead locks later ones out until then (for a day, on starters
    // that cap what they keep).
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A timestamp equal to the current second still passes; one second more is reported and leaves
    // the summary empty.
    if (check.timestamp > now.toSecsSinceEpoch()) {
        report.problems << QStringLiteral("%1: signed at %2, ahead of this computer's clock "
                                          "(%3); starters that accept it refuse the manifests "
                                          "signed after it, current ones for a day, earlier ones "
                                          "until that time. Set the clock right and sign again "
                                          "without -t (docs/signing.md)")
                                   .arg(signatureFile, utcText(check.timestamp),
                                        utcText(now.toSecsSinceEpoch()));
        return report;
    }
    report.summary = QStringLiteral("%1: signed with key %2 at %3")
                             .arg(manifestFile, check.keyId, utcText(check.timestamp));
    return report;
}
