/*
 * Decides whether a manifest's signature can be accepted, and whether the entries of a parsed
 * manifest carry the digests and sizes a signed one needs. The key setting becomes a list of keys,
 * the signature is checked against that list, and only then are file name and timestamp read from
 * the trusted comment, as they prove nothing before the signature has held. The digest check works
 * separately, on the JSON, and reports the first entry that falls short. No state is kept between
 * calls: the caller supplies the newest timestamp it accepted and takes the next one from the
 * result.
 */
#include "install/manifestsignature.h"

#include "install/manifestentries.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

bool parseRepositoryKeys(const QByteArray &setting, QList<Minisign::PublicKey> *keys,
                         QString *error)
{
    keys->clear();
    // simplified() turns every run of white space, line ends included, into one space and trims
    // both ends, so no empty piece arises between two keys. An empty setting still splits into one
    // empty piece, which parsePublicKey() refuses: success means at least one key.
    const QList<QByteArray> lines = setting.simplified().split(' ');
    for (const QByteArray &line : lines) {
        Minisign::PublicKey key;
        if (!Minisign::parsePublicKey(line, &key, error))
            return false;
        // When a later line fails, the keys read before it stay in the list, so the list counts
        // only after a return of true.
        keys->append(key);
    }
    return true;
}

namespace {

// Plain character tests, not regular expressions: these run on worker threads, and a thread
// that ran a compiled expression ends in a crash under MinGW's Qt.
bool isDigit(QChar c)
{
    // ASCII digits only; QChar::isDigit() would also take the digits of other scripts.
    return c >= u'0' && c <= u'9';
}

// The verdict of the key the signature names; "another key" only when it names none.
Minisign::Verification verifyWithAny(const QList<Minisign::PublicKey> &keys, const QByteArray &data,
                                     const QByteArray &signatureFile)
{
    Minisign::Verification verification;
    QStringList keyIds;
    for (const Minisign::PublicKey &key : keys) {
        verification = Minisign::verify(key, data, signatureFile);
        // Any outcome but OtherKey is final: a malformed file is malformed for every key, and a
        // signature that fails under the key it names is not retried with the rest.
        if (verification.outcome != Minisign::Outcome::OtherKey)
            return verification;
        keyIds << Minisign::keyIdText(key.keyId);
    }
    // With a single key, the problem text from verify() already names both ids.
    if (keys.size() > 1)
        verification.problem
                = QStringLiteral("signed with another key (%1, not %2)")
                          .arg(verification.keyId, keyIds.join(QStringLiteral(" or ")));
    return verification;
}

} // namespace

ManifestSignatureCheck checkManifestSignature(const QList<Minisign::PublicKey> &keys,
                                              const QString &manifestFileName,
                                              const QByteArray &manifest,
                                              const QByteArray &signatureFile,
                                              qint64 newestAcceptedTimestamp)
{
    ManifestSignatureCheck check;
    // Tested first because the loop in verifyWithAny() would not run for an empty list and no
    // outcome would be set.
    if (keys.isEmpty()) {
        check.problem = QStringLiteral("no public key to check the signature with");
        return check;
    }
    const Minisign::Verification verification = verifyWithAny(keys, manifest, signatureFile);
    // Copied before the outcome is looked at, so a refusal can also tell which key was named.
    check.keyId = verification.keyId;
    if (verification.outcome != Minisign::Outcome::Valid) {
        check.problem = verification.problem;
        return check;
    }
    const QString comment = verification.trustedComment;
    const QString file = Minisign::trustedCommentField(comment, QStringLiteral("file"));
    if (file.isEmpty()) {
        // What "minisign -S -t COMMENT" writes: the comment replaces minisign's own fields.
        check.problem = QStringLiteral("the trusted comment \"%1\" has no \"file:\" naming "
                                       "\"%2\"; sign without -t, so minisign writes it")
                                .arg(comment, manifestFileName);
        return check;
    }
    if (file != manifestFileName) {
        check.problem = QStringLiteral("the trusted comment names file \"%1\", not \"%2\"")
                                .arg(file, manifestFileName);
        return check;
    }
    const QString timestamp = Minisign::trustedCommentField(comment, QStringLiteral("timestamp"));
    // all_of() is true for an empty text, hence the separate test. At most 18 digits,
    // 999,999,999,999,999,999, stay below the qint64 limit of about 9.2 * 10^18, so the conversion
    // cannot overflow.
    if (timestamp.isEmpty() || timestamp.size() > 18
        || !std::all_of(timestamp.cbegin(), timestamp.cend(), isDigit)) {
        check.problem = QStringLiteral("the trusted comment has no timestamp");
        return check;
    }
    const qint64 seconds = timestamp.toLongLong();
    // An equal timestamp passes, so the manifest accepted last is accepted again: after
    // 1700000000, 1700000000 is taken and 1699999999 refused.
    if (seconds < newestAcceptedTimestamp) {
        check.problem
                = QStringLiteral("signed at %1, older than the manifest of %2 accepted before")
                          .arg(timestamp, QString::number(newestAcceptedTimestamp));
        return check;
    }
    check.accepted = true;
    check.timestamp = seconds;
    return check;
}

bool isLowercaseSha256(const QString &text)
{
    return text.size() == 64 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return isDigit(c) || (c >= u'a' && c <= u'f');
           });
}

namespace {

QString entryProblem(const QJsonValue &value, const QString &where)
{
    // A value that is no object turns into an empty one and so fails at the sha256 test.
    const QJsonObject entry = value.toObject();
    if (!isLowercaseSha256(entry.value(QLatin1String("sha256")).toString()))
        return QStringLiteral("%1 has no sha256 of 64 lower-case hex digits").arg(where);
    if (!ManifestEntries::sizeOf(entry.value(QLatin1String("size"))))
        return QStringLiteral("%1 has no whole, non-negative size").arg(where);
    return QString();
}

QString listProblem(const QJsonObject &manifest, const QString &key)
{
    // A list that is absent or no array reads as empty and yields no problem.
    const QJsonArray entries = manifest.value(key).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString problem
                = entryProblem(entries[i], QStringLiteral("%1[%2]").arg(key, QString::number(i)));
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

} // namespace

QString strongDigestProblem(const QJsonObject &manifest)
{
    QString problem = listProblem(manifest, QStringLiteral("files"));
    if (problem.isEmpty())
        problem = listProblem(manifest, QStringLiteral("jvm_files"));
    // The archive entry is optional, but once the key is present its value must pass, even if it
    // is null.
    if (problem.isEmpty() && manifest.contains(QLatin1String("jvm_zip")))
        problem = entryProblem(manifest.value(QLatin1String("jvm_zip")), QStringLiteral("jvm_zip"));
    return problem;
}
