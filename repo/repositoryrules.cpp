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
    // "C:/x" names a drive on Windows; "a:b" is only a name, which Windows cannot store.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    if (path.startsWith(QLatin1Char('/')) || drive.match(path).hasMatch())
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
    // Device names, also with an extension or spaces after them ("nul .txt"), and the
    // characters Windows file names cannot hold; a trailing dot or space is dropped.
    static const QRegularExpression reserved(
            QStringLiteral("^(con|prn|aux|nul|conin\\$|conout\\$|com[0-9\u00B9\u00B2\u00B3]"
                           "|lpt[0-9\u00B9\u00B2\u00B3]) *(\\..*)?$"),
            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression forbidden(QStringLiteral("[<>:\"|?*\\x00-\\x1F]"));
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.contains(forbidden) || segment.endsWith(QLatin1Char('.'))
            || segment.endsWith(QLatin1Char(' ')) || reserved.match(segment).hasMatch())
            return QStringLiteral("path \"%1\" holds \"%2\", a name Windows cannot store; "
                                  "Windows players could not install it")
                    .arg(path, segment);
    }
    return QString();
}

QString longPathWarningOn(const QString &os, const QString &path)
{
    if (os != QLatin1String("windows"))
        return QString();
    // Programs that know no long paths stop at 260 characters, the final NUL included.
    const QString typicalFilesDir = QStringLiteral("C:\\Users\\firstname.lastname\\AppData\\Roaming"
                                                   "\\Vellamorin\\");
    const qsizetype length = typicalFilesDir.size() + path.size();
    if (length < 260)
        return QString();
    return QStringLiteral("path \"%1\" is %2 characters long under a typical Windows profile "
                          "(%3…); Windows programs without long-path support cannot store it")
            .arg(path, QString::number(length), typicalFilesDir);
}

QString fileKeyOn(const QString &os, const QString &path)
{
    // Windows and macOS players' disks ignore case.
    return os == QLatin1String("linux") ? path : path.toCaseFolded();
}
