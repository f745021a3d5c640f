/*
 * Drives single downloads through FileTransfer and checks where they resume, which mirror is asked
 * next, how damage is noticed and what stays on disk. A test puts content and rules on the
 * mirrors, then calls beginFile() once and startFile() for each request, waits for the reply, and
 * finishes with finishBody() and the check of the digests. Results are read from the mirrors'
 * request log, the mismatch text and the files in a temporary folder. Both the repository and that
 * folder are shared, so init() resets them before every data row.
 */
#include "app/tools.h"
#include "engine/filetransfer.h"
#include "engine/networkaccess.h"
#include "install/leftovers.h"
#include "testmirror.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// QTest data columns need a metatype for what they hold; the tables below store rules both singly
// and in lists.
Q_DECLARE_METATYPE(PathRule)
Q_DECLARE_METATYPE(PathRule::Range)

namespace {

// Typed as qint64 so that products such as 8 * MiB match the qint64 columns and offsets without
// casts.
constexpr qint64 MiB = 1 << 20;

} // namespace

// The transfer unit alone against the in-process mirrors: where the bytes stop, what the
// mirror answers to a request for the rest, and what is kept.
class tst_FileTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void goesOnWhereTheBytesStopped_data();
    void goesOnWhereTheBytesStopped();
    void partialOfAnEarlierStartIsPickedUp_data();
    void partialOfAnEarlierStartIsPickedUp();
    void partialThatDiffersIsCaughtByTheDigest();
    void partialLongerThanListedStartsOver();
    void damagedBodyIsCaught_data();
    void damagedBodyIsCaught();
    void progressCountsOnlyNewBytes();
    void unwantedPartialsAreRemoved();
    void answerIsKeptUpToItsLimit_data();
    void answerIsKeptUpToItsLimit();
    void heldBodyIsPlacedOnlyOnceItMatches_data();
    void heldBodyIsPlacedOnlyOnceItMatches();

private:
    // Runs the file to its end the way the engine does: the same mirror again when the
    // last attempt earned it, else the next one; "mirror:N" for each request, N being
    // where its Range started (-1: none).
    QStringList transferFile(const QByteArray &content, const QList<PathRule> &rules,
                             bool *complete);

    TestRepository repository{TEST_PORT_BASE};
    QTemporaryDir filesDir;
    const QString path = QStringLiteral("big.bin");
};

void tst_FileTransfer::initTestCase()
{
    Tools::trustRepositoryCertificates();
    QVERIFY(repository.listen());
    QVERIFY(filesDir.isValid());
}

void tst_FileTransfer::init()
{
    // transferFile() reads the whole request log, so requests left from the previous row would
    // show up in its result.
    repository.reset();
    // This takes the folder itself away too, hence the mkpath() after it. Partial files are named
    // after the digest, so one left by an earlier row with the same content would be resumed and
    // change the expected requests.
    QDir(filesDir.path()).removeRecursively();
    QDir().mkpath(filesDir.path());
}

