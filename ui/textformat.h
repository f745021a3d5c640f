#pragma once

#include <QFont>
#include <QString>

class QLabel;

// A byte count as number and translated unit: "1023 B", "1.50 KB", "10.0 MB".
QString formatBytes(qint64 bytes);

// A text that came from a mirror (a version, a path, a URL, a server's message), fit to be
// quoted in a box or a line: line breaks and other characters that do not print become
// spaces, and past maxMirrorTextLength characters its middle gives way to "…". A hostile
// mirror can send megabytes, or lines that look like the box's own.
constexpr qsizetype maxMirrorTextLength = 300;
QString shownMirrorText(const QString &text);
// A path for a box: shownMirrorText with the platform's separators ("C:\\Users\\…" on
// Windows). Log lines keep the forward slashes Qt uses.
QString shownPath(const QString &path);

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
