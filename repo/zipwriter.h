#pragma once

#include <QString>

// Packs the Java runtime in dir into a zip written atomically at zipPath. Entries are named
// relative to dir, sorted, with Unix permissions and a fixed time, so the same tree always
// gives the same bytes. The runtime's programs are 0755 whatever the host; other modes come
// from the host, or are 0644 for files and 0755 for folders where it has no Unix modes
// (Windows). Symbolic links are stored as links.
bool writeDirectoryZip(const QString &dir, const QString &zipPath, QString *error);
