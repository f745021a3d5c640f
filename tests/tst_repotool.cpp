/*
 * Builds small repositories in a temporary folder and tests both the builder and the checker,
 * through their functions and by running the command line tool. Before each test function and each
 * data row, init() makes a source tree and a runtime and builds them into a fresh repository, so
 * damage done by one row can't reach the next. The table tests pair a callback that breaks the
 * source or the built tree with text the report must contain. Other tests compare contents, modes
 * and modification times across rebuilds, dry runs and pruning.
 */
#include "install/ziparchive.h"
#include "repo/repositorybuilder.h"
#include "repo/repositorychecker.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>

namespace {

// Unix mode 0755. It marks the runtime's java as a program, and on the work folder its execute
// bits are what let other users enter.
constexpr auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                            | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::ExeOther;
// Unix mode 0600, which the checker reports as unreadable by others. Adding ExeOwner gives 0700
// for folders.
constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Mode 0644 as QFile::permissions() reports it to the file's owner. The User flags say what the
// current user may do and come back beside the Owner flags, so a comparison with the plain 0644
// flags would fail.
constexpr auto servedMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                            | QFileDevice::WriteUser | QFileDevice::ReadGroup
                            | QFileDevice::ReadOther;

// Replaces the whole file and makes its parent folders. It returns false when opening, a full
// write or setting the mode fails, so callers wrap it in QVERIFY. Empty permissions mean "leave
// the mode the system gave", so mode 0000 can't be asked for here.
bool writeFile(const QString &path, const QByteArray &content,
               QFileDevice::Permissions permissions = {})
{
    // The result isn't looked at: if the folder can't be made, opening the file fails next and
    // reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Hands the buffered bytes to the system before the mode changes.
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

// Takes a snapshot of file contents keyed by path. A folder that doesn't exist gives an empty map,
// which the refusal tests use to show that no output appeared. Empty folders and hidden files
// leave no trace in it, so check those separately.
QMap<QString, QByteArray> treeOf(const QString &dir)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // Keys are relative to dir, so trees under different roots compare equal when their files
        // do. QMap keeps them sorted, which lets tests compare keys() with a sorted list.
        tree.insert(QDir(dir).relativeFilePath(path), file.readAll());
    }
    return tree;
}

// Each file's modification time, to tell rewritten files from untouched ones.
QMap<QString, QDateTime> timesOf(const QString &dir)
{
    // Uses the same walk and the same relative keys as treeOf, so a path found in one map can be
    // looked up in the other.
    QMap<QString, QDateTime> times;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        times.insert(QDir(dir).relativeFilePath(info.filePath()),
                     info.fileTime(QFileDevice::FileModificationTime));
    }
    return times;
}

// Where a build with optionsFor() puts its manifest, relative to the output folder. The name
// carries the os and arch given there, "linux" and "64".
const QString manifestFile = QStringLiteral("filesets/3_linux_64.txt");

// A built tree under repair: the manifest as JSON (written back unless raw is set) and
// helpers to break it.
struct Tree
{
    // Root of the built repository, without a trailing slash; the helpers add the slash
    // themselves.
    QString dir;
    // A copy in memory. Changes reach the disk when the test writes it back after the breakage has
    // run, or when a row calls writeManifest itself.
    QJsonObject manifest;
    // Empty means the manifest object is written back. The word "skip" means nothing is written,
    // for rows that removed the Linux manifest on purpose. Other bytes replace the manifest file
    // as they are, valid JSON or not.
    QByteArray raw;

    // Returns a copy, so a change to it is lost unless the array is inserted into manifest again.
    // A missing key gives an empty array.
    QJsonArray files() const { return manifest.value(QStringLiteral("files")).toArray(); }
    // Changes one field of a listed file and leaves the file on disk alone, so the two can be made
    // to disagree. The index must exist in the list.
    void setFileField(int index, const QString &key, const QJsonValue &value)
    {
        QJsonArray list = files();
        QJsonObject entry = list[index].toObject();
        entry.insert(key, value);
        // QJsonArray and QJsonObject hand out copies. The entry has to go back into the array and
        // the array into the manifest, or the edit would vanish.
        list[index] = entry;
        manifest.insert(QStringLiteral("files"), list);
    }
    // Changes the listing but not the disk, so the old file stays behind unlisted. Use movePath
    // when the new name should be the sole problem.
    void setPath(int index, const QString &path)
    {
        setFileField(index, QStringLiteral("path"), path);
    }
    // Renames the listed file in the tree too, so the new name is the only fault.
    void movePath(int index, const QString &path)
    {
        const QString from = files()[index].toObject().value(QStringLiteral("path")).toString();
        // The target's folder must exist already and the new name must be free, or rename fails. A
        // failing QVERIFY returns from this helper but not from its caller; the test still counts
        // as failed.
        QVERIFY(QFile::rename(dir + QLatin1Char('/') + from, dir + QLatin1Char('/') + path));
        setPath(index, path);
    }
    // Keeps the runtime under another jvm_dir.
    void moveRuntimeTo(const QString &jvmDir)
    {
        // Read before it is overwritten below, because its length tells how much to cut from the
        // front of each runtime path.
        const QString old = manifest.value(QStringLiteral("jvm_dir")).toString();
        QJsonArray jvm = manifest.value(QStringLiteral("jvm_files")).toArray();
        // Swaps the prefix by length. With the old folder "jre/linux-64" (12 characters) and the
        // new one "game", "jre/linux-64/bin/java" keeps "/bin/java" and becomes "game/bin/java".
        // The runtime files thus stay inside jvm_dir and don't raise that other problem.
        for (int i = 0; i < jvm.size(); ++i) {
            QJsonObject entry = jvm[i].toObject();
            entry.insert(QStringLiteral("path"),
                         jvmDir + entry.value(QStringLiteral("path")).toString().mid(old.size()));
            jvm[i] = entry;
        }
        manifest.insert(QStringLiteral("jvm_files"), jvm);
        manifest.insert(QStringLiteral("jvm_dir"), jvmDir);
    }
    // Replaces the runtime zip, keeping its manifest entry true to the new bytes.
    void replaceRuntimeZip(const QByteArray &bytes)
    {
        // The jvm_files list is left as it was, so a row can pack different contents and see the
        // mismatch reported.
        QVERIFY(writeFile(dir + QStringLiteral("/runtime/jre-linux-64.zip"), bytes));
        QJsonObject zip = manifest.value(QStringLiteral("jvm_zip")).toObject();
        // JSON numbers are doubles, which hold sizes like these exactly. Without the new size and
        // hash, the checker would find a plain size or digest mismatch beside the problem a row is
        // about.
        zip.insert(QStringLiteral("size"), double(bytes.size()));
        zip.insert(QStringLiteral("hash"), md5Hex(bytes));
        manifest.insert(QStringLiteral("jvm_zip"), zip);
    }
    // Serves one more file and lists it.
    void addListedFile(const QString &path, const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(dir + QLatin1Char('/') + path).path()));
        QVERIFY(writeFile(dir + QLatin1Char('/') + path, bytes));
        QJsonArray list = files();
        // Appended at the end, so the indexes 0 to 2 that other helpers and messages refer to keep
        // their meaning.
        list.append(QJsonObject{{QStringLiteral("path"), path},
                                {QStringLiteral("size"), double(bytes.size())},
                                {QStringLiteral("hash"), md5Hex(bytes)}});
        manifest.insert(QStringLiteral("files"), list);
    }
    // The name decides the platform the checker sees, so the same object saved as
    // "3_windows_64.txt" is judged by Windows rules. The Linux manifest beside it isn't touched.
    void writeManifest(const QString &name, const QJsonObject &object) const
    {
        QVERIFY(writeFile(dir + QStringLiteral("/filesets/") + name,
                          QJsonDocument(object).toJson()));
    }
};

using Breakage = std::function<void(Tree &)>;

// Where a source tree is broken for a build.
using SourceBreakage = std::function<void(const QString &source, BuildOptions &options)>;

// Holds the same two files, with the same bytes, as the runtime that init() builds from. An
// archive made of them matches jvm_files, which leaves the mode of bin/java as the one thing a row
// varies.
QList<ZipEntry> runtimeEntries(int javaMode)
{
    return {ZipEntry::file(QStringLiteral("bin/java"), "#!/bin/sh\n", javaMode),
            ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(5000, 'm'))};
}

#ifdef Q_OS_UNIX
// "café.txt" in Latin-1, as an old archive tool would have named it.
QByteArray latin1Name(const QString &source)
{
    // The byte E9 starts a three-byte sequence in UTF-8, but a plain "." follows, so the name is
    // invalid. It must stay a QByteArray, as a QString couldn't carry that byte through. The
    // escape ends at the ".", which is no hex digit.
    return QFile::encodeName(source) + "/game/caf\xE9.txt";
}
#endif

