/*
 * Builds the text of an HTTP/1.1 GET and works out where its connection leads. The proxy chosen
 * for a URL goes into its origin string, so equal strings mean the same scheme, host, port and
 * proxy.
 */
#include "engine/http1request.h"

#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QUrl>

namespace Http1Request {
namespace {

// A line break inside a header would end its line and start another one, so each becomes a space.
QByteArray withoutLineBreaks(QByteArray text)
{
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

} // namespace

int defaultPort(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

QNetworkProxy proxyFor(const QUrl &url)
{
    return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))
            .value(0, QNetworkProxy(QNetworkProxy::NoProxy));
}

QString originOf(const QUrl &url, const QNetworkProxy &proxy)
{
    QString origin = url.scheme() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
                     + QString::number(url.port(defaultPort(url)));
    if (proxy.type() != QNetworkProxy::NoProxy)
        origin += QLatin1String(" via ") + proxy.hostName() + QLatin1Char(':')
                  + QString::number(proxy.port());
    return origin;
}

QByteArray getBytes(const QNetworkRequest &request, const QUrl &url)
{
    QByteArray target
            = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A colon means an IPv6 address, which QUrl returns bare: "::1" becomes "[::1]", apart from
    // the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != defaultPort(url))
        host += ':' + QByteArray::number(url.port());

    QByteArray text = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool userAgent = false;
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        // Host and Connection are written by this function itself, and the other two describe a
        // body, which this GET does not have.
        if (lower == "host" || lower == "connection" || lower == "content-length"
            || lower == "transfer-encoding")
            continue;
        userAgent = userAgent || lower == "user-agent";
        text += withoutLineBreaks(name) + ": " + withoutLineBreaks(request.rawHeader(name))
                + "\r\n";
    }
    if (!userAgent)
        text += "User-Agent: Mozilla/5.0\r\n"; // as Qt sends
    text += "Connection: keep-alive\r\n\r\n";
    return text;
}

} // namespace Http1Request
