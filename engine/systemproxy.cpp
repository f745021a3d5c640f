#include "engine/systemproxy.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QUrl>

namespace SystemProxy {

void use()
{
    // Qt reads the lower-case names only, where it reads the environment at all; curl and
    // most tools take the upper-case ones too, the lower-case one winning.
    for (const char *name : {"https_proxy", "no_proxy"}) {
        const QByteArray upper = QByteArray(name).toUpper();
        if (qEnvironmentVariableIsEmpty(name) && !qEnvironmentVariableIsEmpty(upper.constData()))
            qputenv(name, qgetenv(upper.constData()));
    }
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QString proxyFor(const QUrl &url)
{
    // The application's own factory decides, as for the request itself: it also keeps
    // requests to this machine direct.
    const QList<QNetworkProxy> proxies
            = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (proxies.isEmpty())
        return QString();
    const QNetworkProxy &proxy = proxies.first();
    if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
        return QString();
    const QString host = QHostAddress(proxy.hostName()).protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + proxy.hostName() + QLatin1Char(']')
                                 : proxy.hostName();
    return host + QLatin1Char(':') + QString::number(proxy.port());
}

} // namespace SystemProxy
