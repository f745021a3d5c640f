/*
 * Runs the update engine inside the test process against three local mirrors, with keys made for
 * the test. The usual path is to turn the SignedTree into a manifest, sign it, serve it
 * everywhere, spoil something on one mirror and start an EngineRun that has been given the public
 * key. The outcome is read from the installed files, the engine's log, the message boxes, the
 * mirrors' request log and the timestamp kept by RollbackGuard. The keys, tree and mirrors are
 * shared by the tests, and init() resets only the mirrors.
 */
#include "app/configuration.h"
#include "app/tools.h"
#include "enginerun.h"
#include "install/rollbackguard.h"
#include "minisigntool.h"

#include <QJsonArray>
#include <QtTest>

namespace {

QString manifestFileName()
{
    return manifestPathForThisMachine().section(QLatin1Char('/'), -1);
}

// The result differs from this machine's own name on any platform: a Linux name gives the Windows
// one, and everything else gives the Linux one.
QString otherPlatformsManifestFileName()
{
    return manifestFileName().startsWith(QLatin1String("3_linux"))
                   ? QStringLiteral("3_windows_64.txt")
                   : QStringLiteral("3_linux_64.txt");
}

QString signaturePath()
{
    return manifestPathForThisMachine() + QStringLiteral(".minisig");
}

const QString levelPath = QStringLiteral("game/level.dat");

// Two different 128-byte blocks with one MD5 (Wang and Yu's collision); any common suffix
// keeps the MD5s equal.
const QByteArray collisionA = QByteArray::fromHex(
        "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e48883"
        "2571415a085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd"
        "02396306d248cda0e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
const QByteArray collisionB = QByteArray::fromHex(
        "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e48883"
        "25f1415a085125e8f7cdc99fd91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd"
        "02396306d248cda0e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");
const QString zipPath = QStringLiteral("runtime/jre.zip");

// Something as small as a real tree: a game file and a runtime.
struct SignedTree
{
    // 128 bytes of collision block and 3872 of filler make 4000. The block stands at the front so
    // that a test can swap in the other one and keep both size and MD5.
    QByteArray level = collisionA + QByteArray(3872, 'L');
    QByteArray java = QByteArrayLiteral("#!/bin/sh\necho java\n");
    // Built from java, which therefore has to be declared before it. Changing java later would not
    // change the zip.
    QByteArray zip = zipBytes({ZipEntry::file(QStringLiteral("bin/java"), java, 0755)});

    // Worked out from the current contents on each call, so a changed level shows up in the next
    // manifest. Without SHA-256 it is the form that a build without a key accepts and a build with
    // one refuses.
    QJsonObject manifest(bool withSha256 = true) const
    {
        auto entry = [withSha256](const QString &path, const QByteArray &content) {
            return withSha256 ? signedManifestEntry(path, content) : manifestEntry(path, content);
        };
        return QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")},
                           {QStringLiteral("files"), QJsonArray{entry(levelPath, level)}},
                           {QStringLiteral("jvm_dir"), QStringLiteral("jre")},
                           {QStringLiteral("jvm_files"),
                            QJsonArray{entry(QStringLiteral("jre/bin/java"), java)}},
                           {QStringLiteral("jvm_zip"), entry(zipPath, zip)}};
    }
};

// The faults up to EntryWithoutSha256 make the manifest itself unacceptable. Those after it leave
// the manifest good and spoil a file it lists. A new value needs a row in the data function and a
// case in the switch.
enum class Fault {
    ManifestChangedAfterSigning,
    SignedByAnotherKey,
    TruncatedSignature,
    SignatureMissing,
    SignatureWithoutEnd,
    LargeSignatureSentFast,
    NamesAnotherPlatformsManifest,
    EntryWithoutSha256,
    FileAlteredAtSameSize,
    RuntimeZipAltered,
    FileCutShort,
    FileWithTheSameMd5,
};

} // namespace