QStringList tst_FileTransfer::transferFile(const QByteArray &content, const QList<PathRule> &rules,
                                           bool *complete)
{
    *complete = false;
    // Only the MD5 digest and the size are listed here; the MD5 also gives the partial file its
    // name.
    const ExpectedContent expected{md5Hex(content).toLatin1(), {}, content.size(), true};
    NetworkAccess manager;
    FileTransfer transfer;
    // Declared before the connection because the lambda refers to it, while the reply itself
    // exists only after startFile().
    QNetworkReply *current = nullptr;
    // The transfer merely asks for an abort; whoever holds the reply carries it out. The reply
    // then finishes with an error and the loop below treats it like any other broken request.
    QObject::connect(&transfer, &FileTransfer::abortWanted, &transfer, [&current] {
        if (current)
            current->abort();
    });
    // Called once for all requests: the bytes kept and the attempts counted have to survive a
    // change of mirror.
    transfer.beginFile(filesDir.path() + QLatin1Char('/'), expected);

    QList<TestMirror *> mirrors{&repository.primary, &repository.reserve, &repository.backup};
    int mirror = 0;
    // The limit only ends a transfer that would never give up; the longest row needs eight
    // requests.
    for (int request = 0; request < 20 && mirror < mirrors.size(); ++request) {
        // Rules are picked by request number, not by mirror, and the last one repeats. With two
        // rules, request 0 gets the first, requests 1, 2 and later the second. The list must not
        // be empty, since last() is evaluated on each pass.
        mirrors[mirror]->setRule(path, rules.value(request, rules.last()));
        const QNetworkRequest networkRequest(QUrl(mirrors[mirror]->baseUrl() + path));
        current = transfer.startFile(manager, networkRequest, mirrors[mirror]->name(),
                                     {3000, 400, 1024});
        // Created before the event loop runs again, so the signal cannot be missed.
        QSignalSpy finished(current, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return {QStringLiteral("no end")};
        transfer.stop();
        // The reply stays usable below, because it is deleted at the earliest when the event loop
        // runs again, which is in the next wait.
        current->deleteLater();
        if (current->error() == QNetworkReply::NoError) {
            // The order carries the rule: the body is completed first, then compared with its
            // digest, and moved to its final name only if there is no mismatch.
            const QString target = filesDir.path() + QStringLiteral("/done.bin");
            *complete = transfer.finishBody(current) && transfer.body().mismatch().isEmpty()
                        && transfer.body().moveTo(target);
            break;
        }
        // Set when the mirror answers a request for the rest with 416 or with a different range.
        // What was kept can then no longer be continued, so it must be gone and the next request
        // goes out without a Range.
        if (transfer.rangeRefused()) {
            // Nothing is kept: the next mirror starts over.
            if (transfer.body().size() != 0)
                return {QStringLiteral("kept bytes after a refused range")};
            ++mirror;
        } else if (!transfer.deservesAnotherTry(mirrors[mirror]->name())) {
            // The rows below show when the same mirror is asked again: its last attempt brought at
            // least a MiB, and it has had fewer than five attempts. Bytes already received are
            // kept in either case.
            ++mirror;
        }
        // An abort asked for between two requests must not reach the old reply, which is already
        // due for deletion.
        current = nullptr;
    }
    QStringList order;
    // One log serves all mirrors in the order the requests arrived, which is what makes a change
    // of mirror visible.
    for (const RecordedRequest &recorded : std::as_const(repository.log.requests))
        order << recorded.mirror + QLatin1Char(':') + QString::number(recorded.rangeFrom);
    return order;
}

void tst_FileTransfer::goesOnWhereTheBytesStopped_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<PathRule>>("rules"); // by request; the last one for the rest
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<bool>("complete");

    // Cuts are positions in the file, not lengths of an answer. With a single cut at 1.5 MiB, the
    // request that starts there runs on to the end of the file.
    auto cutting
            = [](const QList<qint64> &cuts, PathRule::Range range = PathRule::Range::Honoured) {
                  PathRule rule = PathRule::cutting(cuts);
                  rule.range = range;
                  return rule;
              };
    PathRule stalling;
    stalling.stallAfterBytes = 3 * MiB / 2;
    // 1572864, the offset at which the second request has to start in several rows.
    const QString half = QString::number(3 * MiB / 2);

    // The first answer brought 1.5 MiB, enough to stay with the primary.
    QTest::newRow("cut once: the same mirror sends the rest")
            << 3 * MiB << QList<PathRule>{cutting({3 * MiB / 2})}
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + half} << true;
    // Here the connection stays open and simply goes quiet, yet the outcome must equal that of a
    // cut. The second request gets a plain rule, so it is not stopped again.
    QTest::newRow("stall: the same mirror sends the rest")
            << 3 * MiB << QList<PathRule>{stalling, PathRule()}
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + half} << true;
    // The attempts bring 1.25, 1.25 and 0.25 MiB. The third falls short of a MiB, so the reserve
    // continues from 2.75 MiB, which is 2883584.
    QTest::newRow("cut at several points: less than a MiB moves on")
            << 4 * MiB << QList<PathRule>{cutting({MiB * 5 / 4, MiB * 5 / 2, MiB * 11 / 4})}
            << QStringList{QStringLiteral("primary:-1"),
                           QStringLiteral("primary:%1").arg(MiB * 5 / 4),
                           QStringLiteral("primary:%1").arg(MiB * 5 / 2),
                           QStringLiteral("reserve:%1").arg(MiB * 11 / 4)}
            << true;
    // Even 1000 bytes are kept and continued elsewhere; a short attempt costs the mirror its turn,
    // not the file its beginning.
    QTest::newRow("cut in the first piece: the next mirror sends the rest")
            << 3 * MiB << QList<PathRule>{cutting({1000}), PathRule()}
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("reserve:1000")} << true;
    // Every attempt brings exactly one MiB, which is still enough to go on. The primary is left
    // after its fifth attempt, at 5 MiB, and the reserve starts with a count of its own.
    QTest::newRow("five attempts per mirror")
            << 8 * MiB
            << QList<PathRule>{cutting({MiB, 2 * MiB, 3 * MiB, 4 * MiB, 5 * MiB, 6 * MiB, 7 * MiB})}
            << QStringList{QStringLiteral("primary:-1"),
                           QStringLiteral("primary:%1").arg(MiB),
                           QStringLiteral("primary:%1").arg(2 * MiB),
                           QStringLiteral("primary:%1").arg(3 * MiB),
                           QStringLiteral("primary:%1").arg(4 * MiB),
                           QStringLiteral("reserve:%1").arg(5 * MiB),
                           QStringLiteral("reserve:%1").arg(6 * MiB),
                           QStringLiteral("reserve:%1").arg(7 * MiB)}
            << true;
    // Each mirror adds only half a MiB and loses its turn. After the backup no mirror is left, so
    // the transfer ends unfinished with 1.5 MiB kept.
    QTest::newRow("cut everywhere below a MiB: three mirrors, then the end")
            << 3 * MiB << QList<PathRule>{cutting({MiB / 2, MiB, MiB * 3 / 2})}
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("reserve:%1").arg(MiB / 2),
                           QStringLiteral("backup:%1").arg(MiB)}
            << false;
    // An answer with status 200 carries the file from its first byte, so the 1.5 MiB kept must be
    // dropped rather than added to. This is no failure, and the same request completes the file.
    QTest::newRow("Range ignored: 200 starts the file over")
            << 3 * MiB
            << QList<PathRule>{cutting({3 * MiB / 2}), cutting({}, PathRule::Range::Ignored)}
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + half} << true;
    // Bytes from another offset would corrupt the file if appended. The third request falls under
    // the same rule, but it asks for no range, so there is nothing for the rule to distort.
    QTest::newRow("another range: the next mirror, from the start")
            << 3 * MiB
            << QList<PathRule>{cutting({3 * MiB / 2}), cutting({}, PathRule::Range::WrongStart)}
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + half,
                           QStringLiteral("reserve:-1")}
            << true;
    // Handled as the row above: the mirror is given up at once, although it had just delivered
    // more than a MiB.
    QTest::newRow("416: the next mirror, from the start")
            << 3 * MiB
            << QList<PathRule>{cutting({3 * MiB / 2}), cutting({}, PathRule::Range::Refused)}
            << QStringList{QStringLiteral("primary:-1"), QStringLiteral("primary:") + half,
                           QStringLiteral("reserve:-1")}
            << true;
}

