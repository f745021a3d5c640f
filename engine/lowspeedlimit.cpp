/*
 * Measures each count against the last accepted one, so a refused gain still adds to the next.
 */
#include "engine/lowspeedlimit.h"

void LowSpeedLimit::reset(qint64 minimumBytes)
{
    minimum = minimumBytes;
    mark = -1;
}

bool LowSpeedLimit::isProgress(qint64 bytesReceived)
{
    if (bytesReceived <= 0 && mark < 0)
        return true;
    if (mark >= 0 && bytesReceived - mark < minimum)
        return false;
    mark = bytesReceived;
    return true;
}