// Lets a Fault travel through the test's data table. The macro has to stand outside the unnamed
// namespace, at global scope.
Q_DECLARE_METATYPE(Fault)

class tst_SignedRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void signedRepositoryInstalls();
    void badPrimaryIsRefusedAndReserveServes_data();
    void badPrimaryIsRefusedAndReserveServes();
    void olderManifestAfterNewerIsRefused();
    void allThreeBadEndsWithCouldNotBeVerifiedBox();
    void failedUpdateKeepsTheGuard();
    void farFutureSignatureIsKeptAtMostADayAhead();
    void farFutureGuardOfAnEarlierStarterNoLongerLocksOut();
    void buildWithoutKeyNeverAsksForSignatures();

private:
    // A timestamp of 0 adds no comment of our own and leaves the signing time to the tool.
    QByteArray sign(const QByteArray &manifest, qint64 timestamp = 0) const;
    void serveEverywhere(const QByteArray &manifest, const QByteArray &signature);
    void startSigned(EngineRun &run) const;

    MinisignKey key;
    MinisignKey otherKey;
    // Shared and not restored between tests: olderManifestAfterNewerIsRefused() replaces the
    // level. Qt Test runs the slots in the order they are declared, so the test that needs the
    // collision block at its front comes before that.
    SignedTree tree;
    TestRepository repository{TEST_PORT_BASE};
};

void tst_SignedRepository::initTestCase()
{
    // Skipping here skips the whole class, and it comes first so that a missing tool is not
    // reported as a failed key.
    SKIP_WITHOUT_MINISIGN_TOOL();
    QVERIFY2(key.error().isEmpty(), qPrintable(key.error()));
    QVERIFY2(otherKey.error().isEmpty(), qPrintable(otherKey.error()));
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
    // The runs that check signatures get their key from startSigned(), and the test without a key
    // relies on there being none by default.
    QVERIFY2(REPOSITORY_PUBLIC_KEY.isEmpty(), "the test build has no key of its own");
}

void tst_SignedRepository::init()
{
    // This also empties the request log, so each test counts only its own requests.
    repository.reset();
}

QByteArray tst_SignedRepository::sign(const QByteArray &manifest, qint64 timestamp) const
{
    if (timestamp == 0)
        return key.sign(manifest, manifestFileName());
    // The trusted comment is covered by the signature and carries both the time and the file name
    // that the engine checks.
    return key.sign(manifest, manifestFileName(),
                    {QStringLiteral("-t"), trustedComment(timestamp, manifestFileName())});
}

// Puts the same good files on each mirror, so a test must call this first and spoil a single
// mirror afterwards; the other way round would overwrite the fault.
void tst_SignedRepository::serveEverywhere(const QByteArray &manifest, const QByteArray &signature)
{
    repository.setManifest(manifest);
    repository.setFile(signaturePath(), signature);
    repository.setFile(levelPath, tree.level);
    repository.setFile(zipPath, tree.zip);
}

void tst_SignedRepository::startSigned(EngineRun &run) const
{
    // The key has to be in place before start(), or the run would go ahead as a build without one.
    run.downloader.repositoryPublicKey = key.publicKeyLine();
    run.start();
}

