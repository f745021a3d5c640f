#pragma once

#include <QString>

#include <functional>

// The one place where the program stops to tell the user something and where it asks
// the event loop to end. Tests replace both so a box never blocks them and exit()
// never ends their own event loops.
namespace Interaction {

enum class BoxKind { Warning, Critical };

struct Box
{
    BoxKind kind = BoxKind::Warning;
    QString title;
    QString text;
};

using BoxHandler = std::function<void(const Box &)>;
using ExitHandler = std::function<void(int)>;

// A modal box without parent and with one OK button.
void showBox(BoxKind kind, const QString &title, const QString &text);
void requestExit(int code);

// An empty handler restores the real behaviour.
void setBoxHandler(BoxHandler handler);
void setExitHandler(ExitHandler handler);

} // namespace Interaction
