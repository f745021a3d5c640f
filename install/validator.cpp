#include "install/validator.h"

#include "app/tools.h"
#include "install/filedigest.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace Validator {

QString md5OfFile(const QString &path)
{
    return QString::fromLatin1(fileDigest(path, QCryptographicHash::Md5).toHex());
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
