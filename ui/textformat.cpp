/*
 * Turns byte counts, mirror texts and paths into strings fit for the window. Paths pass through
 * the same filter as mirror texts, and ElidedText keeps the last shortened string to save
 * measuring it again.
 */
#include "ui/textformat.h"

#include "ui/mainwindow.h"

#include <QDir>
#include <QFontMetrics>
#include <QLabel>

QString formatBytes(qint64 bytes)
{
    const QString units[] = {MainWindow::tr("B"), MainWindow::tr("KB"), MainWindow::tr("MB"),
                             MainWindow::tr("GB")};
    double value = bytes < 0 ? 0.0 : double(bytes);
    int unit = 0;
    // Stops at GB, so larger counts just grow there: 1536 bytes give "1.50 KB", 2048 GB stay
    // "2048.0 GB". A negative count reads "0 B".
    while (value >= 1024.0 && unit < 3) {
        value *= 0.0009765625;
        ++unit;
    }
    const QString number = unit == 0 ? QString::number(qint64(value))
                                     : QString::number(value, 'f', value < 10.0 ? 2 : 1);
    return QStringLiteral("%1 %2").arg(number, units[unit]);
}

namespace {

bool splitsSurrogatePair(const QString &text, qsizetype index)
{
    return index > 0 && index < text.size() && text.at(index).isLowSurrogate()
           && text.at(index - 1).isHighSurrogate();
}

} // namespace

QString shownMirrorText(const QString &text)
{
    QString shown = text;
    if (shown.size() > maxMirrorTextLength) {
        // Whole characters only: a cut never leaves half of a surrogate pair.
        qsizetype head = maxMirrorTextLength / 2;
        if (splitsSurrogatePair(shown, head))
            --head;
        // For 1000 characters the head is 0 to 149 and the tail starts at 851: 150 + 1 + 149 makes
        // 300. Moving a cut off a pair only shortens the result.
        qsizetype tail = shown.size() - (maxMirrorTextLength / 2 - 1);
        if (splitsSurrogatePair(shown, tail))
            ++tail;
        shown = shown.left(head) + QChar(0x2026) + shown.mid(tail);
    }
    // isPrint accepts line and paragraph separators, so they are tested by category; an unpaired
    // surrogate does not print and becomes a space.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        if (c.isHighSurrogate() && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate()) {
            if (!QChar::isPrint(QChar::surrogateToUcs4(c, shown.at(i + 1)))) {
                shown[i] = QLatin1Char(' ');
                shown[i + 1] = QLatin1Char(' ');
            }
            ++i;
        } else if (!c.isPrint() || c.category() == QChar::Separator_Line
                   || c.category() == QChar::Separator_Paragraph) {
            shown[i] = QLatin1Char(' ');
        }
    }
    return shown;
}

QString shownPath(const QString &path)
{
    return shownMirrorText(QDir::toNativeSeparators(path));
}

QString elideForLabel(const QLabel *label, const QString &text)
{
    if (!label)
        return text;
    return QFontMetrics(label->font()).elidedText(text, Qt::ElideMiddle, label->width());
}

QString ElidedText::forLabel(const QLabel *label, const QString &text)
{
    if (!label)
        return text;
    // No label has the initial width of -1, so the first call computes. Keep one object per label,
    // or differing labels taking turns would recompute each time.
    if (width != label->width() || text != source || font != label->font()) {
        source = text;
        width = label->width();
        font = label->font();
        elided = elideForLabel(label, text);
    }
    return elided;
}