void tst_SignedRepository::signedRepositoryInstalls()
{
    const QByteArray manifest = manifestJson(tree.manifest());
    // A fixed time in the past, so that the guard's value can be compared exactly at the end.
    serveEverywhere(manifest, sign(manifest, 1700000000));
    EngineRun run;
    startSigned(run);
    // The comparison with an empty string puts the reason into the test's output when the run did
    // not finish.
    QCOMPARE(run.failureToFinish(), QString());
    QCOMPARE(run.readFile(levelPath), tree.level);
    QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), tree.java);

    // The signature comes from the same mirror, with the manifest's stamp and its own stage.
    QCOMPARE(repository.log.paths().mid(0, 2),
             (QStringList{manifestPathForThisMachine(), signaturePath()}));
    const QString manifestTarget = repository.log.requests[0].target;
    // The suffix belongs before the query: a target a.txt?_=5 must be followed by
    // a.txt.minisig?_=5. The same query shows that both requests carry one stamp.
    QCOMPARE(repository.log.requests[1].target,
             manifestTarget.section(QLatin1Char('?'), 0, 0) + QStringLiteral(".minisig?")
                     + manifestTarget.section(QLatin1Char('?'), 1));
    QCOMPARE(repository.log.mirrorsOf(signaturePath()), QStringList{QStringLiteral("primary")});
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Network] signature request GET url=")
                                     + FILES_REPOSITORY_PRIMARY + signaturePath()
                                     + QLatin1String("?_="))
                     .size(),
             1);
    QCOMPARE(run.log.linesContaining(QStringLiteral("[Manifest] Signature verified")).size(), 1);
    // Verified before a word of the manifest was read.
    QVERIFY(run.log.indexOf(QStringLiteral("[Manifest] Signature verified"))
            < run.log.indexOf(QStringLiteral("[Manifest] bytesReceived=")));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(run.filesDir()), 1700000000);
}

// A reason marks a fault for which the manifest is refused, and the test looks for it in the
// refusal. An empty one marks a fault found only in a downloaded file, and then no refusal may be
// logged.
void tst_SignedRepository::badPrimaryIsRefusedAndReserveServes_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason"); // a part of the log line

    QTest::newRow("manifest changed after signing")
            << Fault::ManifestChangedAfterSigning << QStringLiteral("does not match the file");
    QTest::newRow("signature by another key")
            << Fault::SignedByAnotherKey << QStringLiteral("signed with another key");
    QTest::newRow("truncated signature") << Fault::TruncatedSignature << QStringLiteral("lines");
    QTest::newRow("signature missing (404)")
            << Fault::SignatureMissing << QStringLiteral("no signature");
    QTest::newRow("signature that never ends")
            << Fault::SignatureWithoutEnd << QStringLiteral("no signature: signature-too-large");
    // The reply may have finished before a progress report showed its size.
    QTest::newRow("large signature, sent fast")
            << Fault::LargeSignatureSentFast << QStringLiteral("no signature: signature-too-large");
    QTest::newRow("another platform's manifest")
            << Fault::NamesAnotherPlatformsManifest << otherPlatformsManifestFileName();
    QTest::newRow("entry without sha256")
            << Fault::EntryWithoutSha256 << QStringLiteral("has no sha256");
    // Downloads are refused by their content, not by the manifest.
    QTest::newRow("file altered at the same size") << Fault::FileAlteredAtSameSize << QString();
    QTest::newRow("runtime zip altered") << Fault::RuntimeZipAltered << QString();
    QTest::newRow("file cut short") << Fault::FileCutShort << QString();
    QTest::newRow("file with the same MD5") << Fault::FileWithTheSameMd5 << QString();
}

