/*
 * Runs the engine against a test repository whose primary mirror shows a bad certificate, and
 * checks that the file still arrives by way of the reserve while the log names the primary's
 * failed handshake. A further test compares the CAs that Tools reads with those Qt reports for the
 * system. The rows share one repository, so each resets it before it sets certificates and
 * content.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"

#include <QJsonArray>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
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
    void systemCertificatesAreTheSystemStore();

private:
    TestRepository repository{TEST_PORT_BASE};
};

void tst_Certificates::initTestCase()
{
    // Qt Test calls this once before the other tests, so the trust is in place before a run
    // connects.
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
    // The key has to fit the certificate. Otherwise the handshake would fail for a reason other
    // than the one the row is about.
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
    // An empty text means that the run finished. Otherwise the text becomes the failure message.
    const QString unfinished = run.failureToFinish();
    QVERIFY2(unfinished.isEmpty(), qPrintable(unfinished));
    QCOMPARE(run.readFile(QStringLiteral("game/level1.dat")), level);
    // The primary never got as far as a request: the handshake failed.
    QCOMPARE(repository.log.mirrorsOf(manifestPathForThisMachine()),
             QStringList{QStringLiteral("reserve")});
    // value(0) gives an empty string when no line matches, so the check below fails instead of
    // reading past the list.
    const QString response
            = run.log.linesContaining(QStringLiteral("[Network] manifest response url=")
                                      + FILES_REPOSITORY_PRIMARY)
                      .value(0);
    // The spaces around the number make it match whole: error=6 is not found in error=60.
    QVERIFY2(response.contains(
                     QStringLiteral(" error=%1 ").arg(int(QNetworkReply::SslHandshakeFailedError))),
             qPrintable(response));
}

void tst_Certificates::systemCertificatesAreTheSystemStore()
{
    // Read from one bundle file where there is one: the same CAs as Qt finds in the
    // system's certificate folders, each once.
    const auto digests = [](const QList<QSslCertificate> &certificates) {
        QSet<QByteArray> found;
        for (const QSslCertificate &certificate : certificates)
            found.insert(certificate.digest(QCryptographicHash::Sha256));
        return found;
    };
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // With no CA at all, two empty sets would compare equal and prove nothing.
    if (system.isEmpty())
        QSKIP("this system trusts no CA");
    const QList<QSslCertificate> read = Tools::systemCertificates();
    QCOMPARE(digests(read), digests(system));
    // The sets hide repeats, so the count is compared too: three certificates with two alike would
    // give 2 against 3.
    QCOMPARE(qsizetype(digests(read).size()), read.size());
}

QTEST_GUILESS_MAIN(tst_Certificates)
#include "tst_certificates.moc"