void tst_FileTransfer::goesOnWhereTheBytesStopped()
{
    QFETCH(qint64, size);
    QFETCH(QList<PathRule>, rules);
    QFETCH(QStringList, order);
    QFETCH(bool, complete);
    const QByteArray content = patterned(size);
    repository.setFile(path, content);

    bool completed = false;
    // The order also carries transferFile()'s own error texts, so a timeout shows up as a
    // difference in this comparison.
    QCOMPARE(transferFile(content, rules, &completed), order);
    QCOMPARE(completed, complete);
    QFile done(filesDir.path() + QStringLiteral("/done.bin"));
    if (complete) {
        QVERIFY(done.open(QIODevice::ReadOnly));
        QVERIFY(done.readAll() == content);
    }
    // A completed file leaves no partial behind; an unfinished one keeps its bytes.
    const QString partial = filesDir.path() + QLatin1Char('/')
                            + IncomingFile::partialNameFor(md5Hex(content).toLatin1());
    QCOMPARE(QFileInfo::exists(partial), !complete);
}

void tst_FileTransfer::partialOfAnEarlierStartIsPickedUp_data()
{
    QTest::addColumn<qint64>("kept");
    // Where the Range of the single request has to start. In the second row that is 3145727: a
    // range starting at 3145728 would lie past the last byte, and the mirror could not satisfy it.
    QTest::addColumn<qint64>("askedFrom");
    QTest::newRow("two thirds") << 2 * MiB << 2 * MiB;
    // Ended after its last byte came, before it was placed: only that byte is asked for.
    QTest::newRow("whole") << 3 * MiB << 3 * MiB - 1;
}

