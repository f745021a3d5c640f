#include "repo/repositoryrules.h"

#include <QRegularExpression>
#include <QStringList>

bool isKnownOs(const QString &os)
{
    return os == QLatin1String("linux") || os == QLatin1String("windows")
           || os == QLatin1String("macos");
}

bool isAcceptedVersion(const QString &version)
{
    return version == QLatin1String("2.0") || version == QLatin1String("3.0");
}

bool isLowercaseMd5(const QString &hash)
{
    static const QRegularExpression md5(QStringLiteral("^[0-9a-f]{32}$"));
    return md5.match(hash).hasMatch();
}

QString pathProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("empty path");
    if (path.contains(QLatin1Char('\\')))
        return QStringLiteral("path \"%1\" holds a backslash; use \"/\"").arg(path);
    if (path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path.at(1) == QLatin1Char(':')))
        return QStringLiteral("path \"%1\" is absolute; paths are relative to the repository")
                .arg(path);
    if (path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QStringLiteral("path \"%1\" climbs out with \"..\"").arg(path);
    // These change meaning in a URL: the file would be fetched or stored under another name.
    for (const QChar c : {QLatin1Char('%'), QLatin1Char('#'), QLatin1Char('?')}) {
        if (path.contains(c))
            return QStringLiteral("path \"%1\" holds \"%2\", which a URL would not carry as it is")
                    .arg(path, QString(c));
    }
    return QString();
}
