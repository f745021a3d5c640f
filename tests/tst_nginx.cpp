/*
 * Runs the built starter as a child process against a real nginx and judges each run by its exit
 * code, its output, the files in its home folder and nginx's access log. The repository is built
 * once before the cases. A case that needs the server then starts it afresh with one mode for each
 * of three ports, which also empties the log, so line counts belong to that case alone. Two of the
 * cases continue in the home folder that the first installation filled, so they depend on running
 * after it.
 */
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QtTest>

namespace {

// One mode for each server block, in the order of the ports TEST_PORT_BASE, + 1 and + 2. The other
// mode used here is "down", which answers 503.
const QStringList allServe{QStringLiteral("serve"), QStringLiteral("serve"),
                           QStringLiteral("serve")};

// Runs a helper program to its end and returns true only for a normal exit with code 0 within the
// time limit. The output is handed over on failure too, so that callers can put it in their
// message. A process still running after the limit is killed when the QProcess goes out of scope.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr,
         int timeoutMs = 120000)
{
    QProcess process;
    // Standard error goes into the same text, since tools such as nginx -t report there.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // exitCode() means something only after a normal exit, so the exit status is asked first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// The real starter against nginx serving a repository made by starter-repo, as an
// operator would host it: three server blocks on loopback, TLS and HTTP/2.
class tst_Nginx : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void siteFileDropsIntoDebiansLayout();
    void servesManifestsAsJsonAndFilesByType_data();
    void servesManifestsAsJsonAndFilesByType();
    // Fills firstHome, which the next two cases reuse. Qt Test runs the slots in the order they
    // are declared, so these three have to stay in this order.
    void firstRunInstallsEverything();
    void secondRunDownloadsNothing();
    void fileChangedByHandIsFetchedAlone();
    void primaryDownServesFromReserve();
    void allDownEndsWithTheBox();
    void systemCaStaysTrustedBesideTheCompiledInOne();

private:
    bool startNginx(const QStringList &modes,
                    const QString &certificate
                    = QStringLiteral(STARTER_TEST_DATA_DIR "/server.pem"),
                    const QString &key = QStringLiteral(STARTER_TEST_DATA_DIR "/server.key"));
    void stopNginx();
    QStringList accessLog() const;
    int runStarter(const QString &home, QString *output, bool dismissBox = false,
                   const QStringList &wrapper = {});
    QString launcherRecord(const QString &home) const;

    // Holds everything the cases write. Declared before the two processes, so that they are
    // destroyed, and thereby ended, before the folder is removed.
    QTemporaryDir work;
    QString repository;
    // nginx's own folder: its configuration, access log and error log lie here.
    QString prefix;
    // Empty until the first installation case has started its server.
    QString firstHome;
    QProcess nginx;
    QProcess display;
    // The X display in the form DISPLAY takes, such as ":99" when Xvfb printed 99.
    QString displayName;
};

