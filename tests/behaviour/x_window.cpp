/*
 * Turns each request into a call on the X session and reads the answer back afresh, with no window
 * state cached. Buttons and keys name only the display, so they land wherever pointer and focus
 * are: MoveTo has to come before ButtonDown.
 */
#include "x_window.h"

#include <X11/Xutil.h>
#include <algorithm>

namespace behaviour {
namespace {

bool Has(const std::vector<std::string>& states, const char* state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

} // namespace

XWindow::XWindow(Display* dpy, ::Window window, Image start) : dpy_(dpy), window_(window) {
    // Assigned here because a base class's member cannot stand in the initialiser list.
    start_ = std::move(start);
}

void XWindow::MoveTo(Point p) {
    xenv::MoveTo(dpy_, window_, p.x, p.y);
}

void XWindow::ButtonDown() {
    xenv::ButtonDown(dpy_);
}

void XWindow::ButtonUp() {
    xenv::ButtonUp(dpy_);
}

void XWindow::KeyDown(const std::string& key) {
    xenv::KeyDown(dpy_, key);
}

void XWindow::KeyUp(const std::string& key) {
    xenv::KeyUp(dpy_, key);
}

Image XWindow::Capture() {
    return xenv::CaptureClient(dpy_, window_);
}

Size XWindow::ClientSize() {
    const Rect r = xenv::ClientRect(dpy_, window_);
    return {r.width, r.height};
}

void XWindow::Resize(Size size) {
    xenv::Resize(dpy_, window_, size.width, size.height);
}

bool XWindow::Maximised() {
    // Both directions count: a window stretched only in height has just the VERT state, and is not
    // maximised.
    const auto states = xenv::NetWmState(dpy_, window_);
    return Has(states, "_NET_WM_STATE_MAXIMIZED_VERT") &&
           Has(states, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Iconic as ICCCM has it, and hidden as EWMH has it.
bool XWindow::Minimised() {
    const auto state = xenv::CardinalProperty(dpy_, window_, "WM_STATE");
    // WM_STATE is empty until a window manager sets it, so that is tested before the first element
    // is read.
    return !state.empty() && state[0] == IconicState &&
           Has(xenv::NetWmState(dpy_, window_), "_NET_WM_STATE_HIDDEN");
}

bool XWindow::Active() {
    const auto active = xenv::CardinalProperty(dpy_, DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW");
    // The window manager's word and the X server's real input focus must agree, since one can
    // change before the other.
    return active.size() == 1 && ::Window(active[0]) == window_ &&
           xenv::HasInputFocus(dpy_, window_);
}

void XWindow::CloseByWindowManager() {
    xenv::CloseByWindowManager(dpy_, window_);
}

bool WaitUntilTakenOn(Display* dpy, ::Window window) {
    return xenv::WaitUntil([&] { return xenv::Framed(dpy, window); });
}

} // namespace behaviour
