/*
 * Checks the chain that decides whether a signed manifest is accepted: parsing of public keys,
 * verification of signatures, the name and timestamp in the trusted comment, the sha256 digests in
 * the manifest and the stored timestamp that keeps older manifests out. Keys and signatures come
 * from the minisign tool itself, so the code is held to what the tool really writes. Two key pairs
 * live as long as the test object, and initTestCase must have parsed the first one's public key
 * before a test verifies with it. The rollback tests need no keys and work in temporary folders of
 * their own.
 */
#include "install/manifestsignature.h"
#include "install/minisign.h"
#include "install/rollbackguard.h"
#include "minisigntool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The final line feed belongs to the signed data like every other byte.
const QByteArray manifest = QByteArrayLiteral("{\"version\":\"3.0\",\"files\":[]}\n");
const QString manifestName = QStringLiteral("3_linux_64.txt");

// The signature file with line `index` (0-based) replaced.
QByteArray withLine(const QByteArray &signature, int index, const QByteArray &line)
{
    // A final line feed gives an empty last element, which the join turns back into a line feed,
    // so the other lines stay as they were.
    QByteArrayList lines = signature.split('\n');
    lines[index] = line;
    return lines.join('\n');
}

// The index counts decoded bytes, not base64 characters. One flipped bit keeps the length and the
// encoding valid, so that only the cryptographic check can notice the change.
QByteArray flippedBase64Byte(const QByteArray &line, int byteIndex)
{
    QByteArray bytes = QByteArray::fromBase64(line);
    bytes[byteIndex] = char(bytes[byteIndex] ^ 0x01);
    return bytes.toBase64();
}

} // namespace

// Lets an Outcome be stored in a column of the test table and fetched from it.
Q_DECLARE_METATYPE(Minisign::Outcome)

class tst_Minisign : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void publicKeyOfTheTool();
    void malformedPublicKeys_data();
    void malformedPublicKeys();
    void signaturesOfTheTool_data();
    void signaturesOfTheTool();
    void keyIdsAsTheToolPrintsThem();
    void trustedCommentFields();
    void manifestSignature_data();
    void manifestSignature();
    void anyOfSeveralKeys();
    void signedManifestsCarryStrongDigests_data();
    void signedManifestsCarryStrongDigests();
    void rollbackGuardOnlyMovesForward();
    void rollbackGuardKeepsAtMostADayAhead();
    void unusableRollbackGuardIsReported_data();
    void unusableRollbackGuardIsReported();

private:
    MinisignKey key;
    MinisignKey otherKey;
    // Filled by initTestCase from key; signatures of otherKey must not pass with it.
    Minisign::PublicKey publicKey;
};

// When a check fails here, QTest runs none of the test functions, so none of them works with a
// broken key pair or an empty publicKey.
void tst_Minisign::initTestCase()
{
    SKIP_WITHOUT_MINISIGN_TOOL();
    QVERIFY2(key.error().isEmpty(), qPrintable(key.error()));
    QVERIFY2(otherKey.error().isEmpty(), qPrintable(otherKey.error()));
    QString error;
    QVERIFY2(Minisign::parsePublicKey(key.publicKeyLine(), &publicKey, &error), qPrintable(error));
}

// The bare key line and the whole .pub file must lead to the same id and key.
void tst_Minisign::publicKeyOfTheTool()
{
    Minisign::PublicKey fromFile;
    QVERIFY(Minisign::parsePublicKeyFile(key.publicKeyFile(), &fromFile));
    QCOMPARE(fromFile.keyId, publicKey.keyId);
    QCOMPARE(fromFile.key, publicKey.key);
    // An Ed25519 public key has 32 bytes.
    QCOMPARE(publicKey.key.size(), 32);
    // minisign names its key by id in the .pub file's comment, with leading zeros or without
    // them depending on its version: the same number either way.
    const QByteArray prefix = "untrusted comment: minisign public key ";
    const QByteArray file = key.publicKeyFile();
    QVERIFY2(file.startsWith(prefix), file.constData());
    const QByteArray named = file.mid(prefix.size()).split('\n').first().trimmed();
    // A text that is not a number converts to 0, so ok is checked as well. It is set while the
    // comparison below evaluates its arguments.
    bool ok = false;
    QCOMPARE(named.toULongLong(&ok, 16),
             Minisign::keyIdText(publicKey.keyId).toULongLong(nullptr, 16));
    QVERIFY2(ok, named.constData());
}