void tst_SignedRepository::badPrimaryIsRefusedAndReserveServes()
{
    QFETCH(Fault, fault);
    QFETCH(QString, reason);
    const QByteArray manifest = manifestJson(tree.manifest());
    serveEverywhere(manifest, sign(manifest));
    TestMirror &primary = repository.primary;
    const QString manifestPath = manifestPathForThisMachine();
    switch (fault) {
    case Fault::ManifestChangedAfterSigning:
        // The copy matters because replace() works in place, and the signature already served
        // belongs to the unchanged bytes.
        primary.setFile(manifestPath, QByteArray(manifest).replace("3.0", "2.0"));
        break;
    case Fault::SignedByAnotherKey:
        primary.setFile(signaturePath(), otherKey.sign(manifest, manifestFileName()));
        break;
    case Fault::TruncatedSignature:
        // A minisign signature has four lines, and the first 120 bytes reach no further than the
        // end of the second.
        primary.setFile(signaturePath(), primary.file(signaturePath()).left(120));
        break;
    case Fault::SignatureMissing:
        primary.removeFile(signaturePath());
        break;
    case Fault::SignatureWithoutEnd:
        primary.setRule(signaturePath(), PathRule::flooding());
        break;
    case Fault::LargeSignatureSentFast: {
        // The file still begins with a good signature, so it is the size alone, 102400 bytes too
        // many, that must get it refused.
        primary.setFile(signaturePath(),
                        primary.file(signaturePath()) + QByteArray(100 * 1024, '\n'));
        // The first progress report shows less than the cap; the next would come only after
        // the reply has finished.
        PathRule chunked;
        chunked.chunked = true;
        chunked.chunkedLeadBytes = 1024;
        primary.setRule(signaturePath(), chunked);
        break;
    }
    case Fault::NamesAnotherPlatformsManifest:
        // The key and the content are right and only the signed file name is wrong, so a check of
        // the signature alone would accept it.
        primary.setFile(signaturePath(), key.sign(manifest, otherPlatformsManifestFileName()));
        break;
    case Fault::FileAlteredAtSameSize:
        // Four bytes are overwritten and the size stays 4000, so comparing sizes would not notice.
        primary.setFile(levelPath, QByteArray(tree.level).replace(0, 4, "EVIL"));
        break;
    case Fault::RuntimeZipAltered:
        // This is a well-formed archive that would unpack without complaint; it differs from the
        // digest listed for the zip.
        primary.setFile(zipPath, zipBytes({ZipEntry::file(QStringLiteral("bin/java"),
                                                          "#!/bin/sh\nevil\n", 0755)}));
        break;
    case Fault::FileCutShort:
        primary.setFile(levelPath, tree.level.left(1000));
        break;
    case Fault::FileWithTheSameMd5:
        // The 3872 bytes after the block are kept, so size and MD5 both agree and only the SHA-256
        // can tell the files apart. The next line makes sure of that premise.
        primary.setFile(levelPath, collisionB + tree.level.mid(collisionA.size()));
        QCOMPARE(md5Hex(primary.file(levelPath)), md5Hex(tree.level));
        break;
    case Fault::EntryWithoutSha256: {
        const QByteArray unsignedStyle = manifestJson(tree.manifest(false));
        primary.setFile(manifestPath, unsignedStyle);
        // Signed with the right key over exactly these bytes, so the signature holds and the
        // refusal can only come from the entries.
        primary.setFile(signaturePath(), sign(unsignedStyle));
        break;
    }
    }

    EngineRun run;
    startSigned(run);
    QCOMPARE(run.failureToFinish(), QString());
    // Whatever the fault, the result must be the good files, with the reserve as the repository in
    // use.
    QCOMPARE(run.readFile(levelPath), tree.level);
    QCOMPARE(run.readFile(QStringLiteral("updates/java/bin/java")), tree.java);
    QCOMPARE(currentRepository, FILES_REPOSITORY_RESERVE);
    if (!reason.isEmpty()) {
        // Refused before anything of it was read: nothing comes from the primary.
        const QStringList refusals = run.log.linesContaining(
                QStringLiteral("[Manifest] Refusing the manifest of ") + FILES_REPOSITORY_PRIMARY);
        // Ends the test if there is no refusal, before first() is called on an empty list.
        QCOMPARE(refusals.size(), 1);
        QVERIFY2(refusals.first().contains(reason), qPrintable(refusals.first()));
        QCOMPARE(repository.log.mirrorsOf(levelPath), QStringList{QStringLiteral("reserve")});
    } else {
        // The manifest was accepted; the altered download fails over like a network error.
        QVERIFY(run.log.linesContaining(QStringLiteral("[Manifest] Refusing")).isEmpty());
        QVERIFY(!run.log.linesContaining(QStringLiteral("reason=reserve")).isEmpty());
    }
}

