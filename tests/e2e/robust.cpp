/*
 * Drives a window through resizes and focus changes and judges the result by what the X server
 * reports and shows. Each step asks for a change, then polls until it has happened or a time limit
 * passes, because the window manager acts in its own time. ExpectIntactAtDesignedSize builds on
 * the others: it restores size and focus first, and only then compares pixels.
 */
#include "robust.h"

#include <algorithm>

namespace e2e {
namespace {

Size ClientSize(Display* dpy, Window w) {
    const Rect r = xenv::ClientRect(dpy, w);
    return {r.width, r.height};
}

testing::AssertionResult BecomesActive(Display* dpy, Window w, const char* what) {
    if (xenv::WaitUntil([&] { return ActiveWindow(dpy) == w; }, 3s))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << " never became active";
}

} // namespace

std::string Str(Size s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
}

testing::AssertionResult StillRunning(xenv::Program& program, std::chrono::milliseconds grace) {
    // Tests whether there is a status, not its value, so a program that ended with 0 fails too.
    if (const auto status = program.WaitForExit(grace))
        return testing::AssertionFailure() << "the program ended with status " << *status;
    return testing::AssertionSuccess();
}

Size ResizeClient(Display* dpy, Window w, Size size, std::chrono::milliseconds timeout) {
    xenv::Resize(dpy, w, size.width, size.height);
    xenv::WaitUntil(
        [&] {
            const Size now = ClientSize(dpy, w);
            return now.width == size.width && now.height == size.height;
        },
        timeout);
    // Running out of time is no failure here: the size is read afresh, and the caller decides
    // whether it will do.
    return ClientSize(dpy, w);
}

testing::AssertionResult FocusAwayAndBack(Display* dpy, Window w, const xenv::OtherWindow& other) {
    xenv::Activate(dpy, other.window());
    // Without this wait the second one could succeed at once, on `w` still being active from
    // before.
    if (auto away = BecomesActive(dpy, other.window(), "the other window"); !away) return away;
    xenv::Activate(dpy, w);
    return BecomesActive(dpy, w, "the program's window, given the focus back,");
}

void ExpectIntactAtDesignedSize(Display* dpy, const ProgramUnderTest& p, Running& run,
                                const References& refs, Looks looks, const std::string& shot) {
    using namespace layout;
    const Size size = ResizeClient(dpy, run.window, {kWidth, kHeight}, 3s);
    // Compared as text so that a failure prints both sizes as "WxH". An ASSERT leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(Str(size), Str(Size{kWidth, kHeight})) << "cannot size the window back";
    xenv::Activate(dpy, run.window);
    ASSERT_TRUE(BecomesActive(dpy, run.window, "the program's window"));
    const Rect client = xenv::ClientRect(dpy, run.window);
    // A client area at 300,200 gives -300,-200 in its own coordinates, which is 0,0 on the screen.
    xenv::MoveTo(dpy, run.window, -client.x, -client.y); // the screen's corner, off the window
    const Image now = xenv::SettledCapture(dpy, run.window);
    // Saved before the comparisons, so the picture exists whether or not they pass.
    SaveShot(p, shot, now);
    // Both differences are taken whatever `looks` is, since AsActivated also uses the first to
    // tell a lost activation from wrong drawing. No value means no difference.
    const auto from_start = Difference(refs.start, now);
    const auto from_activated = Difference(refs.activated, now);
    auto where = [](const std::optional<Rect>& r) { return r ? Str(*r) : "nowhere"; };
    switch (looks) {
    case Looks::AsStarted:
        EXPECT_FALSE(from_start) << "differs from the start in " << where(from_start);
        break;
    case Looks::AsActivated:
        EXPECT_FALSE(from_activated)
            << "differs from the window after an activation in " << where(from_activated)
            << (from_start ? "" : "; it looks as at the start: the activation was lost");
        break;
    case Looks::AsEither:
        EXPECT_TRUE(!from_start || !from_activated)
            << "neither as at the start (differs in " << where(from_start)
            << ") nor as after an activation (differs in " << where(from_activated) << ")";
        break;
    }
}

} // namespace e2e
