// The backends a program carries: each registers itself where it is linked in, and the
// program starts on the first that can start here, or on the one the user names in
// LUMENVALDORA_BACKEND.
#pragma once

#include "platform.h"

#include <memory>
#include <string_view>

namespace pl {

struct Backend {
    std::string_view name; // as LUMENVALDORA_BACKEND names it: "x11", "win32"
    int order;             // the lowest is tried first
    // Why the system it speaks to is not there at all ("DISPLAY is not set"), asked without
    // connecting to it; null where it is.
    const char* (*absent)();
    // The platform, or null where it cannot start, having recorded why (pl::Fail).
    std::unique_ptr<Platform> (*start)();
};

// A static object of a backend's own file: the backend is known from the program's start on.
class BackendRegistration {
public:
    explicit BackendRegistration(const Backend& backend);
};

// How a failure is shown where the platform's users see messages; set by the part of the
// layer that knows (a terminal's stderr, a message box). Without one it goes to stderr.
using FailureReporter = void (*)(std::string_view message);
class ReporterRegistration {
public:
    explicit ReporterRegistration(FailureReporter reporter);
};

} // namespace pl
