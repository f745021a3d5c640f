#pragma once

#include <functional>

class QWidget;

// Work that would hold the GUI thread (network and TLS set-up, the first request) waits
// until the window is on screen, so the player sees it at once.
namespace FirstFrame {

// Runs then from the event loop once the shown top-level window has been exposed and
// painted for the first time, or after a second when it never is, unless the window is
// gone by then. Call after show().
void whenShown(QWidget *window, std::function<void()> then);

} // namespace FirstFrame