void tst_Minisign::malformedPublicKeys_data()
{
    QTest::addColumn<QByteArray>("line");
    // Data functions run after initTestCase, so the key exists by now. Each row below spoils this
    // one good line in a single way.
    const QByteArray good = key.publicKeyLine();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one character short") << good.chopped(1);
    QTest::newRow("trailing space") << good + ' ';
    // Swaps one character for one outside the base64 alphabet and keeps the length, so a decoder
    // that skips unknown characters would show up here.
    QTest::newRow("not base64") << QByteArray(good).replace(5, 1, "*");
    // The first two decoded bytes name the algorithm. Changing the second leaves length, id and
    // key as they were.
    QByteArray otherAlgorithm = QByteArray::fromBase64(good);
    otherAlgorithm[1] = 'X';
    QTest::newRow("other algorithm") << otherAlgorithm.toBase64();
    // parsePublicKey takes the bare line only; the file with its comment is for
    // parsePublicKeyFile.
    QTest::newRow("the whole file") << key.publicKeyFile();
}

// A refusal has to come with a reason in error.
void tst_Minisign::malformedPublicKeys()
{
    QFETCH(QByteArray, line);
    Minisign::PublicKey parsed;
    QString error;
    QVERIFY(!Minisign::parsePublicKey(line, &parsed, &error));
    QVERIFY(!error.isEmpty());
}