void tst_FileTransfer::partialOfAnEarlierStartIsPickedUp()
{
    QFETCH(qint64, kept);
    QFETCH(qint64, askedFrom);
    const QByteArray content = patterned(3 * MiB);
    repository.setFile(path, content);
    // The name follows from the listed digest alone, which is how a new transfer finds what an
    // earlier process left behind.
    const QString partial = filesDir.path() + QLatin1Char('/')
                            + IncomingFile::partialNameFor(md5Hex(content).toLatin1());
    QFile earlier(partial);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    QCOMPARE(earlier.write(content.left(int(kept))), kept);
    // Closing writes out what is still buffered, so the transfer finds the full length on disk.
    earlier.close();

    bool completed = false;
    // Exactly one request, with a Range from the start: the existing bytes count before anything
    // has been fetched.
    QCOMPARE(transferFile(content, {PathRule()}, &completed),
             QStringList{QStringLiteral("primary:%1").arg(askedFrom)});
    QVERIFY(completed);
    QFile done(filesDir.path() + QStringLiteral("/done.bin"));
    QVERIFY(done.open(QIODevice::ReadOnly));
    QVERIFY(done.readAll() == content);
    QVERIFY(!QFileInfo::exists(partial));
}

void tst_FileTransfer::partialThatDiffersIsCaughtByTheDigest()
{
    const QByteArray content = patterned(3 * MiB);
    repository.setFile(path, content);
    const ExpectedContent expected{md5Hex(content).toLatin1(), {}, content.size(), true};
    const QString partial
            = filesDir.path() + QLatin1Char('/') + IncomingFile::partialNameFor(expected.md5);
    QFile earlier(partial);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    // A full MiB of other content under the right name. Its length is plausible, so the transfer
    // resumes from it and nothing but the digest can give it away.
    earlier.write(patterned(MiB, 1));
    earlier.close();

    NetworkAccess manager;
    FileTransfer transfer;
    transfer.beginFile(filesDir.path() + QLatin1Char('/'), expected);
    QNetworkReply *reply = transfer.startFile(
            manager, QNetworkRequest(QUrl(repository.primary.baseUrl() + path)),
            QStringLiteral("primary"), {3000, 400, 1024});
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // Succeeds in spite of the wrong beginning, because it completes the body without judging it;
    // the verdict comes from mismatch().
    QVERIFY(transfer.finishBody(reply));
    // Tells that bytes from an earlier start went into the digest, so the mismatch need not come
    // from what the mirror just sent.
    QVERIFY(transfer.wasResumed());
    QVERIFY(transfer.body().mismatch().startsWith(QStringLiteral("expectedMd5=")));
    // Removes the partial along with the memory of having resumed. Otherwise the next attempt
    // would continue from the same wrong bytes and fail again.
    transfer.discardBody();
    QVERIFY(!QFileInfo::exists(partial));
    QVERIFY(!transfer.wasResumed());
    reply->deleteLater();
}

