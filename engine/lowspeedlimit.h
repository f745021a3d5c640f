#pragma once

#include <QtGlobal>

// Tells real progress from a drip, like curl's low-speed limit. Once bytes flow, a
// progress report counts only when at least minimumBytes have arrived since the last
// report that counted; before the first byte every report counts, as the wait for it has
// a bound of its own.
class LowSpeedLimit
{
public:
    void reset(qint64 minimumBytes);
    bool isProgress(qint64 bytesReceived);

private:
    qint64 minimum = 0;
    qint64 mark = -1; // bytes at the last report that counted; -1 before the first byte
};
