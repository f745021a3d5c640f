#include "repo/repositoryrules.h"

#include "engine/urlpaths.h"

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

bool isRuntimeExecutable(const QString &path)
{
    if (path.startsWith(QLatin1String("bin/")))
        return path.indexOf(QLatin1Char('/'), 4) < 0;
    return path == QLatin1String("lib/jspawnhelper") || path == QLatin1String("lib/jexec");
}

namespace {

// The starter requests fileUrlFor(base, path) and stores the reply under storedPathFor()
// of that URL: a path is served and stored as it is written only when the server gets
// exactly it (no query, no fragment, nothing decoded differently) and the split gives it
// back unchanged. Any base ending in "/" behaves the same.
QString urlProblem(const QString &path)
{
    const QString base = QStringLiteral("https://updates.example.org/");
    const QUrl url = fileUrlFor(base, path);
    const bool fetched = url.isValid() && !url.hasQuery() && !url.hasFragment()
                         && url.path(QUrl::FullyDecoded) == QLatin1Char('/') + path;
    const QString stored = storedPathFor(url, base);
    if (fetched && stored == path)
        return QString();
    if (!fetched)
        return QStringLiteral("path \"%1\" does not survive the trip through a URL: the "
                              "starter would request \"%2\" and get another file")
                .arg(path, url.path(QUrl::FullyDecoded).mid(1));
    return QStringLiteral("path \"%1\" does not survive the trip through a URL: the starter "
                          "would store it as \"%2\" and download it again on every run")
            .arg(path, stored);
}

} // namespace

QString localPathProblem(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("empty path");
    if (path.contains(QLatin1Char('\\')))
        return QStringLiteral("path \"%1\" holds a backslash; use \"/\"").arg(path);
    if (path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path.at(1) == QLatin1Char(':')))
        return QStringLiteral("path \"%1\" is absolute; paths are relative to the repository")
                .arg(path);
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.contains(QStringLiteral("..")))
        return QStringLiteral("path \"%1\" climbs out with \"..\"").arg(path);
    // Another spelling of a path names the same file twice and breaks duplicate checks;
    // servers and caches do not all read it the same way either.
    if (segments.contains(QStringLiteral(".")) || segments.contains(QString()))
        return QStringLiteral("path \"%1\" holds an empty or \".\" segment; write each file's "
                              "path plainly, as \"game/file.dat\"")
                .arg(path);
    return QString();
}

QString pathProblem(const QString &path)
{
    const QString local = localPathProblem(path);
    return local.isEmpty() ? urlProblem(path) : local;
}

QString diskProblemOn(const QString &os, const QString &path)
{
    if (os != QLatin1String("windows"))
        return QString();
    // Names Windows cannot create, or creates under another name.
    static const QRegularExpression reserved(
            QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
            QRegularExpression::CaseInsensitiveOption);
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.contains(QLatin1Char(':')) || segment.contains(QLatin1Char('*'))
            || segment.endsWith(QLatin1Char('.')) || segment.endsWith(QLatin1Char(' '))
            || reserved.match(segment).hasMatch())
            return QStringLiteral("path \"%1\" names \"%2\", which Windows cannot store; "
                                  "Windows players could not install it")
                    .arg(path, segment);
    }
    return QString();
}

QString fileKeyOn(const QString &os, const QString &path)
{
    // Windows and macOS players' disks ignore case.
    return os == QLatin1String("linux") ? path : path.toCaseFolded();
}