void tst_FileTransfer::damagedBodyIsCaught_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("damagedAt");
    QTest::addColumn<bool>("bySha256");

    // A body Qt keeps whole for the transfer, and one past that, taken in pieces.
    const qint64 kept = 3 * MiB;
    // Tied to the transfer's own constant, so the body stays larger than the reply buffer if that
    // constant changes.
    const qint64 large = FileTransfer::replyBufferBytes + MiB;
    // Each digest goes through the same positions, because a fault in feeding one of them would
    // stay hidden behind the other.
    for (const bool bySha256 : {false, true}) {
        const char *digest = bySha256 ? "sha256" : "md5";
        QTest::addRow("%s, first piece", digest) << kept << qint64(10) << bySha256;
        QTest::addRow("%s, middle piece", digest) << kept << kept / 2 << bySha256;
        QTest::addRow("%s, last piece", digest) << kept << kept - 3000 << bySha256;
        QTest::addRow("%s, last byte", digest) << kept << kept - 1 << bySha256;
        QTest::addRow("%s, middle of a large body", digest) << large << large / 2 << bySha256;
    }
}

// One byte changed on its way is caught by either digest alone, wherever it lies.
void tst_FileTransfer::damagedBodyIsCaught()
{
    QFETCH(qint64, size);
    QFETCH(qint64, damagedAt);
    QFETCH(bool, bySha256);
    const QByteArray content = patterned(size);
    QByteArray damaged = content;
    // Flips a single bit, so the byte is certain to differ while the length stays the same.
    damaged[damagedAt] = char(damaged.at(damagedAt) ^ 0x20);
    repository.setFile(path, damaged);
    // Only one of the two digests is filled in below; the check has to work with the other left
    // empty.
    ExpectedContent expected{{}, {}, size, true};
    if (bySha256)
        expected.sha256 = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    else
        expected.md5 = md5Hex(content).toLatin1();

    NetworkAccess manager;
    FileTransfer transfer;
    transfer.beginFile(filesDir.path() + QLatin1Char('/'), expected);
    QNetworkReply *reply = transfer.startFile(
            manager, QNetworkRequest(QUrl(repository.primary.baseUrl() + path)),
            QStringLiteral("primary"), {3000, 2000, 1024});
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(transfer.finishBody(reply));
    // The length is right, so a check of the size alone would accept this body.
    QCOMPARE(transfer.body().size(), size);
    // Computed from the damaged bytes, since these are what arrived; the listed digest belongs to
    // the undamaged content.
    const QString actual = QString::fromLatin1(
            bySha256 ? QCryptographicHash::hash(damaged, QCryptographicHash::Sha256).toHex()
                     : md5Hex(damaged).toLatin1());
    // The text names the digest that failed on both sides: "expectedMd5=... actualMd5=..." or the
    // same with Sha256.
    QCOMPARE(transfer.body().mismatch(),
             QStringLiteral("expected%1=%2 actual%1=%3")
                     .arg(bySha256 ? QStringLiteral("Sha256") : QStringLiteral("Md5"),
                          QString::fromLatin1(bySha256 ? expected.sha256 : expected.md5), actual));
    reply->deleteLater();
}

void tst_FileTransfer::partialLongerThanListedStartsOver()
{
    const QByteArray content = patterned(MiB);
    repository.setFile(path, content);
    const QString partial = filesDir.path() + QLatin1Char('/')
                            + IncomingFile::partialNameFor(md5Hex(content).toLatin1());
    QFile earlier(partial);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    // Two MiB under the name of a file listed with one: this cannot be the beginning of that file,
    // so the request must go out without a Range.
    earlier.write(patterned(2 * MiB));
    earlier.close();

    bool completed = false;
    QCOMPARE(transferFile(content, {PathRule()}, &completed),
             QStringList{QStringLiteral("primary:-1")});
    QVERIFY(completed);
}

