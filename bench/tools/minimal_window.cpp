// The yardstick for start-up: a Qt Widgets program that shows a frameless, translucent
// window of the starter's size and keeps it until it is stopped (bench/tools/pingprobe
// times the map).
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(820, 199);
    window.setAttribute(Qt::WA_TranslucentBackground, true);
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    window.show();
    return QApplication::exec();
}
