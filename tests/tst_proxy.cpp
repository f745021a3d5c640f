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
    void proxyFailureEndsInABoxNamingTheProxy_data();
    void proxyFailureEndsInABoxNamingTheProxy();
    void proxyFailingDuringTheBatchIsNamed_data();
    void proxyFailingDuringTheBatchIsNamed();
    void eachBypassIsLoggedOnce();

private:
    void useOnly(const QByteArray &variable, const QByteArray &value);
    // Whether the engine's requests to the repositories would reach a proxy: a request that
    // went direct would look the made-up name up outside.
    static bool repositoriesGoThroughAProxy();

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
    QTest::newRow("https_proxy without a scheme")
            << QByteArray("https_proxy") << proxy.address().toLatin1();
    QTest::newRow("HTTPS_PROXY without a scheme")
            << QByteArray("HTTPS_PROXY") << proxy.address().toLatin1();
}

void tst_Proxy::useOnly(const QByteArray &variable, const QByteArray &value)
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "no_proxy"})
        qunsetenv(name);
    qputenv(variable.constData(), value);
    repository.reset();
    proxy.targets.clear();
    proxy.heads.clear();
    proxy.answer = ConnectProxy::Answer::Tunnel;
    proxy.tunnelsBeforeAnswer = 0;
}

bool tst_Proxy::repositoriesGoThroughAProxy()
{
    for (const QString &base :
         {FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_RESERVE, FILES_REPOSITORY_BACKUP}) {
        const QList<QNetworkProxy> proxies
                = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(base)));
        if (proxies.isEmpty() || proxies.first().type() != QNetworkProxy::HttpProxy)
            return false;
    }
    return true;
}

void tst_Proxy::requestsGoThroughTheSystemProxy()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    useOnly(variable, value);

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

void tst_Proxy::proxyFailureEndsInABoxNamingTheProxy_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<ConnectProxy::Answer>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("connects"); // CONNECT heads the proxy sees at least

    const QString advice = QStringLiteral("\n\nCheck the proxy settings or ask your network "
                                          "administrator.");
    const QString askingForCredentials
            = QStringLiteral("The update could not be downloaded: the proxy server %1 asks for a "
                             "user name and password, and none that it accepts were given.")
              + advice;
    const QByteArray address = proxy.address().toLatin1();
    QTest::newRow("407 without credentials")
            << ("http://" + address) << ConnectProxy::Answer::AskForCredentials
            << askingForCredentials.arg(proxy.address()) << 3;
    QTest::newRow("407 with wrong credentials")
            << ("http://player:wrong@" + address) << ConnectProxy::Answer::AskForCredentials
            << askingForCredentials.arg(proxy.address()) << 3;
    // Nothing listens there. %2: Qt's error text.
    const QString down = QStringLiteral("127.0.0.1:%1").arg(TEST_DOWN_PROXY_PORT);
    QTest::newRow("proxy down")
            << down.toLatin1() << ConnectProxy::Answer::Tunnel
            << (QStringLiteral("The update could not be downloaded through the proxy server "
                               "%1:\n%2")
                        .arg(down, QStringLiteral("%2"))
                + advice)
            << 0;
    // A proxy that closes the tunnel: proxyFailingDuringTheBatchIsNamed, as the manifest
    // and the files both go over HTTP/1.1.
    // Qt's network access speaks no TLS to a proxy: nothing goes out at all.
    QTest::newRow("https proxy")
            << ("https://player:secret@" + address) << ConnectProxy::Answer::Tunnel
            << (QStringLiteral("The update could not be downloaded: the proxy %1 cannot be used, "
                               "because the starter reaches proxies only through http://, "
                               "socks5:// or socks5h:// addresses.")
                        .arg(QStringLiteral("https://") + proxy.address())
                + advice)
            << 0;
}

void tst_Proxy::proxyFailureEndsInABoxNamingTheProxy()
{
    QFETCH(QByteArray, value);
    QFETCH(ConnectProxy::Answer, answer);
    QFETCH(QString, text);
    QFETCH(int, connects);
    useOnly("https_proxy", value);
    proxy.answer = answer;

    EngineRun run;
    QVERIFY2(repositoriesGoThroughAProxy(), "a request would go direct");
    const QByteArray level = "level one";
    repository.setFile(QStringLiteral("game/level1.dat"), level);
    repository.setManifest(
            listingManifest({manifestEntry(QStringLiteral("game/level1.dat"), level)}));

    run.start();
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    QCOMPARE(run.boxes.boxes.first().kind, Interaction::BoxKind::Critical);
    QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Error"));
    const QStringList responses = run.log.linesContaining(QStringLiteral(" response url="));
    const QString qtError = responses.value(responses.size() - 1)
                                    .section(QStringLiteral(" errorString="), 1)
                                    .section(QStringLiteral(" bytesAvailable="), 0, 0);
    QVERIFY(!qtError.isEmpty());
    QCOMPARE(run.boxes.boxes.first().text, QString(text).replace(QStringLiteral("%2"), qtError));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});

    // Each mirror was asked through the proxy, and none was reached.
    QCOMPARE(run.log.linesContaining(QStringLiteral(" request GET url=")).size(), 3);
    QVERIFY2(repository.log.requests.isEmpty() && proxy.targets.isEmpty(),
             qPrintable(proxy.targets.join(QLatin1Char(' '))));
    QVERIFY2(proxy.heads.size() >= connects, qPrintable(QString::number(proxy.heads.size())));
    if (connects == 0)
        QCOMPARE(proxy.heads.size(), 0);
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Network] Refusing proxy")).size(),
             value.startsWith("https://") ? 1 : 0);
    for (const QString &line : run.log.lines()) {
        QVERIFY2(!line.contains(QLatin1String("secret")) && !line.contains(QLatin1String("wrong"))
                         && !line.contains(QLatin1String("player")),
                 qPrintable(line));
    }
}