// What one run of the tool left behind. The two streams are kept apart because the tests check
// which of them a message goes to.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real program and waits for it, for at most 60 seconds. Arguments go over as a list
// without a shell, so paths with spaces need no quoting.
Run runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(STARTER_REPO_BINARY), arguments);
    // Exit code and output are complete once the process has ended, so they are read after this
    // wait.
    tool.waitForFinished(60000);
    Run run{tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()),
            QString::fromUtf8(tool.readAllStandardError())};
#ifdef Q_OS_WIN
    // Text written to the console ends its lines with CR LF on Windows.
    run.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}

} // namespace

// Lets Qt Test carry the callbacks in its data tables through addColumn and QFETCH. The macro has
// to stand at global scope, after the types are complete, hence its place outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Breakage)
Q_DECLARE_METATYPE(SourceBreakage)

class tst_RepoTool : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name before each test function and each data row. If a check in it
    // fails, the test it was preparing doesn't run.
    void init();
    void buildIsCheckedCleanAndDeterministic();
    void runtimeProgramsAreExecutableWhateverTheHostSays();
    // Qt Test matches this slot to the next by the "_data" ending: it fills the table here, then
    // runs the plain slot once for each row. Renaming one means renaming both.
    void checkFindsWhatTheStarterWouldTripOver_data();
    void checkFindsWhatTheStarterWouldTripOver();
    void buildAcceptsWhatSurvivesAUrl();
    void buildRefusesAndWritesNothing_data();
    void buildRefusesAndWritesNothing();
    void rebuildLeavesUnchangedFilesAlone();
    void dryRunWritesNothing();
    void unlistedFilesAreNamedAndPruned();
    void checkWarnsOfWhatSomeCannotReach();
    void copyProgressReachesItsTotal();
    void commandLine();
    void commandLineHabits();

private:
    BuildOptions optionsFor(const QString &name) const;
    BuildReport build(const QString &name);
    QJsonObject manifest() const;

    // Owns the folder all the paths below point into. Assigning a new one deletes the previous
    // folder with everything in it.
    std::unique_ptr<QTemporaryDir> work;
    // Absolute paths inside work, set by init() and valid until it runs again.
    QString source;
    QString runtime;
    QString repository;
};

// Sets up the smallest input that builds without a problem, then builds it. Many expected texts
// depend on these exact files and sizes, so a change here means changing totals, indexes and
// messages further down.
void tst_RepoTool::init()
{
    work = std::make_unique<QTemporaryDir>();
#ifdef Q_OS_UNIX
    // Made for its owner only; a repository others cannot reach is a test of its own.
    QVERIFY(QFile::setPermissions(work->path(), executable));
#endif
    source = work->filePath(QStringLiteral("source"));
    runtime = work->filePath(QStringLiteral("runtime"));
    // The three served files hold 3, 9 and 5 bytes, 17 in all. The folder name "jar-linux-64"
    // matters: a Linux 64 manifest without that launcher JAR is refused.
    QVERIFY(writeFile(source + QStringLiteral("/updates/jar-linux-64/Launcher.jar"), "jar"));
    QVERIFY(writeFile(source + QStringLiteral("/game/levels/one.dat"), "level one"));
    QVERIFY(writeFile(source + QStringLiteral("/game/readme.txt"), "hello"));
    // A runtime without bin/java is refused, so this file is needed for the build to succeed at
    // all.
    QVERIFY(writeFile(runtime + QStringLiteral("/bin/java"), "#!/bin/sh\n", executable));
    QVERIFY(writeFile(runtime + QStringLiteral("/lib/modules"), QByteArray(5000, 'm')));
    const BuildReport report = build(QStringLiteral("repository"));
    // Bad options and bad content come back in separate lists. Both must be empty, and both are
    // printed if not.
    QVERIFY2(report.problems.isEmpty() && report.optionErrors.isEmpty(),
             qPrintable((report.problems + report.optionErrors).join(QLatin1Char('\n'))));
    repository = work->filePath(QStringLiteral("repository"));
}

// Gives a valid Linux build into a folder called name under work. Tests alter one or two fields of
// it to get what they need. A new name gives a fresh output, while "repository" rebuilds the one
// from init().
BuildOptions tst_RepoTool::optionsFor(const QString &name) const
{
    BuildOptions options;
    options.source = source;
    options.output = work->filePath(name);
    options.os = QStringLiteral("linux");
    options.arch = QStringLiteral("64");
    options.jvm = runtime;
    return options;
}

// Doesn't check anything itself; the caller has to look at the report.
BuildReport tst_RepoTool::build(const QString &name)
{
    return buildRepository(optionsFor(name));
}

// Reads the file from disk on each call, so it shows the latest build. An unreadable or invalid
// file gives an empty object, and the comparisons made on it then fail.
QJsonObject tst_RepoTool::manifest() const
{
    QFile file(repository + QLatin1Char('/') + manifestFile);
    file.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Checks a plain build from several sides: the checker's verdict, the manifest's fields, the modes
// inside the runtime zip, and a second build that must match the first byte for byte.
void tst_RepoTool::buildIsCheckedCleanAndDeterministic()
{
    const CheckReport report = checkRepository(repository);
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    // Read from disk because the compressed size isn't known in advance.
    const qint64 zipSize
            = QFileInfo(repository + QStringLiteral("/runtime/jre-linux-64.zip")).size();
    // The total counts the served files and the packed zip: 3 + 9 + 5 is 17, plus the zip. The two
    // runtime files are counted apart, and their unpacked sizes aren't added.
    QCOMPARE(report.summaries,
             QStringList{
                     QStringLiteral("filesets/3_linux_64.txt: 3 files, %1 bytes, 2 runtime files")
                             .arg(3 + 9 + 5 + zipSize)});

    const QJsonObject m = manifest();
    // optionsFor() sets no version, so this is the default.
    QCOMPARE(m.value(QStringLiteral("version")).toString(), QStringLiteral("3.0"));
    QCOMPARE(m.value(QStringLiteral("jvm_dir")).toString(), QStringLiteral("jre/linux-64"));
    QCOMPARE(m.value(QStringLiteral("jvm_zip")).toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("runtime/jre-linux-64.zip"));
    // Fixes the order of the list: "game/levels/one.dat" comes before "game/readme.txt", and the
    // JAR under "updates" is last. The breakage table addresses the files by these positions.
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
            // The number is octal: the archive must carry the program's execute bits.
            QCOMPARE(entry.permissions, 0755);
        }
    }
    // Without this, an archive that holds no bin/java would pass, since the loop would compare
    // nothing.
    QVERIFY(sawJava);

    // Same input, other output folder. As the maps are compared by content, nothing in the
    // manifest or the zip may depend on where the build writes.
    const BuildReport again = build(QStringLiteral("again"));
    QVERIFY(again.problems.isEmpty());
    QCOMPARE(treeOf(work->filePath(QStringLiteral("again"))), treeOf(repository));
    // Nothing half-written is left beside the results.
    QCOMPARE(treeOf(repository).keys(),
             (QStringList{QStringLiteral("filesets/3_linux_64.txt"),
                          QStringLiteral("game/levels/one.dat"), QStringLiteral("game/readme.txt"),
                          QStringLiteral("runtime/jre-linux-64.zip"),
                          QStringLiteral("updates/jar-linux-64/Launcher.jar")}));
}

void tst_RepoTool::runtimeProgramsAreExecutableWhateverTheHostSays()
{
    // As a runtime copied to Windows looks: no file has an execute bit.
    const auto plain = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                       | QFileDevice::ReadOther;
    // Shows which paths count as programs when the host's modes say nothing. Files in the
    // top-level bin folder and lib/jspawnhelper get 0755. The libraries stay at 0644, and so does
    // conf/bin/java.policy, whose "bin" isn't at the top.
    const QMap<QString, int> expected{{QStringLiteral("bin/java"), 0755},
                                      {QStringLiteral("bin/keytool"), 0755},
                                      {QStringLiteral("lib/jspawnhelper"), 0755},
                                      {QStringLiteral("lib/modules"), 0644},
                                      {QStringLiteral("lib/server/libjvm.so"), 0644},
                                      {QStringLiteral("conf/bin/java.policy"), 0644}};
    // The runtime from init() has an executable bin/java and would spoil the case, so it goes
    // first.
    QVERIFY(QDir(runtime).removeRecursively());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY(writeFile(runtime + QLatin1Char('/') + it.key(), "x", plain));
    const BuildReport report = build(QStringLiteral("plain"));
    QVERIFY2(report.problems.isEmpty() && report.optionErrors.isEmpty(),
             qPrintable((report.problems + report.optionErrors).join(QLatin1Char('\n'))));

    QList<ZipEntryInfo> entries;
    QVERIFY(inspectZipArchive(work->filePath(QStringLiteral("plain/runtime/jre-linux-64.zip")),
                              &entries));
    QMap<QString, int> modes;
    // Folder entries are left out because the expected map lists files.
    for (const ZipEntryInfo &entry : std::as_const(entries)) {
        if (!entry.directory)
            modes.insert(entry.path, entry.permissions);
    }
    // Comparing whole maps also catches a file that is missing from the archive or was added to
    // it.
    QCOMPARE(modes, expected);
}

