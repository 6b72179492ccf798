// A real Wayland session for tests and benchmarks: a headless compositor, programs started in
// it, their windows found, placed and closed through sway's IPC, input given through the
// virtual pointer and keyboard protocols and pixels read back through screencopy, as a person
// meets a program on a Wayland desktop.
#pragma once

#include "testkit/testkit.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testkit {
class Child;
}

namespace wlenv {

// Shared with the X11 helper: a test written against either sees the same images.
using testkit::Clock;
using testkit::Image;
using testkit::Rect;
using testkit::TempDir;
using testkit::WaitUntil;
using testkit::WritePng;
using namespace std::chrono_literals;

// sway: a seat with a virtual pointer and keyboard, screencopy, server-side decorations and
// its IPC. weston: no seat, no decorations offered, no screencopy and no IPC, so only programs,
// their exit and the globals.
enum class Compositor { kSway, kWeston };
std::string_view Name(Compositor compositor); // "sway", "weston"

struct Global {
    std::string interface;
    std::uint32_t version = 0;
};

// A program's window as sway shows it. Coordinates are logical, relative to the output.
struct Window {
    long id = 0; // sway's con_id
    pid_t pid = 0;
    std::string app_id, title;
    Rect rect;     // the content with sway's borders, below sway's title bar (as i3 tells it)
    Rect content;  // where the program's surface is shown
    Rect geometry; // the size the program first showed itself at (sway's natural size)
    bool floating = false, focused = false;
    bool operator==(const Window&) const = default;
};

class Session {
public:
    struct Options {
        Compositor compositor = Compositor::kSway;
        // The one output, HEADLESS-1 (weston: whole scales only; the refresh is sway's).
        int width = 1280, height = 1024, refresh_hz = 60;
        double scale = 1;
        // What the programs are offered, although the compositor has it: false hides both
        // decoration protocols ("zxdg_decoration_manager_v1" and
        // "org_kde_kwin_server_decoration_manager"), as GNOME and weston offer neither, since
        // sway 1.7 cannot be told to withhold them; false for the seat hides "wl_seat".
        bool decorations = true, seat = true;
        // Further globals to hide, by interface name. The programs then connect through a
        // relay that drops the hidden ones from the registry, while the helper itself still
        // uses them. Each Program gets a relay of its own, since sway tells a relayed window
        // by the relay's process.
        std::vector<std::string> hidden_globals;
        // More lines for sway's configuration, e.g. "default_border none".
        std::string sway_config;
        // false: sway and the programs draw the pointer as one clear pixel (a cursor theme of
        // the session's own), since sway draws its pointer into the captures and a test's
        // pointer rests on what it compares.
        bool cursor = true;
        // Each Program connects through a relay of its own, which notes when it commits its
        // first frame (Program::FirstCommit). Every message then takes one more hop.
        bool timed_commits = false;
    };
    // The compositor runs in folders of its own, as the test's user or, where that is root, as
    // nobody. Returns once it answers and its output has the mode and scale asked for; throws
    // std::runtime_error, with the end of its log, when it fails to start.
    explicit Session(Options options);
    Session() : Session(Options{}) {}
    ~Session(); // stops everything it started
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Options& options() const;
    // What a program is given: its WAYLAND_DISPLAY (a socket name) and XDG_RUNTIME_DIR. With
    // globals hidden, the display is a relay shared by the programs not started as Program,
    // whose windows sway tells by that relay's process, not theirs.
    const std::string& wayland_display() const;
    const std::string& runtime_dir() const;
    // The rest of a program's environment: the cursor theme, where the pointer is hidden.
    const std::vector<std::pair<std::string, std::string>>& program_environment() const;
    // The globals a program is offered, in the order the compositor announced them.
    std::vector<Global> Globals() const;
    bool Offers(std::string_view interface) const;

    // The output in logical coordinates: 1280x1024 at scale 1, 640x512 at scale 2.
    Rect output() const;
    // The device pixels of a logical rect: scaled, and grown to whole pixels.
    Rect DeviceRect(Rect logical) const;

    // Input through the seat, as a person gives it (sway only; each call returns once the
    // compositor has handled it). Positions are logical, in the middle of that pixel.
    void MoveTo(int x, int y);
    void ButtonDown(unsigned button = 0x110); // BTN_LEFT
    void ButtonUp(unsigned button = 0x110);
    void Click(int x, int y);
    // Keys by keysym name ("space", "Return", "KP_Enter", "Escape", "Control_L", "a"): the key
    // of the default keymap that carries it, no Shift added. A chord presses in order and
    // releases in reverse.
    void KeyDown(const std::string& keysym);
    void KeyUp(const std::string& keysym);
    void KeyChord(const std::vector<std::string>& keysyms);
    // Lets go of every key and button still held.
    void ReleaseAll();

    // What the output shows, in device pixels (sway only). sway draws its cursor into these
    // frames: move the pointer off what is captured where that matters, or start the session
    // without a cursor (Options::cursor).
    Image Capture();
    Image Capture(Rect logical); // that rect's device pixels, DeviceRect(logical)
    // Waits until the rect stops changing: three captures 40 ms apart alike, as xenv's.
    Image SettledCapture(Rect logical, std::chrono::milliseconds timeout = 3s);

    // sway's IPC (sway only). A command's errors throw, with sway's own words.
    void Command(const std::string& command);
    std::vector<Window> Windows();
    // The window of a process once sway shows it and it has settled after its configure
    // round; nothing if none appears in time.
    std::optional<Window> WaitForWindow(pid_t pid, std::chrono::milliseconds timeout = 5s);
    void Close(const Window& window); // as the compositor's close does: xdg_toplevel.close

    // The compositor ends at once, as when it crashes; its programs lose their connection.
    void KillCompositor();

private:
    friend class Program;
    // Where globals are hidden or commits timed, a relay for one program, and its display;
    // nullptr otherwise.
    std::unique_ptr<testkit::Child> StartRelay(std::string& display);
    std::string RelayLog(const std::string& display) const; // what that relay writes

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

class Program {
public:
    // Started with the session's WAYLAND_DISPLAY and XDG_RUNTIME_DIR and without DISPLAY, so
    // that it cannot fall back to X11; `env` is set besides, and wins over those two.
    Program(Session& session, const std::string& path, std::vector<std::string> args = {},
            Environment env = {});
    ~Program(); // kills the program if it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const;
    // Taken just before the fork that started the program.
    Clock::time_point start_time() const;
    // Session::WaitForWindow for this program, through its relay where globals are hidden.
    std::optional<Window> WaitForWindow(std::chrono::milliseconds timeout = 5s);
    // The exit status (128 + the signal when killed), or nothing if it has not exited in time.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 5s);
    // With Options::timed_commits: when its relay read its first wl_surface.commit of a
    // toplevel's surface with a buffer attached, the first frame it handed over; nothing
    // before that, or without the option.
    std::optional<Clock::time_point> FirstCommit() const;
    // Its peak resident memory in KiB, once it has exited and been reaped; nothing before.
    std::optional<long> PeakResidentKiB() const;
    // What it has written to stdout and stderr so far.
    std::string Output() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace wlenv
