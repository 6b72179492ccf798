// The Wayland backend's driver: the Linux programs in headless sway at 1280x1024, started as a
// person starts them there, used through the virtual pointer and keyboard, seen through
// screencopy, resized and closed through sway's IPC, and read by a screen reader over AT-SPI2.
// Usage: behaviour_wayland [test flags] PROGRAM[=CLASS]...
#include "driver.h"
// (after it: it includes the framework first)
#include "atspi.h"
#include "e2e/layout.h"
#include "e2e/programs.h"
#include "wlenv.h"

#include <algorithm>
#include <stdexcept>

namespace behaviour {
namespace {

using namespace e2e::layout;

// Every build's id: its desktop entry's name.
constexpr const char* kAppIds = "^io\\.github\\.lumenvaldora\\.";

// sway floats a window by a rule of the user's, else tiles it, and a lone tiled window fills
// the output: that is how sway shows a window maximised (it tells an xdg-shell client of
// version 1 so). Each needs a session of its own, since the rule holds for the session.
const std::vector<Launch> kLaunches = {
    {"Normal", Shown::kNormal, "floating enable"},
    {"Maximised", Shown::kMaximised, ""},
    {"Minimised", Shown::kMinimised, ""},
};

// sway's own key to close the focused window, in its default configuration.
constexpr const char* kSwayKeys = "set $mod Mod4\nbindsym $mod+Shift+q kill\n";

wlenv::Session::Options SessionOptions(const std::string& rule) {
    wlenv::Session::Options o;
    o.cursor = false; // sway draws its pointer into the captures, where it rests on the button
    o.sway_config = kSwayKeys;
    if (!rule.empty())
        o.sway_config += std::string("for_window [app_id=\"") + kAppIds + "\"] " + rule + "\n";
    return o;
}

class WaylandWindow : public Window {
public:
    WaylandWindow(wlenv::Session& session, std::unique_ptr<wlenv::Program> program,
                  wlenv::Window window, std::unique_ptr<wlenv::Session> own,
                  const ReaderSession* reader)
        : own_(std::move(own)), session_(session), program_(std::move(program)), window_(window),
          reader_(reader) {}

    testing::AssertionResult WaitUntilReady() {
        if (!wlenv::WaitUntil([&] { return Active(); }, 10s))
            return testing::AssertionFailure() << "the window never got the focus";
        auto painted = [&] {
            const Image shown = Capture();
            return std::any_of(shown.pixels.begin(), shown.pixels.end(),
                               [](std::uint32_t p) { return p != 0xFFFFFF; });
        };
        if (!wlenv::WaitUntil(painted, 10s))
            return testing::AssertionFailure() << "the window stayed blank white";
        start_ = SettledCapture();
        return testing::AssertionSuccess();
    }

    void MoveTo(Point p) override {
        const wlenv::Rect at = Now().content;
        session_.MoveTo(at.x + p.x, at.y + p.y);
    }
    void ButtonDown() override { session_.ButtonDown(); }
    void ButtonUp() override { session_.ButtonUp(); }
    void KeyDown(const std::string& key) override { session_.KeyDown(key); }
    void KeyUp(const std::string& key) override { session_.KeyUp(key); }
    Image Capture() override { return session_.Capture(Now().content); }

    // Once sway's configure round is over, what it shows.
    Size ClientSize() override {
        const auto settled = session_.WaitForWindow(program_->pid(), 2s);
        const wlenv::Rect r = settled ? settled->content : Now().content;
        return {r.width, r.height};
    }
    // sway sizes the container, its title bar and borders included, which it does not tell:
    // the request adds what they took the last time, and makes up a shortfall once.
    void Resize(Size size) override {
        Ask(size);
        const auto w = session_.WaitForWindow(program_->pid(), 2s);
        if (!w || (Size{w->content.width, w->content.height} == size)) return;
        frame_.width += size.width - w->content.width;
        frame_.height += size.height - w->content.height;
        Ask(size);
    }
    bool Maximised() override {
        const wlenv::Window w = Now();
        const wlenv::Rect out = session_.output();
        return !w.floating && w.rect.x == out.x && w.rect.width == out.width &&
               w.rect.y + w.rect.height == out.y + out.height;
    }
    bool Minimised() override { return false; } // sway has no such state
    bool Active() override { return Now().focused; }
    void CloseByWindowManager() override { session_.Close(Now()); }