// Each row breaks the freshly built repository and gives text that the checker's report must
// contain. The texts are compared as substrings, so some give just the part that matters. When a
// message in the checker is reworded, its row has to follow.
void tst_RepoTool::checkFindsWhatTheStarterWouldTripOver_data()
{
    // The column names and types must match the QFETCH calls in the test.
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<QString>("message");

    // files[0] is game/levels/one.dat, files[1] game/readme.txt, files[2] the JAR.
    QTest::newRow("uppercase hash")
            << Breakage([](Tree &t) {
                   // The digest has the right value and differs in letter case alone, so this row
                   // is about how the text is written and not about the content.
                   t.setFileField(0, QStringLiteral("hash"), md5Hex("level one").toUpper());
               })
            << QStringLiteral("game/levels/one.dat: hash \"%1\" is in uppercase; the starter "
                              "compares digests exactly and would download the file on every run")
                       .arg(md5Hex("level one").toUpper());
    // The entry "../../evil" would land two folders above the place of unpacking. The manifest's
    // size and hash match the new zip, so the archive's own contents are the problem.
    QTest::newRow("zip slip")
            << Breakage([](Tree &t) {
                   t.replaceRuntimeZip(zipBytes(
                           {ZipEntry::file(QStringLiteral("bin/java"), "#!/bin/sh\n", 0755),
                            ZipEntry::file(QStringLiteral("../../evil"), "x")}));
               })
            << QStringLiteral("runtime/jre-linux-64.zip: unsafe or unreadable runtime archive: "
                              "entry path with \"..\"");
    // An ordinary zip among the listed files is looked into as well, not just the runtime. The
    // file on disk agrees with its entry, so the path inside the archive is what gets reported.
    QTest::newRow("listed zip the starter would refuse")
            << Breakage([](Tree &t) {
                   QFile fixture(QStringLiteral(STARTER_TEST_DATA_DIR "/archives/dot-segment.zip"));
                   QVERIFY(fixture.open(QIODevice::ReadOnly));
                   t.addListedFile(QStringLiteral("game/pack.zip"), fixture.readAll());
               })
            << QStringLiteral("game/pack.zip: the starter would refuse to unpack it: entry path "
                              "with \".\" or an empty segment: a/./b.txt");
    QTest::newRow("missing file")
            << Breakage([](Tree &t) {
                   QVERIFY(QFile::remove(t.dir + QStringLiteral("/game/readme.txt")));
               })
            << QStringLiteral("game/readme.txt: listed in filesets/3_linux_64.txt but missing "
                              "from the repository");
    // The real file holds "hello", 5 bytes.
    QTest::newRow("size") << Breakage(
            [](Tree &t) { t.setFileField(1, QStringLiteral("size"), 999); })
                          << QStringLiteral("game/readme.txt: size 999 in "
                                            "filesets/3_linux_64.txt, but the file has 5 bytes");
    // One value for each way to be wrong: far too large, not whole, negative, and just past the
    // limit. The last is 2^53 + 2, the next double after 2^53, since 2^53 + 1 can't be stored as a
    // double.
    for (const double size : {1e30, 10.5, -1.0, 9007199254740994.0}) {
        // The shortest text that reads back as the same double, as the message prints it: 10.5
        // gives "10.5" and -1.0 gives "-1". It also keeps the row names apart.
        const QString text = QString::number(size, 'g', QLocale::FloatingPointShortest);
        QTest::newRow(qPrintable(QStringLiteral("size %1").arg(text)))
                << Breakage([size](Tree &t) { t.setFileField(1, QStringLiteral("size"), size); })
                << QStringLiteral("game/readme.txt: size %1 in filesets/3_linux_64.txt is not a "
                                  "whole number of bytes from 0 to 2^53; starters refuse the "
                                  "manifest (the file has 5 bytes)")
                           .arg(text);
    }
    // "HELLO" is as long as "hello", so the size still agrees and the difference shows in the
    // digest.
    QTest::newRow("digest")
            << Breakage([](Tree &t) {
                   QVERIFY(writeFile(t.dir + QStringLiteral("/game/readme.txt"), "HELLO"));
               })
            << QStringLiteral("game/readme.txt: MD5 %1 in filesets/3_linux_64.txt, but the file's "
                              "is %2")
                       .arg(md5Hex("hello"), md5Hex("HELLO"));
    // From "game" the first ".." returns to the root and the second leaves it.
    QTest::newRow("dot-dot")
            << Breakage([](Tree &t) { t.setPath(1, QStringLiteral("game/../../readme.txt")); })
            << QStringLiteral("filesets/3_linux_64.txt files[1]: path \"game/../../readme.txt\" "
                              "climbs out with \"..\"");
    // The path has two leading slashes and the expected message shows one, so a slash is dropped
    // before the path is judged and it must still be found absolute.
    QTest::newRow("absolute") << Breakage([](Tree &t) {
        t.setPath(1, QStringLiteral("//etc/passwd"));
    }) << QStringLiteral("files[1]: path \"/etc/passwd\" is absolute");
    // A drive letter makes the path absolute even in a Linux manifest.
    QTest::newRow("drive") << Breakage([](Tree &t) {
        t.setPath(1, QStringLiteral("C:/Windows/win.ini"));
    }) << QStringLiteral("files[1]: path \"C:/Windows/win.ini\" is absolute");
    QTest::newRow("backslash") << Breakage([](Tree &t) {
        t.setPath(1, QStringLiteral("game\\readme.txt"));
    }) << QStringLiteral("files[1]: path \"game\\readme.txt\" holds a backslash; use \"/\"");
    // Runtime paths are remapped by their jvm_dir prefix, so a slash too many at its end would
    // shift the rest.
    QTest::newRow("jvm_dir with slash")
            << Breakage([](Tree &t) {
                   t.manifest.insert(QStringLiteral("jvm_dir"), QStringLiteral("jre/linux-64/"));
               })
            << QStringLiteral("filesets/3_linux_64.txt: jvm_dir \"jre/linux-64/\" ends in \"/\"; "
                              "runtime paths would be remapped wrongly (write \"jre/linux-64\")");
    // The entry is moved while jvm_dir stays, the opposite of moveRuntimeTo, which changes both
    // together.
    QTest::newRow("runtime outside jvm_dir")
            << Breakage([](Tree &t) {
                   QJsonArray jvm = t.manifest.value(QStringLiteral("jvm_files")).toArray();
                   QJsonObject entry = jvm[0].toObject();
                   entry.insert(QStringLiteral("path"), QStringLiteral("elsewhere/bin/java"));
                   jvm[0] = entry;
                   t.manifest.insert(QStringLiteral("jvm_files"), jvm);
               })
            << QStringLiteral("filesets/3_linux_64.txt jvm_files[0]: \"elsewhere/bin/java\" lies "
                              "outside jvm_dir \"jre/linux-64\"");
    QTest::newRow("runtime not a zip")
            << Breakage([](Tree &t) { t.replaceRuntimeZip("this is not a zip"); })
            << QStringLiteral("runtime/jre-linux-64.zip: is not a zip archive");
    // The size and hash are kept true, so what's left to find is the missing program.
    QTest::newRow("runtime without java")
            << Breakage([](Tree &t) {
                   t.replaceRuntimeZip(zipBytes(
                           {ZipEntry::file(QStringLiteral("lib/modules"), QByteArray(5000, 'm'))}));
               })
            << QStringLiteral("runtime/jre-linux-64.zip: holds no \"bin/java\" at its top level; "
                              "the runtime must unpack to updates/java/bin/java");
    // bin/java is there this time; the fault is a file that jvm_files promises and the zip doesn't
    // hold.
    QTest::newRow("runtime differs from jvm_files")
            << Breakage([](Tree &t) {
                   t.replaceRuntimeZip(zipBytes(
                           {ZipEntry::file(QStringLiteral("bin/java"), "#!/bin/sh\n", 0755)}));
               })
            << QStringLiteral("runtime/jre-linux-64.zip: lacks \"lib/modules\" listed in "
                              "jvm_files; the starter would reinstall the runtime on every run");
    QTest::newRow("runtime java not executable")
            << Breakage([](Tree &t) { t.replaceRuntimeZip(zipBytes(runtimeEntries(0644))); })
            << QStringLiteral("runtime/jre-linux-64.zip: \"bin/java\" is not executable (mode "
                              "0644); players would get \"Could not start the launcher.\" and "
                              "keep that runtime until its content changes");
    // The runtime has bin/java, which is right for Linux. Judged as a Windows repository, it needs
    // bin/java.exe instead.
    QTest::newRow("windows runtime without java.exe")
            << Breakage([](Tree &t) {
                   // The JAR's folder says "win" where the manifest's name says "windows". The
                   // entry and the folder on disk are renamed together, so the launcher JAR itself
                   // isn't reported.
                   t.setPath(2, QStringLiteral("updates/jar-win-64/Launcher.jar"));
                   QVERIFY(QDir(t.dir).rename(QStringLiteral("updates/jar-linux-64"),
                                              QStringLiteral("updates/jar-win-64")));
                   QVERIFY(QFile::remove(t.dir + QLatin1Char('/') + manifestFile));
                   t.writeManifest(QStringLiteral("3_windows_64.txt"), t.manifest);
                   // Keeps the test from writing the Linux manifest back, so the Windows one
                   // stands alone.
                   t.raw = "skip";
               })
            << QStringLiteral("runtime/jre-linux-64.zip: holds no \"bin/java.exe\" at its top "
                              "level; the runtime must unpack to updates/java/bin/java.exe");
    QTest::newRow("name Windows cannot store")
            << Breakage([](Tree &t) {
                   // The name is reserved on Windows even with an extension. The file is renamed
                   // on disk as well, so it isn't reported as missing.
                   t.movePath(1, QStringLiteral("game/aux.txt"));
                   t.writeManifest(QStringLiteral("3_windows_64.txt"), t.manifest);
               })
            << QStringLiteral("filesets/3_windows_64.txt files[1]: path \"game/aux.txt\" holds "
                              "\"aux.txt\", a name Windows cannot store; Windows players could not "
                              "install it");
    // Device names in their other spellings, and what Windows drops from a name's end.
    for (const char *name : {"nul .txt", "COM\u00B9", "lpt\u00B3.log", "CONIN$", "conout$.txt",
                             "com0", "ends in a dot.", "ends in a space ", "a:b"}) {
        // A copy of its own for each row: the callback runs long after this loop has ended and
        // captures it by value.
        const QString segment = QString::fromUtf8(name);
        // The test looks for "Windows cannot store" in the row's name to skip these on Windows, so
        // keep those words.
        QTest::addRow("Windows cannot store \"%s\"", name)
                << Breakage([segment](Tree &t) {
                       t.movePath(1, QStringLiteral("game/") + segment);
                       t.writeManifest(QStringLiteral("3_windows_64.txt"), t.manifest);
                   })
                << QStringLiteral("filesets/3_windows_64.txt files[1]: path \"game/%1\" holds "
                                  "\"%1\", a name Windows cannot store")
                           .arg(segment);
    }
    // The signature isn't a listed file, yet it is served, so its mode counts too.
    QTest::newRow("signature others cannot read")
            << Breakage([](Tree &t) {
                   QVERIFY(writeFile(t.dir + QStringLiteral("/filesets/3_linux_64.txt.minisig"),
                                     "untrusted comment: x\n", ownerOnly));
               })
            << QStringLiteral("filesets/3_linux_64.txt.minisig: is not readable by others (mode "
                              "0600); the web server would answer 403");
    // All three keys go, so the manifest says nothing of a runtime. The next row takes away one
    // and leaves the others.
    QTest::newRow("no runtime")
            << Breakage([](Tree &t) {
                   for (const char *key : {"jvm_dir", "jvm_files", "jvm_zip"})
                       t.manifest.remove(QLatin1String(key));
               })
            << QStringLiteral("filesets/3_linux_64.txt: lists no Java runtime (jvm_files and "
                              "jvm_zip); every player would get \"Could not start the launcher.\"");
    QTest::newRow("runtime zip without jvm_files")
            << Breakage([](Tree &t) { t.manifest.remove(QLatin1String("jvm_files")); })
            << QStringLiteral("filesets/3_linux_64.txt: jvm_zip is listed without jvm_files; the "
                              "starter only installs the runtime when a runtime file is outdated, "
                              "so players would never get it");
    // Both jvm_dir and the paths in jvm_files move to "game", so the runtime list agrees with
    // itself. The clash is with the two served files under that folder.
    QTest::newRow("jvm_dir holds listed files")
            << Breakage([](Tree &t) { t.moveRuntimeTo(QStringLiteral("game")); })
            << QStringLiteral("filesets/3_linux_64.txt: jvm_dir \"game\" holds listed files "
                              "(game/levels/one.dat, game/readme.txt); a runtime update clears "
                              "that folder, deleting them on older starters and leaving the "
                              "folder uncleaned on current ones");
    // Here the folder that a runtime update would clear holds the launcher JAR.
    QTest::newRow("jvm_dir holds the launcher")
            << Breakage([](Tree &t) { t.moveRuntimeTo(QStringLiteral("updates")); })
            << QStringLiteral("filesets/3_linux_64.txt: jvm_dir \"updates\" holds listed files "
                              "(updates/jar-linux-64/Launcher.jar); a runtime update clears "
                              "that folder, deleting them on older starters and leaving the "
                              "folder uncleaned on current ones");
    QTest::newRow("version") << Breakage([](Tree &t) {
        t.manifest.insert(QStringLiteral("version"), QStringLiteral("3.1"));
    }) << QStringLiteral("filesets/3_linux_64.txt: version \"3.1\" is not accepted");
    // Removes the entry and leaves the JAR on disk: what counts is the list, not the file's
    // presence.
    QTest::newRow("no launcher JAR")
            << Breakage([](Tree &t) {
                   QJsonArray files = t.files();
                   files.removeAt(2);
                   t.manifest.insert(QStringLiteral("files"), files);
               })
            << QStringLiteral("filesets/3_linux_64.txt: lists no launcher JAR "
                              "\"updates/jar-linux-64/Launcher.jar\" for this platform");
    QTest::newRow("html") << Breakage([](Tree &t) { t.raw = "<html>503</html>"; })
                          << QStringLiteral("filesets/3_linux_64.txt: not JSON: illegal value at "
                                            "line 1, column 1");
    // The position counts from 1. In the third line two spaces, "files" with its quotes, the
    // colon, a space and "[" fill columns 1 to 12, so the stray "}" is at column 13.
    QTest::newRow("JSON error position")
            << Breakage([](Tree &t) { t.raw = "{\n  \"version\": \"3.0\",\n  \"files\": [}\n}\n"; })
            << QStringLiteral(" at line 3, column 13");
    // The JSON after the three bytes is valid, so the mark is the one thing to report.
    QTest::newRow("byte order mark")
            << Breakage(
                       [](Tree &t) { t.raw = "\xEF\xBB\xBF" + QJsonDocument(t.manifest).toJson(); })
            << QStringLiteral("filesets/3_linux_64.txt: starts with a UTF-8 byte order mark; "
                              "write the manifest as plain UTF-8 without one");
    // The content hardly matters here, since the file's name is what gets refused.
    QTest::newRow("odd manifest name") << Breakage([](Tree &t) {
        QVERIFY(writeFile(t.dir + QStringLiteral("/filesets/3_linux_x86.txt"), "{}"));
    }) << QStringLiteral("filesets/3_linux_x86.txt: not a manifest name");
    QTest::newRow("listed twice")
            << Breakage([](Tree &t) {
                   QJsonArray files = t.files();
                   files.append(files[1]);
                   t.manifest.insert(QStringLiteral("files"), files);
               })
            << QStringLiteral("game/readme.txt: listed twice in filesets/3_linux_64.txt; the "
                              "starter would download it twice and count its size twice");
    // The copy has the same content and a correct entry, so the list is true on Linux. Saved under
    // a macOS name, it describes two entries for one file.
    QTest::newRow("one file in two cases on macOS")
            << Breakage([](Tree &t) {
                   // Needs a file system that tells the two names apart; elsewhere the target
                   // already exists and the copy fails.
                   QVERIFY(QFile::copy(t.dir + QStringLiteral("/game/readme.txt"),
                                       t.dir + QStringLiteral("/game/README.txt")));
                   QJsonArray files = t.files();
                   QJsonObject entry = files[1].toObject();
                   entry.insert(QStringLiteral("path"), QStringLiteral("game/README.txt"));
                   files.append(entry);
                   t.manifest.insert(QStringLiteral("files"), files);
                   t.writeManifest(QStringLiteral("3_macos_64.txt"), t.manifest);
               })
            << QStringLiteral("game/README.txt: names the same file as \"game/readme.txt\" on "
                              "macos players' disks, which ignore case; list it once");
    // The path would lead to the right file, but it has to be written plainly all the same.
    QTest::newRow("dot segment")
            << Breakage([](Tree &t) { t.setPath(1, QStringLiteral("./game/readme.txt")); })
            << QStringLiteral("filesets/3_linux_64.txt files[1]: path \"./game/readme.txt\" holds "
                              "an empty or \".\" segment; write each file's path plainly, as "
                              "\"game/file.dat\"");
    QTest::newRow("empty segment")
            << Breakage([](Tree &t) { t.setPath(1, QStringLiteral("game//readme.txt")); })
            << QStringLiteral("files[1]: path \"game//readme.txt\" holds an empty or \".\" "
                              "segment");
    // Characters a URL does not carry as they are: stored under another name, or the
    // server is asked for another file.
    const auto storedAs = [](const char *path, const char *stored) {
        return QStringLiteral("filesets/3_linux_64.txt files[1]: path \"%1\" does not survive "
                              "the trip through a URL: the starter would store it as \"%2\" and "
                              "download it again on every run")
                .arg(QString::fromUtf8(path), QString::fromUtf8(stored));
    };
    // For characters that change which file is requested, as opposed to the name it is stored
    // under.
    const auto fetchedAs = [](const char *path, const char *fetched) {
        return QStringLiteral("filesets/3_linux_64.txt files[1]: path \"%1\" does not survive "
                              "the trip through a URL: the starter would request \"%2\" and get "
                              "another file")
                .arg(QString::fromUtf8(path), QString::fromUtf8(fetched));
    };
    // Characters that a URL must escape come back as their code: "{" is 7B in hex, so "x{y" turns
    // into "x%7By". A "%" with no two hex digits after it becomes "%25", while "%41" is a valid
    // escape and decodes to "A". "#" and "?" end the path, so the request is for "game/x".
    const QList<QPair<const char *, QString>> urlCases{
            {"game/x{y.txt", storedAs("game/x{y.txt", "game/x%7By.txt")},
            {"game/x}y.txt", storedAs("game/x}y.txt", "game/x%7Dy.txt")},
            {"game/x\"y.txt", storedAs("game/x\"y.txt", "game/x%22y.txt")},
            {"game/x<y.txt", storedAs("game/x<y.txt", "game/x%3Cy.txt")},
            {"game/x>y.txt", storedAs("game/x>y.txt", "game/x%3Ey.txt")},
            {"game/x^y.txt", storedAs("game/x^y.txt", "game/x%5Ey.txt")},
            {"game/x`y.txt", storedAs("game/x`y.txt", "game/x%60y.txt")},
            {"game/x|y.txt", storedAs("game/x|y.txt", "game/x%7Cy.txt")},
            {"game/x\ty.txt", storedAs("game/x\ty.txt", "game/x%09y.txt")},
            {"game/100%.txt", storedAs("game/100%.txt", "game/100%25.txt")},
            {"game/x%41y.txt", fetchedAs("game/x%41y.txt", "game/xAy.txt")},
            {"game/x#y.txt", fetchedAs("game/x#y.txt", "game/x")},
            {"game/x?y.txt", fetchedAs("game/x?y.txt", "game/x")},
    };
    for (const auto &[path, message] : urlCases) {
        // The callback needs a copy that outlives the loop, which captures by value can give for
        // this variable.
        const QString text = QString::fromUtf8(path);
        // The "url " in front is what the test looks for when it skips names that Windows forbids.
        QTest::addRow("url %s", path)
                << Breakage([text](Tree &t) { t.movePath(1, text); }) << message;
    }
    QTest::newRow("file others cannot read")
            << Breakage([](Tree &t) {
                   QVERIFY(QFile::setPermissions(t.dir + QStringLiteral("/game/readme.txt"),
                                                 ownerOnly));
               })
            << QStringLiteral("game/readme.txt: is not readable by others (mode 0600); the web "
                              "server would answer 403 and players could not download it");
    // The file itself keeps its mode. The folder is set to 0700, which is enough to shut others
    // out of all that lies in it.
    QTest::newRow("folder others cannot enter")
            << Breakage([](Tree &t) {
                   QVERIFY(QFile::setPermissions(t.dir + QStringLiteral("/game/levels"),
                                                 ownerOnly | QFileDevice::ExeOwner));
               })
            << QStringLiteral("game/levels/one.dat: lies in \"game/levels\", which others cannot "
                              "enter; the web server would answer 403 and players could not "
                              "download it");
    QTest::newRow("platforms clash")
            << Breakage([](Tree &t) {
                   // A separate copy: changing it leaves the Linux manifest in t as it was.
                   Tree other = t;
                   other.setFileField(1, QStringLiteral("hash"), md5Hex("other"));
                   // Gives the second manifest the JAR path that its platform asks for. No such
                   // file exists on disk, which adds a problem of its own; the test looks for the
                   // clash among all that is reported.
                   other.setPath(2, QStringLiteral("updates/jar-macos-64/Launcher.jar"));
                   t.writeManifest(QStringLiteral("3_macos_64.txt"), other.manifest);
               })
            << QStringLiteral("game/readme.txt: filesets/3_linux_64.txt and "
                              "filesets/3_macos_64.txt list different content for it; platforms "
                              "whose files differ at one path need an output folder each");
}

