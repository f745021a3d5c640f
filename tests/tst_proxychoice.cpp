#include "engine/proxychoice.h"

#include <QProcessEnvironment>
#include <QtTest>

// The environment's proxy for a URL, read as curl reads it. Nothing here opens a connection.
class tst_ProxyChoice : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void credentialsStayOutOfTheAddress();
};

namespace {

// "direct", "direct by <entry>", "<type> <host>:<port> [user:password] from <variable>",
// "refused <address> from <variable>" or "not set".
QString summary(const ProxyChoice &choice)
{
    switch (choice.route) {
    case ProxyChoice::Route::NotSet:
        return QStringLiteral("not set");
    case ProxyChoice::Route::Direct:
        return choice.bypassEntry.isEmpty() ? QStringLiteral("direct")
                                            : QStringLiteral("direct by ") + choice.bypassEntry;
    case ProxyChoice::Route::Refused:
        return QStringLiteral("refused %1 from %2").arg(choice.address, choice.variable);
    case ProxyChoice::Route::Proxy:
        break;
    }
    const QNetworkProxy &proxy = choice.proxy;
    QString type = QStringLiteral("http");
    if (proxy.type() == QNetworkProxy::Socks5Proxy) {
        type = proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability)
                       ? QStringLiteral("socks5h")
                       : QStringLiteral("socks5");
    } else if (proxy.type() != QNetworkProxy::HttpProxy) {
        type = QStringLiteral("type%1").arg(int(proxy.type()));
    }
    QString text
            = QStringLiteral("%1 %2:%3").arg(type, proxy.hostName(), QString::number(proxy.port()));
    if (!proxy.user().isEmpty() || !proxy.password().isEmpty())
        text += QStringLiteral(" %1:%2").arg(proxy.user(), proxy.password());
    return text + QStringLiteral(" from ") + choice.variable;
}

QProcessEnvironment environmentOf(const QStringList &variables)
{
    QProcessEnvironment environment;
    for (const QString &variable : variables) {
        const int equals = variable.indexOf(QLatin1Char('='));
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return environment;
}

} // namespace