void tst_Nginx::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("nginx and the shell tools it drives run on the Linux side only");
#endif
    QVERIFY(work.isValid());
    // nginx workers read the tree; the temporary folder is private by default.
    QVERIFY(QFile::setPermissions(work.path(),
                                  QFile::permissions(work.path()) | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                          | QFileDevice::ExeGroup));
    // The tree an operator would hand to the repository tool. It has one file for each content
    // type checked later, except the Java runtime, which comes in through --jvm.
    const QString source = work.filePath(QStringLiteral("source"));
    repository = work.filePath(QStringLiteral("repository"));
    prefix = work.filePath(QStringLiteral("nginx"));
    QVERIFY(QDir().mkpath(prefix));
    QVERIFY(QDir().mkpath(source + QStringLiteral("/updates/jar-linux-64")));
    QVERIFY(QFile::copy(QStringLiteral(DEMO_LAUNCHER_JAR),
                        source + QStringLiteral("/updates/jar-linux-64/Launcher.jar")));
    // The game's own text file, which must not be served as JSON like the manifests.
    QFile readme(source + QStringLiteral("/game/readme.txt"));
    // QFile does not create missing folders, so the parent has to exist before the file is opened.
    QVERIFY(QDir().mkpath(QFileInfo(readme).absolutePath()) && readme.open(QIODevice::WriteOnly));
    readme.write("Vellamorin\n");
    readme.close();
    for (int i = 0; i < 5; ++i) {
        // Each level has its own length and letter: level0 is 200000 bytes of "a", level4 is
        // 200004 bytes of "e". A later size check therefore also tells one level from another.
        QFile level(source + QStringLiteral("/game/levels/level%1.dat").arg(i));
        QDir().mkpath(QFileInfo(level).absolutePath());
        QVERIFY(level.open(QIODevice::WriteOnly));
        level.write(QByteArray(200000 + i, char('a' + i)));
    }
    QString output;
    // The built repository is then put through the tool's own check, so a fault in building stops
    // the run here and not as a puzzling download error in a later case.
    QVERIFY2(run(QStringLiteral(STARTER_REPO_BINARY),
                 {QStringLiteral("build"), source, repository, QStringLiteral("--os"),
                  QStringLiteral("linux"), QStringLiteral("--arch"), QStringLiteral("64"),
                  QStringLiteral("--jvm"), QStringLiteral(DEMO_JAVA_RUNTIME)},
                 &output),
             qPrintable(output));
    QVERIFY2(run(QStringLiteral(STARTER_REPO_BINARY), {QStringLiteral("check"), repository},
                 &output),
             qPrintable(output));

    // A display of our own for the one case whose box has to be dismissed. Xvfb picks a
    // free display number and prints it once it takes clients. It listens only on the
    // abstract socket, which belongs to this network namespace: servers in other namespaces
    // pick the same number and would unlink a socket file in /tmp/.X11-unix. -noreset: by
    // default the server resets whenever its last client leaves, and drops a client that
    // connects meanwhile, so the starter lost its connection to an xdotool search ending.
    display.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-nolisten"), QStringLiteral("unix"),
                   QStringLiteral("-noreset")});
    QVERIFY(display.waitForStarted());
    // Waits for a whole line, because part of the number could arrive first. qWaitFor() runs the
    // event loop meanwhile, which lets the process object take in the output.
    QVERIFY(QTest::qWaitFor([this] { return display.canReadLine(); }, 20000));
    // The line ends with a newline, which would otherwise become part of the display name.
    displayName = QLatin1Char(':') + QString::fromLatin1(display.readLine().trimmed());
}

void tst_Nginx::cleanupTestCase()
{
    stopNginx();
    display.terminate();
    display.waitForFinished(5000);
}

