#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DigestStream;

// What a downloaded body must be, as the update list describes it. What is left empty
// or unset is not checked.
struct ExpectedContent
{
    QByteArray md5;    // hexadecimal, in either case
    QByteArray sha256; // hexadecimal, in either case
    // A body that grows past this size is refused as soon as it does.
    std::optional<qint64> size;
    // The body must also not end short of the size.
    bool exactSize = false;
};

// Checks a body against its expected content while it is being written, piece by
// piece, so that a large file is never read back and a body that grows past its size
// is stopped at the piece that passes it.
//
// The size is checked at once; the digests are computed on the digest worker, in blocks
// of at least blockSize, while the caller goes on writing.
class ContentCheck
{
public:
    // The least the worker is handed at once: a hand-over costs a wake-up.
    static constexpr qint64 blockSize = 1 << 20;
    // The most the worker may have waiting before the body should stop growing (holdsBack).
    static constexpr qint64 backlogLimit = 16 << 20;

    explicit ContentCheck(const ExpectedContent &expected = {});
    ~ContentCheck();
    ContentCheck(ContentCheck &&) noexcept;
    ContentCheck &operator=(ContentCheck &&) noexcept;

    // False once the body has grown past the expected size; that piece is not taken.
    // The piece is shared with the worker, not copied.
    bool add(const QByteArray &piece);
    bool tooLarge() const { return exceeded; }
    // Bytes taken so far.
    qint64 size() const { return bytes; }
    // Whether the worker lags so far behind that no more should be added for now; if so,
    // whenCaughtUp's callback is called once, from the worker's thread, when it has
    // caught up enough.
    bool holdsBack();
    void whenCaughtUp(std::function<void()> callback);
    // Waits, when the worker lags that far behind, until it has caught up enough: for a
    // body read from disk, which comes faster than it is digested.
    void keepUp();
    // After the last piece: empty when the body is as expected, otherwise what differs,
    // as "expectedX=… actualX=…" pairs for the log. Waits for the worker.
    QString mismatch() const;

private:
    void handOver();
    void release();

    ExpectedContent expected;
    std::shared_ptr<DigestStream> digests; // none when no digest is expected
    mutable QList<QByteArray> block;       // not yet handed over
    mutable qint64 blockBytes = 0;
    qint64 bytes = 0;
    bool exceeded = false;
    qint64 refusedAt = 0; // the size the body had reached when it was refused
    mutable std::optional<QString> verdict;
};
