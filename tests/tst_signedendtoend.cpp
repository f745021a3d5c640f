#include "app/configuration.h"
#include "install/rollbackguard.h"
#include "minisigntool.h"
#include "testmirror.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

// The real starter built with a public key, against a signed loopback repository: it
// installs and starts the launcher, and leaves a mirror whose signature is foreign.
class tst_SignedEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedRepositoryInstallsAndStarts();
    void foreignSignatureOnPrimaryStartsFromReserve();

private:
    int runStarter(QString *output)
    {
        return runStarterWithLocalMirrors(QStringLiteral(STARTER_BINARY), home.path(), record,
                                          output);
    }

    TestRepository repository{TEST_PORT_BASE};
    QTemporaryDir home;
    QString filesDir;
    QString record;
    QByteArray manifest;
    QString signaturePath;
};

void tst_SignedEndToEnd::initTestCase()
{
    SKIP_WITHOUT_MINISIGN_TOOL();
    QVERIFY(!REPOSITORY_PUBLIC_KEY.isEmpty());
    QVERIFY(repository.listen());
    filesDir = filesDirIn(home.path());
    record = home.path() + QStringLiteral("/record.txt");

    QJsonArray runtimeFiles;
    const QList<ZipEntry> entries = entriesOfDirectory(QStringLiteral(DEMO_JAVA_RUNTIME));
    for (const ZipEntry &entry : entries) {
        if (!entry.directory && entry.symlinkTarget.isEmpty())
            runtimeFiles.append(
                    signedManifestEntry(QStringLiteral("jre/") + entry.name, entry.data));
    }
    const QByteArray zip = zipBytes(entries);
    const QString zipPath = QStringLiteral("runtime/jre-linux-64.zip");
    repository.setFile(zipPath, zip);
    QFile jar(QStringLiteral(DEMO_LAUNCHER_JAR));
    QVERIFY(jar.open(QIODevice::ReadOnly));
    const QByteArray jarBytes = jar.readAll();
    const QString jarPath = QStringLiteral("updates/jar-linux-64/Launcher.jar");
    repository.setFile(jarPath, jarBytes);

    manifest = manifestJson(
            {{QStringLiteral("version"), QStringLiteral("3.0")},
             {QStringLiteral("files"), QJsonArray{signedManifestEntry(jarPath, jarBytes)}},
             {QStringLiteral("jvm_dir"), QStringLiteral("jre")},
             {QStringLiteral("jvm_files"), runtimeFiles},
             {QStringLiteral("jvm_zip"), signedManifestEntry(zipPath, zip)}});
    repository.setManifest(manifest);
    signaturePath = manifestPathForThisMachine() + QStringLiteral(".minisig");
    const QByteArray signature
            = minisignSignature(QStringLiteral(SIGNING_SECRET_KEY), manifest,
                                manifestPathForThisMachine().section(QLatin1Char('/'), -1));
    QVERIFY(!signature.isEmpty());
    repository.setFile(signaturePath, signature);
}

void tst_SignedEndToEnd::signedRepositoryInstallsAndStarts()
{
    QString output;
    QCOMPARE(runStarter(&output), 0);
    QVERIFY2(output.contains(QStringLiteral("[Manifest] Signature verified")), qPrintable(output));
    QVERIFY(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")));
    QVERIFY(QFileInfo(filesDir + QStringLiteral("updates/java/bin/java")).isExecutable());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QVERIFY2(readTextFile(record).contains(QStringLiteral("starter_url=")
                                           + repository.primary.baseUrl() + QLatin1Char('\n')),
             qPrintable(readTextFile(record)));
    QVERIFY(RollbackGuard::newestAcceptedTimestamp(filesDir) > 0);
    QVERIFY(repository.log.paths().contains(signaturePath));
}

void tst_SignedEndToEnd::foreignSignatureOnPrimaryStartsFromReserve()
{
    MinisignKey otherKey;
    QVERIFY2(otherKey.error().isEmpty(), qPrintable(otherKey.error()));
    repository.primary.setFile(
            signaturePath,
            otherKey.sign(manifest, manifestPathForThisMachine().section(QLatin1Char('/'), -1)));
    QString output;
    QCOMPARE(runStarter(&output), 0);
    QVERIFY2(output.contains(QStringLiteral("[Manifest] Refusing the manifest of ")
                             + repository.primary.baseUrl()),
             qPrintable(output));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    QVERIFY2(readTextFile(record).contains(QStringLiteral("starter_url=")
                                           + repository.reserve.baseUrl() + QLatin1Char('\n')),
             qPrintable(readTextFile(record)));
}

QTEST_GUILESS_MAIN(tst_SignedEndToEnd)
#include "tst_signedendtoend.moc"
