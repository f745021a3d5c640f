/*
 * Gathers a reply's bytes piece by piece and hands them over once; past the cap it only counts and
 * discards them.
 */
#include "engine/cappedbody.h"

#include <QIODevice>

#include <utility>

void CappedBody::reset(qint64 maximumBytes)
{
    data = QByteArray();
    cap = maximumBytes;
    taken = 0;
    overCap = false;
}

bool CappedBody::take(QIODevice *reply)
{
    const qint64 available = reply->bytesAvailable();
    if (available <= 0)
        return !overCap;
    taken += available;
    // A total equal to the cap is still kept.
    if (overCap || taken > cap) {
        overCap = true;
        data = QByteArray();
        reply->skip(available);
        return false;
    }
    data += reply->read(available);
    return true;
}

QByteArray CappedBody::release()
{
    return std::exchange(data, QByteArray());
}