// Runs one row: break the tree, put the manifest back as the row wants it, check, and look for the
// message.
void tst_RepoTool::checkFindsWhatTheStarterWouldTripOver()
{
    QFETCH(Breakage, breakage);
    QFETCH(QString, message);
#ifdef Q_OS_WIN
    // Rows are skipped by words in their names, so a renamed or new row must keep or avoid these
    // words to be treated rightly.
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    if (tag.contains(QLatin1String("Windows cannot store")))
        QSKIP("Windows cannot make that file to begin with");
    if (tag.contains(QLatin1String("two cases")))
        QSKIP("Windows file systems ignore letter case: the two names are one file");
    if (tag.startsWith(QLatin1String("url "))
        && tag.contains(QRegularExpression(QStringLiteral("[\"<>|?*\t]"))))
        QSKIP("Windows forbids this character in file names");
    if (tag.contains(QLatin1String("others cannot")))
        QSKIP("Windows keeps no Unix modes");
#endif

    // The fields follow the order in Tree: folder, manifest, raw.
    Tree tree{repository, manifest(), QByteArray()};
    // A QVERIFY that fails in here ends the callback alone. The lines below still run, but the
    // test is already marked as failed.
    breakage(tree);
    // Rows that changed just files on disk pass here too and write back the manifest they were
    // given.
    if (tree.raw.isEmpty())
        tree.writeManifest(QStringLiteral("3_linux_64.txt"), tree.manifest);
    else if (tree.raw != "skip")
        QVERIFY(writeFile(repository + QLatin1Char('/') + manifestFile, tree.raw));

    const CheckReport report = checkRepository(repository);
    // Many breakages cause more than one problem. With setPath, for example, the entry points to a
    // file that isn't there, so the test asks that the message be among them and doesn't demand
    // that it be alone.
    const QString all = report.problems.join(QLatin1Char('\n'));
    QVERIFY2(all.contains(message), qPrintable(all));
}

