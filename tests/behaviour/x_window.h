// The X side of a run, which the X11 and the Wine drivers share: under both, the program's
// window is an X window in an Xvfb session with a window manager, given input through XTest
// and read back from the screen.
#pragma once

#include "driver.h"
// (after it: Xlib's None and Bool macros break the framework's own headers)
#include "xenv.h"

namespace behaviour {

class XWindow : public Window {
public:
    XWindow(Display* dpy, ::Window window, Image start);

    Display* display() const { return dpy_; }
    ::Window window() const { return window_; }

    void MoveTo(Point p) override;
    void ButtonDown() override;
    void ButtonUp() override;
    void KeyDown(const std::string& key) override;
    void KeyUp(const std::string& key) override;
    Image Capture() override;
    Size ClientSize() override;
    void Resize(Size size) override;
    bool Maximised() override;
    bool Minimised() override;
    bool Active() override;
    void CloseByWindowManager() override;

private:
    Display* dpy_;
    ::Window window_;
};

// HACK: openbox: it sets WM_STATE on a window that starts minimised before it puts the window
// into its frame, and drops a close request that reaches it in between (the window is then
// still being taken on), as a person could not send one: a minimised start is over once the
// window is framed. False when it never is.
bool WaitUntilTakenOn(Display* dpy, ::Window window);

} // namespace behaviour
