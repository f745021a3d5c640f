#pragma once

#include <QFont>
#include <QString>

class QLabel;

// A byte count as number and translated unit: "1023 B", "1.50 KB", "10.0 MB".
QString formatBytes(qint64 bytes);

// text shortened in the middle to the label's current width and font.
QString elideForLabel(const QLabel *label, const QString &text);

// elideForLabel, computed again only when the text, the label's width or its font changed.
class ElidedText
{
public:
    QString forLabel(const QLabel *label, const QString &text);

private:
    QString source;
    QString elided;
    int width = -1;
    QFont font;
};
