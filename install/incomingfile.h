#pragma once

#include "install/bufferpool.h"
#include "install/contentcheck.h"
#include "install/pipelineddigest.h"

#include <QString>

#include <memory>

class QFile;
class QNetworkReply;

// What bodies received one after another share: the digest threads and the buffers their
// pieces go round in, so a body set aside while its digests finish costs no threads and no
// memory of its own.
struct BodyResources
{
    // The most one piece of a body holds.
    static constexpr qint64 pieceBytes = 1 << 20;

    BodyResources();
    // None on a single core, where a digest thread would only take turns with the writer;
    // with two, the writer (which reads and decrypts a direct connection too) keeps one and
    // the digests the other.
    std::unique_ptr<DigestThreads> digestThreads;
    // What the digests may lag behind the writer (8 MiB) and a little more is kept for reuse.
    BufferPool pieces{pieceBytes, 10};
};

// The body of the file being downloaded, written to a file in the files directory as it
// arrives, so the disk works while the network does and a large file never sits in memory
// whole. When the reply has finished, the rest is taken and the file is moved into place
// in one step. Every piece passes a ContentCheck on its way.
//
// A body with a listed MD5 is written to ".partial-<md5>" and stays there when its
// transfer ends early, so that another request, or the next start, can go on from where
// the bytes stopped. Any other body lives in a temporary file.
class IncomingFile
{
public:
    // The most the reply's buffer holds and one write to the file takes.
    static constexpr qint64 pieceSize = BodyResources::pieceBytes;

    explicit IncomingFile(std::shared_ptr<BodyResources> resources
                          = std::make_shared<BodyResources>());
    ~IncomingFile();

    // Forgets any earlier body; the next one is written below filesDir and must be as
    // expected. A partial of the same listed file left by an earlier start is read again
    // to rebuild the check, and the body goes on after it (size() tells where).
    // With resumable false the body always starts empty, in a temporary file.
    void begin(const QString &filesDir, const ExpectedContent &expected = {},
               bool resumable = true);
    // Takes whatever the reply has ready, in pieces of at most pieceSize; false once the
    // body cannot go on: it could not be written, or it grew past its expected size.
    bool take(QNetworkReply *reply);
    // Bytes written and checked so far, those of earlier requests included.
    qint64 size() const { return bytesTaken; }
    // Whether what is written can be kept for another request.
    bool canResume() const;
    // Takes the rest; false when any of the body could not be written or was too large.
    bool finish(QNetworkReply *reply);
    bool tooLarge() const { return check.tooLarge(); }
    // After finish(): empty when the body is what was expected, otherwise what differs.
    QString mismatch() const { return check.mismatch(); }
    // Whether mismatch() would not wait for the digests.
    bool isChecked() const { return check.isSettled(); }
    // Gives the file its permissions and puts it at savePath, replacing what was there.
    bool moveTo(const QString &savePath);
    // Starts the body over: nothing written, nothing checked.
    void restart();
    // Forgets the body and removes what was written of it.
    void discard();
    // The system's error of the last write or move that failed; kept until begin().
    QString errorString() const { return failure; }
    // Whether the digests are computed on threads of their own while the body is written.
    bool digestsAlongside() const { return resources->digestThreads != nullptr; }

    // The name a partial body with this listed MD5 has in the files directory; empty when
    // the digest is not one (32 hexadecimal digits).
    static QString partialNameFor(const QByteArray &md5);

private:
    bool write(const QByteArray &piece);
    QByteArray nextPiece(QNetworkReply *reply);
    bool open();
    void pickUpPartial();

    QString directory;
    ExpectedContent expectedContent;
    QString partialPath; // empty: the body goes to a temporary file
    std::unique_ptr<QFile> file;
    // Declared before the check, whose digests run on its threads.
    std::shared_ptr<BodyResources> resources;
    ContentCheck check;
    qint64 bytesTaken = 0;
    bool failed = false;
    QString failure;
};
