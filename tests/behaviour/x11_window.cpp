/*
 * Ties one started program to its X window: the accessible tree is looked up by process id, the
 * exit status comes from the process.
 */
#include "x11_window.h"

namespace behaviour {

// The base is initialised before the members, so it reads `running` before the move.
X11Window::X11Window(Display* dpy, e2e::Running running, std::unique_ptr<xenv::Server> own,
                     const ReaderSession* reader)
    : XWindow(dpy, running.window, running.image), server_(std::move(own)),
      running_(std::move(running)), reader_(reader) {
}

testing::AssertionResult X11Window::ReadAccessible(Accessible& out) {
    if (!reader_) return testing::AssertionFailure() << "no screen reader in the program's session";
    return reader_->Read(running_.program->pid(), out);
}

std::optional<int> X11Window::WaitForExit(std::chrono::milliseconds timeout) {
    return running_.program->WaitForExit(timeout);
}

} // namespace behaviour
