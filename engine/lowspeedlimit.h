#pragma once

#include <QtGlobal>

// Tells real progress from a drip, like curl's low-speed limit. It is told the bytes
// received so far, as they arrive; once bytes flow, a count is progress only when at
// least minimumBytes have arrived since the last count that was. Before the first byte
// every count is progress, as the wait for it has a bound of its own.
class LowSpeedLimit
{
public:
    void reset(qint64 minimumBytes);
    bool isProgress(qint64 bytesReceived);

private:
    qint64 minimum = 0;
    qint64 mark = -1; // bytes at the last count that was progress; -1 before the first byte
};
