#pragma once

#include <QtGlobal>

class QByteArray;

// What a manifest may hold before it is refused, so that a huge or hostile one can neither
// fill the memory while it is read or parsed nor freeze the window.
namespace ManifestBounds {

// Far above any real manifest: 200,000 entries take about 20 MB.
constexpr qint64 maximumBytes = 64 * 1024 * 1024;
// Entries of "files" and "jvm_files" together.
constexpr qsizetype maximumEntries = 250000;
// JSON values in the whole document (an ordinary entry is four or five): bounds what
// parsing it takes before anything is parsed.
constexpr qsizetype maximumValues = 2000000;

// The values of the JSON text, counted without parsing it: every array element and object
// member, the top level, and one more for each container. A text that is no JSON gets
// some count. Stops counting past limit.
qsizetype valueCount(const QByteArray &json, qsizetype limit);

} // namespace ManifestBounds
