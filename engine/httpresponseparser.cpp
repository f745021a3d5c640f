/*
 * Reads an HTTP/1.x response from bytes that may be cut anywhere, without keeping the body. The
 * caller passes what it has to parse(), drops as many bytes as it returns and passes the rest
 * again, until the state is Done or Failed. The head is gathered up to its blank line, and its
 * fields then decide how the body ends: at once, after a length, after the last chunk or when the
 * connection closes. That last case is why the caller also has to report the close through
 * connectionClosed().
 */
#include "engine/httpresponseparser.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr qsizetype maximumChunkLineBytes = 1024;

// The two endings are tested apart because lines split at '\n' arrive with just the '\r': both
// "a\r\n" and "a\r" give "a".
QByteArray withoutLineEnd(const QByteArray &line)
{
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    return text;
}

bool isTokenCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
           || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// "HTTP/1.x SSS reason"
bool parseStatusLine(const QByteArray &line, HttpResponseParser::Head *head)
{
    // The length test comes first, as the fixed positions up to 11 are read below. In "HTTP/1.1
    // 200 OK" the minor version is at 7, the status at 9 to 11 and the reason from 13; a line that
    // ends after the status is accepted with an empty reason.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line.at(8) != ' ')
        return false;
    const char minor = line.at(7);
    if (minor < '0' || minor > '9')
        return false;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        const char digit = line.at(i);
        if (digit < '0' || digit > '9')
            return false;
        status = status * 10 + (digit - '0');
    }
    if (line.size() > 12 && line.at(12) != ' ')
        return false;
    head->minorVersion = minor - '0';
    head->status = status;
    head->reason = line.mid(13).trimmed();
    return status >= 100;
}

// A length of digits only, as many as a 64-bit count holds with room to spare.
qint64 parseLength(const QByteArray &text)
{
    const QByteArray digits = text.trimmed();
    // Eighteen nines are still below the 64-bit limit of about 9.2e18, so the loop cannot
    // overflow. A sign fails the digit test, which leaves -1 free to mean invalid.
    if (digits.isEmpty() || digits.size() > 18)
        return -1;
    qint64 value = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return -1;
        value = value * 10 + (digit - '0');
    }
    return value;
}

} // namespace

// Repeated fields are joined in order, so two Content-Length lines of 5 come out as "5, 5", which
// chooseFraming() splits again.
QByteArray HttpResponseParser::Head::field(const QByteArray &name) const
{
    QByteArray value;
    for (const auto &field : fields) {
        if (field.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!value.isEmpty())
            value += ", ";
        value += field.second;
    }
    return value;
}

// Each call does one step and may take less than size. Body bytes, if there are any, are the first
// piece->length bytes of data; for heads and chunk lines the length stays as Piece() sets it. From
// its first size line, the chunked body "5\r\nhello\r\n0\r\n\r\n" is taken as 3, 5, 2, 3 and 2
// bytes, and just the second call reports a piece.
qsizetype HttpResponseParser::parse(const char *data, qsizetype size, Piece *piece)
{
    *piece = Piece();
    if (size <= 0)
        return 0;
    switch (current) {
    case State::Head:
        return parseHead(data, size);
    case State::Done:
    case State::Failed:
        return 0;
    case State::Body:
        break;
    }
    if (bodyFraming == Framing::UntilClose) {
        piece->length = size;
        return size;
    }
    if (bodyFraming == Framing::Chunked && chunkStep != ChunkStep::Data)
        return parseChunkLine(data, size);
    // The smaller value is picked in 64 bits, so a body longer than qsizetype can hold does not
    // get cut by the cast.
    const qsizetype count = qsizetype(qMin<qint64>(size, bodyLeft));
    piece->length = count;
    bodyLeft -= count;
    if (bodyLeft == 0) {
        if (bodyFraming == Framing::Length)
            current = State::Done;
        else
            chunkStep = ChunkStep::DataEnd;
    }
    return count;
}