// Starts nginx with one mode per port and returns once it takes connections, or false if any step
// fails. A server left from an earlier case is stopped first, as it would still hold the ports and
// the log file.
bool tst_Nginx::startNginx(const QStringList &modes, const QString &certificate, const QString &key)
{
    stopNginx();
    // Removed after the old server has ended and before the new one opens it, so that the log
    // holds only requests made from now on.
    QFile::remove(prefix + QStringLiteral("/access.log"));
    QString config;
    // The script takes its arguments by position: nginx folder, repository, certificate, key,
    // three ports, then the modes in the order of the ports.
    const QStringList arguments{QStringLiteral(DEMO_SOURCE_DIR "/nginx-mirrors.sh"),
                                prefix,
                                repository,
                                certificate,
                                key,
                                QString::number(TEST_PORT_BASE),
                                QString::number(TEST_PORT_BASE + 1),
                                QString::number(TEST_PORT_BASE + 2)};
    // What the script prints becomes the configuration. run() merges both channels, so a message
    // on standard error would end up in nginx.conf as well.
    if (!run(QStringLiteral("bash"), arguments + modes, &config))
        return false;
    QFile file(prefix + QStringLiteral("/nginx.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return false;
    // Closed before nginx starts, because the text may still be in QFile's buffer until then.
    file.close();
    // nginx's own messages go straight to the output of the test.
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    // With "daemon off" nginx stays in the foreground as our child. Otherwise the started process
    // would end at once, and stopNginx() would have nothing left to stop.
    nginx.start(QStringLiteral("nginx"),
                {QStringLiteral("-p"), prefix, QStringLiteral("-c"), file.fileName(),
                 QStringLiteral("-e"), prefix + QStringLiteral("/error.log"), QStringLiteral("-g"),
                 QStringLiteral("daemon off;")});
    if (!nginx.waitForStarted())
        return false;
    // Ready once it answers on the primary's port.
    return QTest::qWaitFor(
            [] {
                // A refused connection just makes this round false, and qWaitFor() tries again for
                // up to ten seconds. The probe sends no request; the cases that count log lines
                // rely on it leaving none.
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, quint16(TEST_PORT_BASE));
                return probe.waitForConnected(200);
            },
            10000);
}

// Does nothing when no server is running, so it can be called at any time, also before the first
// start.
void tst_Nginx::stopNginx()
{
    if (nginx.state() == QProcess::NotRunning)
        return;
    // On Unix this is SIGTERM, on which the nginx master ends its workers as well. kill() gives it
    // no chance to do so and is kept for a master that has not ended after ten seconds.
    nginx.terminate();
    if (!nginx.waitForFinished(10000))
        nginx.kill();
    // Matters after kill(), which does not wait. After an orderly end it returns at once.
    nginx.waitForFinished(5000);
}

// Reads the log anew on each call, in the order nginx wrote it; a missing file gives an empty
// list. The cases rely on a line starting with port, status and path, as in "<port> 200
// /game/readme.txt", and ending with the protocol.
QStringList tst_Nginx::accessLog() const
{
    QFile file(prefix + QStringLiteral("/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs the starter in the given home and returns its exit code. Negative values are this
// function's own: -1 it did not start, -2 it was still running after 60 seconds, -3 it crashed, -4
// the box was never seen or did not end the run. A wrapper is a command that receives the
// starter's path as its last argument.
int tst_Nginx::runStarter(const QString &home, QString *output, bool dismissBox,
                          const QStringList &wrapper)
{
    QProcess starter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    setTestHome(environment, home);
    // The path at which launcherRecord() later looks for what the launcher wrote.
    environment.insert(QStringLiteral("DEMO_LAUNCHER_RECORD"),
                       home + QStringLiteral("/record.txt"));
    // Pressing a key needs a real X window that xdotool can find, so this case runs on the Xvfb
    // display. The others use Qt's offscreen platform, which needs no display.
    if (dismissBox) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), displayName);
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    starter.setProcessEnvironment(environment);
    starter.setProcessChannelMode(QProcess::MergedChannels);
    // A home may be used for several runs. Without this, the record of an earlier run would pass
    // as proof that the launcher started in this one.
    QFile::remove(home + QStringLiteral("/record.txt"));
    if (wrapper.isEmpty())
        starter.start(QStringLiteral(STARTER_BINARY), {});
    else
        starter.start(wrapper.first(),
                      wrapper.mid(1) + QStringList{QStringLiteral(STARTER_BINARY)});
    if (!starter.waitForStarted())
        return -1;
    if (dismissBox) {
        // Press Return on the box, the window titled "Error", while it is on screen and until
        // the starter ends: a box found before it is mapped takes no focus, and a press that
        // comes before it takes keys is lost, so both are tried again.
        const auto xdotool = [&environment](const QStringList &arguments) {
            // Uses the starter's environment, and so the same DISPLAY; otherwise it would search
            // another screen or none.
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral("xdotool"), arguments);
            process.waitForFinished(5000);
            return QString::fromLatin1(process.readAllStandardOutput());
        };
        bool boxShown = false;
        // Polls for up to 60 seconds. The event loop that runs between the rounds is what brings
        // starter.state() up to date.
        const bool ended = QTest::qWaitFor(
                [&] {
                    // xdotool prints one window number per line. The first is taken, and the text
                    // is empty while no such window is visible.
                    const QString window
                            = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), QStringLiteral("^Error$")})
                                      .section(QLatin1Char('\n'), 0, 0)
                                      .trimmed();
                    if (!window.isEmpty()) {
                        boxShown = true;
                        // Both steps go in one command: --sync holds the key press back until the
                        // window has the focus.
                        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                                 QStringLiteral("key"), QStringLiteral("Return")});
                    }
                    return starter.state() == QProcess::NotRunning;
                },
                60000);
        // A starter that ended without showing the box fails here too, so a silent exit with code
        // 0 does not count as the box having been dismissed.
        if (!boxShown || !ended) {
            starter.kill();
            starter.waitForFinished();
            *output = QString::fromLocal8Bit(starter.readAll());
            return -4;
        }
    }
    // The starter may already have ended while the box was looked for.
    if (starter.state() != QProcess::NotRunning && !starter.waitForFinished(60000)) {
        // Reached only by a starter that is still running after the limit. waitForFinished() also
        // returns false for a process that ended earlier, which is why the state is asked first.
        starter.kill();
        starter.waitForFinished();
        *output = QString::fromLocal8Bit(starter.readAll());
        return -2;
    }
    *output = QString::fromLocal8Bit(starter.readAll());
    // After a crash exitCode() has no meaning, so the crash gets a value of its own.
    return starter.exitStatus() == QProcess::NormalExit ? starter.exitCode() : -3;
}