void tst_ProxyChoice::choice_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const QString mirror = QStringLiteral("https://updates.example.com/filesets/3_linux.txt");
    const QString proxy = QStringLiteral("https_proxy=http://127.0.0.1:3128");
    auto row = [](const char *name, const QStringList &environment, const QString &url,
                  const char *expected) {
        QTest::newRow(name) << environment << url << QString::fromUtf8(expected);
    };

    // Which variable names the proxy.
    row("nothing set", {}, mirror, "not set");
    row("no scheme is an HTTP proxy", {QStringLiteral("https_proxy=127.0.0.1:3128")}, mirror,
        "http 127.0.0.1:3128 from https_proxy");
    row("upper-case name", {QStringLiteral("HTTPS_PROXY=proxy.example.org:8080")}, mirror,
        "http proxy.example.org:8080 from HTTPS_PROXY");
    row("lower-case name wins",
        {QStringLiteral("https_proxy=127.0.0.1:3128"), QStringLiteral("HTTPS_PROXY=127.0.0.1:9")},
        mirror, "http 127.0.0.1:3128 from https_proxy");
    row("empty lower-case name is unset",
        {QStringLiteral("https_proxy= "), QStringLiteral("HTTPS_PROXY=127.0.0.1:9")}, mirror,
        "http 127.0.0.1:9 from HTTPS_PROXY");
    row("http_proxy is for http", {QStringLiteral("http_proxy=127.0.0.1:3128")}, mirror, "direct");
    row("http URL takes http_proxy", {QStringLiteral("http_proxy=127.0.0.1:3128")},
        QStringLiteral("http://updates.example.com/"), "http 127.0.0.1:3128 from http_proxy");
    row("HTTP_PROXY is never read", {QStringLiteral("HTTP_PROXY=127.0.0.1:3128")},
        QStringLiteral("http://updates.example.com/"), "not set");
    row("all_proxy", {QStringLiteral("all_proxy=127.0.0.1:3128")}, mirror,
        "http 127.0.0.1:3128 from all_proxy");
    row("ALL_PROXY", {QStringLiteral("ALL_PROXY=127.0.0.1:3128")}, mirror,
        "http 127.0.0.1:3128 from ALL_PROXY");
    row("https_proxy before all_proxy",
        {QStringLiteral("all_proxy=127.0.0.1:9"), QStringLiteral("HTTPS_PROXY=127.0.0.1:3128")},
        mirror, "http 127.0.0.1:3128 from HTTPS_PROXY");

    // How the address reads.
    row("credentials", {QStringLiteral("https_proxy=http://player:secret@127.0.0.1:3128")}, mirror,
        "http 127.0.0.1:3128 player:secret from https_proxy");
    row("escaped credentials", {QStringLiteral("https_proxy=player:p%40ss%3A@127.0.0.1:3128")},
        mirror, "http 127.0.0.1:3128 player:p@ss: from https_proxy");
    row("curl's default port", {QStringLiteral("https_proxy=proxy.example.org")}, mirror,
        "http proxy.example.org:1080 from https_proxy");
    row("scheme and host in upper case",
        {QStringLiteral("https_proxy=HTTP://Proxy.Example.ORG:3128/")}, mirror,
        "http proxy.example.org:3128 from https_proxy");
    row("IPv6 proxy", {QStringLiteral("https_proxy=http://[::1]:3128")}, mirror,
        "http ::1:3128 from https_proxy");
    row("socks5h", {QStringLiteral("https_proxy=socks5h://127.0.0.1:1081")}, mirror,
        "socks5h 127.0.0.1:1081 from https_proxy");
    row("socks5", {QStringLiteral("https_proxy=socks5://127.0.0.1")}, mirror,
        "socks5 127.0.0.1:1080 from https_proxy");
    row("https proxy", {QStringLiteral("https_proxy=https://player:secret@127.0.0.1:3128")}, mirror,
        "refused https://127.0.0.1:3128 from https_proxy");
    row("https proxy without port", {QStringLiteral("https_proxy=https://proxy.example.org")},
        mirror, "refused https://proxy.example.org:443 from https_proxy");
    row("socks4", {QStringLiteral("https_proxy=socks4://127.0.0.1:1080")}, mirror,
        "refused socks4://127.0.0.1:1080 from https_proxy");
    row("port out of range", {QStringLiteral("https_proxy=127.0.0.1:99999")}, mirror,
        "refused  from https_proxy");
    row("no host", {QStringLiteral("https_proxy=http://:3128")}, mirror,
        "refused  from https_proxy");

    // Which hosts no_proxy sends direct.
    auto bypass = [&](const char *name, const QString &noProxy, const QString &url,
                      const char *expected) {
        row(name, {proxy, QStringLiteral("no_proxy=") + noProxy}, url, expected);
    };
    const char *proxied = "http 127.0.0.1:3128 from https_proxy";
    bypass("host itself", QStringLiteral("updates.example.com"), mirror,
           "direct by updates.example.com");
    bypass("domain covers subdomains", QStringLiteral("example.com"), mirror,
           "direct by example.com");
    bypass("leading dot covers subdomains", QStringLiteral(".example.com"), mirror,
           "direct by .example.com");
    bypass("leading dot covers the domain", QStringLiteral(".example.com"),
           QStringLiteral("https://example.com/"), "direct by .example.com");
    bypass("star dot", QStringLiteral("*.example.com"), mirror, "direct by *.example.com");
    bypass("not a suffix of a label", QStringLiteral("ample.com"), mirror, proxied);
    bypass("subdomain does not cover its parent", QStringLiteral("updates.example.com"),
           QStringLiteral("https://example.com/"), proxied);
    bypass("case-insensitive", QStringLiteral("EXAMPLE.Com"),
           QStringLiteral("https://Updates.EXAMPLE.com/"), "direct by EXAMPLE.Com");
    bypass("trailing dots", QStringLiteral("example.com."),
           QStringLiteral("https://updates.example.com./"), "direct by example.com.");
    bypass("star", QStringLiteral("*"), mirror, "direct by *");
    bypass("star among others", QStringLiteral("localhost, *"), mirror, "direct by *");
    bypass("commas and blanks", QStringLiteral(" localhost ,, other.org example.com "), mirror,
           "direct by example.com");
    bypass("other domains only", QStringLiteral("localhost,example.org"), mirror, proxied);
    bypass("port that matches", QStringLiteral("example.com:443"), mirror,
           "direct by example.com:443");
    bypass("port that does not match", QStringLiteral("example.com:8443"), mirror, proxied);
    bypass("explicit port", QStringLiteral(".example.com:8443"),
           QStringLiteral("https://updates.example.com:8443/"), "direct by .example.com:8443");
    bypass("entry without port covers every port", QStringLiteral("example.com"),
           QStringLiteral("https://updates.example.com:8443/"), "direct by example.com");
    bypass("IPv4 address", QStringLiteral("10.1.2.3"), QStringLiteral("https://10.1.2.3/"),
           "direct by 10.1.2.3");
    bypass("other IPv4 address", QStringLiteral("10.1.2.4"), QStringLiteral("https://10.1.2.3/"),
           proxied);
    bypass("IPv4 subnet", QStringLiteral("10.0.0.0/8"), QStringLiteral("https://10.1.2.3/"),
           "direct by 10.0.0.0/8");
    bypass("IPv4 address and port", QStringLiteral("10.1.2.3:8443"),
           QStringLiteral("https://10.1.2.3:8443/"), "direct by 10.1.2.3:8443");
    bypass("address is not a domain suffix", QStringLiteral("2.3"),
           QStringLiteral("https://10.1.2.3/"), proxied);
    bypass("an address never covers a name", QStringLiteral("10.1.2.3"), mirror, proxied);
    bypass("IPv6 address", QStringLiteral("fd00::1"), QStringLiteral("https://[fd00::1]/"),
           "direct by fd00::1");
    bypass("bracketed IPv6 address and port", QStringLiteral("[fd00::1]:443"),
           QStringLiteral("https://[fd00::1]/"), "direct by [fd00::1]:443");
    bypass("IPv6 subnet", QStringLiteral("fd00::/8"), QStringLiteral("https://[fd00::1]/"),
           "direct by fd00::/8");
    bypass("international domain", QStringLiteral("пример.рф"),
           QStringLiteral("https://updates.xn--e1afmkfd.xn--p1ai/"), "direct by пример.рф");
    row("NO_PROXY", {proxy, QStringLiteral("NO_PROXY=example.com")}, mirror,
        "direct by example.com");
    row("no_proxy wins over NO_PROXY",
        {proxy, QStringLiteral("no_proxy=example.org"), QStringLiteral("NO_PROXY=example.com")},
        mirror, proxied);
    row("a host that goes direct needs no usable proxy",
        {QStringLiteral("https_proxy=https://127.0.0.1:3128"),
         QStringLiteral("no_proxy=example.com")},
        mirror, "direct by example.com");
    row("no_proxy alone", {QStringLiteral("no_proxy=*")}, mirror, "not set");
}

