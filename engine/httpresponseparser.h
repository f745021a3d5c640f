#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Reads one HTTP/1.1 response as its bytes come, in pieces of any size: the head (bounded),
// then the body as it is framed (a length, chunks, or up to the connection's end), handing
// the body's bytes back as ranges of the input, uncopied.
class HttpResponseParser
{
public:
    // Real heads are a few hundred bytes; curl stops at 300 KiB, Qt at nothing.
    static constexpr qsizetype maximumHeadBytes = 64 * 1024;
    // "100 Continue", "103 Early Hints": a mirror sends one, not a stream of them.
    static constexpr int maximumInterimHeads = 8;

    enum class State { Head, Body, Done, Failed };
    enum class Framing { None, Length, Chunked, UntilClose };

    struct Head
    {
        int status = 0;
        int minorVersion = 1;
        QByteArray reason;
        QList<QPair<QByteArray, QByteArray>> fields; // as sent, in order
        // The value of a field (named in any case); several of them joined with ", ".
        QByteArray field(const QByteArray &name) const;
    };

    // A body piece within the data last given to parse().
    struct Piece
    {
        qsizetype offset = 0;
        qsizetype length = 0;
    };

    // bodyless: the answer to a HEAD request.
    explicit HttpResponseParser(bool bodyless = false)
        : bodyless(bodyless)
    {
    }

    // Takes bytes from the front of data, up to the end of the first body piece, or all of
    // them; returns how many it took. Call again with the rest while it takes some.
    qsizetype parse(const char *data, qsizetype size, Piece *piece);
    // The connection has ended: a body that runs until then is complete.
    void connectionClosed();

    State state() const { return current; }
    const Head &head() const { return received; }
    Framing framing() const { return bodyFraming; }
    // The announced length of the body, or -1.
    qint64 contentLength() const { return announcedLength; }
    // After Done: whether the connection can carry another request.
    bool keepsConnection() const;
    QString failure() const { return failureText; }

private:
    qsizetype parseHead(const char *data, qsizetype size);
    qsizetype parseChunkLine(const char *data, qsizetype size);
    bool takeHead();
    bool chooseFraming();
    void fail(const QString &why);
    // Collects a line up to '\n' into line; returns bytes taken, or -1 past maximumBytes.
    qsizetype collectLine(const char *data, qsizetype size, qsizetype maximumBytes, bool *complete);

    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    bool bodyless;
    State current = State::Head;
    Framing bodyFraming = Framing::None;
    ChunkStep chunkStep = ChunkStep::Size;
    Head received;
    QByteArray headBytes; // the head so far
    QByteArray line;      // a chunk line or a trailer line so far
    qsizetype trailerBytes = 0;
    int interimHeads = 0;
    qint64 announcedLength = -1;
    qint64 bodyLeft = 0; // of the body, or of the current chunk
    QString failureText;
};
