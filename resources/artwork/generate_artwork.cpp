// Paints the starter's artwork: header.png, favicon.png and the two button icons, each
// also at twice the size (name@2x.png) for screens scaled by 2, which Qt picks there.
// Run it from the resources folder (cmake --build build --target generate_artwork, then
// QT_QPA_PLATFORM=offscreen build/resources/generate_artwork resources) and commit the PNGs it
// writes.

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <png.h>

#include <cstdio>

namespace {

// libpng rather than QImage::save, for the rows' filter: stored unfiltered, artwork of flat
// colours and soft edges comes out smaller and decodes in half the time, which the window's
// first frame waits for (QImage::save lets libpng pick a filter per row).
bool savePng(const QImage &image, const QString &path)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, rgba.width(), rgba.height(), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < rgba.height(); ++y)
        png_write_row(png, rgba.constScanLine(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

const QColor red(0xFF, 0x5F, 0x6D);
const QColor orange(0xFF, 0xC3, 0x71);

// An image of width x height logical pixels at the given scale; a painter on it works in
// logical pixels.
QImage transparentImage(int width, int height, int scale)
{
    QImage image(width * scale, height * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    return image;
}

// The logo mark: a "V" cut from two rising blades, like flames, inside the given square.
QPainterPath logoMark(const QRectF &box)
{
    const auto at = [&box](qreal x, qreal y) {
        return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
    };
    QPainterPath path;
    path.moveTo(at(0.08, 0.12));
    path.quadTo(at(0.30, 0.30), at(0.50, 0.90));
    path.quadTo(at(0.70, 0.30), at(0.92, 0.12));
    path.quadTo(at(0.66, 0.22), at(0.50, 0.58));
    path.quadTo(at(0.34, 0.22), at(0.08, 0.12));
    path.closeSubpath();
    return path;
}

QImage header(const QString &fontFamily, int scale)
{
    QImage image = transparentImage(800, 179, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, 800, 179), 6, 6);
    painter.setClipPath(outline);
    painter.fillPath(outline, QColor(0x0E, 0x0B, 0x0F));

    QRadialGradient leftGlow(QPointF(90, 200), 330);
    leftGlow.setColorAt(0.0, QColor(0xFF, 0x4A, 0x3D, 150));
    leftGlow.setColorAt(0.5, QColor(0xC8, 0x2E, 0x2E, 60));
    leftGlow.setColorAt(1.0, Qt::transparent);
    painter.fillRect(QRectF(0, 0, 800, 179), leftGlow);

    QRadialGradient rightGlow(QPointF(730, 205), 300);
    rightGlow.setColorAt(0.0, QColor(0xFF, 0x9A, 0x3C, 150));
    rightGlow.setColorAt(0.5, QColor(0xE0, 0x6A, 0x28, 55));
    rightGlow.setColorAt(1.0, Qt::transparent);
    painter.fillRect(QRectF(0, 0, 800, 179), rightGlow);

    QLinearGradient markFill(QPointF(30, 14), QPointF(52, 36));
    markFill.setColorAt(0, red);
    markFill.setColorAt(1, orange);
    painter.fillPath(logoMark(QRectF(30, 14, 22, 22)), markFill);

    QFont font(fontFamily);
    font.setPixelSize(13);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(58, 14, 200, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Vellamorin"));
    return image;
}

QImage favicon(int scale)
{
    QImage image = transparentImage(256, 256, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, 256, 256), 44, 44);
    painter.fillPath(square, QColor(0xFF, 0x8A, 0x3D));

    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(QRectF(24, 24, 208, 208));

    QLinearGradient markFill(QPointF(64, 60), QPointF(192, 200));
    markFill.setColorAt(0, red.lighter(115));
    markFill.setColorAt(1, orange);
    painter.fillPath(logoMark(QRectF(60, 64, 136, 136)), markFill);
    return image;
}

QImage collapseIcon(int scale)
{
    QImage image = transparentImage(24, 24, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(5, 11, 14, 2), 1, 1);
    return image;
}

QImage closeIcon(int scale)
{
    QImage image = transparentImage(24, 24, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
    painter.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const int fontId = QFontDatabase::addApplicationFont(
            dir + QStringLiteral("/font/Inter_18pt-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    const QString family = families.isEmpty() ? QStringLiteral("Sans") : families.first();

    bool saved = true;
    for (const int scale : {1, 2}) {
        const QString suffix = scale == 1 ? QStringLiteral(".png") : QStringLiteral("@2x.png");
        saved = saved && savePng(header(family, scale), dir + QStringLiteral("/header") + suffix)
                && savePng(collapseIcon(scale),
                           dir + QStringLiteral("/icons/icon-collapse") + suffix)
                && savePng(closeIcon(scale), dir + QStringLiteral("/icons/icon-close") + suffix);
    }
    // The window icon comes at 256 px, which the desktop scales down as it needs.
    saved = saved && savePng(favicon(1), dir + QStringLiteral("/favicon.png"));
    return saved ? 0 : 1;
}