void tst_ProxyChoice::choice()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, url);
    QFETCH(QString, expected);
#ifdef Q_OS_WIN
    // Windows environment names ignore letter case: rows that tell HTTPS_PROXY from
    // https_proxy (or keep HTTP_PROXY apart from http_proxy) have no Windows meaning.
    QStringList lowerNames;
    for (const QString &variable : std::as_const(environment)) {
        const QString name = variable.section(QLatin1Char('='), 0, 0);
        if (lowerNames.contains(name.toLower()) || name == QLatin1String("HTTP_PROXY")
            || (name != name.toLower() && expected.endsWith(QStringLiteral("from ") + name)))
            QSKIP("Windows environment names ignore letter case: HTTPS_PROXY is https_proxy");
        lowerNames << name.toLower();
    }
#endif
    QCOMPARE(summary(chooseProxy(environmentOf(environment), QUrl(url))), expected);
}

void tst_ProxyChoice::credentialsStayOutOfTheAddress()
{
    const QString url = QStringLiteral("https://updates.example.com/");
    for (const QString &value : {QStringLiteral("http://player:secret@127.0.0.1:3128"),
                                 QStringLiteral("https://player:secret@127.0.0.1:3128"),
                                 QStringLiteral("socks5h://player:secret@127.0.0.1:1080")}) {
        const ProxyChoice choice
                = chooseProxy(environmentOf({QStringLiteral("https_proxy=") + value}), QUrl(url));
        QVERIFY2(!choice.address.isEmpty(), qPrintable(value));
        QVERIFY2(!choice.address.contains(QLatin1String("player"))
                         && !choice.address.contains(QLatin1String("secret")),
                 qPrintable(choice.address));
    }
}

QTEST_GUILESS_MAIN(tst_ProxyChoice)
#include "tst_proxychoice.moc"
