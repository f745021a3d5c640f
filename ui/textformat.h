#pragma once

#include <QString>

class QLabel;

// A byte count as number and translated unit: "1023 B", "1.50 KB", "10.0 MB".
QString formatBytes(qint64 bytes);

// text shortened in the middle to the label's current width and font.
QString elideForLabel(const QLabel *label, const QString &text);
