// Before any X header: Xlib's None and Bool macros break the framework's own headers.
#include <gtest/gtest.h>
// (kept apart from the rest, so that sorting keeps it first)
#include "activation.h"
#include "session.h"

namespace e2e {
namespace {

using namespace layout;
using namespace std::chrono_literals;

constexpr const char* kActivated = "Two landscape illustrations in the catalog.";

const Activation kActivations[] = {
    {"LeftClick",
     [](Display* d, Window w) {
         xenv::MoveTo(d, w, kButtonX, kButtonY);
         xenv::ButtonDown(d);
     },
     [](Display* d, Window) { xenv::ButtonUp(d); }, false},
    {"Space", [](Display* d, Window) { xenv::KeyDown(d, "space"); },
     [](Display* d, Window) { xenv::KeyUp(d, "space"); }, false},
    {"Enter", [](Display* d, Window) { xenv::KeyDown(d, "Return"); },
     [](Display* d, Window) { xenv::KeyUp(d, "Return"); }, true},
};

constexpr int kAwayX = kPicture2.x + 100, kAwayY = kPicture2.y + 70;

// Each step waits until the button shows it, as a person's hands do: a window manager that
// holds a press for a moment (to raise the window) lets a later key release overtake it.
void WaitForButton(Display* d, Window w, const Image& start, bool pushed) {
    const Image raised = start.crop(kButton);
    xenv::WaitUntil([&] { return (xenv::CaptureClient(d, w).crop(kButton) == raised) != pushed; },
                    2s);
}

const Gesture kCalledOff[] = {
    {"space, then a click on the window",
     [](Display* d, Window w, const Image& start) {
         xenv::KeyDown(d, "space");
         WaitForButton(d, w, start, true);
         xenv::Click(d, w, kAwayX, kAwayY);
         WaitForButton(d, w, start, false);
         xenv::KeyUp(d, "space");
     }},
    {"space, then a drag off the button",
     [](Display* d, Window w, const Image& start) {
         xenv::KeyDown(d, "space");
         WaitForButton(d, w, start, true);
         xenv::MoveTo(d, w, kButtonX, kButtonY);
         xenv::ButtonDown(d);
         xenv::MoveTo(d, w, kAwayX, kAwayY);
         xenv::ButtonUp(d);
         WaitForButton(d, w, start, false);
         xenv::KeyUp(d, "space");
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
    EXPECT_GE(Right(*ink), Right(*ready) + 150)
        << "status ink " << Str(*ink) << " too short for \"" << kActivated << "\"";
    const auto diff = Difference(Whitened(before, kStatus), Whitened(after, kStatus));
    EXPECT_FALSE(diff) << "changed outside the status line: " << Str(*diff);
}

} // namespace e2e
