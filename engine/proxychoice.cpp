#include "engine/proxychoice.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// curl's port for a proxy address without one.
constexpr int defaultProxyPort = 1080;

int defaultPortOf(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

// The first variable set, in curl's order, as {name, value}.
QPair<QString, QString> proxyVariableFor(const QProcessEnvironment &environment,
                                         const QString &scheme)
{
    QStringList names{scheme + QLatin1String("_proxy")};
    // curl leaves HTTP_PROXY alone: CGI scripts get it from a request header.
    if (scheme != QLatin1String("http"))
        names.append(scheme.toUpper() + QLatin1String("_PROXY"));
    names << QStringLiteral("all_proxy") << QStringLiteral("ALL_PROXY");
    for (const QString &name : std::as_const(names)) {
        const QString value = environment.value(name).trimmed();
        if (!value.isEmpty())
            return {name, value};
    }
    return {};
}

bool namesAnyProxy(const QProcessEnvironment &environment)
{
    for (const char *name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
        if (!environment.value(QLatin1String(name)).trimmed().isEmpty())
            return true;
    }
    return false;
}

QString noProxyList(const QProcessEnvironment &environment)
{
    const QString lower = environment.value(QStringLiteral("no_proxy")).trimmed();
    return lower.isEmpty() ? environment.value(QStringLiteral("NO_PROXY")).trimmed() : lower;
}

struct Target
{
    QString host;         // lower case, ASCII-compatible, without a trailing dot
    QHostAddress address; // set when the host is an IP address
    int port = -1;
};

Target targetOf(const QUrl &url)
{
    Target target;
    target.host = url.host(QUrl::EncodeUnicode).toLower();
    if (target.host.endsWith(QLatin1Char('.')))
        target.host.chop(1);
    target.address.setAddress(target.host);
    target.port = url.port(defaultPortOf(url.scheme()));
    return target;
}

// One no_proxy entry: a domain that covers itself and its subdomains, with or without a
// leading dot; an IP address or subnet, compared as written, never after a name lookup;
// either may carry a port, which must then match.
bool entryCovers(const QString &entry, const Target &target)
{
    QString name = entry.toLower();
    if (name == QLatin1String("*"))
        return true;
    QString portText;
    if (name.startsWith(QLatin1Char('['))) {
        const int close = name.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString after = name.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return false;
        portText = after.mid(1);
        name = name.mid(1, close - 1);
    } else if (name.count(QLatin1Char(':')) == 1) {
        const int colon = name.indexOf(QLatin1Char(':'));
        portText = name.mid(colon + 1);
        name = name.left(colon);
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        if (portText.toInt(&ok) != target.port || !ok)
            return false;
    }

    if (name.contains(QLatin1Char('/'))) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(name);
        return !subnet.first.isNull() && !target.address.isNull()
               && target.address.isInSubnet(subnet);
    }
    const QHostAddress address(name);
    if (!address.isNull())
        return !target.address.isNull() && address.isEqual(target.address);
    if (!target.address.isNull())
        return false;

    if (name.startsWith(QLatin1String("*.")))
        name.remove(0, 2);
    else if (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QString ace = QString::fromLatin1(QUrl::toAce(name));
    if (!ace.isEmpty())
        name = ace.toLower();
    if (name.isEmpty())
        return false;
    return target.host == name || target.host.endsWith(QLatin1Char('.') + name);
}

// Commas and blanks both separate entries.
QString coveringEntry(const QString &list, const QUrl &url)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const Target target = targetOf(url);
    for (const QString &entry : list.split(separators, Qt::SkipEmptyParts)) {
        if (entryCovers(entry, target))
            return entry;
    }
    return QString();
}

// A proxy that can carry nothing: the network manager fails the request with "no suitable
// proxy" instead of going direct.
QNetworkProxy unusableProxy(const QString &host, int port)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, host, quint16(qMax(port, 0)));
    proxy.setCapabilities({});
    return proxy;
}

void readProxyAddress(const QString &value, ProxyChoice &choice)
{
    QString scheme = QStringLiteral("http");
    QString rest = value;
    const int separator = value.indexOf(QLatin1String("://"));
    if (separator >= 0) {
        scheme = value.left(separator).toLower();
        rest = value.mid(separator + 3);
    }
    const QUrl parsed(QLatin1String("http://") + rest, QUrl::StrictMode);
    const QString host = parsed.host();
    int port = parsed.port(-1);
    if (!parsed.isValid() || host.isEmpty() || port == 0) {
        choice.route = ProxyChoice::Route::Refused;
        choice.proxy = unusableProxy(QString(), 0);
        return;
    }
    if (port < 0)
        port = scheme == QLatin1String("https") ? 443 : defaultProxyPort;
    const QString shownHost
            = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    choice.address = QStringLiteral("%1://%2:%3").arg(scheme, shownHost, QString::number(port));

    const QString user = parsed.userName(QUrl::FullyDecoded);
    const QString password = parsed.password(QUrl::FullyDecoded);
    if (scheme == QLatin1String("http")) {
        choice.route = ProxyChoice::Route::Proxy;
        choice.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, host, quint16(port), user, password);
    } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        choice.route = ProxyChoice::Route::Proxy;
        choice.proxy
                = QNetworkProxy(QNetworkProxy::Socks5Proxy, host, quint16(port), user, password);
        // socks5h: the proxy looks the name up; socks5: this machine does.
        if (scheme == QLatin1String("socks5")) {
            choice.proxy.setCapabilities(choice.proxy.capabilities()
                                         & ~QNetworkProxy::HostNameLookupCapability);
        }
    } else {
        // Among them https://, which curl speaks TLS to and Qt's network access cannot.
        choice.route = ProxyChoice::Route::Refused;
        choice.proxy = unusableProxy(host, port);
    }
}

} // namespace

ProxyChoice chooseProxy(const QProcessEnvironment &environment, const QUrl &url)
{
    ProxyChoice choice;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return choice;
    if (!namesAnyProxy(environment))
        return choice;
    const auto [variable, value] = proxyVariableFor(environment, scheme);
    if (variable.isEmpty()) {
        choice.route = ProxyChoice::Route::Direct;
        choice.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        return choice;
    }
    choice.variable = variable;
    readProxyAddress(value, choice);

    // A host that goes direct needs no proxy, usable or not.
    choice.bypassEntry = coveringEntry(noProxyList(environment), url);
    if (!choice.bypassEntry.isEmpty()) {
        choice.route = ProxyChoice::Route::Direct;
        choice.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    }
    return choice;
}
