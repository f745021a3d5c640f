#pragma once

#include <thread>

// Fontconfig reads its configuration and its caches of the system's fonts the first time
// Qt's font database is used, milliseconds the window's construction would wait for. Made
// first thing in main, this object reads them on a thread of its own while the application
// sets itself up. wait() before the first font is used, so that the two never read them at
// the same time. Only where Qt's own libraries have loaded fontconfig; elsewhere nothing runs.
class FontSetUpAhead
{
public:
    FontSetUpAhead();
    ~FontSetUpAhead();
    FontSetUpAhead(const FontSetUpAhead &) = delete;
    FontSetUpAhead &operator=(const FontSetUpAhead &) = delete;

    // Whether fontconfig was found and set up.
    bool wait();

private:
    bool setUp = false;
    std::thread thread;
};