void tst_RepoTool::buildAcceptsWhatSurvivesAUrl()
{
    // Spaces, brackets, quotes and letters beyond ASCII reach the server and come back intact.
#ifdef Q_OS_WIN
    // Windows forbids "*" in file names.
    const QString star;
#else
    // Put into the first name below in place of %1.
    const QString star = QStringLiteral("*");
#endif
    // The opposite of the URL rows in the table above: names that must pass both the build and the
    // check. The hidden file must be taken along like the rest.
    const QStringList names{
            QStringLiteral("game/Level 2 [final];v=1,a+b&c'd~e!f$g@h(i)%1.dat").arg(star),
            QStringLiteral("game/café/日本語.txt"), QStringLiteral("game/.hidden")};
    for (const QString &name : names)
        QVERIFY(writeFile(source + QLatin1Char('/') + name, name.toUtf8()));
    const BuildReport report = build(QStringLiteral("names"));
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    const CheckReport check = checkRepository(work->filePath(QStringLiteral("names")));
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    // Three files from init() and the three named here.
    QVERIFY(check.summaries.first().contains(QStringLiteral(": 6 files, ")));
}

// Each row changes the source, the options or both, and the build must then refuse. The expected
// texts start at "/source" or "/runtime" because the folder above them has a new name in each run.
void tst_RepoTool::buildRefusesAndWritesNothing_data()
{
    QTest::addColumn<SourceBreakage>("breakage");
    QTest::addColumn<QString>("message");

    QTest::newRow("path a URL changes")
            << SourceBreakage([](const QString &source, BuildOptions &) {
                   QVERIFY(writeFile(source + QStringLiteral("/game/100%.txt"), "x"));
               })
            << QStringLiteral("/source/game/100%.txt: path \"game/100%.txt\" does not survive the "
                              "trip through a URL");
    // The link points to a good file inside the source and is refused even so.
    QTest::newRow("symbolic link")
            << SourceBreakage([](const QString &source, BuildOptions &) {
                   QVERIFY(QFile::link(source + QStringLiteral("/game/readme.txt"),
                                       source + QStringLiteral("/game/link.txt")));
               })
            << QStringLiteral("/source/game/link.txt: is a symbolic link; the build copies files "
                              "only, put the file itself there");
#ifdef Q_OS_UNIX
    QTest::newRow("name not UTF-8") << SourceBreakage([](const QString &source, BuildOptions &) {
        const QByteArray latin1 = QFile::encodeName(source) + "/game/caf\xE9.txt";
        // The system call takes the name as raw bytes, whereas QFile would encode a QString and
        // never make the invalid name. The report can't show that byte either, so the message has
        // the replacement character in its place.
        const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }) << QStringLiteral("/source/game/caf\uFFFD.txt: the name is not valid UTF-8; rename it");
    // Opening a pipe to read waits until someone writes to it, so the build has to turn it away by
    // its type and not by trying to read it.
    QTest::newRow("pipe") << SourceBreakage([](const QString &source, BuildOptions &) {
        QVERIFY(::mkfifo(QFile::encodeName(source + QStringLiteral("/game/pipe")).constData(), 0644)
                == 0);
    }) << QStringLiteral("/source/game/pipe: is not a regular file");
#endif
    QTest::newRow("filesets in the source")
            << SourceBreakage([](const QString &source, BuildOptions &) {
                   QVERIFY(writeFile(source + QStringLiteral("/filesets/3_linux_64.txt"), "{}"));
               })
            << QStringLiteral("/source/filesets/3_linux_64.txt: filesets/ holds the manifests");
    // options.jvm is the runtime folder from init(), which the next row gets afresh.
    QTest::newRow("runtime without java")
            << SourceBreakage([](const QString &, BuildOptions &options) {
                   QVERIFY(QFile::remove(options.jvm + QStringLiteral("/bin/java")));
               })
            << QStringLiteral("/runtime: holds no bin/java; the runtime's top level must be the "
                              "folder given");
    // The Windows JAR is supplied, so the missing java.exe is what remains.
    QTest::newRow("windows runtime without java.exe") << SourceBreakage([](const QString &source,
                                                                           BuildOptions &options) {
        options.os = QStringLiteral("windows");
        QVERIFY(writeFile(source + QStringLiteral("/updates/jar-win-64/Launcher.jar"), "jar"));
    }) << QStringLiteral("/runtime: holds no bin/java.exe");
    // The build writes its own zip to this path in the output, and a source file would compete
    // with it.
    QTest::newRow("runtime zip in the source")
            << SourceBreakage([](const QString &source, BuildOptions &) {
                   QVERIFY(writeFile(source + QStringLiteral("/runtime/jre-linux-64.zip"), "zip"));
               })
            << QStringLiteral("/source/runtime/jre-linux-64.zip: collides with the runtime zip "
                              "the build packs from ");
    // java.exe and the Windows JAR make this a complete Windows build, apart from the one name.
    // "nul" is still the device when a space and an extension follow.
    QTest::newRow("name Windows cannot store")
            << SourceBreakage([](const QString &source, BuildOptions &options) {
                   options.os = QStringLiteral("windows");
                   QVERIFY(writeFile(options.jvm + QStringLiteral("/bin/java.exe"), "MZ"));
                   QVERIFY(writeFile(source + QStringLiteral("/updates/jar-win-64/Launcher.jar"),
                                     "jar"));
                   QVERIFY(writeFile(source + QStringLiteral("/game/nul .txt"), "x"));
               })
            << QStringLiteral("path \"game/nul .txt\" holds \"nul .txt\", a name Windows cannot "
                              "store");
    QTest::newRow("source is a file")
            << SourceBreakage([](const QString &source, BuildOptions &options) {
                   options.source = source + QStringLiteral("/game/readme.txt");
               })
            << QStringLiteral("/source/game/readme.txt: is not a folder");
    // The source has the JAR for "64" alone, and the path in the message follows the arch in the
    // options.
    QTest::newRow("no launcher JAR for the platform")
            << SourceBreakage([](const QString &, BuildOptions &options) {
                   options.arch = QStringLiteral("arm64");
               })
            << QStringLiteral("filesets/3_linux_arm64.txt: lists no launcher JAR "
                              "\"updates/jar-linux-arm64/Launcher.jar\"");
    QTest::newRow("output inside the source")
            << SourceBreakage([](const QString &source, BuildOptions &options) {
                   options.output = source + QStringLiteral("/out");
               })
            << QStringLiteral("/source/out: the output folder lies inside");
    QTest::newRow("no runtime") << SourceBreakage([](const QString &, BuildOptions &options) {
        options.jvm.clear();
    }) << QStringLiteral("--jvm is required");
    // The names are matched with their letter case, so "Linux" isn't "linux".
    QTest::newRow("unknown os") << SourceBreakage([](const QString &, BuildOptions &options) {
        options.os = QStringLiteral("Linux");
    }) << QStringLiteral("--os must be linux, windows or macos, not \"Linux\"");
    // A second platform whose file differs at a shared path would break the first one.
    QTest::newRow("platforms clash")
            << SourceBreakage([](const QString &source, BuildOptions &options) {
                   // Builds into the repository that init() made for Linux, found next to the
                   // source, since the callback has no access to the test object.
                   options.output = QFileInfo(source).path() + QStringLiteral("/repository");
                   options.os = QStringLiteral("macos");
                   // The Linux manifest there still lists the MD5 of "hello", so writing "bonjour"
                   // to the same path would make it wrong.
                   QVERIFY(writeFile(source + QStringLiteral("/game/readme.txt"), "bonjour"));
                   QVERIFY(writeFile(source + QStringLiteral("/updates/jar-macos-64/Launcher.jar"),
                                     "jar"));
               })
            << QStringLiteral("game/readme.txt: filesets/3_linux_64.txt and "
                              "filesets/3_macos_64.txt list different content for it");
}

