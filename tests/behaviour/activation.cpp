/*
 * Keeps the tables of ways to push the button as pairs of plain functions on a Window, so that
 * tests can look at the screen between press and release. The called-off pushes run as single
 * gestures, paced by watching the button's own pixels. The closing check compares pictures taken
 * before and after an activation.
 */
#include "activation.h"
// (after it: it includes the framework first)
#include "e2e/layout.h"
#include "wait.h"

namespace behaviour {
namespace {

using namespace e2e::layout;
using e2e::Box;
using e2e::Difference;
using e2e::NotWhite;
using e2e::Str;
using e2e::Whitened;

constexpr const char* kActivated = "Two landscape illustrations in the catalog.";
constexpr Point kButtonCentre{kButtonX, kButtonY};
constexpr Point kAway{kPicture2.x + 100, kPicture2.y + 70};

const Activation kActivations[] = {
    {"LeftClick",
     [](Window& r) {
         r.MoveTo(kButtonCentre);
         r.ButtonDown();
     },
     [](Window& r) { r.ButtonUp(); }, false},
    {"Space", [](Window& r) { r.KeyDown("space"); }, [](Window& r) { r.KeyUp("space"); }, false},
    {"Enter", [](Window& r) { r.KeyDown("Return"); }, [](Window& r) { r.KeyUp("Return"); }, true},
};

// Each step waits until the button shows it, as a person's hands do: a window manager that
// holds a press for a moment (to raise the window) lets a later key release overtake it.
void WaitForButton(Window& r, bool pushed) {
    // The start picture serves as the raised look, so the button must not be held down in it. With
    // `pushed` true the wait ends once the pixels differ from it, with false once they match
    // again. After two seconds the gesture goes on regardless.
    const Image raised = r.start().crop(kButton);
    xenv::WaitUntil([&] { return (r.Capture().crop(kButton) == raised) != pushed; }, 2s);
}

const Gesture kCalledOff[] = {
    {"space, then a click on the window",
     [](Window& r) {
         r.KeyDown("space");
         WaitForButton(r, true);
         r.Click(kAway);
         WaitForButton(r, false);
         r.KeyUp("space");
     }},
    {"space, then a drag off the button",
     [](Window& r) {
         r.KeyDown("space");
         WaitForButton(r, true);
         r.MoveTo(kButtonCentre);
         r.ButtonDown();
         // Moving while the mouse button is down makes this a drag; the release then lands off the
         // button.
         r.MoveTo(kAway);
         r.ButtonUp();
         WaitForButton(r, false);
         r.KeyUp("space");
     }},
};

int Right(Rect r) {
    return r.x + r.width;
}

} // namespace

void PrintTo(const Activation& c, std::ostream* os) {
    *os << c.name;
}

std::span<const Activation> Activations() {
    return kActivations;
}

std::span<const Gesture> CalledOffPushes() {
    return kCalledOff;
}

void ExpectActivated(const Image& before, const Image& after) {
    const auto ready = Box(before, kStatus, NotWhite), ink = Box(after, kStatus, NotWhite);
    ASSERT_TRUE(ready && ink) << "no status text";
    EXPECT_LE(ink->x, kStatus.x + kBleed + 4) << "status ink " << Str(*ink);
    // Were "Ready" to end at x = 60, the new ink would have to reach at least 210.
    EXPECT_GE(Right(*ink), Right(*ready) + 150)
        << "status ink " << Str(*ink) << " too short for \"" << kActivated << "\"";
    // The status box is blanked in both pictures, so only the rest of the window is compared.
    const auto diff = Difference(Whitened(before, kStatus), Whitened(after, kStatus));
    EXPECT_FALSE(diff) << "changed outside the status line: " << Str(*diff);
}

} // namespace behaviour
