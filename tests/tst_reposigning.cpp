/*
 * Runs the starter-repo program as a child process on a small repository and judges it by exit
 * code and printed text. init() builds that repository afresh for every test and data row; a test
 * then edits the manifest, signs the bytes on disk and runs check or build. The order of edit and
 * signature decides the case: an edit before signing leaves a valid signature over wrong data, one
 * after it a stale signature. The two keys live as long as the test object.
 */
#include "minisigntool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// Creates missing parent directories and replaces old content. A failed open and a short write
// both return false, so callers wrap it in QVERIFY.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A file that cannot be opened reads as empty, so a missing manifest shows up as one without
// entries.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ToolRun
{
    // -1 marks a crashed run. The tests expect exactly 0 or 1, so a crash does not pass for a
    // refusal.
    int exitCode = -1;
    QString output;
};

// Merged channels let a test search one text, whichever stream a message went to. The wait blocks
// for up to 60000 ms.
ToolRun starterRepo(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(STARTER_REPO_BINARY), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

QString sha256Hex(const QByteArray &content)
{
    return QString::fromLatin1(
            QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

// Relative to the repository root, and matching the linux and 64 that init() builds with. Its last
// part, 3_linux_64.txt, is the name a valid signature must carry.
const QString manifestFile = QStringLiteral("filesets/3_linux_64.txt");

// What a data row does to the repository. The three SHA-256 values alter the manifest before it is
// signed, ChangedAfterSigning alters it afterwards, and the others decide how, or whether, it is
// signed.
enum class Change {
    None,
    Unsigned,
    OtherKey,
    ChangedAfterSigning,
    OtherPlatform,
    WrongSha256,
    WrongRuntimeSha256,
    MissingSha256,
    LegacySignature,
    FutureTimestamp
};

} // namespace

// QTest::addColumn and QFETCH carry a Change as a meta type. The macro must stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Change)

// starter-repo and signed repositories: build lists a SHA-256 for every entry, check
// --public-key verifies each manifest's signature and those digests.
class tst_RepoSigning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void buildListsSha256ForEveryEntry();
    void checkWithPublicKey_data();
    void checkWithPublicKey();
    void checkWithoutKeyIgnoresSignatures();
    void trustedCommentWithoutFileIsNamed();
    void buildOverASignedTreeWarns();

private:
    QJsonObject manifest() const;
    void setManifest(const QJsonObject &object);
    void signManifest(const MinisignKey &with, const QString &asName = QString(),
                      const QStringList &extra = {});

    // Every check run with --public-key gets this key's public half, so a manifest signed by
    // otherKey must be refused there.
    MinisignKey key;
    MinisignKey otherKey;
    // Holds the source, runtime and repository trees. Assigning a new directory deletes the old
    // one with its content.
    std::unique_ptr<QTemporaryDir> work;
    QString repository;
};

void tst_RepoSigning::initTestCase()
{
    SKIP_WITHOUT_MINISIGN_TOOL();
    QVERIFY2(key.error().isEmpty(), qPrintable(key.error()));
    QVERIFY2(otherKey.error().isEmpty(), qPrintable(otherKey.error()));
}

// Qt Test calls this before each test function and each data row, so a row may spoil its
// repository without affecting the next one.
void tst_RepoSigning::init()
{
    work = std::make_unique<QTemporaryDir>();
    const QString source = work->filePath(QStringLiteral("source"));
    const QString runtime = work->filePath(QStringLiteral("runtime"));
    QVERIFY(writeFile(source + QStringLiteral("/updates/jar-linux-64/Launcher.jar"), "jar"));
    QVERIFY(writeFile(source + QStringLiteral("/game/levels/one.dat"), "level one"));
    QVERIFY(writeFile(runtime + QStringLiteral("/bin/java"), "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(runtime + QStringLiteral("/bin/java"),
                                  QFile::permissions(runtime + QStringLiteral("/bin/java"))
                                          | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                          | QFileDevice::ExeOther));
    repository = work->filePath(QStringLiteral("repository"));
    const ToolRun build
            = starterRepo({QStringLiteral("build"), source, repository, QStringLiteral("--os"),
                           QStringLiteral("linux"), QStringLiteral("--arch"), QStringLiteral("64"),
                           QStringLiteral("--jvm"), runtime});
    QVERIFY2(build.exitCode == 0, qPrintable(build.output));
}

// Parses the file again on each call. Malformed JSON gives an empty object, and edits to the
// result reach the disk only through setManifest().
QJsonObject tst_RepoSigning::manifest() const
{
    return QJsonDocument::fromJson(readFile(repository + QLatin1Char('/') + manifestFile)).object();
}

// A signature covers exact bytes, so an edit written here outdates an earlier .minisig. Call
// signManifest() afterwards if the signature should hold.
void tst_RepoSigning::setManifest(const QJsonObject &object)
{
    QVERIFY(writeFile(repository + QLatin1Char('/') + manifestFile,
                      QJsonDocument(object).toJson()));
}

// Signs the bytes now on disk and writes the .minisig beside them, replacing an earlier one. An
// empty asName means the manifest's own file name, 3_linux_64.txt; extra passes options such as -l
// or -t on to sign().
void tst_RepoSigning::signManifest(const MinisignKey &with, const QString &asName,
                                   const QStringList &extra)
{
    const QByteArray content = readFile(repository + QLatin1Char('/') + manifestFile);
    const QByteArray signature = with.sign(
            content, asName.isEmpty() ? manifestFile.section(QLatin1Char('/'), -1) : asName, extra);
    QVERIFY(!signature.isEmpty());
    QVERIFY(writeFile(repository + QLatin1Char('/') + manifestFile + QStringLiteral(".minisig"),
                      signature));
}

void tst_RepoSigning::buildListsSha256ForEveryEntry()
{
    const QJsonObject built = manifest();
    QJsonArray entries = built.value(QStringLiteral("files")).toArray();
    QVERIFY(!entries.isEmpty());
    entries.append(built.value(QStringLiteral("jvm_zip")));
    for (const QJsonValue &value : std::as_const(entries)) {
        const QJsonObject entry = value.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        // The expected digest comes from the file in the repository, which also shows that the
        // entry's path leads to it.
        QCOMPARE(entry.value(QStringLiteral("sha256")).toString(),
                 sha256Hex(readFile(repository + QLatin1Char('/') + path)));
    }
    // These entries describe the runtime's own files, not the zip. init() put only bin/java there,
    // so the first entry must carry the digest of its content.
    const QJsonArray runtimeFiles = built.value(QStringLiteral("jvm_files")).toArray();
    QVERIFY(!runtimeFiles.isEmpty());
    QCOMPARE(runtimeFiles.first().toObject().value(QStringLiteral("sha256")).toString(),
             sha256Hex("#!/bin/sh\n"));
}

void tst_RepoSigning::checkWithPublicKey_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("problem"); // empty: the check passes

    QTest::newRow("signed") << Change::None << QString();
    QTest::newRow("unsigned") << Change::Unsigned
                              << QStringLiteral("filesets/3_linux_64.txt: unsigned");
    QTest::newRow("another key") << Change::OtherKey << QStringLiteral("signed with another key");
    QTest::newRow("changed after signing")
            << Change::ChangedAfterSigning << QStringLiteral("does not match the file");
    // Key and bytes are right here, only the name is not. Without this rule one platform's genuine
    // manifest could stand in for another's.
    QTest::newRow("another platform's name")
            << Change::OtherPlatform << QStringLiteral("names file \"3_windows_64.txt\"");
    QTest::newRow("wrong runtime sha256")
            << Change::WrongRuntimeSha256
            << QStringLiteral("jre/linux-64/bin/java: SHA-256 %1 in filesets/3_linux_64.txt, but "
                              "bin/java in runtime/jre-linux-64.zip has %2")
                       .arg(sha256Hex("#!/bin/sh\nother\n"), sha256Hex("#!/bin/sh\n"));
    QTest::newRow("wrong sha256") << Change::WrongSha256
                                  << QStringLiteral("game/levels/one.dat: SHA-256");
    QTest::newRow("missing sha256")
            << Change::MissingSha256 << QStringLiteral("jvm_zip: no sha256");
    QTest::newRow("legacy signature")
            << Change::LegacySignature
            << QStringLiteral("filesets/3_linux_64.txt.minisig: a legacy signature (algorithm "
                              "\"Ed\", made with minisign -l); sign again without -l");
    // The row is signed with 4102444800 seconds since the epoch, which is 2100-01-01T00:00:00Z.
    QTest::newRow("timestamp in the future")
            << Change::FutureTimestamp
            << QStringLiteral("filesets/3_linux_64.txt.minisig: signed at 2100-01-01T00:00:00Z, "
                              "ahead of this computer's clock");
}