// Besides the message, each row must leave the output folder as it was, whether it existed before
// or not.
void tst_RepoTool::buildRefusesAndWritesNothing()
{
    QFETCH(SourceBreakage, breakage);
    QFETCH(QString, message);
    // Matches the symbolic link row by its name, as the other skips below do.
    if (QByteArray(QTest::currentDataTag()).contains("link"))
        SKIP_WITHOUT_SYMBOLIC_LINKS();
#ifdef Q_OS_WIN
    if (QByteArray(QTest::currentDataTag()).contains("UTF-8"))
        QSKIP("Windows file names are UTF-16: no name can be invalid UTF-8");
    if (QByteArray(QTest::currentDataTag()).contains("Windows cannot store"))
        QSKIP("Windows cannot make that file to begin with");
#endif

    BuildOptions options = optionsFor(QStringLiteral("refused"));
    breakage(source, options);
    // Taken after the breakage, which may point the output elsewhere. For a folder that doesn't
    // exist yet this is an empty map, so the last check shows that no file was written to it.
    const QMap<QString, QByteArray> before = treeOf(options.output);
    const BuildReport report = buildRepository(options);
#ifdef Q_OS_UNIX
    ::unlink(latin1Name(source).constData()); // QTemporaryDir cannot name it
#endif
    // Some rows are refused for their options and others for their content, so both lists are
    // searched.
    const QString all = (report.optionErrors + report.problems).join(QLatin1Char('\n'));
    QVERIFY2(all.contains(message), qPrintable(all));
    QVERIFY(report.changes.isEmpty());
    QCOMPARE(treeOf(options.output), before);
}

// Covers three things in turn: the modes given to new output, a rebuild that changes nothing, and
// a rebuild after one change in content and one in mode.
void tst_RepoTool::rebuildLeavesUnchangedFilesAlone()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps no Unix modes to serve");
#endif
    // Served with fixed modes whatever the source's were.
    QVERIFY(QFile::setPermissions(source + QStringLiteral("/game/readme.txt"), ownerOnly));
    QVERIFY(build(QStringLiteral("modes")).problems.isEmpty());
    const QString modes = work->filePath(QStringLiteral("modes"));
    QCOMPARE(QFile::permissions(modes + QStringLiteral("/game/readme.txt")), servedMode);
    QCOMPARE(QFile::permissions(modes + QStringLiteral("/runtime/jre-linux-64.zip")), servedMode);
    QCOMPARE(QFile::permissions(modes + QStringLiteral("/filesets/3_linux_64.txt")), servedMode);
    // A folder needs both bits, to be listed and to be entered; testFlags asks for the two
    // together.
    QVERIFY(QFile::permissions(modes + QStringLiteral("/game/levels"))
                    .testFlags(QFileDevice::ReadOther | QFileDevice::ExeOther));

    // Times far in the past, so a rewrite cannot go unseen within the clock's resolution.
    const QDateTime past = QDateTime::currentDateTime().addDays(-3);
    for (const QString &path : timesOf(repository).keys()) {
        QFile file(repository + QLatin1Char('/') + path);
        // Setting a time needs an open file. ReadWrite keeps the content, where WriteOnly would
        // empty it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    // Read back and not assumed, since a file system may store times more coarsely than QDateTime
    // does.
    const QMap<QString, QDateTime> before = timesOf(repository);

    BuildReport report = build(QStringLiteral("repository"));
    QVERIFY(report.problems.isEmpty());
    QCOMPARE(report.changes, QStringList());
    QCOMPARE(timesOf(repository), before);
    // Five files are the three served ones, the runtime zip and the manifest.
    QCOMPARE(report.summaries.last(), QStringLiteral("wrote 0 of 5 files (0 bytes); 5 unchanged"));

    // Changes one file's content in the source and, in the output, the mode of another. The build
    // must repair both but rewrite just the first.
    QVERIFY(writeFile(source + QStringLiteral("/game/readme.txt"), "hello again"));
    QVERIFY(QFile::setPermissions(repository + QStringLiteral("/game/levels/one.dat"), ownerOnly));
    report = build(QStringLiteral("repository"));
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    // The files come in path order with the manifest last. It changes along with readme.txt,
    // because it lists that file's size and hash.
    QCOMPARE(report.changes, (QStringList{QStringLiteral("mode game/levels/one.dat"),
                                          QStringLiteral("changed game/readme.txt"),
                                          QStringLiteral("changed filesets/3_linux_64.txt")}));
    const QMap<QString, QDateTime> after = timesOf(repository);
    for (const QString &path : before.keys()) {
        const bool rewritten = path == QLatin1String("game/readme.txt") || path == manifestFile;
        // A file's time may differ exactly when it was rewritten. Setting a mode doesn't touch the
        // modification time, so one.dat must still show the old one.
        QVERIFY2((after.value(path) != before.value(path)) == rewritten, qPrintable(path));
    }
    QCOMPARE(QFile::permissions(repository + QStringLiteral("/game/levels/one.dat")), servedMode);
    // The repaired mode shows among the changes but isn't counted as a file written.
    QVERIFY(report.summaries.last().startsWith(QStringLiteral("wrote 2 of 5 files (")));
    QVERIFY(checkRepository(repository).problems.isEmpty());
}

