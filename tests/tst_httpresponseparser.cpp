/*
 * Runs raw HTTP response bytes through HttpResponseParser and checks what comes out: status,
 * fields, body, framing, reuse of the connection, and failure. Tables of responses drive the
 * tests; most rows are repeated for three ways of cutting the bytes into reads, since the result
 * must not depend on where a read ends. feed() plays the connection's reader and gathers the body
 * and the count of bytes taken, which the tests then compare with the row. A body that runs until
 * the connection ends needs connectionClosed() after the last byte before the parser is done.
 */
#include "engine/httpresponseparser.h"

#include <QtTest>

using Parser = HttpResponseParser;

Q_DECLARE_METATYPE(HttpResponseParser::Framing)

namespace {

// How a response reaches the parser: reads of these sizes, over and over.
struct Split
{
    const char *name;
    QList<int> sizes;
};

// feed() goes round a list of sizes and caps each at what is left, so 1 << 30 hands over the whole
// response in a single read. Single bytes put a read boundary between any two bytes, inside line
// ends and chunk sizes too.
const QList<Split> splits{{"whole", {1 << 30}},
                          {"byte by byte", {1}},
                          {"uneven reads", {3, 1, 7, 2, 64, 5, 1000, 13}}};

struct Fed
{
    QByteArray body;
    // Bytes the parser accepted. Less than the size of the wire when it stopped early, because the
    // response was complete or had failed.
    qsizetype taken = 0;
    bool piecesInside = true; // every body piece lay within the bytes its call took
};

// Feeds wire the way a connection's reader does: each read to parse() while it takes some.
// Stops at the first byte the parser leaves.
Fed feed(Parser &parser, const QByteArray &wire, const QList<int> &sizes)
{
    Fed fed;
    // For 20 bytes and the sizes 3, 1, 7, 2, 64 the reads are 3, 1, 7, 2 and then 7, the last one
    // cut to what remains.
    for (int read = 0; fed.taken < wire.size(); read = (read + 1) % int(sizes.size())) {
        const char *data = wire.constData() + fed.taken;
        qsizetype size = qMin(qsizetype(sizes.at(read)), wire.size() - fed.taken);
        // One call may take less than it is offered, for example when it stops at the end of a
        // body piece. The rest of the same read is offered again until nothing of it is left.
        while (size > 0) {
            Parser::Piece piece;
            const qsizetype taken = parser.parse(data, size, &piece);
            if (piece.length > 0) {
                // The offset counts from this call's data, so it is checked and used before data
                // moves on. One bad piece keeps the flag false for the rest of the feed.
                fed.piecesInside = fed.piecesInside && piece.offset >= 0
                                   && piece.offset + piece.length <= taken;
                fed.body.append(data + piece.offset, piece.length);
            }
            // Zero bytes taken means the parser wants no more. Without this return the loop would
            // offer the same bytes for ever.
            if (taken == 0)
                return fed;
            data += taken;
            size -= taken;
            fed.taken += taken;
        }
    }
    return fed;
}

// What a response parses into.
struct Parsed
{
    int status = 0;
    QByteArray reason;
    Parser::Framing framing = Parser::Framing::None;
    QByteArray body;
    // Stays -1 in rows where no length applies: chunked and until close, even when the response
    // carries a Content-Length that the framing overrules.
    qint64 contentLength = -1;
};

// A whole head of exactly size bytes, blank line included.
QByteArray headOfSize(qsizetype size)
{
    // The start is 46 bytes and the end 4, so the filler makes up size - 50. The size asked for
    // must be at least 50.
    const QByteArray start = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Filler: ";
    const QByteArray end = "\r\n\r\n";
    return start + QByteArray(size - start.size() - end.size(), 'a') + end;
}

} // namespace

// Lets a Parsed travel through a test table. The macro specialises a Qt template, so it has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Parsed)

class tst_HttpResponseParser : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first to fill the table, then the slot of the same
    // name once for each row.
    void sameResultInAnyPieces_data();
    void sameResultInAnyPieces();
    void keepsConnection_data();
    void keepsConnection();
    void failures_data();
    void failures();
    void fieldsJoinRepeatsAndIgnoreCase();
};

