/*
 * Bounds how much unpacking the runtime archive may write, and afterwards compares the unpacked
 * files with their listed digests. Digests computed during unpacking are used where they exist,
 * and the remaining files are hashed from disk in one batch. Both kinds end up in one list
 * parallel to the manifest entries, which the validator then judges.
 */
#include "install/runtimearchive.h"

#include "install/filehashpool.h"
#include "install/saturatingsum.h"
#include "install/validator.h"

#include <QFile>
#include <QJsonObject>
#include <QStringList>

namespace Runtime {

qint64 unpackLimit(qint64 listedBytes)
{
    constexpr qint64 allowance = qint64(64) << 20;
    const qint64 listed = qMax<qint64>(0, listedBytes);
    // Adds half the listed size, but at least 64 MiB: 300 MiB listed allows 450 MiB, 10 MiB allows
    // 74 MiB, and zero or a negative size allows 64 MiB.
    return saturatingAdd(listed, qMax(listed / 2, allowance));
}

QList<Digest::Algorithm> digestsToCheck(bool sha256)
{
    QList<Digest::Algorithm> algorithms{Digest::Algorithm::Md5};
    if (sha256)
        algorithms << Digest::Algorithm::Sha256;
    return algorithms;
}

QString firstMismatch(const QJsonArray &files, const QString &unpackedRoot,
                      const QHash<QString, QByteArrayList> &written, bool sha256,
                      UnreadableFile *unreadable)
{
    const QString runtimePrefix = QStringLiteral("updates/java/");
    const qsizetype digestCount = digestsToCheck(sha256).size();
    QJsonArray inRuntime;
    QList<LocalFileDigest> digests;
    // Links, and names the archive spells otherwise (another case, "." segments), are
    // looked up on disk as before.
    QStringList unwrittenPaths;
    QList<qsizetype> unwrittenAt;
    for (const QJsonValue &value : files) {
        const QString path = value.toObject().value(QLatin1String("path")).toString();
        if (!path.startsWith(runtimePrefix))
            continue;
        inRuntime.append(value);
        const QString name = path.mid(runtimePrefix.size());
        const auto found = written.constFind(name);
        LocalFileDigest digest;
        // An entry with a different number of digests is not used; that file is read from disk
        // instead.
        if (found != written.cend() && found->size() == digestCount) {
            digest.regularFile = true;
            digest.md5 = InlineDigest(found->at(0));
            if (sha256)
                digest.sha256 = InlineDigest(found->at(1));
        } else {
            unwrittenPaths << unpackedRoot + QLatin1Char('/') + name;
            // The index the empty placeholder gets when it is appended below, so the disk result
            // can replace it later.
            unwrittenAt << digests.size();
        }
        digests << digest;
    }
    DigestSource source;
    source.sha256 = sha256;
    const QList<LocalFileDigest> read = FileHashPool::digestsOf(unwrittenPaths, source);
    for (qsizetype i = 0; i < unwrittenAt.size(); ++i) {
        const LocalFileDigest digest = read.value(i);
        // A regular file without an MD5 could not be read; it is reopened only to learn the
        // system's error.
        if (digest.regularFile && digest.md5.isEmpty() && unreadable) {
            QFile file(unwrittenPaths.at(i));
            unreadable->path = file.fileName();
            unreadable->error = file.open(QIODevice::ReadOnly) ? QStringLiteral("read failed")
                                                               : file.errorString();
            return QString();
        }
        digests[unwrittenAt.at(i)] = digest;
    }
    const QJsonArray outdated = Validator::outdatedEntries(inRuntime, digests);
    return outdated.isEmpty() ? QString()
                              : outdated.first().toObject().value(QLatin1String("path")).toString();
}

} // namespace Runtime
