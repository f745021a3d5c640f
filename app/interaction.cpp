/*
 * Hands boxes and exit requests to a handler when one is set, otherwise to Qt.
 */
#include "app/interaction.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace Interaction {
namespace {

// The function-local static is built on first use, so a handler can be set even during static
// initialisation.
BoxHandler &boxHandler()
{
    static BoxHandler handler;
    return handler;
}

ExitHandler &exitHandler()
{
    static ExitHandler handler;
    return handler;
}

} // namespace

void showBox(BoxKind kind, const QString &title, const QString &text)
{
    if (boxHandler()) {
        boxHandler()({kind, title, text});
        return;
    }
    const QMessageBox::Icon icon
            = kind == BoxKind::Critical ? QMessageBox::Critical : QMessageBox::Warning;
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    // Boxes quote what mirrors send: never read as markup.
    box.setTextFormat(Qt::PlainText);
    // Blocks in a nested event loop until the box closes.
    box.exec();
}

void requestExit(int code)
{
    if (exitHandler()) {
        exitHandler()(code);
        return;
    }
    // Returns to the caller; without a running event loop it does nothing.
    QCoreApplication::exit(code);
}

void setBoxHandler(BoxHandler handler)
{
    boxHandler() = std::move(handler);
}

void setExitHandler(ExitHandler handler)
{
    exitHandler() = std::move(handler);
}

} // namespace Interaction
