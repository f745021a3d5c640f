/*
 * Runs the built starter as a process of its own and judges it from outside, by its exit code, its
 * output, the record left by what it started and the requests the mirrors logged. Before each test
 * init() fills the mirrors with the signed tree, and a test may then replace one file on the
 * primary alone. The home directory and the path of the record belong to the whole class and are
 * not renewed by init().
 */
#include "app/configuration.h"
#include "install/rollbackguard.h"
#include "testmirror.h"
#include "testsupport.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

// A file that cannot be opened gives the same empty result as an empty one, so callers have to
// check for content where it matters.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of the repository the build signed.
QString signedFixture(const QString &relativePath)
{
    return QStringLiteral(SIGNED_REPOSITORY_DIR) + QLatin1Char('/') + relativePath;
}

} // namespace

// The real starter built with a public key, against a signed loopback repository that the
// build signed with minisign (tests/tools/signed_repository.cmake): it installs and starts
// the launcher, and leaves a primary whose manifest does not match its signature.
class tst_SignedEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void signedRepositoryInstallsAndStarts();
    void badPrimaryIsRefusedAndReserveStarts_data();
    void badPrimaryIsRefusedAndReserveStarts();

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
    QString signaturePath;
};

void tst_SignedEndToEnd::initTestCase()
{
    // This needs a build with a key of its own, the opposite of tst_SignedRepository, which
    // insists on a build without one.
    QVERIFY(!REPOSITORY_PUBLIC_KEY.isEmpty());
    QVERIFY(repository.listen());
    filesDir = filesDirIn(home.path());
    record = home.path() + QStringLiteral("/record.txt");
    signaturePath = manifestPathForThisMachine() + QStringLiteral(".minisig");
    // Checked up front, so that a platform the build did not sign for fails with a clear message
    // and not later as a failed download.
    QVERIFY2(QFile::exists(signedFixture(QStringLiteral("tree/") + signaturePath)),
             qPrintable(QStringLiteral("the build signed no manifest for this machine: ")
                        + signaturePath));
}

void tst_SignedEndToEnd::init()
{
    repository.reset();
    const QString tree = signedFixture(QStringLiteral("tree"));
    QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The extra 1 drops the slash: with a tree at /s/tree, the file /s/tree/game/a is served
        // as game/a.
        repository.setFile(path.mid(tree.size() + 1), readFile(path));
    }
}

void tst_SignedEndToEnd::signedRepositoryInstallsAndStarts()
{
    QString output;
    const int exitCode = runStarter(&output);
    QVERIFY2(exitCode == 0, qPrintable(output.right(900)));
    QVERIFY2(output.contains(QStringLiteral("[Manifest] Signature verified")), qPrintable(output));
    QVERIFY(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")));
#ifdef Q_OS_WIN
    // Windows runs "bin/java" as bin/java.exe.
    QVERIFY(QFileInfo(filesDir + QStringLiteral("updates/java/bin/java.exe")).isExecutable());
#else
    QVERIFY(QFileInfo(filesDir + QStringLiteral("updates/java/bin/java")).isExecutable());
#endif
    // The record may appear only after the starter has exited, so it is polled for up to 20
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    // The closing newline makes the whole address match; without it a longer one that begins the
    // same would pass too.
    QVERIFY2(readTextFile(record).contains(QStringLiteral("starter_url=")
                                           + repository.primary.baseUrl() + QLatin1Char('\n')),
             qPrintable(readTextFile(record)));
    QVERIFY2(RollbackGuard::newestAcceptedTimestamp(filesDir) > 0, qPrintable(output));
    QVERIFY(repository.log.paths().contains(signaturePath));
}

void tst_SignedEndToEnd::badPrimaryIsRefusedAndReserveStarts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    const QString manifestPath = manifestPathForThisMachine();
    const QByteArray manifest = readFile(signedFixture(QStringLiteral("tree/") + manifestPath));
    QByteArray altered = manifest;
    // One digit changes, so the manifest stays valid JSON of the same length and only the
    // signature can give it away.
    altered.replace("\"version\":\"3.0\"", "\"version\":\"2.0\"");
    // Fails if the text to replace was not found, and also if the manifest could not be read, as
    // both are then empty.
    QVERIFY(altered != manifest);
    QTest::newRow("manifest altered after signing") << manifestPath << altered;
    // The foreign signatures lie in one flat directory, so only the last part of the manifest's
    // path is used to find one.
    QTest::newRow("signature by another key")
            << manifestPath + QStringLiteral(".minisig")
            << readFile(signedFixture(QStringLiteral("foreign/")
                                      + manifestPath.section(QLatin1Char('/'), -1)
                                      + QStringLiteral(".minisig")));
}

void tst_SignedEndToEnd::badPrimaryIsRefusedAndReserveStarts()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    // An empty body would mean a missing fixture, and the refusal would then prove nothing about
    // signatures.
    QVERIFY(!body.isEmpty());
    // Only the primary is changed; the reserve keeps the good copy from init().
    repository.primary.setFile(path, body);
    QString output;
    const int exitCode = runStarter(&output);
    QVERIFY2(exitCode == 0, qPrintable(output.right(900)));
    QVERIFY2(output.contains(QStringLiteral("[Manifest] Refusing the manifest of ")
                             + repository.primary.baseUrl()),
             qPrintable(output));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 20000);
    // The launcher must be handed the address of the mirror that passed the check, not the one
    // tried first.
    QVERIFY2(readTextFile(record).contains(QStringLiteral("starter_url=")
                                           + repository.reserve.baseUrl() + QLatin1Char('\n')),
             qPrintable(readTextFile(record)));
}

QTEST_GUILESS_MAIN(tst_SignedEndToEnd)
#include "tst_signedendtoend.moc"
