#include "install/ziparchive.h"
#include "repo/repositorybuilder.h"
#include "repo/repositorychecker.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

bool writeFile(const QString &path, const QByteArray &content,
               QFileDevice::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

QMap<QString, QByteArray> treeOf(const QString &dir)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        tree.insert(QDir(dir).relativeFilePath(path), file.readAll());
    }
    return tree;
}

const QString manifestFile = QStringLiteral("filesets/3_linux_64.txt");

} // namespace

class tst_RepoTool : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void buildIsCheckedCleanAndDeterministic();
    void checkFindsWhatTheStarterWouldTripOver_data();
    void checkFindsWhatTheStarterWouldTripOver();
    void buildRefusesUnservablePaths();
    void commandLine();

private:
    QString build(const QString &name);
    QJsonObject manifest() const;
    void setManifest(const QJsonObject &object);

    std::unique_ptr<QTemporaryDir> work;
    QString source;
    QString runtime;
    QString repository;
};

void tst_RepoTool::init()
{
    work = std::make_unique<QTemporaryDir>();
    source = work->filePath(QStringLiteral("source"));
    runtime = work->filePath(QStringLiteral("runtime"));
    QVERIFY(writeFile(source + QStringLiteral("/updates/jar-linux-64/Launcher.jar"), "jar"));
    QVERIFY(writeFile(source + QStringLiteral("/game/levels/one.dat"), "level one"));
    QVERIFY(writeFile(source + QStringLiteral("/game/readme.txt"), "hello"));
    const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(writeFile(runtime + QStringLiteral("/bin/java"), "#!/bin/sh\n", executable));
    QVERIFY(writeFile(runtime + QStringLiteral("/lib/modules"), QByteArray(5000, 'm')));
    repository = build(QStringLiteral("repository"));
}

QString tst_RepoTool::build(const QString &name)
{
    BuildOptions options;
    options.source = source;
    options.output = work->filePath(name);
    options.os = QStringLiteral("linux");
    options.arch = QStringLiteral("64");
    options.jvm = runtime;
    const QStringList errors = buildRepository(options);
    if (!errors.isEmpty())
        qWarning() << errors;
    return options.output;
}

QJsonObject tst_RepoTool::manifest() const
{
    QFile file(repository + QLatin1Char('/') + manifestFile);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

void tst_RepoTool::setManifest(const QJsonObject &object)
{
    QVERIFY(writeFile(repository + QLatin1Char('/') + manifestFile,
                      QJsonDocument(object).toJson()));
}

void tst_RepoTool::buildIsCheckedCleanAndDeterministic()
{
    const CheckReport report = checkRepository(repository);
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    QCOMPARE(report.summaries,
             QStringList{QStringLiteral("filesets/3_linux_64.txt: 3 files, 2 runtime files")});

    const QJsonObject m = manifest();
    QCOMPARE(m.value(QStringLiteral("version")).toString(), QStringLiteral("3.0"));
    QCOMPARE(m.value(QStringLiteral("jvm_dir")).toString(), QStringLiteral("jre/linux-64"));
    QCOMPARE(m.value(QStringLiteral("jvm_zip")).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("runtime/jre-linux-64.zip"));
    const QJsonObject first = m.value(QStringLiteral("files")).toArray().first().toObject();
    QCOMPARE(first.value(QStringLiteral("path")).toString(), QStringLiteral("game/levels/one.dat"));
    QCOMPARE(first.value(QStringLiteral("hash")).toString(), md5Hex("level one"));
    QCOMPARE(first.value(QStringLiteral("size")).toInt(), 9);

    QList<ZipEntryInfo> entries;
    QVERIFY(inspectZipArchive(repository + QStringLiteral("/runtime/jre-linux-64.zip"), &entries));
    bool sawJava = false;
    for (const ZipEntryInfo &entry : std::as_const(entries)) {
        if (entry.path == QLatin1String("bin/java")) {
            sawJava = true;
            QCOMPARE(entry.permissions, 0755);
        }
    }
    QVERIFY(sawJava);

    const QString again = build(QStringLiteral("again"));
    QCOMPARE(treeOf(again), treeOf(repository));
    // Nothing half-written is left beside the results.
    QCOMPARE(treeOf(repository).keys(),
             (QStringList{QStringLiteral("filesets/3_linux_64.txt"),
                          QStringLiteral("game/levels/one.dat"), QStringLiteral("game/readme.txt"),
                          QStringLiteral("runtime/jre-linux-64.zip"),
                          QStringLiteral("updates/jar-linux-64/Launcher.jar")}));
}

void tst_RepoTool::checkFindsWhatTheStarterWouldTripOver_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("uppercase hash") << "uppercase"
                                    << "game/levels/one.dat: hash \"";
    QTest::newRow("zip slip") << "zipslip"
                              << "runtime/jre-linux-64.zip: unsafe or unreadable runtime archive: "
                                 "entry path with \"..\"";
    QTest::newRow("missing file")
            << "missing"
            << "game/readme.txt: listed in filesets/3_linux_64.txt but missing";
    QTest::newRow("size")
            << "size"
            << "game/readme.txt: size 999 in filesets/3_linux_64.txt, but the file has 5 bytes";
    QTest::newRow("digest") << "digest"
                            << "game/readme.txt: MD5 ";
    QTest::newRow("dot-dot") << "dotdot"
                             << "climbs out with \"..\"";
    QTest::newRow("absolute") << "absolute"
                              << "is absolute";
    QTest::newRow("backslash") << "backslash"
                               << "holds a backslash";
    QTest::newRow("jvm_dir with slash") << "jvmdirslash"
                                        << "jvm_dir \"jre/linux-64/\" ends in \"/\"";
    QTest::newRow("runtime outside jvm_dir") << "outside"
                                             << "\"elsewhere/bin/java\" lies outside jvm_dir";
    QTest::newRow("runtime not a zip") << "notzip"
                                       << "runtime/jre-linux-64.zip: is not a zip archive";
    QTest::newRow("runtime without java") << "nojava"
                                          << "holds no \"bin/java\"";
    QTest::newRow("runtime differs from jvm_files") << "stale"
                                                    << "lacks \"lib/modules\" listed in jvm_files";
    QTest::newRow("version") << "version"
                             << "version \"3.1\" is not accepted";
    QTest::newRow("no launcher JAR")
            << "nojar"
            << "lists no launcher JAR \"updates/jar-linux-64/Launcher.jar\"";
    QTest::newRow("html") << "html"
                          << "filesets/3_linux_64.txt: not JSON";
    QTest::newRow("odd manifest name") << "name"
                                       << "filesets/3_linux_x86.txt: not a manifest name";
}