void tst_HttpResponseParser::sameResultInAnyPieces_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("bodyless"); // the answer to a HEAD request
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<Parsed>("parsed");

    using Framing = Parser::Framing;
    const auto row = [](const char *name, const QByteArray &response, const Parsed &parsed,
                        bool bodyless = false) {
        // A response becomes three rows, one for each split, with the split's name in the row name
        // so that a failure tells which cutting broke it.
        for (const Split &split : splits)
            QTest::addRow("%s, %s", name, split.name)
                    << response << bodyless << split.sizes << parsed;
    };

    row("content length",
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello world",
        {200, "OK", Framing::Length, "hello world", 11});
    // Must be done at the blank line. No body byte will come to trigger the end, and the test
    // calls connectionClosed() only for bodies that run until close.
    row("zero content length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
        {200, "OK", Framing::Length, "", 0});
    // A repeated length is accepted when the values agree. The rows with 2 and 3 in
    // failures_data() show the other case.
    row("the same length twice",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
        {200, "OK", Framing::Length, "abc", 3});
    row("an error with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
        {404, "Not Found", Framing::Length, "not found", 9});
    // Chunk sizes are hexadecimal: 1a is 26, the length of the alphabet, which gives a body of 5 +
    // 26 = 31 bytes.
    row("chunked",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
        {200, "OK", Framing::Chunked, "helloabcdefghijklmnopqrstuvwxyz"});
    row("chunked with extensions and a trailer",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5;name=value\r\nhello\r\nA ; q=\"x\"\r\n, world!!!\r\n0;last\r\nX-Checksum: abc\r\n\r\n",
        {200, "OK", Framing::Chunked, "hello, world!!!"});
    // The chunks frame the body, whatever length is announced beside them.
    row("chunked beside a content length",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n",
        {200, "OK", Framing::Chunked, "abc"});
    // The blank line inside the body must not be taken for an end: only the close ends this
    // framing.
    row("until close",
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall that comes\r\n\r\nto the end",
        {200, "OK", Framing::UntilClose, "all that comes\r\n\r\nto the end"});
    // With a transfer coding other than chunked the length of 2 does not count, and the 6 bytes of
    // "packed" all belong to the body.
    row("unknown transfer coding until close",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\npacked",
        {200, "OK", Framing::UntilClose, "packed"});
    row("204", "HTTP/1.1 204 No Content\r\n\r\n", {204, "No Content", Framing::None, ""});
    row("304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 1234\r\n\r\n",
        {304, "Not Modified", Framing::None, ""});
    // The 1234 announced bytes never follow the answer to a HEAD request. Waiting for them would
    // swallow the next response on the connection.
    row("HEAD with a length", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n",
        {200, "OK", Framing::None, ""}, true);
    // Heads of 100 and 103 are passed over. Status, reason and fields come from the final head,
    // while the bytes taken cover all three.
    row("interim 100 and 103",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
        "HTTP/1.1 200 Fine\r\nContent-Length: 2\r\n\r\nok",
        {200, "Fine", Framing::Length, "ok", 2});
    row("eight interim heads",
        QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(Parser::maximumInterimHeads)
                + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        {200, "OK", Framing::Length, "ok", 2});
    row("HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
        {200, "OK", Framing::Length, "ok", 2});
    row("bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok",
        {200, "OK", Framing::Length, "ok", 2});
    row("blank lines before the status line",
        "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
        {200, "OK", Framing::Length, "ok", 2});
    row("no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok",
        {200, "", Framing::Length, "ok", 2});
    // The bound is inclusive: this size passes, and one byte more fails in failures_data().
    row("head of exactly the bound", headOfSize(Parser::maximumHeadBytes),
        {200, "OK", Framing::Length, "", 0});
}