void tst_FileTransfer::progressCountsOnlyNewBytes()
{
    const QByteArray content = patterned(3 * MiB);
    const ExpectedContent expected{md5Hex(content).toLatin1(), {}, content.size(), true};
    // No request is made in this test; the figures come from the kept file and from reports passed
    // in by hand.
    QFile earlier(filesDir.path() + QLatin1Char('/') + IncomingFile::partialNameFor(expected.md5));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write(content.left(MiB));
    earlier.close();

    FileTransfer transfer;
    transfer.beginFile(filesDir.path() + QLatin1Char('/'), expected);
    // The kept bytes count once, when the file begins; a report counts what it adds.
    QCOMPARE(transfer.settle(), MiB);
    // settle() returns the change since the last count, not a total, so a second call has nothing
    // to add.
    QCOMPARE(transfer.settle(), 0);
    QCOMPARE(transfer.countReport(1000), 1000);
    // Reports give the running total of the request, as a network reply does: 1500 after 1000 adds
    // 500.
    QCOMPARE(transfer.countReport(1500), 500);
    QCOMPARE(transfer.requestBytes(), 1500);
    // Reported but never written: taken back when the request ends.
    QCOMPARE(transfer.settle(), -1500);
    transfer.discardBody();
    // All changes returned add up to nothing once the body is discarded: 1048576 + 1000 + 500 -
    // 1500 - 1048576 = 0. A progress display that sums them ends where it began.
    QCOMPARE(transfer.settle(), -MiB);
}

void tst_FileTransfer::unwantedPartialsAreRemoved()
{
    const QString dir = filesDir.path() + QLatin1Char('/');
    const QByteArray wanted = md5Hex("wanted").toLatin1();
    const QByteArray unwanted = md5Hex("unwanted").toLatin1();
    // The temporary QFile creates an empty file and closes it at the end of the statement, so no
    // open handle hinders the removal.
    QVERIFY(QFile(dir + IncomingFile::partialNameFor(wanted)).open(QIODevice::WriteOnly));
    QVERIFY(QFile(dir + IncomingFile::partialNameFor(unwanted)).open(QIODevice::WriteOnly));
    // This name was not made by partialNameFor(), so it must survive although it is not on the
    // wanted list.
    QVERIFY(QFile(dir + QStringLiteral(".partial-notes")).open(QIODevice::WriteOnly));
    QTemporaryDir outside;
    QVERIFY(QFile(outside.filePath(QStringLiteral("keep"))).open(QIODevice::WriteOnly));
    // A link that bears the name of an unwanted partial but leads out of the folder: the link has
    // to go, its target must not.
    const QString link = dir + IncomingFile::partialNameFor(md5Hex("linked").toLatin1());
    if (symbolicLinksWork())
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("keep")), link));

    Leftovers::removeUnwantedPartials(dir, {wanted});
    QVERIFY(QFileInfo::exists(dir + IncomingFile::partialNameFor(wanted)));
    QVERIFY(!QFileInfo::exists(dir + IncomingFile::partialNameFor(unwanted)));
    QVERIFY(QFileInfo::exists(dir + QStringLiteral(".partial-notes")));
    // Asks about the link itself, as exists() would follow it. Where links cannot be created there
    // is none, and the check holds as well.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("keep"))));
}

void tst_FileTransfer::answerIsKeptUpToItsLimit_data()
{
    QTest::addColumn<PathRule>("rule");
    QTest::addColumn<qint64>("size"); // of the answer the mirror holds
    QTest::addColumn<bool>("kept");

    // Has to equal the limit that the test passes to startAnswer(), or the rows at the boundary
    // lose their meaning.
    constexpr qint64 limit = 4 * MiB;
    // The limit itself is still allowed: 4194304 bytes are kept, 4194305 are not.
    QTest::newRow("within the limit") << PathRule() << limit << true;
    PathRule chunked;
    // A chunked answer states no length beforehand, so the limit can be applied only while the
    // bytes come in.
    chunked.chunked = true;
    QTest::newRow("chunked within the limit") << chunked << limit << true;
    QTest::newRow("chunked past the limit, sent fast") << chunked << limit + 1 << false;
    // Sent as fast as it is taken, for ever: the memory holds no more than the limit.
    QTest::newRow("endless") << PathRule::flooding() << qint64(1000) << false;
    // Refused before its body comes.
    PathRule announced = PathRule::dripping(1000);
    announced.endless = true;
    // 500000000 announced against 4194304 allowed, so the header alone decides. The body only
    // drips, and waiting for it to pass the limit would take far longer than the test does.
    announced.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("500000000")));
    QTest::newRow("announced past the limit") << announced << qint64(1000) << false;
}