void tst_SignedRepository::olderManifestAfterNewerIsRefused()
{
    const QByteArray older = manifestJson(tree.manifest());
    const QByteArray olderSignature = sign(older, 2000);
    // The newer manifest has the lower version text, so it is the signed time, 3000 against 2000,
    // that decides which one is older.
    const QByteArray newer
            = QByteArray(older).replace("\"version\":\"3.0\"", "\"version\":\"2.0\"");
    serveEverywhere(newer, sign(newer, 3000));
    EngineRun run;
    startSigned(run);
    QCOMPARE(run.failureToFinish(), QString());
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(run.filesDir()), 3000);

    // The primary goes back to the older, correctly signed manifest; the reserve has an
    // update that is newer still.
    repository.reset();
    // The level changes at the same size of 4000 bytes, so the second check has something to
    // download and the log can show which mirror it came from.
    tree.level = QByteArray(4000, 'M');
    const QByteArray newest = manifestJson(tree.manifest());
    serveEverywhere(newest, sign(newest, 4000));
    repository.primary.setFile(manifestPathForThisMachine(), older);
    repository.primary.setFile(signaturePath(), olderSignature);
    // Clears what the first run reported, so that the wait below judges the second check and not
    // the one already finished.
    run.statuses.clear();
    // The same downloader goes on with the same home and key, and so with the guard at 3000. The
    // older manifest at 2000 falls below it and the newest at 4000 passes.
    run.downloader.startUpdateCheck();
    QCOMPARE(run.failureToFinish(), QString());
    QVERIFY(run.log.linesContaining(QStringLiteral("[Manifest] Refusing the manifest of ")
                                    + FILES_REPOSITORY_PRIMARY)
                    .first()
                    .contains(QStringLiteral("older")));
    // The mirrors were reset after the first run, so its own download of the level from the
    // primary is not counted here.
    QCOMPARE(repository.log.mirrorsOf(levelPath), QStringList{QStringLiteral("reserve")});
    QCOMPARE(run.readFile(levelPath), tree.level);
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(run.filesDir()), 4000);
}

void tst_SignedRepository::allThreeBadEndsWithCouldNotBeVerifiedBox()
{
    const QByteArray manifest = manifestJson(tree.manifest());
    // The primary and the backup offer a signature by the wrong key and the reserve, changed
    // below, none at all, so both kinds of refusal lead to the same single box.
    serveEverywhere(manifest, otherKey.sign(manifest, manifestFileName()));
    repository.reserve.removeFile(signaturePath());
    EngineRun run;
    startSigned(run);
    QVERIFY(run.waitForEnd());
    QCOMPARE(repository.log.mirrorsOf(signaturePath()),
             (QStringList{QStringLiteral("primary"), QStringLiteral("reserve"),
                          QStringLiteral("backup")}));
    QCOMPARE(run.boxes.boxes.size(), 1);
    QCOMPARE(run.boxes.boxes.first().kind, Interaction::BoxKind::Critical);
    QCOMPARE(run.boxes.boxes.first().text,
             QStringLiteral("The update could not be verified: no update server offered an "
                            "update signed by the publisher.\nNothing was changed. Try again "
                            "later, or download the current starter from:\n")
                     + WEBSITE_URL);
    QCOMPARE(run.boxes.exitCodes, QList<int>{0});
    // No file may be requested on the word of a manifest that was not verified, and the guard must
    // not be created either.
    QVERIFY(!repository.log.paths().contains(levelPath));
    QVERIFY(!QFile::exists(run.filesDir() + RollbackGuard::storeFileName()));
}

