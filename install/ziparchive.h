#pragma once

#include <QString>

// Extracts every entry of a zip archive below destination, keeping the entries' Unix
// permissions. The archive is checked first and nothing is written when any entry is
// unsafe: an absolute path, a ".." segment, a link, or a symbolic link whose target
// leads outside the destination. Returns false with a reason in error otherwise.
bool extractZipArchive(const QString &archivePath, const QString &destination,
                       QString *error = nullptr);
