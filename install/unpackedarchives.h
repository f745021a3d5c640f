#pragma once

#include <QByteArray>
#include <QString>

// A record in the files directory of the listed zips whose content was unpacked whole,
// each by its path and the MD5 digest of the zip that was unpacked. A zip that is current
// by its digest but has no such record was cut short while unpacking (a kill, a power cut,
// a read error) and is unpacked again. The record is written last, after the content is
// on disk, and replaced atomically.
namespace UnpackedArchives {

QString recordFileName();

bool isComplete(const QString &filesDir, const QString &relativePath, const QByteArray &md5);
// Syncs what was unpacked to disk, then records it; false when the record cannot be written.
bool markComplete(const QString &filesDir, const QString &relativePath, const QByteArray &md5);

} // namespace UnpackedArchives
