#pragma once

#include <QString>

// A speed in bytes per second as KiB/s with one decimal, for log lines.
QString speedForLog(qint64 bytesPerSecond);