// Starts from one good signature and changes one part per row. Malformed stands for input refused
// by its form, OtherKey for a signature that names a different key, and BadSignature for one that
// has the right form and key but does not match.
void tst_Minisign::signaturesOfTheTool_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<Minisign::Outcome>("outcome");

    const QByteArray data = QByteArrayLiteral("some file\n");
    // The name given here ends up as "file:f.txt" in the trusted comment, where
    // signaturesOfTheTool looks for it.
    const QByteArray hashed = key.sign(data, QStringLiteral("f.txt"));
    const QByteArray legacy = key.sign(data, QStringLiteral("f.txt"), {QStringLiteral("-l")});
    // What the tool writes: "ED" by default, "Ed" with -l.
    QVERIFY(QByteArray::fromBase64(hashed.split('\n').value(1)).startsWith("ED"));
    QVERIFY(QByteArray::fromBase64(legacy.split('\n').value(1)).startsWith("Ed"));
    using O = Minisign::Outcome;

    QTest::newRow("ED (default)") << data << hashed << O::Valid;
    // The legacy form is refused, however good the signature.
    QTest::newRow("Ed (legacy)") << data << legacy << O::Malformed;
    QTest::newRow("CRLF line ends") << data << QByteArray(hashed).replace("\n", "\r\n") << O::Valid;
    // Takes away only the last line feed; the four lines themselves are complete.
    QTest::newRow("no final line end") << data << hashed.chopped(1) << O::Valid;
    QTest::newRow("ED, file changed") << data + 'x' << hashed << O::BadSignature;
    // The form is judged before the content: the changed file gives Malformed, not BadSignature.
    QTest::newRow("Ed, file changed") << QByteArray("Some file\n") << legacy << O::Malformed;
    QTest::newRow("empty file") << QByteArray() << hashed << O::BadSignature;
    QTest::newRow("other key") << data << otherKey.sign(data, QStringLiteral("f.txt"))
                               << O::OtherKey;
    // The line keeps its prefix and stays readable. It fails because the global signature on the
    // next line covers the trusted comment.
    QTest::newRow("trusted comment changed")
            << data << withLine(hashed, 2, "trusted comment: timestamp:1\tfile:f.txt\thashed")
            << O::BadSignature;
    // Spoils the signature over the trusted comment while the one over the file stays good, so
    // both have to be checked.
    QTest::newRow("global signature changed")
            << data << withLine(hashed, 3, flippedBase64Byte(hashed.split('\n')[3], 10))
            << O::BadSignature;
    // Bytes 0 and 1 hold the algorithm and bytes 2 to 9 the key id, so byte 40 lies in the
    // signature proper. A change in the id would give OtherKey instead.
    QTest::newRow("signature changed")
            << data << withLine(hashed, 1, flippedBase64Byte(hashed.split('\n')[1], 40))
            << O::BadSignature;
    // The algorithm is not covered by the signature: relabelled "Ed", a signature of the
    // file would vouch for the file's 64-byte BLAKE2b digest as data of its own.
    QByteArray asLegacy = QByteArray::fromBase64(hashed.split('\n')[1]);
    // Turns "ED" into "Ed" and leaves the key id and the signature alone.
    asLegacy[1] = 'd';
    QTest::newRow("ED relabelled Ed")
            << data << withLine(hashed, 1, asLegacy.toBase64()) << O::Malformed;
    // Here the data is the digest that was really signed, so a verifier that took the legacy form
    // would find the signature good. Only the refusal of "Ed" stops it.
    QTest::newRow("ED relabelled Ed, over the digest")
            << QCryptographicHash::hash(data, QCryptographicHash::Blake2b_512)
            << withLine(hashed, 1, asLegacy.toBase64()) << O::Malformed;
    // Starts from the relabelled bytes, so the algorithm reads "Xd", which is neither of the two
    // known ones.
    QByteArray unknown = asLegacy;
    unknown[0] = 'X';
    QTest::newRow("unknown algorithm")
            << data << withLine(hashed, 1, unknown.toBase64()) << O::Malformed;
    QTest::newRow("truncated") << data << hashed.left(hashed.size() / 2) << O::Malformed;
    QTest::newRow("empty") << data << QByteArray() << O::Malformed;
    // A fifth line is refused even though the first four are good.
    QTest::newRow("extra line") << data << hashed + "more\n" << O::Malformed;
    QTest::newRow("no untrusted comment")
            << data << withLine(hashed, 0, "signature from minisign secret key") << O::Malformed;
    QTest::newRow("no trusted comment prefix")
            << data << withLine(hashed, 2, "timestamp:1\tfile:f.txt\thashed") << O::Malformed;
    QTest::newRow("HTML page") << data << QByteArray("<html><body>Not found</body></html>\n")
                               << O::Malformed;
    QTest::newRow("the public key") << data << key.publicKeyFile() << O::Malformed;
}

// A problem text must be there exactly when the outcome is not Valid.
void tst_Minisign::signaturesOfTheTool()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, signature);
    QFETCH(Minisign::Outcome, outcome);
    const Minisign::Verification verification = Minisign::verify(publicKey, data, signature);
    QCOMPARE(verification.outcome, outcome);
    QCOMPARE(verification.problem.isEmpty(), outcome == Minisign::Outcome::Valid);
    if (outcome == Minisign::Outcome::Valid) {
        QCOMPARE(Minisign::trustedCommentField(verification.trustedComment, QStringLiteral("file")),
                 QStringLiteral("f.txt"));
    } else {
        // A trusted comment is handed out only after it has been verified, so a caller cannot use
        // the text of a refused signature by mistake.
        QVERIFY(verification.trustedComment.isEmpty());
    }
}

