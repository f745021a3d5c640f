#include "app/configuration.h"
#include "app/tools.h"
#include "connectproxy.h"
#include "enginerun.h"

#include <QJsonArray>
#include <QNetworkProxyFactory>
#include <QtTest>

// The repositories have a made-up name that only the proxy on loopback knows: requests
// to it can only succeed through the proxy. (Qt never sends requests for localhost or
// 127.0.0.1 through a proxy.)
class tst_Proxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestsGoThroughTheSystemProxy_data();
    void requestsGoThroughTheSystemProxy();

private:
    TestRepository repository{TEST_PORT_BASE};
    ConnectProxy proxy{quint16(TEST_PORT_BASE + 3)};
};

void tst_Proxy::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("the proxy is set through the environment, which Qt reads on Linux");
#endif
    Tools::trustRepositoryCertificates();
    for (TestMirror *mirror : {&repository.primary, &repository.reserve, &repository.backup}) {
        mirror->useCertificate(QStringLiteral(STARTER_TEST_DATA_DIR "/extra-proxied.pem"),
                               QStringLiteral(STARTER_TEST_DATA_DIR "/extra-server.key"));
    }
    QVERIFY(repository.listen());
    QVERIFY(proxy.listen());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("all_proxy");
}

void tst_Proxy::requestsGoThroughTheSystemProxy_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("https_proxy with credentials")
            << QByteArray("https_proxy") << ("http://player:secret@" + proxy.address().toLatin1());
    QTest::newRow("HTTPS_PROXY") << QByteArray("HTTPS_PROXY")
                                 << ("http://" + proxy.address().toLatin1());
}

void tst_Proxy::requestsGoThroughTheSystemProxy()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    qunsetenv("https_proxy");
    qunsetenv("HTTPS_PROXY");
    qputenv(variable.constData(), value);
    repository.reset();
    proxy.targets.clear();
    proxy.heads.clear();

    EngineRun run;
    // Never a request past the proxy: the made-up name would be looked up outside.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(
            QNetworkProxyQuery(QUrl(FILES_REPOSITORY_PRIMARY)));
    QVERIFY2(!proxies.isEmpty() && proxies.first().type() == QNetworkProxy::HttpProxy
                     && proxies.first().port() == TEST_PORT_BASE + 3,
             "the system's proxy is not used");

    const QByteArray level = "level one";
    repository.setFile(QStringLiteral("game/level1.dat"), level);
    repository.setManifest(
            listingManifest({manifestEntry(QStringLiteral("game/level1.dat"), level)}));

    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(QStringLiteral("game/level1.dat")), level);

    const QString primary = QUrl(FILES_REPOSITORY_PRIMARY).authority();
    QCOMPARE(proxy.targets, (QStringList{primary, primary}));
    QCOMPARE(repository.log.orderAfterManifest(),
             QStringList{QStringLiteral("primary:game/level1.dat")});
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Network] Requests go through proxy")),
             QStringList{QStringLiteral("[Network] Requests go through proxy ") + proxy.address()});
    const QStringList requestLines = run.log.linesContaining(QStringLiteral(" request GET url="));
    QCOMPARE(requestLines.size(), 2);
    for (const QString &line : requestLines)
        QVERIFY2(line.endsWith(QStringLiteral(" ips=<via-proxy>")), qPrintable(line));
    for (const QString &line : run.log.lines()) {
        QVERIFY2(!line.contains(QLatin1String("secret")) && !line.contains(QLatin1String("player")),
                 qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(tst_Proxy)
#include "tst_proxy.moc"
