#pragma once

// For programs without a JUCEApplication that open windows: the test host's editor command, the
// editor tests and the editor benchmark.

#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
 #include <dlfcn.h>
#endif

namespace ondrel
{
/** A bare X server without a window manager answers some of the framework's requests with errors
    (BadAtom, for instance), and Xlib's default handler ends the process on the first one; only a
    JUCEApplication installs its own. Call before the framework opens the display. Does nothing
    where there is no X11. */
inline void installXErrorHandler()
{
#if defined(__linux__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
    if (x11 == nullptr)
        return;

    using InitThreads = int (*)();
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto initThreads = reinterpret_cast<InitThreads> (dlsym (x11, "XInitThreads")))
        initThreads();
    if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
        setErrorHandler ([] (void*, void*) { return 0; });
#endif
}
} // namespace ondrel
