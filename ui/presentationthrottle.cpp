/*
 * Spaces out calls to a callback with a single-shot timer; requests made while it runs are
 * absorbed by the call already due.
 */
#include "ui/presentationthrottle.h"

PresentationThrottle::PresentationThrottle(QObject *owner, std::function<void()> present,
                                           int intervalMs)
    : presentStep(std::move(present))
    , intervalMs(intervalMs)
    , timer(owner)
{
    timer.setSingleShot(true);
    timer.setObjectName(QStringLiteral("presentationTimer"));
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { this->present(); });
}

void PresentationThrottle::request()
{
    if (timer.isActive())
        return;
    // Nothing ran yet if the clock is invalid, so the first request presents at once. With
    // interval 33 and 10 ms elapsed, the timer gets 23 ms.
    const qint64 elapsed = sinceLast.isValid() ? sinceLast.elapsed() : intervalMs;
    if (elapsed >= intervalMs)
        present();
    else
        timer.start(int(intervalMs - elapsed));
}

void PresentationThrottle::present()
{
    timer.stop();
    sinceLast.restart();
    presentStep();
}
