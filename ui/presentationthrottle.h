#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Runs a presentation step at most once per interval, about the screen's pace: at once when
// the last run is an interval ago, else when the interval is over, so the last request is
// always presented.
class PresentationThrottle
{
    Q_DISABLE_COPY_MOVE(PresentationThrottle)

public:
    // The timer becomes a child of owner, named "presentationTimer".
    PresentationThrottle(QObject *owner, std::function<void()> present, int intervalMs = 33);

    void request();

private:
    void present();

    std::function<void()> presentStep;
    int intervalMs;
    QTimer timer;
    QElapsedTimer sinceLast;
};
