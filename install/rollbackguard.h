#pragma once

#include <QString>

// The newest signed-manifest timestamp this files directory has accepted, kept in a
// small file there. It only moves forward, and only after a whole update succeeded, so
// a mirror cannot bring back an older signed manifest with a known hole.
namespace RollbackGuard {

// 0 when nothing was accepted yet (or the file is unreadable).
qint64 newestAcceptedTimestamp(const QString &filesDir);
// Keeps the larger of the stored and the given timestamp; false when it cannot be written.
bool recordAcceptedTimestamp(const QString &filesDir, qint64 timestamp);

QString storeFileName();

} // namespace RollbackGuard