void tst_RepoTool::checkFindsWhatTheStarterWouldTripOver()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);

    QJsonObject m = manifest();
    QJsonArray files = m.value(QStringLiteral("files")).toArray();
    auto setFileField = [&files](int index, const QString &key, const QJsonValue &value) {
        QJsonObject entry = files[index].toObject();
        entry.insert(key, value);
        files[index] = entry;
    };
    // Replaces the runtime zip, keeping its manifest entry true to the new bytes.
    auto replaceRuntimeZip = [&m, this](const QByteArray &bytes) {
        QVERIFY(writeFile(repository + QStringLiteral("/runtime/jre-linux-64.zip"), bytes));
        QJsonObject zip = m.value(QStringLiteral("jvm_zip")).toObject();
        zip.insert(QStringLiteral("size"), double(bytes.size()));
        zip.insert(QStringLiteral("hash"), md5Hex(bytes));
        m.insert(QStringLiteral("jvm_zip"), zip);
    };

    if (kind == QLatin1String("uppercase"))
        setFileField(0, QStringLiteral("hash"),
                     files[0].toObject().value(QStringLiteral("hash")).toString().toUpper());
    else if (kind == QLatin1String("zipslip"))
        replaceRuntimeZip(zipBytes({ZipEntry::file(QStringLiteral("bin/java"), "#!/bin/sh\n", 0755),
                                    ZipEntry::file(QStringLiteral("../../evil"), "x")}));
    else if (kind == QLatin1String("missing"))
        QVERIFY(QFile::remove(repository + QStringLiteral("/game/readme.txt")));
    else if (kind == QLatin1String("size"))
        setFileField(1, QStringLiteral("size"), 999);
    else if (kind == QLatin1String("digest"))
        QVERIFY(writeFile(repository + QStringLiteral("/game/readme.txt"), "HELLO"));
    else if (kind == QLatin1String("dotdot"))
        setFileField(1, QStringLiteral("path"), QStringLiteral("game/../../readme.txt"));
    else if (kind == QLatin1String("absolute"))
        setFileField(1, QStringLiteral("path"), QStringLiteral("//etc/passwd"));
    else if (kind == QLatin1String("backslash"))
        setFileField(1, QStringLiteral("path"), QStringLiteral("game\\readme.txt"));
    else if (kind == QLatin1String("jvmdirslash"))
        m.insert(QStringLiteral("jvm_dir"), QStringLiteral("jre/linux-64/"));
    else if (kind == QLatin1String("outside")) {
        QJsonArray jvm = m.value(QStringLiteral("jvm_files")).toArray();
        QJsonObject entry = jvm[0].toObject();
        entry.insert(QStringLiteral("path"), QStringLiteral("elsewhere/bin/java"));
        jvm[0] = entry;
        m.insert(QStringLiteral("jvm_files"), jvm);
    } else if (kind == QLatin1String("notzip"))
        replaceRuntimeZip("this is not a zip");
    else if (kind == QLatin1String("nojava"))
        replaceRuntimeZip(
                zipBytes({ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(5000, 'm'))}));
    else if (kind == QLatin1String("stale"))
        replaceRuntimeZip(
                zipBytes({ZipEntry::file(QStringLiteral("bin/java"), "#!/bin/sh\n", 0755)}));
    else if (kind == QLatin1String("jvmdirfiles"))
        m.insert(QStringLiteral("jvm_dir"), QStringLiteral("updates"));
    else if (kind == QLatin1String("version"))
        m.insert(QStringLiteral("version"), QStringLiteral("3.1"));
    else if (kind == QLatin1String("nojar"))
        files.removeAt(2);
    else if (kind == QLatin1String("name"))
        QVERIFY(writeFile(repository + QStringLiteral("/filesets/3_linux_x86.txt"), "{}"));
    m.insert(QStringLiteral("files"), files);
    if (kind == QLatin1String("html"))
        QVERIFY(writeFile(repository + QLatin1Char('/') + manifestFile, "<html>503</html>"));
    else
        setManifest(m);

    const CheckReport report = checkRepository(repository);
    const QString all = report.problems.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(message), qPrintable(all));
}