// Keeps a fixed order: spoil a digest, sign, edit again for ChangedAfterSigning, check. Spoiling
// before signing keeps the signature valid, so the expected complaint is about the digest and not
// the signature.
void tst_RepoSigning::checkWithPublicKey()
{
    QFETCH(Change, change);
    QFETCH(QString, problem);
    QJsonObject edited = manifest();
    switch (change) {
    case Change::WrongSha256: {
        // Qt's JSON values are copies: the entry must go back into the array, and the array into
        // edited, or the change is lost.
        QJsonArray files = edited.value(QStringLiteral("files")).toArray();
        for (int i = 0; i < files.size(); ++i) {
            QJsonObject entry = files[i].toObject();
            if (entry.value(QStringLiteral("path")) == QStringLiteral("game/levels/one.dat"))
                entry.insert(QStringLiteral("sha256"), sha256Hex("level two"));
            files[i] = entry;
        }
        edited.insert(QStringLiteral("files"), files);
        setManifest(edited);
        break;
    }
    case Change::WrongRuntimeSha256: {
        QJsonArray runtimeFiles = edited.value(QStringLiteral("jvm_files")).toArray();
        QJsonObject entry = runtimeFiles[0].toObject();
        entry.insert(QStringLiteral("sha256"), sha256Hex("#!/bin/sh\nother\n"));
        runtimeFiles[0] = entry;
        edited.insert(QStringLiteral("jvm_files"), runtimeFiles);
        setManifest(edited);
        break;
    }
    case Change::MissingSha256: {
        QJsonObject zip = edited.value(QStringLiteral("jvm_zip")).toObject();
        zip.remove(QStringLiteral("sha256"));
        edited.insert(QStringLiteral("jvm_zip"), zip);
        setManifest(edited);
        break;
    }
    default:
        break;
    }
    // Unsigned matches no branch, so it gets no .minisig. ChangedAfterSigning is signed normally
    // by the last branch and edited just after.
    if (change == Change::OtherKey)
        signManifest(otherKey);
    else if (change == Change::OtherPlatform)
        signManifest(key, QStringLiteral("3_windows_64.txt"));
    else if (change == Change::LegacySignature)
        signManifest(key, QString(), {QStringLiteral("-l")});
    else if (change == Change::FutureTimestamp)
        signManifest(key, QString(),
                     {QStringLiteral("-t"),
                      trustedComment(4102444800, manifestFile.section(QLatin1Char('/'), -1))});
    else if (change != Change::Unsigned)
        signManifest(key);
    if (change == Change::ChangedAfterSigning) {
        edited.insert(QStringLiteral("version"), QStringLiteral("2.0"));
        setManifest(edited);
    }

    const ToolRun check = starterRepo({QStringLiteral("check"), repository,
                                       QStringLiteral("--public-key"), key.publicKeyPath()});
    if (problem.isEmpty()) {
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
        QVERIFY2(check.output.contains(QStringLiteral("signed with key ")),
                 qPrintable(check.output));
    } else {
        QVERIFY2(check.exitCode == 1, qPrintable(check.output));
        QVERIFY2(check.output.contains(problem), qPrintable(check.output));
    }
}

