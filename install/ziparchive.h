#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Extracts every entry of a zip archive below destination, keeping the entries' Unix
// permissions. The archive is checked first and nothing is written when any entry is
// unsafe: an absolute path, a ".." segment, a link, or a symbolic link whose target
// leads outside the destination. Returns false with a reason in error otherwise.
bool extractZipArchive(const QString &archivePath, const QString &destination,
                       QString *error = nullptr);

struct ZipEntryInfo
{
    QString path; // as stored, "/" separated
    bool directory = false;
    QString symlinkTarget; // set for a symbolic link
    qint64 size = 0;
    QByteArray md5;      // lowercase hex of a file's content
    int permissions = 0; // Unix permission bits
};

// Lists the entries of a zip archive with each file's size and MD5, applying the same
// safety rules as extraction. False with a reason when it is no zip or an entry is unsafe.
// Without a list only the names are checked and no content is read.
bool inspectZipArchive(const QString &archivePath, QList<ZipEntryInfo> *entries,
                       QString *error = nullptr);