    testing::AssertionResult ReadAccessible(Accessible& out) override {
        if (!reader_)
            return testing::AssertionFailure() << "no screen reader in the program's session";
        return reader_->Read(program_->pid(), out);
    }
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) override {
        return program_->WaitForExit(timeout);
    }

private:
    // The window as sway has it now; as last seen once it is gone.
    wlenv::Window Now() {
        for (const wlenv::Window& w : session_.Windows())
            if (w.id == window_.id) window_ = w;
        return window_;
    }
    void Ask(Size size) {
        session_.Command("[con_id=" + std::to_string(window_.id) + "] resize set width " +
                         std::to_string(size.width + frame_.width) + " px height " +
                         std::to_string(size.height + frame_.height) + " px");
    }

    std::unique_ptr<wlenv::Session> own_; // first made, last gone: the program ends before it
    wlenv::Session& session_;
    std::unique_ptr<wlenv::Program> program_;
    wlenv::Window window_;
    const ReaderSession* reader_;
    Size frame_; // what sway's frame adds to the client area
};

const std::vector<Closing> kClosings = {
    {"SwayKillKey",
     [](Window& r) {
         r.KeyChord({"Super_L", "Shift_L", "q"});
     }},
};

class WaylandDriver : public Driver {
public:
    WaylandDriver() {
        for (const auto& p : e2e::Programs())
            programs_.push_back({p.path, p.id});
    }

    const std::vector<Program>& programs() const override { return programs_; }
    std::vector<Launch> Launches() const override { return kLaunches; }
    std::vector<Closing> Closings() const override { return kClosings; }

    std::string Inapplicable(const std::string& table_case) const override {
        if (table_case == "Minimised")
            return "sway has no minimised state (a window is tiled, floating, in full screen or "
                   "in the scratchpad), so no way to start a window minimised";
        if (table_case == "AltF4")
            return "sway binds no Alt+F4; its own key to close a window is the case SwayKillKey";
        return "";
    }

    testing::AssertionResult Start(const Program& program, const Launch& launch, bool reader,
                                   std::unique_ptr<Window>& out) override {
        try {
            if (reader) return StartWithReader(program, out);
            if (launch.shown == Shown::kNormal) return StartIn(Shared(), program, {}, out);
            auto own = std::make_unique<wlenv::Session>(SessionOptions(launch.how));
            wlenv::Session& in = *own;
            return StartIn(in, program, {}, out, std::move(own));
        } catch (const std::exception& e) {
            return testing::AssertionFailure() << e.what();
        }
    }

    void ReleaseInput() override {
        if (shared_) shared_->ReleaseAll();
    }

private:
    wlenv::Session& Shared() {
        if (!shared_) shared_ = std::make_unique<wlenv::Session>(SessionOptions("floating enable"));
        return *shared_;
    }

    static testing::AssertionResult StartIn(wlenv::Session& session, const Program& p,
                                            wlenv::Environment env, std::unique_ptr<Window>& out,
                                            std::unique_ptr<wlenv::Session> own = nullptr,
                                            const ReaderSession* reader = nullptr) {
        auto program = std::make_unique<wlenv::Program>(session, p.path, std::vector<std::string>{},
                                                        std::move(env));
        const auto window = program->WaitForWindow(10s);
        if (!window)
            return testing::AssertionFailure() << p.path << ": no window; it said:\n"
                                               << program->Output();
        auto run = std::make_unique<WaylandWindow>(session, std::move(program), *window,
                                                   std::move(own), reader);
        if (auto ready = run->WaitUntilReady(); !ready) return ready;
        out = std::move(run);
        return testing::AssertionSuccess();
    }

    // The screen reader's buses beside the shared session. The reader's session has a
    // runtime folder of its own, so the program is given the compositor's socket by its path.
    testing::AssertionResult StartWithReader(const Program& p, std::unique_ptr<Window>& out) {
        if (const std::string missing = ReaderSession::Missing(); !missing.empty())
            return testing::AssertionFailure() << "no screen reader here: " << missing;
        wlenv::Session& session = Shared();
        if (!reader_)
            reader_ = std::make_unique<ReaderSession>(xenv::Environment{
                {"WAYLAND_DISPLAY", session.runtime_dir() + "/" + session.wayland_display()}});
        return StartIn(session, p, reader_->environment(), out, nullptr, reader_.get());
    }

    std::vector<Program> programs_;
    std::unique_ptr<wlenv::Session> shared_;
    std::unique_ptr<ReaderSession> reader_; // after the session: ended before it
};

} // namespace

std::unique_ptr<Driver> MakeDriver(int& argc, char** argv) {
    if (!e2e::TakePrograms(argc, argv)) return nullptr;
    return std::make_unique<WaylandDriver>();
}

} // namespace behaviour