void tst_HttpResponseParser::sameResultInAnyPieces()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, bodyless);
    QFETCH(QList<int>, sizes);
    QFETCH(Parsed, parsed);

    // Bytes after such a response would count as its body, so no second response is appended in
    // that case.
    const bool untilClose = parsed.framing == Parser::Framing::UntilClose;
    // The next response on the connection is left for whoever reads it.
    const QByteArray next
            = untilClose ? QByteArray()
                         : QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
    Parser parser(bodyless);
    const Fed fed = feed(parser, response + next, sizes);
    QVERIFY(fed.piecesInside);
    if (untilClose) {
        // Complete only once the connection ends.
        QCOMPARE(parser.state(), Parser::State::Body);
        parser.connectionClosed();
    }
    QVERIFY2(parser.state() == Parser::State::Done, qPrintable(parser.failure()));
    // The parser must stop exactly at the end of its own response and take nothing of the next
    // one.
    QCOMPARE(fed.taken, response.size());
    QCOMPARE(fed.body, parsed.body);
    QCOMPARE(parser.head().status, parsed.status);
    QCOMPARE(parser.head().reason, parsed.reason);
    QCOMPARE(parser.framing(), parsed.framing);
    // Rows without a body leave the length unchecked, since a 304 or a HEAD answer may announce
    // 1234 while the row holds the default -1.
    if (parsed.framing != Parser::Framing::None)
        QCOMPARE(parser.contentLength(), parsed.contentLength);

    // The same head as when it comes in one piece.
    Parser whole(bodyless);
    // Fed without the next response and, for until close, never closed: the fields are complete
    // once the head has ended.
    feed(whole, response, {1 << 30});
    QCOMPARE(parser.head().fields, whole.head().fields);
}

void tst_HttpResponseParser::keepsConnection_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("bodyless");
    QTest::addColumn<bool>("keeps");

    const auto row
            = [](const char *name, const QByteArray &response, bool keeps, bool bodyless = false) {
                  QTest::newRow(name) << response << bodyless << keeps;
              };
    // Holds the blank line that ends the head, so the rows put their own header lines in front of
    // it.
    const QByteArray smallBody = "Content-Length: 2\r\n\r\nok";
    row("HTTP/1.1", "HTTP/1.1 200 OK\r\n" + smallBody, true);
    row("HTTP/1.1 chunked",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true);
    row("HTTP/1.1 204", "HTTP/1.1 204 No Content\r\n\r\n", true);
    row("HTTP/1.1 HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, true);
    row("HTTP/1.1 close", "HTTP/1.1 200 OK\r\nConnection: close\r\n" + smallBody, false);
    // The Connection field is a list and its options ignore case: "Close" counts though it comes
    // second.
    row("HTTP/1.1 close among other options",
        "HTTP/1.1 200 OK\r\nConnection: TE, Close\r\n" + smallBody, false);
    row("HTTP/1.0", "HTTP/1.0 200 OK\r\n" + smallBody, false);
    row("HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n" + smallBody, true);
    // The end of the connection is the only mark of where this body ends, so keep-alive cannot be
    // granted.
    row("until close, even asked to keep it", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nok",
        false);
}

void tst_HttpResponseParser::keepsConnection()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, bodyless);
    QFETCH(bool, keeps);

    Parser parser(bodyless);
    feed(parser, response, {1 << 30});
    if (parser.framing() == Parser::Framing::UntilClose)
        parser.connectionClosed();
    QCOMPARE(parser.state(), Parser::State::Done);
    QCOMPARE(parser.keepsConnection(), keeps);
}

