/*
 * Builds clicks, key chords and settled captures out of the primitives each backend overrides, and
 * supplies the defaults for a backend that has nothing missing or inapplicable.
 */
#include "driver.h"

namespace behaviour {

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.path;
}

void PrintTo(const Launch& l, std::ostream* os) {
    *os << l.name;
}

void PrintTo(const Closing& c, std::ostream* os) {
    *os << c.name;
}

void Window::Click(Point p) {
    MoveTo(p);
    ButtonDown();
    ButtonUp();
}

void Window::KeyChord(const std::vector<std::string>& keys) {
    for (const auto& k : keys)
        KeyDown(k);
    // Reverse order, so that Alt+F4 lets go of F4 while Alt_L is still down.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        KeyUp(*k);
}

Image Window::SettledCapture(std::chrono::milliseconds timeout) {
    return xenv::Settled([&] { return Capture(); }, timeout);
}

std::string Driver::Missing(const Program&) const {
    return "";
}

std::string Driver::Inapplicable(const std::string&) const {
    return "";
}

} // namespace behaviour
