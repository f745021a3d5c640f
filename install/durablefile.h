#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThreadPool>

// Getting written data from the system's cache onto the disk. A record that vouches for
// other files (a timestamp, a digest, "this zip is unpacked") is worth nothing after a power
// cut if it reached the disk before the files it vouches for, or half-written itself.
namespace DurableFile {

// Replaces the file at path by content so that after a crash it holds either the old or the
// whole new content: a temporary file beside it, synced, renamed over it, and the folder
// synced. On failure error (when given) names the path and the system's error.
bool writeRecord(const QString &path, const QByteArray &content, QString *error = nullptr);

// Pushes a closed file's data, or a folder's entries, to the disk.
bool syncFile(const QString &path, QString *error = nullptr);
bool syncFolder(const QString &path, QString *error = nullptr);

} // namespace DurableFile

// The files a batch placed, all brought to the disk at once before a record vouches for
// them. On Linux one syncfs per file system costs far less than a sync per file; elsewhere
// each file and its folder are synced. A file starts its way to the disk on a worker as it
// is added, so the disk works while the network does and the last sync has little left;
// on Linux only a large one: the last syncfs takes the small ones in the same call.
class PendingSync
{
public:
    PendingSync();
    ~PendingSync();

    // On Linux a file below this is left to the last sync: syncing each of 2,000 small files
    // as it landed made their download 14 % slower.
    static constexpr qint64 earlySyncBytes = qint64(1) << 20;

    void add(const QString &path, qint64 bytes);
    bool isEmpty() const { return paths.isEmpty(); }
    // Syncs what was added and forgets it; false, with error naming the path and the
    // system's error, when something could not be synced.
    bool flush(QString *error = nullptr);

private:
    QList<QString> paths;
    // One thread: the early syncs only have to keep up with the downloads.
    QThreadPool early;
};