void tst_RepoTool::buildRefusesUnservablePaths()
{
    QVERIFY(writeFile(source + QStringLiteral("/game/100%.txt"), "x"));
    BuildOptions options;
    options.source = source;
    options.output = work->filePath(QStringLiteral("refused"));
    options.os = QStringLiteral("linux");
    options.arch = QStringLiteral("64");
    const QStringList errors = buildRepository(options);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QStringLiteral("holds \"%\"")), qPrintable(errors.first()));
    QVERIFY(!QFileInfo::exists(options.output + QLatin1Char('/') + manifestFile));

    options.os = QStringLiteral("Linux");
    QVERIFY(buildRepository(options).first().startsWith(QStringLiteral("--os must be")));
}

void tst_RepoTool::commandLine()
{
    auto run = [](const QStringList &arguments, QString *output) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(STARTER_REPO_BINARY), arguments);
        tool.waitForFinished(60000);
        *output = QString::fromLocal8Bit(tool.readAll());
        return tool.exitCode();
    };
    QString output;
    QCOMPARE(run({QStringLiteral("check"), repository}, &output), 0);
    QVERIFY2(output.endsWith(QStringLiteral("ok\n")), qPrintable(output));
    QVERIFY(QFile::remove(repository + QStringLiteral("/game/readme.txt")));
    QCOMPARE(run({QStringLiteral("check"), repository}, &output), 1);
    QVERIFY2(output.contains(QStringLiteral("problem: game/readme.txt: listed in")),
             qPrintable(output));
    QVERIFY(output.contains(QStringLiteral("1 problem(s) found")));

    QCOMPARE(run({QStringLiteral("--help")}, &output), 0);
    QVERIFY(output.contains(QStringLiteral("build SOURCE OUT")));
    QCOMPARE(run({QStringLiteral("build"), QStringLiteral("--help")}, &output), 0);
    QVERIFY(output.contains(QStringLiteral("--jvm <DIR>")));
    QCOMPARE(run({QStringLiteral("check"), QStringLiteral("--help")}, &output), 0);
    QCOMPARE(run({QStringLiteral("build"), source}, &output), 2);
    QCOMPARE(run({QStringLiteral("frobnicate")}, &output), 2);

    QCOMPARE(run({QStringLiteral("build"), source, work->filePath(QStringLiteral("cli")),
                  QStringLiteral("--os"), QStringLiteral("windows"), QStringLiteral("--arch"),
                  QStringLiteral("arm64")},
                 &output),
             0);
    QVERIFY(QFile::exists(work->filePath(QStringLiteral("cli/filesets/3_windows_arm64.txt"))));
    // The Windows manifest names its own launcher JAR, which this source lacks.
    QCOMPARE(run({QStringLiteral("check"), work->filePath(QStringLiteral("cli"))}, &output), 1);
    QVERIFY(output.contains(
            QStringLiteral("lists no launcher JAR \"updates/jar-win-arm64/Launcher.jar\"")));
}

QTEST_GUILESS_MAIN(tst_RepoTool)
#include "tst_repotool.moc"