void tst_Proxy::proxyFailingDuringTheBatchIsNamed_data()
{
    QTest::addColumn<ConnectProxy::Answer>("answer");
    QTest::addColumn<QStringList>("texts"); // the box says one of them

    const QString advice = QStringLiteral("\n\nCheck the proxy settings or ask your network "
                                          "administrator.");
    QTest::newRow("asking for credentials")
            << ConnectProxy::Answer::AskForCredentials
            << QStringList{QStringLiteral("The update could not be downloaded: the proxy server "
                                          "%1 asks for a user name and password, and none that "
                                          "it accepts were given.")
                                   .arg(proxy.address())
                           + advice};
    // Qt 6.4 reports nothing when the tunnel of an HTTP/1.1 request closes: each mirror ends
    // at the 12 s stall watchdog. A Qt that reports the closing names it.
    QTest::newRow("closing")
            << ConnectProxy::Answer::Close
            << QStringList{QStringLiteral("The update could not be downloaded: no answer came "
                                          "through the proxy server %1.")
                                           .arg(proxy.address())
                                   + advice,
                           QStringLiteral("The update could not be downloaded: the proxy server "
                                          "%1 closed the connection.")
                                           .arg(proxy.address())
                                   + advice};
}

// The manifest comes through; the proxy then fails the file on every mirror.
void tst_Proxy::proxyFailingDuringTheBatchIsNamed()
{
    QFETCH(ConnectProxy::Answer, answer);
    QFETCH(QStringList, texts);
    useOnly("https_proxy", "http://" + proxy.address().toLatin1());
    proxy.answer = answer;
    proxy.tunnelsBeforeAnswer = 1;

    EngineRun run;
    QVERIFY2(repositoriesGoThroughAProxy(), "a request would go direct");
    const QByteArray level = "level one";
    repository.setFile(QStringLiteral("game/level1.dat"), level);
    repository.setManifest(
            listingManifest({manifestEntry(QStringLiteral("game/level1.dat"), level)}));

    run.start();
    QVERIFY(run.waitForEnd(60000));
    QCOMPARE(run.boxes.boxes.size(), 1);
    QCOMPARE(run.boxes.boxes.first().kind, Interaction::BoxKind::Warning);
    QCOMPARE(run.boxes.boxes.first().title, QStringLiteral("Error"));
    QVERIFY2(texts.contains(run.boxes.boxes.first().text),
             qPrintable(run.boxes.boxes.first().text));
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    QCOMPARE(proxy.targets, QStringList{QUrl(FILES_REPOSITORY_PRIMARY).authority()});
    QCOMPARE(repository.log.orderAfterManifest(), QStringList());
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Download] Starting request")).size(), 3);
}

void tst_Proxy::eachBypassIsLoggedOnce()
{
    useOnly("https_proxy", proxy.address().toLatin1());
    qputenv("no_proxy", "localhost, .VELLAMORIN.test:" + QByteArray::number(TEST_PORT_BASE));
    EngineRun run;
    // Asking is enough: the made-up name must not be looked up.
    for (int i = 0; i < 3; ++i) {
        for (const QString &base : {FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_RESERVE}) {
            QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(
                    QUrl(base + QLatin1String("game/level") + QString::number(i))));
        }
    }
    const QString primary = QUrl(FILES_REPOSITORY_PRIMARY).authority();
    QCOMPARE(run.log.linesContaining(QStringLiteral(" go direct: no_proxy")),
             QStringList{QStringLiteral("[Network] Requests to %1 go direct: no_proxy entry "
                                        ".VELLAMORIN.test:%2 covers the host")
                                 .arg(primary, QString::number(TEST_PORT_BASE))});
    const QList<QNetworkProxy> reserve = QNetworkProxyFactory::proxyForQuery(
            QNetworkProxyQuery(QUrl(FILES_REPOSITORY_RESERVE)));
    QVERIFY(!reserve.isEmpty() && reserve.first().type() == QNetworkProxy::HttpProxy);
    qunsetenv("no_proxy");
}

QTEST_GUILESS_MAIN(tst_Proxy)
#include "tst_proxy.moc"