// Changes the source after init() has built it, so there is real work to report, and then checks
// that reporting is all that happens.
void tst_RepoTool::dryRunWritesNothing()
{
    QVERIFY(writeFile(source + QStringLiteral("/game/readme.txt"), "hello again"));
    QVERIFY(writeFile(source + QStringLiteral("/game/new.txt"), "new"));
    const QMap<QString, QByteArray> before = treeOf(repository);
    const QMap<QString, QDateTime> times = timesOf(repository);
    BuildOptions options = optionsFor(QStringLiteral("repository"));
    options.dryRun = true;
    const BuildReport report = buildRepository(options);
    QVERIFY(report.problems.isEmpty());
    // Sorted by path and not by kind: "new.txt" comes before "readme.txt", and the manifest is
    // last.
    QCOMPARE(report.changes, (QStringList{QStringLiteral("new game/new.txt"),
                                          QStringLiteral("changed game/readme.txt"),
                                          QStringLiteral("changed filesets/3_linux_64.txt")}));
    // Five files before and one new make six. The JAR, one.dat and the zip need no writing.
    QVERIFY(report.summaries.last().startsWith(QStringLiteral("would write 3 of 6 files (")));
    QCOMPARE(treeOf(repository), before);
    QCOMPARE(timesOf(repository), times);
    // A real build of the same source works, so the dry run above wasn't describing something that
    // would be refused.
    QVERIFY(!buildRepository(optionsFor(QStringLiteral("fresh"))).problems.size());
    // With an output that doesn't exist yet, not even the folder may appear.
    options.output = work->filePath(QStringLiteral("never"));
    QVERIFY(buildRepository(options).problems.isEmpty());
    QVERIFY(!QFileInfo::exists(options.output));
}

// Leftovers are followed through a dry run with pruning, a real build without it, the checker, and
// at last a pruning run of the tool.
void tst_RepoTool::unlistedFilesAreNamedAndPruned()
{
    // Left over from an earlier build, and put there by hand.
    QVERIFY(QFile::remove(source + QStringLiteral("/game/levels/one.dat")));
    QVERIFY(writeFile(repository + QStringLiteral("/stray/notes.txt"), "notes"));
    const QStringList unlisted{QStringLiteral("game/levels/one.dat"),
                               QStringLiteral("stray/notes.txt")};

    // dryRun wins over prune: the leftovers are named, and the stray file must still be there.
    BuildOptions options = optionsFor(QStringLiteral("repository"));
    options.dryRun = true;
    options.prune = true;
    BuildReport report = buildRepository(options);
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    QCOMPARE(report.unlisted, unlisted);
    QVERIFY(QFileInfo::exists(repository + QStringLiteral("/stray/notes.txt")));

    // Without prune a real build names them as well and leaves them in place.
    options.dryRun = false;
    options.prune = false;
    report = buildRepository(options);
    QCOMPARE(report.unlisted, unlisted);
    QCOMPARE(checkRepository(repository).unlisted, unlisted);
    Run run = runTool({QStringLiteral("check"), repository});
    // Leftovers give a warning on stderr, not a problem, so the exit code stays 0.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains(QStringLiteral("warning: stray/notes.txt: not listed by any "
                                             "manifest; players never get it (starter-repo build "
                                             "--prune removes it)\n")),
             qPrintable(run.err));

    // A second platform's files are listed by its own manifest.
    QVERIFY(writeFile(source + QStringLiteral("/updates/jar-macos-64/Launcher.jar"), "jar"));
    options.os = QStringLiteral("macos");
    QVERIFY(buildRepository(options).problems.isEmpty());
    // With the JAR gone from the source, the Linux build below can't list it. Its copy in the
    // output then survives pruning because the macOS manifest lists it.
    QVERIFY(QFile::remove(source + QStringLiteral("/updates/jar-macos-64/Launcher.jar")));

    run = runTool({QStringLiteral("build"), source, repository, QStringLiteral("--os"),
                   QStringLiteral("linux"), QStringLiteral("--arch"), QStringLiteral("64"),
                   QStringLiteral("--jvm"), runtime, QStringLiteral("--prune")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("removed game/levels/one.dat (not listed by any "
                                             "manifest)\nremoved stray/notes.txt")),
             qPrintable(run.out));
    // Folders that pruning has emptied are removed too.
    QVERIFY(!QFileInfo::exists(repository + QStringLiteral("/stray")));
    QVERIFY(!QFileInfo::exists(repository + QStringLiteral("/game/levels")));
    QVERIFY(QFileInfo::exists(repository + QStringLiteral("/updates/jar-macos-64/Launcher.jar")));
    const CheckReport check = checkRepository(repository);
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    QCOMPARE(check.unlisted, QStringList());
}

// Covers two warnings that don't make a repository wrong: a folder above it that other users can't
// enter, and paths too long for some Windows programs.
void tst_RepoTool::checkWarnsOfWhatSomeCannotReach()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps no Unix modes");
#endif
    // A home only its owner may enter, as Debian makes them.
    QVERIFY(QFile::setPermissions(work->path(), ownerOnly | QFileDevice::ExeOwner));
    Run run = runTool({QStringLiteral("check"), repository});
    QCOMPARE(run.exitCode, 0);
    // The message gives the folder's resolved path, which differs from work->path() when the
    // temporary folder is reached through a symbolic link. Mode 0700 is ownerOnly plus the owner's
    // execute bit.
    QVERIFY2(run.err.contains(QStringLiteral("lies in \"%1\" (mode 0700), which others cannot "
                                             "enter; a web server running as its own user would "
                                             "answer 403 for every file")
                                      .arg(QFileInfo(work->path()).canonicalFilePath())),
             qPrintable(run.err));
    // The warning must come even in a dry run, for an output folder that doesn't exist yet.
    BuildOptions options = optionsFor(QStringLiteral("new"));
    options.dryRun = true;
    QVERIFY(!buildRepository(options)
                     .warnings.filter(QStringLiteral("others cannot enter"))
                     .isEmpty());
    // Opened up again, the check must be silent, so the folder's mode was the sole cause.
    QVERIFY(QFile::setPermissions(work->path(), executable));
    QVERIFY(runTool({QStringLiteral("check"), repository}).err.isEmpty());

    // Windows programs without long-path support stop at 260 characters.
    const QString deep = QStringLiteral("game/") + QString(200, QLatin1Char('d'))
                         + QStringLiteral("/file.dat");
    QVERIFY(writeFile(source + QLatin1Char('/') + deep, "deep"));
    // With java.exe and the Windows JAR in place the build has no problems and the long path
    // remains as a warning.
    QVERIFY(writeFile(runtime + QStringLiteral("/bin/java.exe"), "MZ"));
    QVERIFY(writeFile(source + QStringLiteral("/updates/jar-win-64/Launcher.jar"), "jar"));
    options = optionsFor(QStringLiteral("windows"));
    options.os = QStringLiteral("windows");
    const BuildReport report = buildRepository(options);
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    // The path has 5 + 200 + 9 = 214 characters. The typical profile folder in front adds 55,
    // which makes 269 and goes past 260.
    QCOMPARE(report.warnings,
             QStringList{QStringLiteral("filesets/3_windows_64.txt: path \"%1\" is %2 "
                                        "characters long under a typical Windows profile "
                                        "(C:\\Users\\firstname.lastname\\AppData\\Roaming\\"
                                        "Vellamorin\\…); Windows programs without long-path "
                                        "support cannot store it")
                                 .arg(deep, QString::number(55 + deep.size()))});
    // The long path is still in the source, but a Linux build has no such limit to warn of.
    QCOMPARE(buildRepository(optionsFor(QStringLiteral("linux"))).warnings, QStringList());
}

