// The yardstick for start-up: a Qt Widgets program that shows a frameless, translucent
// window of the starter's size, prints the time of day (ms) once it is shown, and exits.
#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(820, 199);
    window.setAttribute(Qt::WA_TranslucentBackground, true);
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    window.show();
    QApplication::processEvents();
    const QTime now = QTime::currentTime();
    std::printf("%d\n", now.msecsSinceStartOfDay());
    return 0;
}
