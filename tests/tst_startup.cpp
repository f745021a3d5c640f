#include "testmirror.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The real starter binary, built against this test's loopback mirrors, from start to exit.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startsLogsAndHandsOver_data();
    void startsLogsAndHandsOver();

private:
    TestRepository repository{TEST_PORT_BASE};
};

void tst_Startup::initTestCase()
{
    QVERIFY(repository.listen());
    repository.setManifest(
            manifestJson(QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}}));
}

void tst_Startup::startsLogsAndHandsOver_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("javaArguments");

    const QString base = repository.primary.baseUrl();
    const QStringList plain{QStringLiteral("-Dstarter_url=") + base, QStringLiteral("-jar")};
    QTest::newRow("english") << "en_GB.UTF-8" << QStringList() << "en" << plain;
    QTest::newRow("russian, Kazakhstan") << "ru_KZ.UTF-8" << QStringList() << "ru" << plain;
    QTest::newRow("debug argument") << "C.UTF-8" << QStringList{QStringLiteral("debug")} << "en"
                                    << QStringList{QStringLiteral("-Dlauncher.debug=true"),
                                                   QStringLiteral("-Dlauncher.stacktrace=true")}
                                               + plain;
    QTest::newRow("--debug is not debug")
            << "C.UTF-8" << QStringList{QStringLiteral("--debug"), QStringLiteral("DEBUG")} << "en"
            << plain;
}

void tst_Startup::startsLogsAndHandsOver()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(QStringList, javaArguments);

    QTemporaryDir home;
    const QString filesDir = home.path() + QStringLiteral("/Vellamorin/");
    const QString record = home.path() + QStringLiteral("/java-record.txt");
    // A stand-in for the Java runtime that writes down how it was started.
    QVERIFY(QDir().mkpath(filesDir + QStringLiteral("updates/java/bin")));
    QVERIFY(QDir().mkpath(filesDir + QStringLiteral("updates/jar-linux-64")));
    QFile java(filesDir + QStringLiteral("updates/java/bin/java"));
    QVERIFY(java.open(QIODevice::WriteOnly));
    java.write("#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"$HOME/java-record.txt\"\n");
    java.close();
    QVERIFY(java.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                | QFileDevice::ExeOwner));
    QFile jar(filesDir + QStringLiteral("updates/jar-linux-64/Launcher.jar"));
    QVERIFY(jar.open(QIODevice::WriteOnly));
    jar.write("jar");
    jar.close();

    QProcess starter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    starter.setProcessEnvironment(environment);
    starter.setProcessChannelMode(QProcess::MergedChannels);
    starter.start(QStringLiteral(STARTER_BINARY), arguments);
    QVERIFY(starter.waitForStarted());
    const qint64 pid = starter.processId();
    // The mirrors live in this process, so the event loop has to keep running meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(starter.state() == QProcess::NotRunning, 30000);
    QVERIFY2(starter.exitStatus() == QProcess::NormalExit, starter.readAll().constData());
    QCOMPARE(starter.exitCode(), 0);

    const QStringList logs
            = QDir(filesDir + QStringLiteral("logs")).entryList({QStringLiteral("run-*.log")});
    QCOMPARE(logs.size(), 1);
    const QString logPath = filesDir + QStringLiteral("logs/") + logs.first();
    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines
            = QString::fromUtf8(logFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 8);
    // Drop the timestamp and thread fields.
    const QRegularExpression prefix(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[(\\w+)\\] \\[tid=(\\w+)\\] "));
    QStringList messages;
    for (const QString &line : std::as_const(lines)) {
        const QRegularExpressionMatch match = prefix.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        messages << line.mid(match.capturedLength());
    }
    const QString binary = QFileInfo(QStringLiteral(STARTER_BINARY)).absoluteFilePath();
    QCOMPARE(messages[0], QStringLiteral("[Log] Session log started: ") + logPath);
    QCOMPARE(messages[1], QStringLiteral("[App] name=Vellamorin pid=%1 executable=%2")
                                  .arg(QString::number(pid), binary));
    QCOMPARE(messages[2], QStringLiteral("[App] arguments=")
                                  + (QStringList{QStringLiteral(STARTER_BINARY)} + arguments)
                                            .join(QStringLiteral(" | ")));
    QCOMPARE(messages[3], QStringLiteral("[App] filesDir=") + filesDir);
    QCOMPARE(messages[4], QStringLiteral("[Language] System UI language: ") + language);
    QCOMPARE(messages[messages.size() - 2], QStringLiteral("[App] aboutToQuit"));
    QCOMPARE(messages.last(), QStringLiteral("[Log] Session log closed"));
    QVERIFY(lines.last().contains(QStringLiteral(" [INFO] [tid=main] ")));
    QVERIFY(messages.contains(
            QStringLiteral("[Manifest] No downloads required, update finished immediately")));

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 10000);
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    const QStringList recorded
            = QString::fromUtf8(recordFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(recorded.first(), filesDir + QStringLiteral("updates"));
    QCOMPARE(recorded.mid(1),
             javaArguments + QStringList{filesDir + QStringLiteral("updates/Launcher.jar")});
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
