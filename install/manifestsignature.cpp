#include "install/manifestsignature.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

ManifestSignatureCheck checkManifestSignature(const Minisign::PublicKey &key,
                                              const QString &manifestFileName,
                                              const QByteArray &manifest,
                                              const QByteArray &signatureFile,
                                              qint64 newestAcceptedTimestamp)
{
    ManifestSignatureCheck check;
    const Minisign::Verification verification = Minisign::verify(key, manifest, signatureFile);
    check.keyId = verification.keyId;
    if (verification.outcome != Minisign::Outcome::Valid) {
        check.problem = verification.problem;
        return check;
    }
    const QString comment = verification.trustedComment;
    const QString file = Minisign::trustedCommentField(comment, QStringLiteral("file"));
    if (file != manifestFileName) {
        check.problem = QStringLiteral("the trusted comment names file \"%1\", not \"%2\"")
                                .arg(file, manifestFileName);
        return check;
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    const QString timestamp = Minisign::trustedCommentField(comment, QStringLiteral("timestamp"));
    if (!digits.match(timestamp).hasMatch()) {
        check.problem = QStringLiteral("the trusted comment has no timestamp");
        return check;
    }
    const qint64 seconds = timestamp.toLongLong();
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
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

namespace {

QString entryProblem(const QJsonValue &value, const QString &where)
{
    const QJsonObject entry = value.toObject();
    if (!isLowercaseSha256(entry.value(QLatin1String("sha256")).toString()))
        return QStringLiteral("%1 has no sha256 of 64 lower-case hex digits").arg(where);
    const QJsonValue size = entry.value(QLatin1String("size"));
    const double bytes = size.toDouble(-1);
    if (!size.isDouble() || bytes < 0 || bytes != double(qint64(bytes)))
        return QStringLiteral("%1 has no whole, non-negative size").arg(where);
    return QString();
}

QString listProblem(const QJsonObject &manifest, const QString &key)
{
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
    if (problem.isEmpty() && manifest.contains(QLatin1String("jvm_zip")))
        problem = entryProblem(manifest.value(QLatin1String("jvm_zip")), QStringLiteral("jvm_zip"));
    return problem;
}
