/*
 * Decides how requests leave the machine and logs it. use() installs a factory that Qt asks for
 * each request; routeFor() asks the same factory, so logs and error boxes describe the choice the
 * request itself gets. Two memories keep the log short: the factory's set of messages already
 * written, guarded by a mutex, and the last route line, which belongs to the GUI thread.
 */
#include "engine/systemproxy.h"

#include "engine/proxychoice.h"

#include <QDebug>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QSet>
#include <QUrl>

namespace SystemProxy {
namespace {

// A proxy that can carry nothing: only a refused one (see ProxyChoice).
bool isRefused(const QNetworkProxy &proxy)
{
    // The type alone would also match working HTTP proxies; the empty capability set is what tells
    // a refused one apart.
    return proxy.type() == QNetworkProxy::HttpProxy
           && proxy.capabilities() == QNetworkProxy::Capabilities();
}

// The host and port a request goes to, never the URL's user information.
QString hostAndPort(const QUrl &url)
{
    const QString host = url.host().contains(QLatin1Char(':'))
                                 ? QLatin1Char('[') + url.host() + QLatin1Char(']')
                                 : url.host();
    return QStringLiteral("%1:%2").arg(
            host, QString::number(url.port(url.scheme() == QLatin1String("http") ? 80 : 443)));
}

class EnvironmentProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
        // Only a URL query carries a URL to match against the scheme variables and no_proxy; other
        // kinds of query go straight to the system's settings.
        if (query.queryType() == QNetworkProxyQuery::UrlRequest) {
            const ProxyChoice choice
                    = chooseProxy(QProcessEnvironment::systemEnvironment(), query.url());
            // Only NotSet falls through to the system. Direct and Refused return their own proxy
            // too, otherwise the desktop's settings could override a no_proxy entry or replace a
            // refused proxy.
            if (choice.route != ProxyChoice::Route::NotSet) {
                logOnce(choice, query.url());
                return {choice.proxy};
            }
        }
#endif
        return systemProxyForQuery(query);
    }

private:
    // Qt may ask from its own threads.
    void logOnce(const ProxyChoice &choice, const QUrl &url)
    {
        // The key is what makes a message count as a repeat: host and port for a bypass, variable
        // and address for a refusal. It stays empty for a usable proxy and for a scheme without
        // one, which are not logged here.
        QString key;
        if (choice.route == ProxyChoice::Route::Direct && !choice.bypassEntry.isEmpty())
            key = QStringLiteral("direct ") + hostAndPort(url);
        else if (choice.route == ProxyChoice::Route::Refused)
            key = QStringLiteral("refused %1 %2").arg(choice.variable, choice.address);
        if (key.isEmpty())
            return;
        {
            // Lookup and insert share one lock, so two threads cannot both find the key absent.
            // The lock is released before the message is written.
            QMutexLocker locker(&mutex);
            if (logged.contains(key))
                return;
            logged.insert(key);
        }
        if (choice.route == ProxyChoice::Route::Direct) {
            qDebug().noquote() << QStringLiteral("[Network] Requests to %1 go direct: no_proxy "
                                                 "entry %2 covers the host")
                                          .arg(hostAndPort(url), choice.bypassEntry);
        } else if (choice.address.isEmpty()) {
            qWarning().noquote() << QStringLiteral("[Network] Refusing the proxy in %1: it holds "
                                                   "no proxy address; requests meant for it fail")
                                            .arg(choice.variable);
        } else {
            qWarning().noquote()
                    << QStringLiteral("[Network] Refusing proxy %1 from %2: only http://, "
                                      "socks5:// and socks5h:// proxies can be used; requests "
                                      "meant for it fail")
                               .arg(choice.address, choice.variable);
        }
    }

    QMutex mutex;
    QSet<QString> logged;
};

const QString directLine = QStringLiteral("[Network] Requests go direct, without a proxy");

// The route of the previous request, as logged; GUI thread only. Going direct is what
// needs no saying at first.
QString &lastRouteLine()
{
    static QString line = directLine;
    return line;
}

} // namespace

void use()
{
    // Qt takes the factory over; each engine starts with a fresh one, so what was logged
    // once is logged again for it.
    QNetworkProxyFactory::setApplicationProxyFactory(new EnvironmentProxyFactory);
    lastRouteLine() = directLine;
}

Route routeFor(const QUrl &url)
{
    // The application's own factory decides, as for the request itself: it also keeps
    // requests to this machine direct.
    const QList<QNetworkProxy> proxies
            = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    // Only the first proxy of the list counts, and an empty list is read as no proxy.
    const QNetworkProxy proxy = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return {};
    if (isRefused(proxy)) {
        // The QNetworkProxy only shows that it was refused, so the environment is read again for
        // the address or variable to name.
        const ProxyChoice choice = chooseProxy(QProcessEnvironment::systemEnvironment(), url);
        return {Route::Kind::Refused, choice.address.isEmpty() ? choice.variable : choice.address};
    }
    // A host name does not parse as an address and stays bare; "::1" with port 8080 becomes
    // "[::1]:8080".
    const QString host = QHostAddress(proxy.hostName()).protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + proxy.hostName() + QLatin1Char(']')
                                 : proxy.hostName();
    return {Route::Kind::Proxy, host + QLatin1Char(':') + QString::number(proxy.port())};
}

QString proxyFor(const QUrl &url)
{
    return routeFor(url).proxy;
}

void logRouteChange(const QUrl &url)
{
    const Route route = routeFor(url);
    QString line;
    switch (route.kind) {
    case Route::Kind::Direct:
        line = directLine;
        break;
    case Route::Kind::Proxy:
        line = QStringLiteral("[Network] Requests go through proxy %1").arg(route.proxy);
        break;
    case Route::Kind::Refused:
        line = QStringLiteral("[Network] Requests fail at once: proxy %1 cannot be used")
                       .arg(route.proxy);
        break;
    }
    // Compares whole lines, so a change of proxy address is logged as well as a change of kind,
    // and a return to direct is logged after a proxy was used.
    if (line == lastRouteLine())
        return;
    lastRouteLine() = line;
    if (route.kind == Route::Kind::Refused)
        qWarning().noquote() << line;
    else
        qDebug().noquote() << line;
}

} // namespace SystemProxy
