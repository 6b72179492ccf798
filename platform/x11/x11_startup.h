// The freedesktop startup-notification protocol, the X11 side of the "program starting"
// feedback a launcher shows: the id it handed the program, and the message that ends it.
#pragma once

#include <X11/Xlib.h>
#include <optional>
#include <string>
#include <string_view>

namespace pl::x11 {

struct StartupId {
    std::string id;
    std::optional<Time> launch_time; // from the id's _TIME part, when it has one
};

// DESKTOP_STARTUP_ID, taken out of the environment so that nothing started later inherits it.
std::optional<StartupId> TakeStartupId();
std::optional<Time> LaunchTime(std::string_view id);
// `remove: ID="..."`, the id quoted as the protocol asks.
std::string RemoveMessage(std::string_view id);
// Sends a message to the root window in 20-byte pieces, the first typed `begin`, the rest
// `more`, the last ending with NUL.
void SendStartupMessage(Display* dpy, Atom begin, Atom more, std::string_view message);

} // namespace pl::x11