void tst_RepoTool::copyProgressReachesItsTotal()
{
    // With the three files from init() this makes 603 to hash.
    for (int i = 0; i < 600; ++i)
        QVERIFY(writeFile(source + QStringLiteral("/game/many/%1.dat").arg(i), "x"));
    QStringList lines;
    // The callback gets the progress lines while the build runs, and they are kept for the checks
    // below.
    const BuildReport report = buildRepository(optionsFor(QStringLiteral("many")),
                                               [&](const QString &line) { lines << line; });
    QVERIFY2(report.problems.isEmpty(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    QVERIFY2(lines.contains(QStringLiteral("hashed 603/603")),
             qPrintable(lines.join(QLatin1Char('\n'))));
    // Copying counts two more than hashing: 603 served files, the runtime zip and the manifest.
    // The list is searched for a line equal to this text, so the last count must be reported
    // exactly.
    QVERIFY2(lines.contains(QStringLiteral("copied 605/605")),
             qPrintable(lines.join(QLatin1Char('\n'))));
}

// Covers the ways people ask for help or the version, and a file given where a folder belongs.
void tst_RepoTool::commandLineHabits()
{
    Run run = runTool({QStringLiteral("build"), QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(QStringLiteral("Usage: starter-repo build [options] SOURCE OUT\n")),
             qPrintable(run.out));
    QVERIFY(run.out.contains(QStringLiteral("--prune")));
    // Qt's own parser answers --help-all with its general options too. The tool must show its own
    // options and keep those, and the option itself, out of the text.
    for (const QString &command : {QStringLiteral("build"), QStringLiteral("check")}) {
        run = runTool({command, QStringLiteral("--help-all")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(
                run.out.startsWith(QStringLiteral("Usage: starter-repo %1 [options]").arg(command)),
                qPrintable(run.out));
        QVERIFY2(!run.out.contains(QStringLiteral("-platform"))
                         && !run.out.contains(QStringLiteral("--qmljsdebugger"))
                         && !run.out.contains(QStringLiteral("help-all")),
                 qPrintable(run.out));
    }
    run = runTool({QStringLiteral("help"), QStringLiteral("check")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(QStringLiteral("Usage: starter-repo check [options] DIR\n")),
             qPrintable(run.out));
    // Without a command, both forms lead to the list of commands.
    for (const QString &help : {QStringLiteral("help"), QStringLiteral("--help-all")}) {
        run = runTool({help});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(QStringLiteral("Commands:")), qPrintable(run.out));
    }
    run = runTool({QStringLiteral("--version")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out,
             QStringLiteral("starter-repo %1\n").arg(QStringLiteral(STARTER_REPO_VERSION)));

    const QString file = source + QStringLiteral("/game/readme.txt");
    run = runTool({QStringLiteral("check"), file});
    // A wrong argument is a usage error with exit code 2, unlike problems found inside a
    // repository, which give 1.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QStringLiteral("error: %1: is not a folder\n").arg(file));
}

// Runs the tool as a script would and fixes its exit codes: 0 for success, 1 for problems in the
// content, 2 for wrong usage. It also checks which stream each text goes to.
void tst_RepoTool::commandLine()
{
    Run run = runTool({QStringLiteral("check"), repository});
    QCOMPARE(run.exitCode, 0);
    // Compares the whole output, so an added line would fail here. The 17 is the 3 + 9 + 5 bytes
    // of the served files.
    QCOMPARE(run.out,
             QStringLiteral("read filesets/3_linux_64.txt: 3 files, %1 bytes, 2 runtime "
                            "files\nok\n")
                     .arg(17
                          + QFileInfo(repository + QStringLiteral("/runtime/jre-linux-64.zip"))
                                    .size()));
    QCOMPARE(run.err, QString());

    // Removes one listed file, which must give exactly one problem and exit code 1.
    QVERIFY(QFile::remove(repository + QStringLiteral("/game/readme.txt")));
    run = runTool({QStringLiteral("check"), repository});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("problem: game/readme.txt: listed in")),
             qPrintable(run.err));
    QVERIFY(run.err.endsWith(QStringLiteral("1 problem(s) found\n")));

    // Usage errors: exit 2, the message and the usage on stderr, nothing on stdout.
    const QString missing = work->filePath(QStringLiteral("nowhere"));
    // Pairs of arguments and a part of the expected message. Each one must fail before any work is
    // done.
    const QList<QPair<QStringList, QString>> usageErrors{
            {{QStringLiteral("frobnicate")},
             QStringLiteral("error: unknown command \"frobnicate\"")},
            {{}, QStringLiteral("error: no command given")},
            {{QStringLiteral("check"), missing},
             QStringLiteral("error: %1: no such folder").arg(missing)},
            {{QStringLiteral("check")}, QStringLiteral("usage: starter-repo check DIR")},
            {{QStringLiteral("check"), repository, QStringLiteral("--bogus")},
             QStringLiteral("error: Unknown option 'bogus'.")},
            {{QStringLiteral("build"), source},
             QStringLiteral("usage: starter-repo build SOURCE OUT")},
            {{QStringLiteral("build"), source, work->filePath(QStringLiteral("cli")),
              QStringLiteral("--os"), QStringLiteral("linux"), QStringLiteral("--arch"),
              QStringLiteral("64")},
             QStringLiteral("error: --jvm is required")},
            {{QStringLiteral("build"), missing, work->filePath(QStringLiteral("cli")),
              QStringLiteral("--os"), QStringLiteral("linux"), QStringLiteral("--arch"),
              QStringLiteral("64"), QStringLiteral("--jvm"), runtime},
             QStringLiteral("error: %1: no such folder").arg(missing)},
    };
    for (const auto &[arguments, message] : usageErrors) {
        run = runTool(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Stdout stays empty, so a script that reads it doesn't take an error for a result.
        QCOMPARE(run.out, QString());
    }
    QVERIFY(runTool({QStringLiteral("frobnicate")}).err.contains(QStringLiteral("Commands:")));

    run = runTool({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains(QStringLiteral("build SOURCE OUT")));
    run = runTool({QStringLiteral("build"), QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    // The option's text doubles as the failure message, so a failing run names the one that is
    // missing.
    for (const char *option : {"--os <os>", "--arch <arch>", "--jvm <DIR>", "--version <version>",
                               "--dry-run", "--help"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);
    run = runTool({QStringLiteral("check"), QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains(QStringLiteral("--help")));

    // The usage errors above named this folder as well. The check after the dry run thus also
    // shows that none of them created it.
    const QString cli = work->filePath(QStringLiteral("cli"));
    const QStringList buildArguments{QStringLiteral("build"),
                                     source,
                                     cli,
                                     QStringLiteral("--os"),
                                     QStringLiteral("linux"),
                                     QStringLiteral("--arch"),
                                     QStringLiteral("64"),
                                     QStringLiteral("--jvm"),
                                     runtime};
    run = runTool(buildArguments + QStringList{QStringLiteral("--dry-run")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("would write new game/readme.txt\n")),
             qPrintable(run.out));
    QVERIFY(run.out.endsWith(QStringLiteral("dry run: nothing was written\n")));
    QVERIFY(!QFileInfo::exists(cli));
    run = runTool(buildArguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("wrote new filesets/3_linux_64.txt\n")),
             qPrintable(run.out));
    // The text after the count holds sizes that aren't fixed, so it is cut from the output itself:
    // section() returns what follows the first match. The check therefore holds when "wrote 5 of 5
    // files" occurs in the output, and fails when it doesn't.
    QVERIFY(run.out.endsWith(QStringLiteral("wrote 5 of 5 files")
                             + run.out.section(QStringLiteral("wrote 5 of 5 files"), 1)));
    QVERIFY(checkRepository(cli).problems.isEmpty());

    // The macOS manifest names its own launcher JAR, which this source lacks: refused.
    run = runTool({QStringLiteral("build"), source, cli, QStringLiteral("--os"),
                   QStringLiteral("macos"), QStringLiteral("--arch"), QStringLiteral("arm64"),
                   QStringLiteral("--jvm"), runtime});
    // The arguments are well formed, so this is a problem with the content: exit code 1 and not 2.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral(
                     "lists no launcher JAR \"updates/jar-macos-arm64/Launcher.jar\"")),
             qPrintable(run.err));
    QVERIFY(run.err.endsWith(QStringLiteral("; the manifest was not written\n")));
    // The refused platform must leave no manifest in an output folder that already serves another
    // one.
    QVERIFY(!QFileInfo::exists(cli + QStringLiteral("/filesets/3_macos_arm64.txt")));
}

// Makes a main() with a QCoreApplication, so the tests need no display. The include after it
// brings in the code moc generates, needed because the class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(tst_RepoTool)
#include "tst_repotool.moc"
