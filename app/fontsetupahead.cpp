#include "app/fontsetupahead.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <dlfcn.h>
#define STARTER_FONTCONFIG_AHEAD 1
#endif

namespace {

#ifdef STARTER_FONTCONFIG_AHEAD
bool setUpFontconfig()
{
    // Only the copy Qt's libraries brought in: nothing is loaded for this alone, and where
    // Qt uses no fontconfig there is nothing to do.
    void *library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    using Init = int (*)();
    const auto init = reinterpret_cast<Init>(dlsym(library, "FcInit"));
    const bool done = init && init() != 0;
    dlclose(library);
    return done;
}
#endif

} // namespace

FontSetUpAhead::FontSetUpAhead()
{
#ifdef STARTER_FONTCONFIG_AHEAD
    thread = std::thread([this] { setUp = setUpFontconfig(); });
#endif
}

FontSetUpAhead::~FontSetUpAhead()
{
    wait();
}

bool FontSetUpAhead::wait()
{
    if (thread.joinable())
        thread.join();
    return setUp;
}
