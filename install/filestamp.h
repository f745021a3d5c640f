#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// What the file system says of a file without reading it: enough to tell that its content
// cannot have changed since the stamp was taken. Times are in nanoseconds since the epoch,
// as fine as the platform keeps them.
struct FileStamp
{
    bool regularFile = false; // false when missing, a directory or anything but a file
    quint64 device = 0;
    quint64 inode = 0; // the file index on Windows
    qint64 size = 0;
    qint64 modified = 0;
    qint64 changed = 0; // the status change time; Windows: the last write of metadata

    bool operator==(const FileStamp &other) const
    {
        return regularFile == other.regularFile && device == other.device && inode == other.inode
               && size == other.size && modified == other.modified && changed == other.changed;
    }
    bool operator!=(const FileStamp &other) const { return !(*this == other); }
};

// Follows links, as the up-to-date check reads through them.
FileStamp fileStampOf(const QString &path);

// The same for many files below one folder, named in UTF-8, with no text converted for each
// where the system takes UTF-8 names.
class FolderStamps
{
public:
    explicit FolderStamps(const QString &folder); // ends in "/"
    FileStamp of(QByteArrayView utf8Name) const;

private:
    QString folder;
    QByteArray nativeFolder;
};
