#include "ui/textformat.h"

#include "ui/mainwindow.h"

#include <QFontMetrics>
#include <QLabel>

QString formatBytes(qint64 bytes)
{
    const QString units[] = {MainWindow::tr("B"), MainWindow::tr("KB"), MainWindow::tr("MB"),
                             MainWindow::tr("GB")};
    double value = bytes < 0 ? 0.0 : double(bytes);
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value *= 0.0009765625;
        ++unit;
    }
    const QString number = unit == 0 ? QString::number(qint64(value))
                                     : QString::number(value, 'f', value < 10.0 ? 2 : 1);
    return QStringLiteral("%1 %2").arg(number, units[unit]);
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
    if (width != label->width() || text != source || font != label->font()) {
        source = text;
        width = label->width();
        font = label->font();
        elided = elideForLabel(label, text);
    }
    return elided;
}
