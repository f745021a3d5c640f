/*
 * Feeds manifest bodies to ManifestParse::parse and checks the verdict, the problem text, the
 * reported version and the lists that come back. Small helpers paste the JSON together as text, so
 * that a row can hold sizes, hashes and paths of a form no JSON writer would choose. One table
 * covers the verdicts of a parse that runs to its end. Two separate tests cover how accepted paths
 * are rewritten and what a raised stop flag leaves behind.
 */
#include "install/manifestparse.h"

#include <QtTest>

using ManifestParse::Verdict;

namespace {

// The MD5 of no bytes, which fits the default size "0" in entry(). Its 32 hexadecimal digits pass
// the hash check.
const QByteArray emptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
// Ends in a slash because the expected local paths are made by plain appending.
const QString filesDir = QStringLiteral("/home/player/Vellamorin/");

// The size goes in without quotes, so "1e300" or "-1" becomes a JSON number. Path and hash are
// quoted but not escaped: a quote or backslash in them would break the JSON.
QByteArray entry(const QByteArray &path, const QByteArray &size = "0",
                 const QByteArray &hash = emptyMd5)
{
    return R"({"path":")" + path + R"(","size":)" + size + R"(,"hash":")" + hash + R"("})";
}

// The version is put in quotes here; a row that needs a numeric one has to write its own body.
QByteArray manifestOf(const QByteArrayList &files, const QByteArray &version = "3.0")
{
    return R"({"version":")" + version + R"(","files":[)" + files.join(',') + "]}";
}

// The stop flag stays lowered for the whole call, so the verdict depends on the body and
// signaturesRequired alone.
ManifestParse::Result parsed(const QByteArray &body, bool signaturesRequired = false)
{
    const std::atomic<bool> stop{false};
    return ManifestParse::parse(body, {filesDir, signaturesRequired, false}, stop);
}

} // namespace

// Lets a Verdict be stored in a column of the test table and fetched from it.
Q_DECLARE_METATYPE(Verdict)

class tst_ManifestParse : public QObject
{
    Q_OBJECT

private slots:
    void verdict_data();
    void verdict();
    void acceptedManifestIsListedAsCompared();
    void raisedStopEndsWithoutLists();
};

// The problem column holds the beginning of the expected text, or nothing where no problem may be
// reported. The version column is empty where parsing gives up before it reports one.
void tst_ManifestParse::verdict_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("signaturesRequired");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("version");

    QTest::newRow("valid") << manifestOf({entry("a.bin")}) << false << Verdict::Accepted
                           << QString() << QStringLiteral("3.0");
    QTest::newRow("an HTML page") << QByteArray("<html>Maintenance</html>") << false
                                  << Verdict::NotAManifest << QString() << QString();
    // Cuts off the final "}]}", which leaves the entry, the list and the outer object open.
    QTest::newRow("truncated") << manifestOf({entry("a.bin")}).chopped(3) << false
                               << Verdict::NotAManifest << QString() << QString();
    QTest::newRow("a numeric version") << QByteArray(R"({"version":3.0,"files":[]})") << false
                                       << Verdict::NotAManifest << QString() << QString();
    QTest::newRow("another version")
            << manifestOf({}, "3.1") << false << Verdict::UnsupportedVersion << QString()
            << QStringLiteral("3.1");
    // 1 << 20 is 1048576 characters. The version comes back whole even when it is refused.
    const QByteArray hugeVersion(1 << 20, 'v');
    QTest::newRow("a megabyte version")
            << manifestOf({}, hugeVersion) << false << Verdict::UnsupportedVersion << QString()
            << QString::fromLatin1(hugeVersion);

    // One entry and 250000 repeats make 250001, one past the limit. The body holds far fewer than
    // 2000000 values, so it is the entry limit that refuses it.
    QByteArray tooMany = R"({"version":"3.0","files":[{})";
    tooMany += QByteArray(",{}").repeated(250000) + "]}";
    QTest::newRow("past the entry limit")
            << tooMany << false << Verdict::TooLarge
            << QStringLiteral("250001 entries, more than 250000") << QString();
    // The list of files is empty, so the 2000001 zeros under an unrelated key must be what is
    // refused: the value limit covers the whole document.
    QByteArray values = R"({"version":"3.0","files":[],"extra":[0)";
    values += QByteArray(",0").repeated(2000000) + "]}";
    QTest::newRow("past the value limit")
            << values << false << Verdict::TooLarge
            << QStringLiteral("more than 2000000 JSON values") << QString();

    // 1e300 is a valid JSON number but lies far above 2^53, up to which a double holds every whole
    // number. The index in the problem is 0-based, so the second entry is files[1].
    QTest::newRow("a size far past any disk")
            << manifestOf({entry("a.bin"), entry("b.bin", "1e300")}) << false
            << Verdict::Unverifiable
            << QStringLiteral("files[1] has no whole size from 0 to 2^53 bytes")
            << QStringLiteral("3.0");
    QTest::newRow("a negative size")
            << manifestOf({entry("a.bin", "-1")}) << false << Verdict::Unverifiable
            << QStringLiteral("files[0] has no whole size from 0 to 2^53 bytes")
            << QStringLiteral("3.0");
    // Each character is a hexadecimal digit, so only the length can be the reason for refusal.
    QTest::newRow("a hash of a megabyte")
            << manifestOf({entry("a.bin", "0", QByteArray(1 << 20, 'a'))}) << false
            << Verdict::Unverifiable
            << QStringLiteral("files[0] has no hash of 32 hexadecimal digits")
            << QStringLiteral("3.0");
    QTest::newRow("a path of a megabyte")
            << manifestOf({entry(QByteArray(1 << 20, 'p'))}) << false << Verdict::Accepted
            << QString() << QStringLiteral("3.0");
    // Without its leading slash the second path equals the first, and the sizes 0 and 1 contradict
    // each other.
    QTest::newRow("one path with two contents")
            << manifestOf({entry("a.bin"), entry("/a.bin", "1")}) << false << Verdict::Unverifiable
            << QStringLiteral("\"a.bin\" is listed twice with different content")
            << QStringLiteral("3.0");
    // The same body as in the "valid" row; only the demand for signatures turns it down.
    QTest::newRow("signed, without sha256")
            << manifestOf({entry("a.bin")}) << true << Verdict::WeakDigests
            << QStringLiteral("files[0] has no sha256") << QStringLiteral("3.0");
}

