#pragma once

#include "install/contentcheck.h"
#include "install/durablefile.h"

#include <QString>

#include <memory>

class QNetworkReply;
class QTemporaryFile;

// The body of the file being downloaded, written to a temporary file in the files
// directory as it arrives, so the disk works while the network does and a large file
// never sits in memory whole. When the reply has finished, the rest is taken and the
// file is moved into place in one step. Every piece passes a ContentCheck on its way.
class IncomingFile
{
public:
    // The most the reply's buffer holds and one write to the file takes.
    static constexpr qint64 pieceSize = 1 << 20;

    IncomingFile();
    ~IncomingFile();

    // Forgets any earlier body; the next one is written below filesDir and must be as
    // expected.
    void begin(const QString &filesDir, const ExpectedContent &expected = {});
    // Takes whatever the reply has ready, in pieces of at most pieceSize; false once the
    // body cannot go on: it could not be written, or it grew past its expected size.
    bool take(QNetworkReply *reply);
    // Bytes taken from the reply so far.
    qint64 size() const { return bytesTaken; }
    // Takes the rest; false when any of the body could not be written or was too large.
    bool finish(QNetworkReply *reply);
    bool tooLarge() const { return check.tooLarge(); }
    // After finish(): empty when the body is what was expected, otherwise what differs.
    QString mismatch() const { return check.mismatch(); }
    // Gives the file its permissions and puts it at savePath, replacing what was there.
    bool moveTo(const QString &savePath);
    void discard();
    // The system's error of the last write or move that failed; kept until begin().
    QString errorString() const { return failure; }
    // Brings every file put in place since the last call to the disk; false, with error
    // naming the path and the system's error, when that failed.
    bool syncPlacedFiles(QString *error) { return placed.flush(error); }

private:
    bool write(const QByteArray &piece);

    QString directory;
    std::unique_ptr<QTemporaryFile> file;
    ContentCheck check;
    // Kept across bodies: synced once per batch.
    PendingSync placed;
    qint64 bytesTaken = 0;
    bool failed = false;
    QString failure;
};
