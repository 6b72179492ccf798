// What the robustness and monkey tests share: checking that the program still runs, taking the
// focus away and back, and resizing without trusting the window manager to grant every size.
#pragma once

#include "session.h"

#include <string>

namespace e2e {

struct Size {
    int width, height;
};
std::string Str(Size s); // "WxH"

// Fails, with the exit status, once the program has ended; waits `grace` for an end already
// on its way, such as an abort after an uncaught exception.
testing::AssertionResult StillRunning(xenv::Program& program,
                                      std::chrono::milliseconds grace = 150ms);

// Asks for a client size and waits for it; the size granted, which the window manager may
// have cut to the screen or to its own minimum.
Size ResizeClient(Display* dpy, Window w, Size size, std::chrono::milliseconds timeout = 1s);

// Focus to `other`, then back to `w`, each time waiting until the window manager agrees.
testing::AssertionResult FocusAwayAndBack(Display* dpy, Window w, const xenv::OtherWindow& other);

// Which reference a window must equal once it is back at its designed size.
enum class Looks { AsStarted, AsActivated, AsEither };

// Back to the designed size, active and with the pointer elsewhere, the window must look as
// `looks` says; a screenshot named `shot` shows how it looked.
void ExpectIntactAtDesignedSize(Display* dpy, const ProgramUnderTest& p, Running& run,
                                const References& refs, Looks looks, const std::string& shot);

} // namespace e2e
