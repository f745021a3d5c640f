#include "ui/mainwindowform.h"

#include <QApplication>
#include <QFrame>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QtTest>

namespace {

// The mean difference per channel between two images of one size, over a rectangle.
double meanDifference(const QImage &a, const QImage &b, const QRect &area)
{
    qint64 sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q))
                   + qAbs(qBlue(p) - qBlue(q));
        }
    }
    return double(sum) / (3.0 * area.width() * area.height());
}

// The header artwork as the frame's border image draws it: stretched over the frame.
QImage stretched(const QString &resource, const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), QImage(resource));
    return image;
}

} // namespace

// The window on a screen scaled by 2 (QT_SCALE_FACTOR=2): the artwork and the button
// icons are drawn from their 2x images, not from the 1x ones stretched and blurred.
class tst_HiDpi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttonIconsComeAtTwice();
    void headerIsDrawnFromItsTwiceImage();

private:
    QMainWindow window;
    Ui::MainWindow form;
};

void tst_HiDpi::initTestCase()
{
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    form.setupUi(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

void tst_HiDpi::buttonIconsComeAtTwice()
{
    for (QPushButton *button : {form.pushButton, form.pushButton_2}) {
        const QPixmap pixmap = button->icon().pixmap(QSize(24, 24), 2.0);
        QVERIFY2(pixmap.devicePixelRatio() == 2.0 && pixmap.width() == 48,
                 qPrintable(QStringLiteral("%1: %2 px at %3")
                                    .arg(button->objectName(), QString::number(pixmap.width()),
                                         QString::number(pixmap.devicePixelRatio()))));
    }
}

void tst_HiDpi::headerIsDrawnFromItsTwiceImage()
{
    const QPixmap grabbed = form.bgImage->grab();
    QCOMPARE(grabbed.devicePixelRatio(), 2.0);
    const QImage shown = grabbed.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The logo and its name, where no widget lies over the artwork.
    const QRect logo(2 * 28, 2 * 12, 2 * 200, 2 * 28);
    const double sharp = meanDifference(
            shown, stretched(QStringLiteral(":/header@2x.png"), shown.size()), logo);
    const double blurred
            = meanDifference(shown, stretched(QStringLiteral(":/header.png"), shown.size()), logo);
    QVERIFY2(sharp < blurred / 2,
             qPrintable(QStringLiteral("mean difference %1 from the 2x image, %2 from the 1x one")
                                .arg(sharp)
                                .arg(blurred)));
}

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication application(argc, argv);
    tst_HiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
