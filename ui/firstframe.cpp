#include "ui/firstframe.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace FirstFrame {
namespace {

class ExposeWatch : public QObject
{
public:
    ExposeWatch(QWidget *window, std::function<void()> then)
        : QObject(window)
        , window(window)
        , then(std::move(then))
    {
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            // Queued: the widget window paints and flushes the first frame while it handles
            // this very event, after the filter has returned.
            QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (window)
                            then();
                        deleteLater();
                    },
                    Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QWidget> window;
    std::function<void()> then;
};

} // namespace

void whenShown(QWidget *window, std::function<void()> then)
{
    // A shown top-level widget has its window.
    window->windowHandle()->installEventFilter(new ExposeWatch(window, std::move(then)));
}

} // namespace FirstFrame