// The id is stored with its lowest byte first and printed as one number: d3 88 ... 69 becomes 69
// ... 88D3. Leading zeros are dropped, so 46 07 ... 0e gives E1D1... and not 0E1D1..., while the
// zero in the inner 07 stays.
void tst_Minisign::keyIdsAsTheToolPrintsThem()
{
    QCOMPARE(Minisign::keyIdText(QByteArray::fromHex("d3889f100c7c2c69")),
             QStringLiteral("692C7C0C109F88D3"));
    QCOMPARE(Minisign::keyIdText(QByteArray::fromHex("46077fdd3e161d0e")),
             QStringLiteral("E1D163EDD7F0746"));
}

void tst_Minisign::trustedCommentFields()
{
    const QString comment = trustedComment(1700000000, QStringLiteral("3_linux_64.txt"));
    QCOMPARE(Minisign::trustedCommentField(comment, QStringLiteral("timestamp")),
             QStringLiteral("1700000000"));
    QCOMPARE(Minisign::trustedCommentField(comment, QStringLiteral("file")),
             QStringLiteral("3_linux_64.txt"));
    QVERIFY(Minisign::trustedCommentField(comment, QStringLiteral("hashed")).isNull());
    // "time" is only the beginning of "timestamp"; a field's name has to match as a whole.
    QVERIFY(Minisign::trustedCommentField(comment, QStringLiteral("time")).isNull());
}

// Most rows carry a good signature of the same manifest by the right key, so that the trusted
// comment and newestAccepted decide. The last two differ in key and form.
void tst_Minisign::manifestSignature_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<qint64>("newestAccepted");
    QTest::addColumn<QString>("problem"); // a part of it; empty: accepted

    // The -t option sets the trusted comment. It is signed along with the rest, so a refusal comes
    // from what the comment says and not from a broken signature.
    auto signedAs = [this](const QString &comment) {
        return key.sign(manifest, manifestName, {QStringLiteral("-t"), comment});
    };
    QTest::newRow("as minisign signs it")
            << key.sign(manifest, manifestName) << qint64(0) << QString();
    // An equal timestamp passes, because the manifest accepted last must still be accepted when it
    // is fetched again. With 2000 stored, 2000 and 2001 pass and 1999 does not.
    QTest::newRow("same timestamp again")
            << signedAs(trustedComment(2000, manifestName)) << qint64(2000) << QString();
    QTest::newRow("newer") << signedAs(trustedComment(2001, manifestName)) << qint64(2000)
                           << QString();
    QTest::newRow("older") << signedAs(trustedComment(1999, manifestName)) << qint64(2000)
                           << QStringLiteral("older");
    // The signature itself is good, but it names another file. Without this check, one platform's
    // manifest could be served in place of another's.
    QTest::newRow("another platform's manifest")
            << key.sign(manifest, QStringLiteral("3_windows_64.txt")) << qint64(0)
            << QStringLiteral("3_windows_64.txt");
    QTest::newRow("no file field") << signedAs(QStringLiteral("timestamp:2000")) << qint64(0)
                                   << QStringLiteral("has no \"file:\" naming \"3_linux_64.txt\"");
    // A comment without a timestamp is refused even when nothing has been accepted before, since
    // there would be nothing to compare later manifests with.
    QTest::newRow("no timestamp") << signedAs(QStringLiteral("file:3_linux_64.txt")) << qint64(0)
                                  << QStringLiteral("no timestamp");
    QTest::newRow("timestamp not a number")
            << signedAs(QStringLiteral("timestamp:soon\tfile:3_linux_64.txt")) << qint64(0)
            << QStringLiteral("no timestamp");
    QTest::newRow("other key") << otherKey.sign(manifest, manifestName) << qint64(0)
                               << QStringLiteral("signed with another key");
    QTest::newRow("legacy form")
            << key.sign(manifest, manifestName, {QStringLiteral("-l")}) << qint64(0)
            << QStringLiteral("a legacy signature (algorithm \"Ed\", made with minisign -l)");
}

