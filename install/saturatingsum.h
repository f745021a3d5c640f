#pragma once

#include <QtGlobal>
#include <QtNumeric>

#include <limits>

// Byte counts from outside (manifest sizes, archive headers) can be anything a signed
// 64-bit number holds; their sums stop at its limits instead of overflowing.
inline qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!qAddOverflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}
