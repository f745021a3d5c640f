/*
 * Checks process-wide globals and the helpers that set them or turn a system name into a files
 * directory. The globals are shared by the whole process and QtTest runs the slots in declaration
 * order, so the start values are looked at first and later slots may leave other values behind.
 * The pure mappings are driven by tables in the paired _data slots. The remaining cases set
 * globals or the home variable themselves, call the helper and compare what it left behind.
 */
#include "app/configuration.h"
#include "app/tools.h"

#include "testsupport.h"

#include <QDir>
#include <QtTest>

class tst_Tools : public QObject
{
    Q_OBJECT

private slots:
    // Has to stay the first slot: the backup and JVM path cases below change globals that this one
    // expects at their start values.
    void freshProcessState();
    void osForProductType_data();
    void osForProductType();
    void filesDirFor_data();
    void filesDirFor();
    void filesDirIsCreatedWithParents();
    void useBackupRepositorySetsTheBackupTrio();
    void setJVMPathLogsQuotedPath();
};

void tst_Tools::freshProcessState()
{
    QCOMPARE(currentRepository, FILES_REPOSITORY_PRIMARY);
    QVERIFY(!usingReserve);
    QVERIFY(!usingBackup);
    QVERIFY(jvmPath.isEmpty());
    QCOMPARE(APPLICATION_NAME, QStringLiteral("Vellamorin"));
    QCOMPARE(FILES_DIR, QStringLiteral("Vellamorin"));
    QVERIFY(PROGRESS_COLOR_50.isEmpty());
}

void tst_Tools::osForProductType_data()
{
    QTest::addColumn<QString>("productType");
    QTest::addColumn<QString>("os");
    QTest::newRow("osx") << "osx"
                         << "macos";
    QTest::newRow("macos") << "macos"
                           << "macos";
    QTest::newRow("darwin") << "darwin"
                            << "macos";
    QTest::newRow("winrt") << "winrt"
                           << "windows";
    QTest::newRow("windows") << "windows"
                             << "windows";
    // Names outside the macOS and Windows groups end up as "linux", and that includes an empty
    // one.
    QTest::newRow("debian") << "debian"
                            << "linux";
    QTest::newRow("freebsd") << "freebsd"
                             << "linux";
    QTest::newRow("empty") << ""
                           << "linux";
    // The match is case sensitive: "MacOS" is not "macos", so it takes the same fallback as an
    // unknown name.
    QTest::newRow("MacOS in other case") << "MacOS"
                                         << "linux";
    QTest::newRow("Windows in other case") << "Windows"
                                           << "linux";
}

void tst_Tools::osForProductType()
{
    QFETCH(QString, productType);
    QFETCH(QString, os);
    QCOMPARE(Tools::osForProductType(productType), os);
}

void tst_Tools::filesDirFor_data()
{
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("dir");
    // The expected directories end in a slash, so a relative file name can be appended without a
    // separator. Windows alone gets two more folders between the home and the application's own.
    QTest::newRow("windows") << "C:/Users/u"
                             << "windows"
                             << "C:/Users/u/AppData/Roaming/Vellamorin/";
    QTest::newRow("linux") << "/home/u"
                           << "linux"
                           << "/home/u/Vellamorin/";
    QTest::newRow("macos") << "/Users/u"
                           << "macos"
                           << "/Users/u/Vellamorin/";
}

void tst_Tools::filesDirFor()
{
    QFETCH(QString, home);
    QFETCH(QString, os);
    QFETCH(QString, dir);
    QCOMPARE(Tools::filesDirFor(home, os), dir);
}

void tst_Tools::filesDirIsCreatedWithParents()
{
    QTemporaryDir root;
    const QByteArray previous = qgetenv(TEST_HOME_VARIABLE);
    // Neither "a" nor "b" exists yet, so getFilesDir() has to make the whole chain and not just
    // the last folder.
    const QString home = root.path() + QStringLiteral("/a/b");
    qputenv(TEST_HOME_VARIABLE, QFile::encodeName(home));

    const QString dir = Tools::getFilesDir();
    QCOMPARE(dir, Tools::filesDirFor(home, Tools::getOS()));
    QVERIFY(QFileInfo(dir).isDir());
    // A directory that is already there is no error and gives the same path.
    QCOMPARE(Tools::getFilesDir(), dir);

    // Removed while running: the next call makes it again.
    QVERIFY(QDir(home).removeRecursively());
    QCOMPARE(Tools::getFilesDir(), dir);
    QVERIFY(QFileInfo(dir).isDir());
    qputenv(TEST_HOME_VARIABLE, previous);
}

void tst_Tools::useBackupRepositorySetsTheBackupTrio()
{
    // Starts from the reserve state on purpose. From the fresh state the check that usingReserve
    // is false would pass even if the call left that flag alone.
    currentRepository = FILES_REPOSITORY_RESERVE;
    usingReserve = true;
    usingBackup = false;
    Tools::useBackupRepository();
    QCOMPARE(currentRepository, FILES_REPOSITORY_BACKUP);
    QVERIFY(!usingReserve);
    QVERIFY(usingBackup);
}

void tst_Tools::setJVMPathLogsQuotedPath()
{
    LogRecorder log;
    Tools::setJVMPath(QStringLiteral("updates/java/bin/java"));
    // Comparing the whole list also proves that a single line was logged.
    QCOMPARE(log.lines(), QStringList{QStringLiteral("Set JVM path: \"updates/java/bin/java\"")});
    QCOMPARE(jvmPath, QStringLiteral("updates/java/bin/java"));
}

QTEST_GUILESS_MAIN(tst_Tools)
#include "tst_tools.moc"