qsizetype HttpResponseParser::parseHead(const char *data, qsizetype size)
{
    qsizetype taken = 0;
    // Goes on after an interim head, which leaves the state at Head, and stops as soon as the
    // final head is complete, so that body bytes stay with the caller.
    while (taken < size && current == State::Head) {
        const char *start = data + taken;
        const auto *newline
                = static_cast<const char *>(std::memchr(start, '\n', size_t(size - taken)));
        const qsizetype count = newline ? newline - start + 1 : size - taken;
        // Tested before appending, so headBytes never grows past the limit even when no line break
        // comes.
        if (headBytes.size() + count > maximumHeadBytes) {
            fail(QStringLiteral("The response head is larger than %1 bytes")
                         .arg(QString::number(maximumHeadBytes)));
            return taken;
        }
        headBytes.append(start, count);
        taken += count;
        if (!newline)
            break;
        // The ends are looked for in the gathered bytes, not in data, so a blank line split
        // between two calls is still found.
        if (headBytes == "\r\n" || headBytes == "\n")
            headBytes.clear(); // blank lines before the status line are skipped
        else if (headBytes.endsWith("\n\r\n") || headBytes.endsWith("\n\n"))
            takeHead();
    }
    return taken;
}

bool HttpResponseParser::takeHead()
{
    const QList<QByteArray> lines = headBytes.split('\n');
    // Cleared before anything can return, so the head after an interim one starts empty. The
    // result is replaced as well, and the fields of an interim head do not mix with the final
    // ones.
    headBytes.clear();
    received = Head();
    if (!parseStatusLine(withoutLineEnd(lines.value(0)), &received)) {
        fail(QStringLiteral("The response does not start with an HTTP/1.x status line"));
        return false;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray text = withoutLineEnd(lines.at(i));
        if (text.isEmpty())
            continue;
        if (text.startsWith(' ') || text.startsWith('\t')) {
            // A folded line goes on with the field before it.
            if (received.fields.isEmpty()) {
                fail(QStringLiteral("The response head starts with a folded line"));
                return false;
            }
            received.fields.last().second += ' ' + text.trimmed();
            continue;
        }
        const qsizetype colon = text.indexOf(':');
        const QByteArray name = text.left(colon);
        // A space is no token character, so "Name : value" is refused as well as a line without a
        // colon or with an empty name.
        if (colon <= 0 || !std::all_of(name.begin(), name.end(), isTokenCharacter)) {
            fail(QStringLiteral("The response head has a malformed field"));
            return false;
        }
        received.fields.append({name, text.mid(colon + 1).trimmed()});
    }
    if (received.status == 101) {
        fail(QStringLiteral("The server switched protocols unasked"));
        return false;
    }
    // The state is still Head here, so parseHead() reads another head. The count keeps a server
    // from sending interim heads without end.
    if (received.status < 200) {
        if (++interimHeads > maximumInterimHeads) {
            fail(QStringLiteral("The server sent more than %1 interim responses")
                         .arg(QString::number(maximumInterimHeads)));
            return false;
        }
        return true; // the final head follows
    }
    return chooseFraming();
}

// The order of the tests matters: a response without a body may still carry a Content-Length, and
// Transfer-Encoding overrides Content-Length when both are there.
bool HttpResponseParser::chooseFraming()
{
    current = State::Body;
    if (bodyless || received.status == 204 || received.status == 304) {
        bodyFraming = Framing::None;
        current = State::Done;
        return true;
    }
    const QByteArray transferEncoding = received.field("Transfer-Encoding").trimmed();
    if (!transferEncoding.isEmpty()) {
        // The last coding decides: "gzip, chunked" is read in chunks, while "chunked, gzip" runs
        // until the connection closes. Without a comma, lastIndexOf() gives -1 and the whole value
        // is taken.
        const QByteArray last = transferEncoding.mid(transferEncoding.lastIndexOf(',') + 1);
        bodyFraming = last.trimmed().compare("chunked", Qt::CaseInsensitive) == 0
                              ? Framing::Chunked
                              : Framing::UntilClose;
        return true;
    }
    const QByteArray lengths = received.field("Content-Length");
    if (lengths.isEmpty()) {
        bodyFraming = Framing::UntilClose;
        return true;
    }
    qint64 length = -1;
    for (const QByteArray &text : lengths.split(',')) {
        const qint64 value = parseLength(text);
        // Equal repeats such as "5, 5" count as one length; "5, 6" leaves the end of the body
        // unclear and fails.
        if (value < 0 || (length >= 0 && value != length)) {
            fail(QStringLiteral("The response has an invalid Content-Length"));
            return false;
        }
        length = value;
    }
    bodyFraming = Framing::Length;
    announcedLength = length;
    bodyLeft = length;
    // No body byte may ever follow, so the response has to be finished here and not in parse().
    if (length == 0)
        current = State::Done;
    return true;
}