void tst_Minisign::manifestSignature()
{
    QFETCH(QByteArray, signature);
    QFETCH(qint64, newestAccepted);
    QFETCH(QString, problem);
    // An empty signature would be refused as well and could hide that the tool failed to sign.
    QVERIFY(!signature.isEmpty());
    const ManifestSignatureCheck check = checkManifestSignature({publicKey}, manifestName, manifest,
                                                                signature, newestAccepted);
    // An empty text is contained in every other, so the rows to be accepted are really decided by
    // the comparison of accepted below.
    QVERIFY2(check.problem.contains(problem), qPrintable(check.problem));
    QCOMPARE(check.accepted, problem.isEmpty());
    if (check.accepted)
        QVERIFY(check.timestamp >= newestAccepted);
}

void tst_Minisign::anyOfSeveralKeys()
{
    QList<Minisign::PublicKey> keys;
    // Keys are separated by white space. The two spaces and the final line feed must not count as
    // further, empty keys.
    QVERIFY(parseRepositoryKeys(otherKey.publicKeyLine() + "  " + key.publicKeyLine() + '\n',
                                &keys));
    QCOMPARE(keys.size(), 2);
    // The signing key is the second in the list, so the search must go on past the first.
    const ManifestSignatureCheck byEither = checkManifestSignature(
            keys, manifestName, manifest, key.sign(manifest, manifestName), 0);
    QVERIFY2(byEither.accepted, qPrintable(byEither.problem));
    // The key the signature names decides: a bad signature is not excused by another key.
    const ManifestSignatureCheck changed = checkManifestSignature(
            keys, manifestName, manifest + ' ', key.sign(manifest, manifestName), 0);
    QVERIFY2(changed.problem.contains(QStringLiteral("does not match the file")),
             qPrintable(changed.problem));
    MinisignKey third;
    // The third key is in no list, and the problem names the expected keys joined by "or".
    const ManifestSignatureCheck byNeither = checkManifestSignature(
            keys, manifestName, manifest, third.sign(manifest, manifestName), 0);
    QVERIFY2(byNeither.problem.contains(QStringLiteral(" or ")), qPrintable(byNeither.problem));
    // One unusable key spoils the whole list, although the first key in it is good.
    QVERIFY(!parseRepositoryKeys(key.publicKeyLine() + " RWQ", &keys));
    // With no keys at all, even a good signature is not accepted.
    QVERIFY(!checkManifestSignature({}, manifestName, manifest, key.sign(manifest, manifestName), 0)
                     .accepted);
}