void tst_FileTransfer::answerIsKeptUpToItsLimit()
{
    QFETCH(PathRule, rule);
    QFETCH(qint64, size);
    QFETCH(bool, kept);
    const QByteArray content = patterned(size);
    repository.setFile(path, content);
    repository.primary.setRule(path, rule);

    NetworkAccess manager;
    FileTransfer transfer;
    QStringList aborts;
    // The lambda below uses this pointer, which is set when startAnswer() returns; the transfer
    // may therefore ask for an abort only after that.
    QNetworkReply *reply = nullptr;
    QObject::connect(&transfer, &FileTransfer::abortWanted, &transfer, [&](const QString &reason) {
        aborts << reason;
        reply->abort();
    });
    reply = transfer.startAnswer(manager,
                                 QNetworkRequest(QUrl(repository.primary.baseUrl() + path)),
                                 QStringLiteral("primary"), {3000, 2000, 0},
                                 {4 * MiB, QStringLiteral("answer-too-large")});
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    // Ends the supervision of the request before its result is read.
    transfer.stop();
    CappedBody &answer = transfer.answer(reply);
    if (kept) {
        QVERIFY(aborts.isEmpty());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(!answer.tooLarge());
        QVERIFY(answer.release() == content);
    } else {
        // Exactly one request to abort, with the reason passed to startAnswer() handed back
        // unchanged.
        QCOMPARE(aborts, QStringList{QStringLiteral("answer-too-large")});
        // An answer that went over the limit yields nothing at all, so a caller cannot mistake its
        // beginning for the whole.
        QVERIFY(answer.release().isEmpty());
    }
    reply->deleteLater();
}

QTEST_MAIN(tst_FileTransfer)
void tst_FileTransfer::heldBodyIsPlacedOnlyOnceItMatches_data()
{
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<bool>("folderBlocked");
    QTest::addColumn<QString>("expected"); // "placed", "mismatch" or "folder"
    const QByteArray content = patterned(6 * MiB);
    QTest::newRow("as listed") << content << false << QStringLiteral("placed");
    QByteArray damaged = content;
    // The length stays the same and only the last byte differs, so the damage shows only once the
    // digest has taken in the entire body.
    damaged[int(damaged.size() - 1)] = char(damaged.at(int(damaged.size() - 1)) ^ 1);
    QTest::newRow("last byte damaged") << damaged << false << QStringLiteral("mismatch");
    QTest::newRow("a file where its folder goes") << content << true << QStringLiteral("folder");
}

