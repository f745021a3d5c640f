#pragma once

#include <functional>

class QObject;

// Trusting a CA compiled in from REPOSITORY_CA_FILE next to the system's means parsing the
// whole system CA store, which takes longer than building the window. This loads it on a
// worker thread once the window is shown, and holds back what needs it until then; the
// first request waits for it in every build, so no TLS set-up runs before the first frame.
namespace RepositoryTrust {

// Marks the trust as pending; until load() has finished, whenReady() waits.
void defer();
// Parses the compiled-in CA and the system's off the GUI thread, then makes them the
// default on the GUI thread. Without a compiled-in CA it only ends the wait.
void load();
bool isReady();
// Runs then at once when nothing is pending, else from the event loop when load() has
// finished, unless context is gone by then.
void whenReady(QObject *context, std::function<void()> then);

} // namespace RepositoryTrust
