#pragma once

#include "install/bufferpool.h"
#include "install/contentcheck.h"
#include "install/durablefile.h"

#include <QString>

#include <memory>

class QFile;
class QNetworkReply;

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
    static constexpr qint64 pieceSize = 1 << 20;

    IncomingFile();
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
    // Gives the file its permissions and puts it at savePath, replacing what was there.
    bool moveTo(const QString &savePath);
    // Starts the body over: nothing written, nothing checked.
    void restart();
    // Forgets the body and removes what was written of it.
    void discard();
    // The system's error of the last write or move that failed; kept until begin().
    QString errorString() const { return failure; }
    // Brings every file put in place since the last call to the disk; false, with error
    // naming the path and the system's error, when that failed.
    bool syncPlacedFiles(QString *error) { return placed.flush(error); }
    bool hasPlacedFiles() const { return !placed.isEmpty(); }
    // Whether the digests are computed on threads of their own while the body is written.
    bool digestsAlongside() const { return digestThreads != nullptr; }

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
    // Kept across bodies; declared before the check, whose digests run on them. None on a
    // single core, where a digest thread would only take turns with the writer; with two,
    // the writer (which reads and decrypts a direct connection too) keeps one and the
    // digests the other.
    std::unique_ptr<DigestThreads> digestThreads;
    ContentCheck check;
    // Pieces of the body on their way to the file and the digests; what the digests may
    // lag behind the writer (8 MiB) and a little more is kept for reuse.
    BufferPool pieces{pieceSize, 10};
    // Kept across bodies: synced once per batch.
    PendingSync placed;
    qint64 bytesTaken = 0;
    bool failed = false;
    QString failure;
};
