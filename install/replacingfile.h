#pragma once

#include <QString>

#include <memory>
#include <system_error>

class QFileDevice;
class QTemporaryFile;

// Renames the file at fromPath over toPath in one step (rename(2), MoveFileEx with
// MOVEFILE_REPLACE_EXISTING), so readers see the old file or the whole new one; QFile::rename
// would refuse an existing target. The file must not be open: Windows renames no open file.
// failure, when given, receives the system's error.
bool renameOver(const QString &fromPath, const QString &toPath, std::error_code *failure = nullptr);

// Lets go of a temporary file, which keeps its handle open until it is destroyed, and
// returns its path; the file stays on disk.
QString releaseTemporaryFile(std::unique_ptr<QTemporaryFile> &file);

// A file written beside its target and renamed over it on commit, so readers see the old
// file or the whole new one, never a part of it. Unlike QSaveFile it does not wait for the
// data to reach the disk: every start compares each file's MD5 with the manifest, so a
// file cut short by a power failure is downloaded again, and a sync per file would double
// the time of an update. Not committed, the temporary file is removed.
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &targetPath);
    ~ReplacingFile();

    bool open();
    QFileDevice &device();
    bool commit();
    // The system's error when open() or commit() failed.
    QString errorString() const { return failure; }

private:
    QString targetPath;
    QString failure;
    std::unique_ptr<QTemporaryFile> file;
};