// Returns what the launcher wrote about its start, or an empty string if nothing appears within 20
// seconds. It waits because the file may turn up only after the starter has ended.
QString tst_Nginx::launcherRecord(const QString &home) const
{
    const QString path = home + QStringLiteral("/record.txt");
    if (!QTest::qWaitFor([&path] { return QFile::exists(path); }, 20000))
        return QString();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The guide's site file, as an operator installs it: in sites-enabled under Debian's own
// nginx.conf. Only the certificate lines point at this test's files, since nginx -t loads them.
void tst_Nginx::siteFileDropsIntoDebiansLayout()
{
    QFile debian(QStringLiteral("/etc/nginx/nginx.conf"));
    if (!debian.open(QIODevice::ReadOnly))
        QSKIP("Debian's /etc/nginx/nginx.conf is not there");
    QByteArray configuration = debian.readAll();
    const QString sites = work.filePath(QStringLiteral("sites-enabled"));
    QVERIFY(QDir().mkpath(sites));
    // replace() changes nothing when the text is not found. Without this check, nginx would then
    // test a configuration that never loads our site file, and the case would pass for nothing.
    QVERIFY(configuration.contains("include /etc/nginx/sites-enabled/*;"));
    configuration.replace("include /etc/nginx/sites-enabled/*;",
                          "include " + QFile::encodeName(sites) + "/*;");
    // Debian's default site would take port 80 as well; only ours is enabled.
    configuration.replace("include /etc/nginx/conf.d/*.conf;", "");
    QFile copy(work.filePath(QStringLiteral("debian-nginx.conf")));
    // write() returns the number of bytes taken, so a short write is caught as well as a failed
    // one.
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(configuration) == configuration.size());
    copy.close();

    QFile siteFile(QStringLiteral(DEMO_SOURCE_DIR "/../docs/nginx/starter-repository.conf"));
    QVERIFY(siteFile.open(QIODevice::ReadOnly));
    QByteArray site = siteFile.readAll();
    // Checked for the same reason as the include line: a path that changed in the guide would
    // otherwise slip past the replacement.
    QVERIFY(site.contains("ssl_certificate /etc/ssl/certs/updates.example.org.pem;"));
    site.replace("/etc/ssl/certs/updates.example.org.pem", STARTER_TEST_DATA_DIR "/server.pem");
    site.replace("/etc/ssl/private/updates.example.org.key", STARTER_TEST_DATA_DIR "/server.key");
    QFile enabled(sites + QStringLiteral("/starter-repository"));
    QVERIFY(enabled.open(QIODevice::WriteOnly) && enabled.write(site) == site.size());
    // Closed so that the whole text is on disk when nginx reads it.
    enabled.close();

    QString output;
    // With -t nginx parses the configuration and opens the files it names, but serves nothing.
    const bool valid = run(QStringLiteral("nginx"),
                           {QStringLiteral("-t"), QStringLiteral("-c"), copy.fileName()}, &output);
    // Only a refusal for lack of rights skips the case; any other failure is reported with nginx's
    // output.
    if (!valid && output.contains(QStringLiteral("Permission denied")))
        QSKIP("nginx -t needs to open Debian's log files, which takes root");
    QVERIFY2(valid, qPrintable(output));
    // From nginx 1.25.1 on, the guide's "listen ... http2" form warns; nothing else may.
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // A line passes if it is no warning, or if it is one that mentions http2. A warning about
        // a duplicate server name, for example, fails the case.
        QVERIFY2(!line.contains(QStringLiteral("[warn]")) || line.contains(QStringLiteral("http2")),
                 qPrintable(output));
    }
}

