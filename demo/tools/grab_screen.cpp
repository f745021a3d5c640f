// Saves what the X display shows as a PNG: grab_screen OUTPUT.png [x y width height]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc < 2)
        return 2;
    int x = 0, y = 0, width = -1, height = -1;
    if (argc >= 6) {
        x = atoi(argv[2]);
        y = atoi(argv[3]);
        width = atoi(argv[4]);
        height = atoi(argv[5]);
    }
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, x, y, width, height);
    return shot.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
