#include "install/validator.h"

#include "app/tools.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace Validator {

QString md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Chunked: the digest is the same as over the whole content, without holding a
    // runtime-sized file in memory.
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QJsonArray checkFiles(const QJsonArray &entries)
{
    const QString filesDir = Tools::getFilesDir();
    QJsonArray outdated;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString localPath = filesDir + entry.value(QLatin1String("path")).toString();
        const QString expected = entry.value(QLatin1String("hash")).toString();
        const QFileInfo info(localPath);
        if (!info.isFile() || md5OfFile(localPath) != expected)
            outdated.append(value);
    }
    return outdated;
}

} // namespace Validator