// Adds to line, which keeps an unfinished line between calls; the caller clears it once complete
// is set. Returns -1, with nothing added, when the line would pass maximumBytes, its line end
// included.
qsizetype HttpResponseParser::collectLine(const char *data, qsizetype size, qsizetype maximumBytes,
                                          bool *complete)
{
    const auto *newline = static_cast<const char *>(std::memchr(data, '\n', size_t(size)));
    const qsizetype count = newline ? newline - data + 1 : size;
    *complete = newline != nullptr;
    if (line.size() + count > maximumBytes)
        return -1;
    line.append(data, count);
    return count;
}

qsizetype HttpResponseParser::parseChunkLine(const char *data, qsizetype size)
{
    bool complete = false;
    // The trailer may have many lines, so what earlier ones used is taken off and the limit holds
    // for all of them together.
    const qsizetype limit = chunkStep == ChunkStep::Trailer ? maximumHeadBytes - trailerBytes
                                                            : maximumChunkLineBytes;
    const qsizetype taken = collectLine(data, size, limit, &complete);
    if (taken < 0) {
        fail(chunkStep == ChunkStep::Trailer
                     ? QStringLiteral("The response's trailer is larger than %1 bytes")
                               .arg(QString::number(maximumHeadBytes))
                     : QStringLiteral("The response has a chunk line longer than %1 bytes")
                               .arg(QString::number(maximumChunkLineBytes)));
        return 0;
    }
    if (!complete)
        return taken;
    const QByteArray text = withoutLineEnd(line);
    const qsizetype lineBytes = line.size();
    line.clear();
    switch (chunkStep) {
    case ChunkStep::Size: {
        const qsizetype extension = text.indexOf(';');
        const QByteArray digits = (extension < 0 ? text : text.left(extension)).trimmed();
        // Fifteen hex digits are 60 bits and fit a qint64. The digit test also keeps out a sign or
        // an "0x" prefix, which toLongLong() would accept. "1a;x=y" gives 26.
        bool ok = !digits.isEmpty() && digits.size() <= 15
                  && std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return std::isxdigit(uchar(c)) != 0; });
        const qint64 chunkSize = ok ? digits.toLongLong(&ok, 16) : 0;
        if (!ok) {
            fail(QStringLiteral("The response has an invalid chunk size"));
            return taken;
        }
        bodyLeft = chunkSize;
        // A chunk of size 0 ends the data but not the response: the trailer up to its blank line
        // must be taken too, or it would be left in front of the next response on this connection.
        chunkStep = chunkSize == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        break;
    }
    case ChunkStep::DataEnd:
        // After the data just a line end may come. With size 5 and "helloX\r\n", the line read
        // here is "X" and the response fails.
        if (!text.isEmpty()) {
            fail(QStringLiteral("The response has a chunk longer than its size"));
            return taken;
        }
        chunkStep = ChunkStep::Size;
        break;
    case ChunkStep::Trailer:
        trailerBytes += lineBytes;
        // Trailer fields are counted and dropped; the blank line ends the response.
        if (text.isEmpty())
            current = State::Done;
        break;
    case ChunkStep::Data:
        break;
    }
    return taken;
}

// A close is the regular end just for a body framed by it. In a head or any other unfinished body
// it is a failure, and a response already Done or Failed keeps its state.
void HttpResponseParser::connectionClosed()
{
    if (current == State::Body && bodyFraming == Framing::UntilClose)
        current = State::Done;
    else if (current == State::Head || current == State::Body)
        fail(QStringLiteral("The connection closed before the response was complete"));
}

bool HttpResponseParser::keepsConnection() const
{
    if (current != State::Done || bodyFraming == Framing::UntilClose)
        return false;
    const QByteArray connection = received.field("Connection").toLower();
    if (connection.contains("close"))
        return false;
    return received.minorVersion >= 1 || connection.contains("keep-alive");
}

// Final: in the Failed state parse() takes nothing more, and the loop in parseHead() ends.
void HttpResponseParser::fail(const QString &why)
{
    current = State::Failed;
    failureText = why;
}
