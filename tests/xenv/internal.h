// Parts shared by the files of the library, not by its users.
#pragma once

#include "xenv.h"

#include <memory>

namespace xenv::detail {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

struct RawProperty {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::unique_ptr<unsigned char, XFreeDeleter> data;
};

// The whole property of any type; type None when it is missing or the window is gone.
RawProperty ReadProperty(Display* dpy, Window w, const char* name);

// Client-side errors (a window that vanished between two requests) must not end the test
// driver, as Xlib's default handler would.
void InstallErrorHandlers();

// Windows of `pid`: the window manager's client list first, then the root's children.
std::vector<Window> WindowsOfProcess(Display* dpy, pid_t pid);

} // namespace xenv::detail
