// A run of a Linux program in an X session: its process and window, and the session it has
// to itself when a launch needs one. The X11 driver makes these, and so do the X11 tests that
// drive the tables' activations under window managers of their own.
#pragma once

#include "x_window.h"
// (after it: it includes the framework first)
#include "atspi.h"
#include "e2e/session.h"

namespace behaviour {

class X11Window : public XWindow {
public:
    // `dpy` is the display of the session the program runs in: `own` if given, else one its
    // caller keeps. `reader`, if any, is the screen reader of that session.
    X11Window(Display* dpy, e2e::Running running, std::unique_ptr<xenv::Server> own = nullptr,
              const ReaderSession* reader = nullptr);

    xenv::Program& program() { return *running_.program; }

    testing::AssertionResult ReadAccessible(Accessible& out) override;
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) override;

private:
    std::unique_ptr<xenv::Server> server_; // first made, last gone: the program ends before it
    e2e::Running running_;
    const ReaderSession* reader_;
};

} // namespace behaviour