void tst_Nginx::servesManifestsAsJsonAndFilesByType_data()
{
    // The path is relative to the repository's root, and its query, where it has one, is sent
    // along.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("cacheControl");
    // This row and the next both ask for a .txt file, so the type cannot come from the extension
    // alone. The manifest may not be stored at all; the other files may be, but have to be
    // revalidated before they are used again.
    QTest::newRow("manifest") << QStringLiteral("filesets/3_linux_64.txt?_=7")
                              << QByteArray("application/json") << QByteArray("no-store");
    QTest::newRow("game text") << QStringLiteral("game/readme.txt") << QByteArray("text/plain")
                               << QByteArray("no-cache");
    QTest::newRow("runtime") << QStringLiteral("runtime/jre-linux-64.zip")
                             << QByteArray("application/zip") << QByteArray("no-cache");
    QTest::newRow("launcher") << QStringLiteral("updates/jar-linux-64/Launcher.jar")
                              << QByteArray("application/java-archive") << QByteArray("no-cache");
    QTest::newRow("level") << QStringLiteral("game/levels/level0.dat")
                           << QByteArray("application/octet-stream") << QByteArray("no-cache");
}

void tst_Nginx::servesManifestsAsJsonAndFilesByType()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, cacheControl);
    // The function runs once for each data row, so nginx is restarted for each of them.
    QVERIFY(startNginx(allServe));
    QNetworkAccessManager network;
    QNetworkRequest request(
            QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(TEST_PORT_BASE) + path));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the authorities for this request only. The server's certificate has to lead to the
    // test CA, whatever the system itself trusts.
    tls.setCaCertificates(
            QSslCertificate::fromPath(QStringLiteral(STARTER_TEST_DATA_DIR "/ca.pem")));
    request.setSslConfiguration(tls);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 20000));
    // Covers a failed TLS handshake as well as HTTP error statuses.
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // Drops parameters after the type: "text/plain; charset=utf-8" is compared as "text/plain".
    QCOMPARE(reply->rawHeader("Content-Type").split(';').first(), type);
    QCOMPARE(reply->rawHeader("Cache-Control"), cacheControl);
}

void tst_Nginx::firstRunInstallsEverything()
{
    QVERIFY(startNginx(allServe));
    firstHome = work.filePath(QStringLiteral("home-first"));
    QVERIFY(QDir().mkpath(firstHome));
    QString output;
    QCOMPARE(runStarter(firstHome, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")),
             qPrintable(output));
    const QString filesDir = firstHome + QStringLiteral("/Vellamorin/");
    // The runtime travels as a zip file, so the executable bit has to be there again after
    // unpacking, or Java could not be started.
    QVERIFY(QFileInfo(filesDir + QStringLiteral("updates/java/bin/java")).isExecutable());
    // The last level was made 200000 + 4 bytes long, so this shows that it arrived whole.
    QCOMPARE(QFileInfo(filesDir + QStringLiteral("game/levels/level4.dat")).size(), 200004);
    // The record names the mirror address the launcher was given, here the primary's.
    const QString record = launcherRecord(firstHome);
    QVERIFY2(record.contains(
                     QStringLiteral("starter_url=https://127.0.0.1:%1/\n").arg(TEST_PORT_BASE)),
             qPrintable(record));
    // All from the primary, over HTTP/1.1 although the host offers HTTP/2: reading files is
    // held back to the pace of the disk, and a manifest's endless head is taken in slower.
    for (const QString &line : accessLog()) {
        QVERIFY2(line.startsWith(QString::number(TEST_PORT_BASE) + QStringLiteral(" 200 ")),
                 qPrintable(line));
        QVERIFY2(line.endsWith(QStringLiteral(" HTTP/1.1")), qPrintable(line));
    }
    QCOMPARE(accessLog().size(), 9); // manifest, readme, 5 levels, JAR, runtime zip
}

void tst_Nginx::secondRunDownloadsNothing()
{
    // Empty when this case is run on its own by name, without the installation it builds on.
    QVERIFY(!firstHome.isEmpty());
    QVERIFY(startNginx(allServe));
    QString output;
    QCOMPARE(runStarter(firstHome, &output), 0);
    QVERIFY2(output.contains(QStringLiteral(
                     "[Manifest] No downloads required, update finished immediately")),
             qPrintable(output));
    const QStringList log = accessLog();
    // A single request, the manifest: every installed file was found to be current without asking
    // the server for it.
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first().contains(QStringLiteral("/filesets/3_linux_64.txt?_=")));
    // The launcher has to start even when nothing was downloaded. The record is from this run, as
    // runStarter() removed the earlier one.
    QVERIFY(!launcherRecord(firstHome).isEmpty());
}