// A body set aside is placed only once its digests agree, and the one after it is written
// into another body meanwhile.
void tst_FileTransfer::heldBodyIsPlacedOnlyOnceItMatches()
{
    QFETCH(QByteArray, served);
    QFETCH(bool, folderBlocked);
    QFETCH(QString, expected);
    const QByteArray content = patterned(6 * MiB);
    // Differs in both length and content from the held file, so a mix-up of the two bodies would
    // show in the size and in the partial's name.
    const QByteArray nextContent = patterned(3 * MiB, 1);
    const QString dir = filesDir.path() + QLatin1Char('/');
    const QString savePath = dir + QStringLiteral("sub/held.bin");
    // An empty file named "sub" takes the place of the folder that held.bin needs, so creating
    // that folder fails.
    if (folderBlocked)
        QVERIFY(QFile(dir + QStringLiteral("sub")).open(QIODevice::WriteOnly));
    repository.primary.setFile(path, served);
    repository.primary.setFile(QStringLiteral("next.bin"), nextContent);

    NetworkAccess manager;
    FileTransfer transfer;
    // Takes the listed content apart from the served one. It reports whether the transfer
    // completed, so a damaged body still returns true; its digest is judged later, when the held
    // file is settled.
    const auto fetch = [&](const QString &name, const QByteArray &listed) {
        transfer.beginFile(dir, {md5Hex(listed).toLatin1(), {}, listed.size(), true});
        QNetworkReply *reply = transfer.startFile(
                manager, QNetworkRequest(QUrl(repository.primary.baseUrl() + name)),
                QStringLiteral("primary"), {3000, 3000, 1024});
        QSignalSpy finished(reply, &QNetworkReply::finished);
        const bool ended = finished.wait(10000);
        transfer.stop();
        reply->deleteLater();
        return ended && reply->error() == QNetworkReply::NoError && transfer.finishBody(reply);
    };
    QVERIFY(fetch(path, content));
    // Hands over the completed body with its destination; from here on the transfer can begin
    // another file.
    transfer.holdBody(savePath, HeldFile::Origin{});
    QVERIFY(transfer.holdsFile());
    // Placed once its digests are in, though nothing else comes meanwhile.
    if (expected == QLatin1String("placed"))
        QTRY_VERIFY(QFileInfo::exists(savePath));
    else
        QVERIFY(!QFileInfo::exists(savePath));

    // The next file goes to another body, while the held one waits.
    QVERIFY(fetch(QStringLiteral("next.bin"), nextContent));
    // body() now means the second file, with 3 MiB instead of the 6 MiB of the held one.
    QCOMPARE(transfer.body().size(), nextContent.size());
    // Yields the outcome of the held file whether it was already placed or not, and the transfer
    // then holds nothing.
    const std::optional<HeldFile::Outcome> outcome = transfer.settleHeldFile();
    QVERIFY(outcome);
    QVERIFY(!transfer.holdsFile());
    QCOMPARE(outcome->savePath, savePath);
    if (expected == QLatin1String("placed")) {
        QVERIFY2(outcome->mismatch.isEmpty(), qPrintable(outcome->mismatch));
        QVERIFY(!outcome->failure);
        QFile placed(savePath);
        QVERIFY(placed.open(QIODevice::ReadOnly));
        QCOMPARE(placed.readAll(), content);
        QVERIFY(transfer.placement().hasPlaced());
    } else if (expected == QLatin1String("mismatch")) {
        // A mismatch is reported with the listed digest, and neither the final file nor a record
        // of a placement may exist.
        QVERIFY2(outcome->mismatch.contains(QStringLiteral("expectedMd5=%1").arg(md5Hex(content))),
                 qPrintable(outcome->mismatch));
        QVERIFY(!QFileInfo::exists(savePath));
        QVERIFY(!transfer.placement().hasPlaced());
    } else {
        QVERIFY(outcome->mismatch.isEmpty());
        // The content was right but the disk was not, so this arrives as a failure with an empty
        // mismatch; blaming the mirror would be wrong here.
        QVERIFY(outcome->failure);
        QCOMPARE(outcome->failure->target, InstallErrors::Target::Folder);
        // The path named is that of the folder which could not be made, not that of the file meant
        // to go into it.
        QCOMPARE(outcome->failure->path, dir + QStringLiteral("sub"));
        QVERIFY(!outcome->failure->systemError.isEmpty());
    }
    // Nothing is left of the held body but the file placed; the next one is still being
    // written.
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    // Listed only in the row where "sub" is a plain file; elsewhere it is a folder, which
    // QDir::Files leaves out, or absent.
    left.removeAll(QStringLiteral("sub"));
    QCOMPARE(left, QStringList{IncomingFile::partialNameFor(md5Hex(nextContent).toLatin1())});
    // Settling the held file must leave the current body intact, so it can still be moved to its
    // own name.
    QVERIFY(transfer.body().moveTo(dir + QStringLiteral("next.bin")));
}

#include "tst_filetransfer.moc"
