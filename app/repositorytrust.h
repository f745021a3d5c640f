#pragma once

#include <functional>

class QObject;

// Trusting a CA compiled in from REPOSITORY_CA_FILE next to the system's means parsing the
// whole system CA store, which takes longer than building the window. This loads it on a
// worker thread once the window is shown, and holds back what needs it until then.
namespace RepositoryTrust {

// Marks the trust as pending when a CA is compiled in; until load() has finished,
// whenReady() waits. Without a compiled-in CA nothing is pending.
void defer();
// Parses the system's CAs off the GUI thread, then makes them and the compiled-in ones
// the default on the GUI thread.
void load();
bool isReady();
// Runs then at once when nothing is pending, else from the event loop when load() has
// finished, unless context is gone by then.
void whenReady(QObject *context, std::function<void()> then);

} // namespace RepositoryTrust
