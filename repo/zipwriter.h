#pragma once

#include <QString>

// Packs the content of dir into a zip written atomically at zipPath. Entries are named
// relative to dir, sorted, with their Unix permissions and a fixed time, so the same
// tree always gives the same bytes. Symbolic links are stored as links.
bool writeDirectoryZip(const QString &dir, const QString &zipPath, QString *error);