void tst_ManifestParse::verdict()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, signaturesRequired);
    QFETCH(Verdict, verdict);
    QFETCH(QString, problem);
    QFETCH(QString, version);

    const ManifestParse::Result result = parsed(body, signaturesRequired);
    QCOMPARE(result.verdict, verdict);
    // Only the first 200 characters are printed, since a problem may quote input of a megabyte.
    QVERIFY2(result.problem.startsWith(problem), qPrintable(result.problem.left(200)));
    // Every text starts with an empty one, so the check above would let an unexpected problem
    // through.
    QCOMPARE(result.problem.isEmpty(), problem.isEmpty());
    QCOMPARE(result.version, version);
    // Only an accepted manifest is listed.
    QCOMPARE(result.localPaths.isEmpty(), verdict != Verdict::Accepted);
}

void tst_ManifestParse::acceptedManifestIsListedAsCompared()
{
    // Has one path of each kind: with a leading slash, with "..", below "jvm_dir" and outside it.
    // The different sizes tell the entries apart.
    const QByteArray body = R"({"version":"2.0","jvm_dir":"jre",)"
                            R"("files":[)"
                            + entry("/game/a.bin", "10") + "," + entry("game/../b.bin", "20")
                            + "],"
                              R"("jvm_files":[)"
                            + entry("jre/bin/java", "30") + "," + entry("/other/file", "40")
                            + "],"
                              R"("jvm_zip":{"path":"runtime/jre.zip","size":50}})";
    const ManifestParse::Result result = parsed(body);
    QCOMPARE(result.verdict, Verdict::Accepted);
    QCOMPARE(result.jvmDir, QStringLiteral("jre"));
    auto pathsOf = [](const QJsonArray &entries) {
        QStringList paths;
        for (const QJsonValue &value : entries)
            paths << value.toObject().value(QLatin1String("path")).toString();
        return paths;
    };
    // The leading slash is gone, but ".." stays in the listed entry and is resolved only in
    // localPaths.
    QCOMPARE(pathsOf(result.files),
             (QStringList{QStringLiteral("game/a.bin"), QStringLiteral("game/../b.bin")}));
    // Moved below the local runtime only where it lies under "jvm_dir".
    QCOMPARE(pathsOf(result.runtime),
             (QStringList{QStringLiteral("updates/java/bin/java"), QStringLiteral("/other/file")}));
    // Moving an entry changes its path and keeps its other fields.
    QCOMPARE(result.runtime.at(0).toObject().value(QLatin1String("size")).toInt(), 30);
    QCOMPARE(result.jvmZip.toObject().value(QLatin1String("path")).toString(),
             QStringLiteral("runtime/jre.zip"));
    // Files come first, then the runtime, each in manifest order. "game/../b.bin" has become
    // "b.bin", and "/other/file" lies below filesDir too. The runtime zip is not among them.
    QCOMPARE(result.localPaths, (QStringList{filesDir + QStringLiteral("game/a.bin"),
                                             filesDir + QStringLiteral("b.bin"),
                                             filesDir + QStringLiteral("updates/java/bin/java"),
                                             filesDir + QStringLiteral("other/file")}));
}

void tst_ManifestParse::raisedStopEndsWithoutLists()
{
    // Raised before the call, so even a body that would be accepted must end as Stopped.
    const std::atomic<bool> stop{true};
    const ManifestParse::Result result
            = ManifestParse::parse(manifestOf({entry("a.bin")}), {filesDir, false, false}, stop);
    QCOMPARE(result.verdict, Verdict::Stopped);
    QVERIFY(result.files.isEmpty());
    QVERIFY(result.localPaths.isEmpty());
}

// Runs the tests without an application object.
QTEST_APPLESS_MAIN(tst_ManifestParse)
#include "tst_manifestparse.moc"
