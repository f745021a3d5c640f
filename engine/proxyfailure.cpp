/*
 * Words the error box for a request that failed at its proxy, and returns an empty string for any
 * other outcome. The route is worked out afresh from the reply's URL instead of being remembered
 * from the start of the request. A refused or direct route settles the answer at once; for a
 * usable proxy the reply's error code picks the text, from specific proxy errors down to a general
 * range check.
 */
#include "engine/proxyfailure.h"

#include "engine/systemproxy.h"

#include <QCoreApplication>
#include <QNetworkReply>

namespace ProxyFailure {
namespace {

// Reads the property that Downloader::abortCurrentRequest() sets before it calls abort(). A reply
// that was never given a reason yields an empty string here, and so false.
bool isWatchdogAbort(const QNetworkReply *reply)
{
    const QString reason = reply->property("abortReason").toString();
    return reason == QLatin1String("request-timeout") || reason == QLatin1String("stall-timeout");
}

} // namespace

QString boxText(const QNetworkReply *reply)
{
    if (!reply || reply->error() == QNetworkReply::NoError)
        return QString();
    // After redirects, reply->url() is the last URL asked for, so the route is that of the host
    // where the request ended.
    const SystemProxy::Route route = SystemProxy::routeFor(reply->url());
    // Tested before the error code, because with a refused proxy the cause is known whatever error
    // Qt reports. route.proxy is then an address or, failing that, the name of the variable.
    if (route.kind == SystemProxy::Route::Kind::Refused) {
        return QCoreApplication::translate(
                       "Downloader",
                       "The update could not be downloaded: the proxy %1 cannot be used, "
                       "because the starter reaches proxies only through http://, socks5:// or "
                       "socks5h:// addresses.\n\nCheck the proxy settings or ask your network "
                       "administrator.")
                .arg(route.proxy);
    }
    if (route.kind != SystemProxy::Route::Kind::Proxy)
        return QString();
    switch (reply->error()) {
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QCoreApplication::translate(
                       "Downloader",
                       "The update could not be downloaded: the proxy server %1 asks for a user "
                       "name and password, and none that it accepts were given.\n\nCheck the "
                       "proxy settings or ask your network administrator.")
                .arg(route.proxy);
    case QNetworkReply::ProxyConnectionClosedError:
        return QCoreApplication::translate(
                       "Downloader",
                       "The update could not be downloaded: the proxy server %1 closed the "
                       "connection.\n\nCheck the proxy settings or ask your network "
                       "administrator.")
                .arg(route.proxy);
    case QNetworkReply::OperationCanceledError:
        // A watchdog gave up before any answer: Qt 6.4 waits for ever on a proxy that closes
        // the tunnel of an HTTP/1.1 request, instead of reporting it.
        if (isWatchdogAbort(reply)
            && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            return QCoreApplication::translate(
                           "Downloader",
                           "The update could not be downloaded: no answer came through the proxy "
                           "server %1.\n\nCheck the proxy settings or ask your network "
                           "administrator.")
                    .arg(route.proxy);
        }
        return QString();
    // Redirects are no fault of the connection.
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QString();
    default:
        break;
    }
    // Qt reports a proxy that is down or refuses the tunnel as an unknown network error;
    // any failure of the connection itself went through the proxy.
    const int error = int(reply->error());
    // Qt numbers network-layer errors from 1 to 99 and proxy errors from 101 to 199; from 201 on a
    // server has answered. So UnknownNetworkError (99) and ProxyNotFoundError (103) count, while
    // ContentNotFoundError (203) does not and gives an empty text.
    const bool connectionFailed = (error > 0 && error < 100) || (error > 100 && error < 200);
    if (!connectionFailed)
        return QString();
    return QCoreApplication::translate("Downloader",
                                       "The update could not be downloaded through the proxy "
                                       "server %1:\n%2\n\nCheck the proxy settings or ask your "
                                       "network administrator.")
            .arg(route.proxy, reply->errorString());
}

} // namespace ProxyFailure