void tst_RepoSigning::checkWithoutKeyIgnoresSignatures()
{
    // With --public-key this signature would be refused, so exit code 0 shows that it does not
    // count without the option.
    signManifest(otherKey);
    ToolRun check = starterRepo({QStringLiteral("check"), repository});
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));

    // A wrong digest is wrong for every starter that reads it.
    QJsonObject edited = manifest();
    QJsonObject zip = edited.value(QStringLiteral("jvm_zip")).toObject();
    zip.insert(QStringLiteral("sha256"), sha256Hex("not the zip"));
    edited.insert(QStringLiteral("jvm_zip"), zip);
    setManifest(edited);
    check = starterRepo({QStringLiteral("check"), repository});
    QVERIFY2(check.exitCode == 1, qPrintable(check.output));
    QVERIFY2(check.output.contains(QStringLiteral("runtime/jre-linux-64.zip: SHA-256")),
             qPrintable(check.output));
}

// The -t option replaces the trusted comment, and "release 7" names no file. Key and content are
// right, so the missing name alone must cause the refusal.
void tst_RepoSigning::trustedCommentWithoutFileIsNamed()
{
    const QByteArray content = readFile(repository + QLatin1Char('/') + manifestFile);
    QVERIFY(writeFile(repository + QLatin1Char('/') + manifestFile + QStringLiteral(".minisig"),
                      key.sign(content, QStringLiteral("3_linux_64.txt"),
                               {QStringLiteral("-t"), QStringLiteral("release 7")})));
    const ToolRun check = starterRepo({QStringLiteral("check"), repository,
                                       QStringLiteral("--public-key"), key.publicKeyPath()});
    QVERIFY2(check.exitCode == 1, qPrintable(check.output));
    QVERIFY2(check.output.contains(
                     QStringLiteral("the trusted comment \"release 7\" has no \"file:\" naming "
                                    "\"3_linux_64.txt\"; sign without -t")),
             qPrintable(check.output));
}

