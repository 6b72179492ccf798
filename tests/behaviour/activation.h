// The ways a person activates the button, the pushes a person begins and calls off, and what
// an activation must change on screen: shared by the tables of every backend and by the X11
// tests of window managers, keyboards and failures.
#pragma once

#include "driver.h"
// (after it: it includes the framework first)
#include "e2e/pixels.h"

#include <ostream>
#include <span>

namespace behaviour {

struct Activation {
    const char* name;
    void (*press)(Window&);
    void (*release)(Window&);
    bool on_press; // whether it acts when pressed or when released
};
void PrintTo(const Activation& c, std::ostream* os);

// A left click on the button, Space and Enter.
std::span<const Activation> Activations();

// Pushes begun and called off: a held space bar that a press elsewhere on the window or a
// drag off the button ends. None may activate the button, neither then nor when the space
// bar is let go.
struct Gesture {
    const char* name;
    void (*act)(Window&);
};
std::span<const Gesture> CalledOffPushes();

// The longer status text starts where "Ready" did and reaches well past it; anything beyond
// the status box, over the button say, fails the comparison of the rest of the window.
void ExpectActivated(const Image& before, const Image& after);

} // namespace behaviour
