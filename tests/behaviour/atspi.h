// The screen reader's side of AT-SPI2, for the drivers of the Linux backends: a session bus of
// its own with the accessibility bus on it, switched on, as a desktop with a screen reader has;
// and a program's window as pyatspi, the library screen readers use, reads it.
#pragma once

#include "driver.h"
// (after it: it includes the framework first)
#include "xenv.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace behaviour {

class ReaderSession {
public:
    // What this machine lacks for a session (python3, the bus launcher); empty when nothing.
    static std::string Missing();

    // Throws std::runtime_error, with the log of what failed. `display` (DISPLAY, say) is
    // where the launcher and the programs show.
    explicit ReaderSession(xenv::Environment display);
    ~ReaderSession(); // stops the buses
    ReaderSession(const ReaderSession&) = delete;
    ReaderSession& operator=(const ReaderSession&) = delete;

    // The environment of a program that joins the session.
    const xenv::Environment& environment() const;
    // The window of the program of process `pid` and everything in it, once it has joined.
    testing::AssertionResult Read(pid_t pid, Accessible& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace behaviour