void tst_RepoSigning::buildOverASignedTreeWarns()
{
    signManifest(key);
    const QString source = work->filePath(QStringLiteral("source"));
    const QStringList build{QStringLiteral("build"),
                            source,
                            repository,
                            QStringLiteral("--os"),
                            QStringLiteral("linux"),
                            QStringLiteral("--arch"),
                            QStringLiteral("64"),
                            QStringLiteral("--jvm"),
                            work->filePath(QStringLiteral("runtime"))};
    // Nothing changed: the signature still holds.
    ToolRun run = starterRepo(build);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(!run.output.contains(QStringLiteral("minisig")), qPrintable(run.output));

    QVERIFY(writeFile(source + QStringLiteral("/game/levels/one.dat"), "level one, again"));
    // The dry run goes first, while the signed manifest is still on disk. The empty string stands
    // for the real run, which adds no argument to build.
    for (const QString &mode : {QStringLiteral("--dry-run"), QString()}) {
        run = starterRepo(mode.isEmpty() ? build : build + QStringList{mode});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY2(run.output.contains(
                         QStringLiteral("warning: filesets/3_linux_64.txt.minisig: no longer "
                                        "matches the manifest this build %1; signed starters "
                                        "refuse it until it is signed again: minisign -S -s KEY "
                                        "-m %2")
                                 .arg(mode.isEmpty() ? QStringLiteral("wrote")
                                                     : QStringLiteral("would write"),
                                      QDir::toNativeSeparators(repository + QLatin1Char('/')
                                                               + manifestFile))),
                 qPrintable(run.output));
    }
    // Confirms the warning: the real run replaced the manifest and left the old signature beside
    // it, so the check fails.
    run = starterRepo({QStringLiteral("check"), repository, QStringLiteral("--public-key"),
                       key.publicKeyPath()});
    QVERIFY2(run.exitCode == 1 && run.output.contains(QStringLiteral("does not match the file")),
             qPrintable(run.output));
}

// Supplies a QCoreApplication without a window system. The moc output follows because the Q_OBJECT
// class is defined in a .cpp.
QTEST_GUILESS_MAIN(tst_RepoSigning)
#include "tst_reposigning.moc"
