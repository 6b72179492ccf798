/*
 * Starts the X session the tests share and takes a program from launch to a captured window. Start
 * launches it, waits for a window that is active and painted, and leaves process, window and
 * picture in a Running. WaitForChange compares later captures with such a picture, and
 * GetReferences builds on both to keep one pair of pictures per program id. One static pointer
 * holds the shared server: SharedServer fills it on demand, StopSharedServer empties it.
 */
#include "session.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace e2e {
namespace {

std::unique_ptr<xenv::Server>& Shared() {
    static std::unique_ptr<xenv::Server> server;
    return server;
}

// "Suite.Test-Case" from "Program/Suite.Test/<program>_Case": the folder names the program.
std::string TestFileName(const ProgramUnderTest& p) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "test";
    // Without a slash find() gives npos, and npos + 1 wraps to 0, so the whole string is kept.
    auto after_slash = [](const std::string& s) { return s.substr(s.find('/') + 1); };
    const std::string name = info->name();
    std::string test = name.substr(0, name.find('/'));
    // For program "foo", "Opens/foo_Zero" leaves "_Zero" and ends as "Opens-Zero"; "Opens/foo"
    // leaves nothing and stays "Opens". The min keeps substr from throwing when the name is
    // shorter than the id.
    std::string suffix = after_slash(name).substr(std::min(p.id.size(), after_slash(name).size()));
    if (!suffix.empty()) test.append("-").append(suffix, 1);
    return after_slash(info->test_suite_name()) + "." + test;
}

std::string Describe(const ProgramUnderTest& p, xenv::Program& program) {
    // A zero timeout only asks whether the program has already ended, so a crash at startup shows
    // up in the failure message.
    if (auto status = program.WaitForExit(0ms))
        return p.path + " exited with status " + std::to_string(*status);
    return p.path;
}

} // namespace

bool Painted(Display* dpy, Window w) {
    return Count(xenv::CaptureClient(dpy, w), layout::kClient, NotWhite) > 0;
}

xenv::Server& SharedServer() {
    if (!Shared()) Shared() = std::make_unique<xenv::Server>();
    return *Shared();
}

void StopSharedServer() {
    Shared().reset();
}

void ReleaseSharedInput() {
    // Asks the pointer, not SharedServer(), so that a test without the shared session does not
    // start one in its teardown.
    if (Shared()) xenv::ReleaseAll(Shared()->display());
}

Window ActiveWindow(Display* dpy) {
    const auto active = xenv::CardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW");
    return active.empty() ? None : Window(active[0]);
}

testing::AssertionResult Start(xenv::Server& server, const ProgramUnderTest& p, Running& out,
                               std::vector<std::string> args, Timeouts t, xenv::Environment env) {
    try {
        out.program =
            std::make_unique<xenv::Program>(server, p.path, std::move(args), std::move(env));
    } catch (const std::exception& e) {
        // A failed launch becomes a test failure with its reason instead of an exception that
        // leaves the test body.
        return testing::AssertionFailure() << e.what();
    }
    Display* dpy = server.display();
    out.window = out.program->WaitForWindow(t.window);
    if (!out.window)
        return testing::AssertionFailure() << Describe(p, *out.program) << ": no window";
    // t.window limits each of the three waits separately, so with the default 5s they may take 15s
    // together, before t.settle begins.
    if (!xenv::WaitUntil([&] { return ActiveWindow(dpy) == out.window; }, t.window))
        return testing::AssertionFailure() << p.path << ": the window never became active";
    if (!xenv::WaitUntil([&] { return Painted(dpy, out.window); }, t.window))
        return testing::AssertionFailure() << p.path << ": the window stayed blank white";
    out.image = xenv::SettledCapture(dpy, out.window, t.settle);
    return testing::AssertionSuccess();
}

testing::AssertionResult WaitForChange(Display* dpy, Window w, Rect region, const Image& before,
                                       Image& after, std::chrono::milliseconds timeout) {
    return WaitForChange([&] { return xenv::CaptureClient(dpy, w); }, region, before, after,
                         timeout);
}

testing::AssertionResult WaitForChange(const std::function<Image()>& capture, Rect region,
                                       const Image& before, Image& after,
                                       std::chrono::milliseconds timeout) {
    const Image old = before.crop(region);
    // Only `region` decides whether something changed, but `after` receives the whole capture.
    // `timeout` covers the wait for the first difference; settling has its own 3s.
    if (!xenv::WaitUntil([&] { return capture().crop(region) != old; }, timeout))
        return testing::AssertionFailure() << "nothing changed in " << Str(region);
    after = xenv::Settled(capture, 3s);
    return testing::AssertionSuccess();
}

testing::AssertionResult GetReferences(const ProgramUnderTest& p, const References*& out) {
    static std::map<std::string, References> cache;
    // Only complete pairs are stored, so after a failure the next call starts the program again.
    if (auto found = cache.find(p.id); found != cache.end()) {
        out = &found->second;
        return testing::AssertionSuccess();
    }
    Running r;
    References refs;
    if (auto started = Start(SharedServer(), p, r); !started) return started;
    refs.start = r.image;
    Display* dpy = SharedServer().display();
    xenv::Click(dpy, r.window, layout::kButtonX, layout::kButtonY);
    if (auto changed = WaitForChange(dpy, r.window, layout::kStatus, r.image, refs.activated);
        !changed)
        return testing::AssertionFailure() << "a click on the button: " << changed.message();
    // A std::map does not move its elements on insertion, so pointers handed out earlier stay
    // valid as other programs are added.
    out = &(cache[p.id] = std::move(refs));
    return testing::AssertionSuccess();
}

bool HasFocusRectangle(const Image& image) {
    auto dotted = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x)
            if (ColumnTransitions(image, x, layout::kButton.y + 3,
                                  layout::kButton.y + layout::kButton.height - 3,
                                  layout::kFace) >= 8)
                return true;
        return false;
    };
    const int right = layout::kButton.x + layout::kButton.width;
    // Looks at six columns on each side, 2 to 7 pixels in from the edge, and wants a dotted one on
    // both sides.
    return dotted(layout::kButton.x + 2, layout::kButton.x + 8) && dotted(right - 8, right - 2);
}

void SaveShot(const ProgramUnderTest& p, const std::string& step, const Image& image) {
    const std::filesystem::path dir = std::filesystem::path("screenshots") / p.id;
    std::error_code ignored;
    // An error here is not reported by itself: without the folder the write below fails and
    // reports it.
    std::filesystem::create_directories(dir, ignored);
    const auto file = dir / (TestFileName(p) + "-" + step + ".png");
    if (!xenv::WritePng(image, file.string())) ADD_FAILURE() << "cannot write " << file;
}

std::string ProgramName(const testing::TestParamInfo<ProgramUnderTest>& info) {
    return info.param.id;
}

} // namespace e2e
