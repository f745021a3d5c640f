/*
 * Joins and splits URLs as plain text, without resolving dots or decoding anything.
 */
#include "engine/urlpaths.h"

QString appendUrlPath(QString base, QString path)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return base + QLatin1Char('/') + path;
}

QString normalizeLeadingSlash(QString text)
{
    // Takes off one slash only: "//x" becomes "/x".
    if (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    return text;
}

QString relativeUrlPath(const QString &url, const QString &base)
{
    // A URL outside base is returned whole, scheme included.
    if (!base.isEmpty() && url.startsWith(base))
        return normalizeLeadingSlash(url.mid(base.size()));
    return normalizeLeadingSlash(url);
}

QUrl fileUrlFor(const QString &base, const QString &path)
{
    return QUrl(appendUrlPath(base, path), QUrl::TolerantMode);
}

QString storedPathFor(const QUrl &requestUrl, const QString &base)
{
    return relativeUrlPath(requestUrl.toString(), base);
}
