#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"

#include <QJsonArray>
#include <QtTest>

// The starter trusts only its repositories' CA here. A mirror with a certificate that
// does not hold is a failed request of that mirror, never a reason to go on unchecked.
class tst_Certificates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badCertificateFailsOver_data();
    void badCertificateFailsOver();

private:
    TestRepository repository{TEST_PORT_BASE};
};

void tst_Certificates::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
}

void tst_Certificates::badCertificateFailsOver_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::newRow("expired") << QStringLiteral(STARTER_TEST_DATA_DIR "/extra-expired.pem");
    QTest::newRow("for another host")
            << QStringLiteral(STARTER_TEST_DATA_DIR "/extra-wronghost.pem");
    QTest::newRow("from an unknown CA") << QStringLiteral(STARTER_TEST_DATA_DIR "/server.pem");
}

void tst_Certificates::badCertificateFailsOver()
{
    QFETCH(QString, certificate);
    repository.reset();
    const QString key = certificate.endsWith(QLatin1String("/server.pem"))
                                ? QStringLiteral(STARTER_TEST_DATA_DIR "/server.key")
                                : QStringLiteral(STARTER_TEST_DATA_DIR "/extra-server.key");
    repository.primary.useCertificate(certificate, key);
    for (TestMirror *mirror : {&repository.reserve, &repository.backup}) {
        mirror->useCertificate(QStringLiteral(STARTER_TEST_DATA_DIR "/extra-loopback.pem"),
                               QStringLiteral(STARTER_TEST_DATA_DIR "/extra-server.key"));
    }
    const QByteArray level = "level one";
    repository.setFile(QStringLiteral("game/level1.dat"), level);
    repository.setManifest(
            listingManifest({manifestEntry(QStringLiteral("game/level1.dat"), level)}));

    EngineRun run;
    run.start();
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(QStringLiteral("game/level1.dat")), level);
    // The primary never got as far as a request: the handshake failed.
    QCOMPARE(repository.log.mirrorsOf(manifestPathForThisMachine()),
             QStringList{QStringLiteral("reserve")});
    const QString response
            = run.log.linesContaining(QStringLiteral("[Network] manifest response url=")
                                      + FILES_REPOSITORY_PRIMARY)
                      .value(0);
    QVERIFY2(response.contains(
                     QStringLiteral(" error=%1 ").arg(int(QNetworkReply::SslHandshakeFailedError))),
             qPrintable(response));
}

QTEST_GUILESS_MAIN(tst_Certificates)
#include "tst_certificates.moc"