// Each row spoils one of the three places that carry a digest: files, jvm_files or jvm_zip. The
// expected problem names the place, with a 0-based index in the lists.
void tst_Minisign::signedManifestsCarryStrongDigests_data()
{
    QTest::addColumn<QJsonObject>("manifest");
    QTest::addColumn<QString>("problem");

    const QString sha = QString(64, QLatin1Char('a'));
    // A null sha256 or an undefined size leaves the field out, so that a missing field can be told
    // from a wrong one.
    auto entry = [](const QString &sha256, const QJsonValue &size) {
        QJsonObject object{{QStringLiteral("path"), QStringLiteral("x")},
                           {QStringLiteral("hash"), QString(32, QLatin1Char('0'))}};
        if (!sha256.isNull())
            object.insert(QStringLiteral("sha256"), sha256);
        if (!size.isUndefined())
            object.insert(QStringLiteral("size"), size);
        return object;
    };
    // An empty zip object leaves "jvm_zip" out, which is allowed; one that is present must be
    // complete.
    auto manifestOf
            = [](const QJsonObject &file, const QJsonObject &runtimeFile, const QJsonObject &zip) {
                  QJsonObject object{{QStringLiteral("version"), QStringLiteral("3.0")},
                                     {QStringLiteral("files"), QJsonArray{file}},
                                     {QStringLiteral("jvm_files"), QJsonArray{runtimeFile}}};
                  if (!zip.isEmpty())
                      object.insert(QStringLiteral("jvm_zip"), zip);
                  return object;
              };
    const QJsonObject good = entry(sha, 10);
    QTest::newRow("complete") << manifestOf(good, good, good) << QString();
    QTest::newRow("no runtime zip") << manifestOf(good, good, {}) << QString();
    // Zero is a whole size like any other, so empty files can be listed.
    QTest::newRow("size 0") << manifestOf(entry(sha, 0), good, good) << QString();
    QTest::newRow("file without sha256")
            << manifestOf(entry({}, 10), good, good) << QStringLiteral("files[0]");
    // The digits are right but the case is not: a sha256 has to be written in lower case.
    QTest::newRow("upper-case sha256")
            << manifestOf(good, entry(sha.toUpper(), 10), good) << QStringLiteral("jvm_files[0]");
    // 63 digits, one fewer than a sha256 has.
    QTest::newRow("short sha256") << manifestOf(good, good, entry(sha.left(63), 10))
                                  << QStringLiteral("jvm_zip");
    QTest::newRow("no size") << manifestOf(entry(sha, QJsonValue::Undefined), good, good)
                             << QStringLiteral("files[0] has no whole");
    // The digits are the right ones, but a JSON string is not taken for a number.
    QTest::newRow("size as text") << manifestOf(good, good, entry(sha, QStringLiteral("10")))
                                  << QStringLiteral("jvm_zip has no whole");
    QTest::newRow("fractional size")
            << manifestOf(entry(sha, 10.5), good, good) << QStringLiteral("files[0] has no whole");
    QTest::newRow("negative size") << manifestOf(good, entry(sha, -1), good)
                                   << QStringLiteral("jvm_files[0] has no whole");
}

void tst_Minisign::signedManifestsCarryStrongDigests()
{
    // Hides the byte array of the same name at the top of the file within this function.
    QFETCH(QJsonObject, manifest);
    QFETCH(QString, problem);
    const QString found = strongDigestProblem(manifest);
    // Compared first, because the check for contained text below passes with any result when no
    // problem is expected.
    QCOMPARE(found.isEmpty(), problem.isEmpty());
    QVERIFY2(found.contains(problem), qPrintable(found));
}

void tst_Minisign::rollbackGuardOnlyMovesForward()
{
    QTemporaryDir dir;
    const QString filesDir = dir.path() + QLatin1Char('/');
    // Nothing recorded reads as 0, which lets the first manifest in whatever its timestamp.
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), 0);
    QVERIFY(RollbackGuard::recordAcceptedTimestamp(filesDir, 2000));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), 2000);
    // Recording an older timestamp succeeds but changes nothing: 2000 stays. False is left for a
    // timestamp that could not be kept.
    QVERIFY(RollbackGuard::recordAcceptedTimestamp(filesDir, 1500));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), 2000);
    QVERIFY(RollbackGuard::recordAcceptedTimestamp(filesDir, 2500));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), 2500);
    // A files directory made by the first update that had nothing to download.
    QVERIFY(RollbackGuard::recordAcceptedTimestamp(filesDir + QStringLiteral("new/"), 3000));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir + QStringLiteral("new/")), 3000);
    // A plain file stands where the folder would have to be, so the guard cannot be written and
    // this has to be reported.
    QFile blocker(filesDir + QStringLiteral("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    QVERIFY(!RollbackGuard::recordAcceptedTimestamp(filesDir + QStringLiteral("file/"), 3000));
}

// A manifest dated far ahead must not shut out all later ones for years, so the stored value is
// limited both when it is written and when it is read.
void tst_Minisign::rollbackGuardKeepsAtMostADayAhead()
{
    QTemporaryDir dir;
    const QString filesDir = dir.path() + QLatin1Char('/');
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The first second of the year 2100 in UTC.
    const qint64 year2100 = 4102444800;
    QVERIFY(RollbackGuard::recordAcceptedTimestamp(filesDir, year2100, now));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), now + RollbackGuard::maxLeadSeconds);
    // now + 60 lies below the value already kept, so the guard stays where it is.
    QVERIFY(RollbackGuard::recordAcceptedTimestamp(filesDir, now + 60, now));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), now + RollbackGuard::maxLeadSeconds);

    // What an earlier starter kept, written two days ago: counted as a day past that.
    QFile guard(filesDir + RollbackGuard::storeFileName());
    // Writes past recordAcceptedTimestamp, which would have limited the value.
    QVERIFY(guard.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(guard.write(QByteArray::number(year2100) + '\n') > 0);
    // Buffered data written after the time is set would move the modification time to the present
    // again, so it has to reach the file first.
    QVERIFY(guard.flush());
    // Two days back, so the value read must be one day back. That tells a limit counted from the
    // time of writing from one counted from now.
    const qint64 written = now - 2 * RollbackGuard::maxLeadSeconds;
    QVERIFY(guard.setFileTime(QDateTime::fromSecsSinceEpoch(written),
                              QFileDevice::FileModificationTime));
    guard.close();
    // Has to be announced before the call that warns; the test also fails if the warning does not
    // come.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("guard .* holds 4102444800, more than "
                                                           "a day ahead of when it was written")));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir),
             written + RollbackGuard::maxLeadSeconds);
}

