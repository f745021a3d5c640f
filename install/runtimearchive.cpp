#include "install/runtimearchive.h"

#include "install/saturatingsum.h"
#include "install/validator.h"

#include <QJsonObject>

namespace Runtime {

qint64 unpackLimit(qint64 listedBytes)
{
    constexpr qint64 allowance = qint64(64) << 20;
    const qint64 listed = qMax<qint64>(0, listedBytes);
    return saturatingAdd(listed, qMax(listed / 2, allowance));
}

QString firstMismatch(const QJsonArray &files)
{
    QJsonArray inRuntime;
    for (const QJsonValue &value : files) {
        if (value.toObject()
                    .value(QLatin1String("path"))
                    .toString()
                    .startsWith(QLatin1String("updates/java/")))
            inRuntime.append(value);
    }
    const QJsonArray outdated = Validator::checkFiles(inRuntime);
    return outdated.isEmpty() ? QString()
                              : outdated.first().toObject().value(QLatin1String("path")).toString();
}

} // namespace Runtime