void tst_SignedRepository::failedUpdateKeepsTheGuard()
{
    const QByteArray manifest = manifestJson(tree.manifest());
    serveEverywhere(manifest, sign(manifest, 5000));
    // The manifest, correctly signed at 5000, is acceptable, but a file it lists cannot be had
    // from any of the three mirrors.
    for (TestMirror *mirror : {&repository.primary, &repository.reserve, &repository.backup})
        mirror->setRule(levelPath, PathRule::answering(404));
    EngineRun run;
    QVERIFY(RollbackGuard::recordAcceptedTimestamp(run.filesDir(), 4000));
    startSigned(run);
    QVERIFY(run.waitForEnd());
    QCOMPARE(run.boxes.boxes.size(), 1);
    // The guard rises only with a finished update. Had it gone to 5000 already, a good manifest
    // signed between 4000 and 5000 would be turned away although nothing newer was installed.
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(run.filesDir()), 4000);
}

// A manifest dated 2100 is installed, but later manifests are locked out for a day at most.
void tst_SignedRepository::farFutureSignatureIsKeptAtMostADayAhead()
{
    const QByteArray manifest = manifestJson(tree.manifest());
    serveEverywhere(manifest, sign(manifest, 4102444800));
    EngineRun run;
    // Taken before the run, as the engine reads the clock somewhere in between. If the run lasts
    // from second 1000 to 1005, the kept value may lie from 1000 to 1005 plus the lead.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    startSigned(run);
    QCOMPARE(run.failureToFinish(), QString());
    const qint64 kept = RollbackGuard::newestAcceptedTimestamp(run.filesDir());
    QVERIFY2(kept >= before + RollbackGuard::maxLeadSeconds
                     && kept <= QDateTime::currentSecsSinceEpoch() + RollbackGuard::maxLeadSeconds,
             qPrintable(QString::number(kept)));
}

// The guard an earlier starter kept from a manifest dated 2100, two days ago: a manifest
// signed now installs, and the game starts.
void tst_SignedRepository::farFutureGuardOfAnEarlierStarterNoLongerLocksOut()
{
    EngineRun run;
    QVERIFY(run.home.writeFile(RollbackGuard::storeFileName(), "4102444800\n"));
    QFile guard(run.filesDir() + RollbackGuard::storeFileName());
    QVERIFY(guard.open(QIODevice::ReadWrite));
    // Set after the content is written, since writing would move the time back to now, and while
    // the file is open, as setFileTime() requires.
    QVERIFY(guard.setFileTime(QDateTime::currentDateTime().addDays(-2),
                              QFileDevice::FileModificationTime));
    guard.close();
    const QByteArray manifest = manifestJson(tree.manifest());
    // The guard counts for at most a day beyond the time its file was written, here two days ago.
    // That limit is a day in the past, so a signature made now is newer.
    serveEverywhere(manifest, sign(manifest, 0));
    startSigned(run);
    QCOMPARE(run.failureToFinish(), QString());
    QCOMPARE(run.readFile(levelPath), tree.level);
    QCOMPARE(run.log.linesContaining(QStringLiteral("more than a day ahead of when it was written"))
                     .size(),
             1);
    // The value for 2100 must be gone, replaced by the time of the manifest just installed.
    QVERIFY(RollbackGuard::newestAcceptedTimestamp(run.filesDir())
            <= QDateTime::currentSecsSinceEpoch());
}

void tst_SignedRepository::buildWithoutKeyNeverAsksForSignatures()
{
    const QByteArray manifest = manifestJson(tree.manifest(false));
    // The text would fail any check, so the run can finish only if the signature plays no part in
    // it.
    serveEverywhere(manifest, "not even a signature");
    EngineRun run;
    // Started directly and not through startSigned(), which would set a key.
    run.start();
    QCOMPARE(run.failureToFinish(), QString());
    QVERIFY(!repository.log.paths().contains(signaturePath()));
    // One request each for the manifest, the level and the runtime zip.
    QCOMPARE(repository.log.requests.size(), 3);
    QVERIFY(!QFile::exists(run.filesDir() + RollbackGuard::storeFileName()));
}

// Unlike the guiless main of the other two tests, QTEST_MAIN creates a GUI or widgets application
// when those Qt modules are linked in.
QTEST_MAIN(tst_SignedRepository)
#include "tst_signedrepository.moc"