// The kind chooses how the guard is spoiled, and the second column is the part of the warning that
// names the damage.
void tst_Minisign::unusableRollbackGuardIsReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reported");
    QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("is a folder");
    QTest::newRow("empty") << QStringLiteral("empty") << QStringLiteral("is empty");
    QTest::newRow("garbage") << QStringLiteral("garbage") << QStringLiteral("holds no timestamp");
    QTest::newRow("unreadable") << QStringLiteral("unreadable") << QStringLiteral("cannot be read");
}

// Any of these is reported as soon as it is read, and counts as nothing accepted yet: a
// player is not locked out by a damaged file. A missing one is the first update's state.
void tst_Minisign::unusableRollbackGuardIsReported()
{
    QFETCH(QString, kind);
    QFETCH(QString, reported);
    QTemporaryDir dir;
    const QString filesDir = dir.path() + QLatin1Char('/');
    // From here on any warning that is not announced fails the test. The next line thus also shows
    // that a missing guard is read without one.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), 0);

    const QString path = filesDir + RollbackGuard::storeFileName();
    QFile guard(path);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(guard.open(QIODevice::WriteOnly));
        // The literal is split after \x7f because the E would otherwise be taken as a further
        // hexadecimal digit. The unreadable guard holds a good timestamp, so a result of 0 shows
        // that it was not read. An empty one is only created.
        if (kind == QLatin1String("garbage"))
            guard.write("\x7f"
                        "ELF\x02\x01");
        else if (kind == QLatin1String("unreadable"))
            guard.write("2000\n");
        guard.close();
    }
    if (kind == QLatin1String("unreadable")) {
        QVERIFY(guard.setPermissions(QFileDevice::WriteOwner));
        // Some users, such as root, can read the file whatever its permissions say, and the case
        // cannot be set up for them.
        if (guard.open(QIODevice::ReadOnly))
            QSKIP("file permissions do not keep this user from reading");
    }
    // An announced message is exempt from failOnWarning above. The path is escaped because it may
    // contain characters with a meaning in a regular expression, and both arguments go in with one
    // call, so that a percent sign in the path is not replaced.
    QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^\\[Manifest\\] The accepted-timestamp "
                                              "guard %1 %2.*taking 0 instead$")
                                       .arg(QRegularExpression::escape(path), reported)));
    QCOMPARE(RollbackGuard::newestAcceptedTimestamp(filesDir), 0);
}

// Gives the tests a QCoreApplication but no GUI.
QTEST_GUILESS_MAIN(tst_Minisign)
#include "tst_minisign.moc"