void tst_HttpResponseParser::failures_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("closes"); // the connection ends after the bytes
    QTest::addColumn<QList<int>>("sizes");

    const auto row = [](const char *name, const QByteArray &response, bool closes = false) {
        for (const Split &split : splits)
            QTest::addRow("%s, %s", name, split.name) << response << closes << split.sizes;
    };

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    row("head one byte over the bound", headOfSize(Parser::maximumHeadBytes + 1));
    // 5000 lines of 28 bytes, 140000 in all, and no blank line: the head must fail by its size,
    // without waiting for an end.
    row("head that never ends", ok + QByteArray("X-Filler: 0123456789abcdef\r\n").repeated(5000));
    // No line end ever comes, so the bytes of an unfinished line have to count towards the bound
    // as well.
    row("head line that never ends", ok + "X-Long: " + QByteArray(Parser::maximumHeadBytes, 'b'));
    row("HTTP/2 status line", "HTTP/2 200 OK\r\nContent-Length: 0\r\n\r\n");
    row("no status line", "<html>hello</html>\r\n\r\n");
    row("two-digit status", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n");
    row("field without a colon", ok + "Content-Length 0\r\n\r\n");
    row("space before the colon", ok + "Content-Length : 0\r\n\r\n");
    // A folded line continues the field before it, and here there is none. After a field it is
    // joined, as fieldsJoinRepeatsAndIgnoreCase() shows.
    row("folded line first", ok + " folded\r\nContent-Length: 0\r\n\r\n");
    row("content length with a sign", ok + "Content-Length: +2\r\n\r\nok");
    row("content length not a number", ok + "Content-Length: 2x\r\n\r\nok");
    row("two different content lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nokk");
    row("two different content lengths in one field", ok + "Content-Length: 2, 3\r\n\r\nokk");
    row("chunk size not hex", chunked + "zz\r\nok\r\n0\r\n\r\n");
    // Sixteen f digits are 2^64 - 1, more than a signed 64-bit count can hold.
    row("chunk size past 64 bits", chunked + "ffffffffffffffff\r\nok\r\n0\r\n\r\n");
    row("chunk line over a KiB", chunked + "2;" + QByteArray(2000, 'x') + "\r\nok\r\n0\r\n\r\n");
    // After the 2 announced bytes a line end must follow, but a third byte of data stands there.
    row("chunk longer than its size", chunked + "2\r\nokk\r\n0\r\n\r\n");
    row("trailer over the bound",
        chunked + "0;last\r\n" + QByteArray("X-Trailer: 0123456789abcdef\r\n").repeated(5000));
    row("nine interim heads",
        QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(Parser::maximumInterimHeads + 1)
                + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Not passed over like the other 1xx heads: a switch of protocol ends in failure.
    row("101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
    // With no bytes feed() never calls parse(), so the failure has to come from connectionClosed()
    // alone.
    row("closed before anything", "", true);
    row("closed mid-head", ok + "Content-Len", true);
    row("closed mid-body", ok + "Content-Length: 10\r\n\r\nhalf", true);
    // The chunk itself is whole. What is lacking is the chunk of size 0 that ends the body.
    row("closed mid-chunks", chunked + "4\r\nhalf\r\n", true);
}

void tst_HttpResponseParser::failures()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, closes);
    QFETCH(QList<int>, sizes);

    Parser parser;
    const Fed fed = feed(parser, response, sizes);
    if (closes) {
        // Nothing was wrong until the connection ended.
        QCOMPARE(fed.taken, response.size());
        QVERIFY(parser.state() == Parser::State::Head || parser.state() == Parser::State::Body);
        parser.connectionClosed();
    }
    QCOMPARE(parser.state(), Parser::State::Failed);
    QVERIFY(!parser.failure().isEmpty());
    QVERIFY(!parser.keepsConnection());
    Parser::Piece piece;
    // Failure is final: even a well-formed status line, 17 bytes long, is no longer taken.
    QCOMPARE(parser.parse("HTTP/1.1 200 OK\r\n", 17, &piece), qsizetype(0));
}

void tst_HttpResponseParser::fieldsJoinRepeatsAndIgnoreCase()
{
    const QByteArray response
            = "HTTP/1.1 200 OK\r\nVary: Accept\r\nX-Padded:   padded  \r\n"
              "vary: Origin\r\nX-Folded: one\r\n  two\r\nContent-Length: 0\r\n\r\n";
    Parser parser;
    feed(parser, response, {1 << 30});
    QCOMPARE(parser.state(), Parser::State::Done);
    const Parser::Head &head = parser.head();
    // field() finds both spellings of the name and joins their values with a comma in the order
    // they came.
    QCOMPARE(head.field("VARY"), QByteArray("Accept, Origin"));
    QCOMPARE(head.field("x-padded"), QByteArray("padded"));
    QCOMPARE(head.field("X-Folded"), QByteArray("one two"));
    QVERIFY(head.field("Accept").isEmpty());
    // As sent: names in their own case, in order.
    QList<QByteArray> names;
    // The list itself stays unjoined, so Vary and vary are two entries of the five.
    for (const auto &field : head.fields)
        names << field.first;
    QCOMPARE(names, (QList<QByteArray>{"Vary", "X-Padded", "vary", "X-Folded", "Content-Length"}));
}

QTEST_APPLESS_MAIN(tst_HttpResponseParser)
#include "tst_httpresponseparser.moc"
