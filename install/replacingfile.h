#pragma once

#include <QTemporaryFile>

// A file written beside its target and renamed over it on commit, so readers see the old
// file or the whole new one, never a part of it. Unlike QSaveFile it does not wait for the
// data to reach the disk: every start compares each file's MD5 with the manifest, so a
// file cut short by a power failure is downloaded again, and a sync per file would double
// the time of an update. Not committed, the temporary file is removed.
class ReplacingFile : public QTemporaryFile
{
public:
    explicit ReplacingFile(const QString &targetPath);

    bool open();
    bool commit();

private:
    QString targetPath;
};
