#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "install/pipelineddigest.h"

#include <optional>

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
// is stopped at the piece that passes it. Given threads, the digests are computed there,
// behind the pieces, and mismatch() waits for them.
class ContentCheck
{
public:
    explicit ContentCheck(const ExpectedContent &expected = {}, DigestThreads *threads = nullptr);
    ~ContentCheck();
    ContentCheck(ContentCheck &&) noexcept;
    ContentCheck &operator=(ContentCheck &&) noexcept;

    // False once the body has grown past the expected size; that piece is not taken.
    bool add(const QByteArray &piece);
    bool tooLarge() const { return exceeded; }
    // Bytes taken so far.
    qint64 size() const { return bytes; }
    // After the last piece: empty when the body is as expected, otherwise what differs,
    // as "expectedX=… actualX=…" pairs for the log.
    QString mismatch() const;
    // Whether mismatch() would not wait for a digest thread.
    bool isSettled() const;

private:
    ExpectedContent expected;
    std::optional<PipelinedDigest> md5;
    std::optional<PipelinedDigest> sha256;
    qint64 bytes = 0;
    bool exceeded = false;
    qint64 refusedAt = 0; // the size the body had reached when it was refused
};