void tst_Nginx::fileChangedByHandIsFetchedAlone()
{
    QVERIFY(!firstHome.isEmpty());
    QVERIFY(startNginx(allServe));
    QFile level(firstHome + QStringLiteral("/Vellamorin/game/levels/level2.dat"));
    // ReadWrite does not truncate. The six letters overwrite the start of the file and its length
    // stays at 200002, so the change cannot be noticed by size, only by content.
    QVERIFY(level.open(QIODevice::ReadWrite));
    level.write("edited");
    level.close();
    QString output;
    QCOMPARE(runStarter(firstHome, &output), 0);
    const QStringList log = accessLog();
    // The manifest comes first, then the one changed file; none of the other files is fetched
    // again.
    QCOMPARE(log.size(), 2);
    QVERIFY2(log.last().contains(QStringLiteral(" /game/levels/level2.dat ")),
             qPrintable(log.last()));
    QCOMPARE(QFileInfo(level.fileName()).size(), 200002);
}

void tst_Nginx::primaryDownServesFromReserve()
{
    // The first port answers 503 while both reserves serve the same repository.
    QVERIFY(startNginx({QStringLiteral("down"), QStringLiteral("serve"), QStringLiteral("serve")}));
    const QString home = work.filePath(QStringLiteral("home-reserve"));
    QVERIFY(QDir().mkpath(home));
    QString output;
    QCOMPARE(runStarter(home, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")),
             qPrintable(output));
    const QStringList log = accessLog();
    // The primary is asked for the manifest first, although it is down.
    QVERIFY(log.first().startsWith(QString::number(TEST_PORT_BASE)
                                   + QStringLiteral(" 503 /filesets/")));
    // Every later request goes to the first reserve and succeeds. Neither the primary nor the
    // second reserve is asked for any of the files.
    for (const QString &line : log.mid(1))
        QVERIFY2(line.startsWith(QString::number(TEST_PORT_BASE + 1) + QStringLiteral(" 200 ")),
                 qPrintable(line));
    // The launcher is given the address of the reserve that served the files, not the primary's.
    QVERIFY(launcherRecord(home).contains(
            QStringLiteral("starter_url=https://127.0.0.1:%1/\n").arg(TEST_PORT_BASE + 1)));
}

void tst_Nginx::allDownEndsWithTheBox()
{
    QVERIFY(startNginx({QStringLiteral("down"), QStringLiteral("down"), QStringLiteral("down")}));
    const QString home = work.filePath(QStringLiteral("home-down"));
    QVERIFY(QDir().mkpath(home));
    QString output;
    // The last argument makes runStarter() press Return on the error box and return -4 if none
    // appears. Once the box is dismissed, the starter is expected to end with code 0.
    const int exitCode = runStarter(home, &output, true);
    QVERIFY2(exitCode == 0, qPrintable(QStringLiteral("exit %1\n").arg(exitCode) + output));
    const QStringList log = accessLog();
    // Each mirror is asked once for the manifest, in the order of the ports, and then the starter
    // gives up.
    QCOMPARE(log.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(log[i].startsWith(QStringLiteral("%1 503 /filesets/3_linux_64.txt?_=")
                                           .arg(TEST_PORT_BASE + i)),
                 qPrintable(log[i]));
    // Without a manifest the launcher must not be started, and so leaves no record.
    QVERIFY(!QFile::exists(home + QStringLiteral("/record.txt")));
    const QStringList logs = QDir(home + QStringLiteral("/Vellamorin/logs"))
                                     .entryList({QStringLiteral("run-*.log")});
    // The home is new, so exactly one session log belongs to this run.
    QCOMPARE(logs.size(), 1);
    QFile sessionLog(home + QStringLiteral("/Vellamorin/logs/") + logs.first());
    QVERIFY(sessionLog.open(QIODevice::ReadOnly));
    // The closing line has to be the last one: a run that ends in the error box still shuts its
    // log down in order. trimmed() takes off the final newline.
    QVERIFY(sessionLog.readAll().trimmed().endsWith("[Log] Session log closed"));
}

// The starter is built with the test CA compiled in; a repository whose certificate comes
// from a CA in the system's store must still be trusted. The system store is replaced, in a
// mount namespace of the starter's own, by a folder holding only a CA made here.
void tst_Nginx::systemCaStaysTrustedBesideTheCompiledInOne()
{
    QString output;
    // Tries a mount namespace with a command that does nothing. If even this is refused, the case
    // is skipped instead of failing. Private propagation keeps mounts made inside from showing
    // outside.
    if (!run(QStringLiteral("unshare"),
             {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
              QStringLiteral("true")},
             &output)) {
        QSKIP("needs to run as root: the system CA store is replaced in a mount namespace");
    }
    const QString pki = work.filePath(QStringLiteral("system-pki"));
    const QString store = work.filePath(QStringLiteral("system-store"));
    QVERIFY(QDir().mkpath(pki) && QDir().mkpath(store));
    const QString script
            = QStringLiteral(
                      "set -e; cd '%1'\n"
                      "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=System Test "
                      "CA' "
                      "-keyout ca.key -out ca.pem -addext 'basicConstraints=critical,CA:TRUE' "
                      "-addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null\n"
                      "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout "
                      "server.key "
                      "-out server.csr 2>/dev/null\n"
                      "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' > "
                      "server.ext\n"
                      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                      "-days 30 "
                      "-extfile server.ext -out server.pem 2>/dev/null\n"
                      "cp ca.pem '%2/system-test-ca.pem'\n"
                      "ln -s system-test-ca.pem \"%2/$(openssl x509 -hash -noout -in ca.pem).0\"\n")
                      .arg(pki, store);
    QVERIFY2(run(QStringLiteral("bash"), {QStringLiteral("-c"), script}, &output),
             qPrintable(output));
    // This certificate leads only to the new CA, not to the test CA compiled into the starter. The
    // handshake can succeed only if the system store is consulted too.
    QVERIFY(startNginx(allServe, pki + QStringLiteral("/server.pem"),
                       pki + QStringLiteral("/server.key")));

    const QString home = work.filePath(QStringLiteral("home-system-ca"));
    QVERIFY(QDir().mkpath(home));
    // runStarter() appends the starter's path, which sh -c receives as $0. exec then puts the
    // starter in the shell's place, so the exit code and any signal belong to the starter itself.
    // The bind mount covers /etc/ssl/certs only inside the namespace.
    const QStringList inOwnStore{
            QStringLiteral("unshare"),
            QStringLiteral("--mount"),
            QStringLiteral("--propagation"),
            QStringLiteral("private"),
            QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("mount --bind '%1' /etc/ssl/certs && exec \"$0\"").arg(store)};
    QCOMPARE(runStarter(home, &output, false, inOwnStore), 0);
    QVERIFY2(output.contains(QStringLiteral("[Download] All queued files downloaded successfully")),
             qPrintable(output));
    QCOMPARE(accessLog().size(), 9); // as in the first run: nothing failed the TLS check
    stopNginx();
}

QTEST_GUILESS_MAIN(tst_Nginx)
#include "tst_nginx.moc"
