#pragma once

#include <QString>

#include <memory>

class QNetworkReply;
class QTemporaryFile;

// The body of the file being downloaded, written to a temporary file in the files
// directory as it arrives, so the disk works while the network does and a large file
// never sits in memory whole. When the reply has finished, the rest is taken and the
// file is moved into place in one step.
class IncomingFile
{
public:
    // The most the reply's buffer holds and one write to the file takes.
    static constexpr qint64 pieceSize = 1 << 20;

    IncomingFile();
    ~IncomingFile();

    // Forgets any earlier body; the next one is written below filesDir.
    void begin(const QString &filesDir);
    // Takes whatever the reply has ready, in pieces of at most pieceSize.
    void take(QNetworkReply *reply);
    // Bytes taken from the reply so far.
    qint64 size() const { return bytesTaken; }
    // Takes the rest; false when any of the body could not be written.
    bool finish(QNetworkReply *reply);
    // Gives the file its permissions and puts it at savePath, replacing what was there.
    bool moveTo(const QString &savePath);
    void discard();

private:
    bool write(const QByteArray &piece);

    QString directory;
    std::unique_ptr<QTemporaryFile> file;
    qint64 bytesTaken = 0;
    bool failed = false;
};
