#include "x11_startup.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pl::x11 {

std::optional<StartupId> TakeStartupId() {
    const char* value = std::getenv("DESKTOP_STARTUP_ID");
    if (!value || !*value) return std::nullopt;
    StartupId s{value, LaunchTime(value)};
    unsetenv("DESKTOP_STARTUP_ID");
    return s;
}

// "...._TIME<n>": the X server time of the user's action that launched the program. A
// launcher that knows no time sends 0, which as a user time would mean "do not focus"; a
// time is 32 bits, and one beyond them would wrap to such a 0.
std::optional<Time> LaunchTime(std::string_view id) {
    std::size_t at = id.rfind("_TIME");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view digits = id.substr(at + 5);
    std::uint64_t time = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    if (error != std::errc() || end == digits.data() || time == 0 || time > UINT32_MAX)
        return std::nullopt;
    return Time(time);
}

std::string RemoveMessage(std::string_view id) {
    std::string m = "remove: ID=\"";
    for (char c : id) {
        if (c == '"' || c == '\\') m += '\\';
        m += c;
    }
    return m + '"';
}

// The window that sends the pieces is one of ours made for it, as the protocol wants.
void SendStartupMessage(Display* dpy, Atom begin, Atom more, std::string_view message) {
    ::Window root = DefaultRootWindow(dpy);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    ::Window sender = XCreateWindow(dpy, root, -100, -100, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                    CWOverrideRedirect, &a);
    std::string text(message);
    text += '\0';
    for (std::size_t at = 0; at < text.size(); at += 20) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = sender;
        e.xclient.message_type = at == 0 ? begin : more;
        e.xclient.format = 8;
        std::size_t n = std::min<std::size_t>(20, text.size() - at);
        std::memcpy(e.xclient.data.b, text.data() + at, n);
        XSendEvent(dpy, root, False, PropertyChangeMask, &e);
    }
    XDestroyWindow(dpy, sender);
    XFlush(dpy);
}

} // namespace pl::x11
