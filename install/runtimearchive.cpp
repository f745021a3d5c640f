#include "install/runtimearchive.h"

#include "install/filehashpool.h"
#include "install/saturatingsum.h"
#include "install/validator.h"

#include <QJsonObject>
#include <QStringList>

namespace Runtime {

qint64 unpackLimit(qint64 listedBytes)
{
    constexpr qint64 allowance = qint64(64) << 20;
    const qint64 listed = qMax<qint64>(0, listedBytes);
    return saturatingAdd(listed, qMax(listed / 2, allowance));
}

QString firstMismatch(const QJsonArray &files, const QString &unpackedRoot)
{
    const QString runtimePrefix = QStringLiteral("updates/java/");
    QJsonArray inRuntime;
    QStringList unpackedPaths;
    for (const QJsonValue &value : files) {
        const QString path = value.toObject().value(QLatin1String("path")).toString();
        if (path.startsWith(runtimePrefix)) {
            inRuntime.append(value);
            unpackedPaths << unpackedRoot + QLatin1Char('/') + path.mid(runtimePrefix.size());
        }
    }
    const QJsonArray outdated
            = Validator::outdatedEntries(inRuntime, FileHashPool::digestsOf(unpackedPaths));
    return outdated.isEmpty() ? QString()
                              : outdated.first().toObject().value(QLatin1String("path")).toString();
}

} // namespace Runtime
