#pragma once

#include <QDateTime>
#include <QString>

// The newest signed-manifest timestamp this files directory has accepted, kept in a
// small file there. It only moves forward, and only after a whole update succeeded, so
// a mirror cannot bring back an older signed manifest with a known hole.
namespace RollbackGuard {

// How far ahead of the clock a kept timestamp may lie: a manifest signed with a clock that
// ran ahead, or dated far ahead on purpose, locks later manifests out for a day at most.
constexpr qint64 maxLeadSeconds = 24 * 60 * 60;

// 0 when nothing was accepted yet. A guard that cannot be read (a folder, unreadable,
// empty, garbage) is logged and counts as 0 too, so players are not locked out by it; one
// more than a day ahead of the time it was written counts as that time plus a day.
qint64 newestAcceptedTimestamp(const QString &filesDir);
// Keeps the larger of the stored and the given timestamp, the given one lowered to at
// most a day ahead of now; false when it cannot be written.
bool recordAcceptedTimestamp(const QString &filesDir, qint64 timestamp,
                             qint64 now = QDateTime::currentSecsSinceEpoch());

QString storeFileName();

} // namespace RollbackGuard
