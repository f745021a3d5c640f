#include "ui/firstframe.h"

#include <QDebug>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace FirstFrame {
namespace {

// A window that is never exposed (its creation failed, it starts minimised or on a display
// that shows nothing) must not hold the update for ever.
constexpr int longestWaitMs = 1000;

class ExposeWatch : public QObject
{
public:
    ExposeWatch(QWidget *window, std::function<void()> then)
        : QObject(window)
        , window(window)
        , then(std::move(then))
    {
        QTimer::singleShot(longestWaitMs, this, [this] {
            if (done)
                return;
            qWarning().noquote() << QStringLiteral(
                                            "[UI] The window was not shown within %1 ms; going on "
                                            "without its first frame")
                                            .arg(longestWaitMs);
            run();
        });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // Queued: the widget window paints and flushes the first frame while it handles
            // this very event, after the filter has returned.
            QMetaObject::invokeMethod(
                    this, [this] { run(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void run()
    {
        if (done)
            return;
        done = true;
        if (window)
            then();
        deleteLater();
    }

    QPointer<QWidget> window;
    std::function<void()> then;
    bool done = false;
};

} // namespace

void whenShown(QWidget *window, std::function<void()> then)
{
    auto *watch = new ExposeWatch(window, std::move(then));
    // A window whose platform window could not be made has none to watch.
    if (QWindow *handle = window->windowHandle())
        handle->installEventFilter(watch);
}

} // namespace FirstFrame
