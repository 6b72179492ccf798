// A real X session for tests and benchmarks: Xvfb with a window manager, programs started
// in it, their windows inspected, and input sent through XTest as a person would.
#pragma once

#include "image.h"
#include "wait.h"

#include <X11/Xlib.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace xenv {

using testkit::TempDir;

// The window managers a session can run, each with its own default settings, kept away from the
// user's; kNone leaves the screen to the programs.
enum class WindowManager { kNone, kOpenbox, kXfwm4, kFluxbox, kMetacity, kAwesome, kKwin };

std::span<const WindowManager> WindowManagers(); // every one, kNone first
// Its lower-case name ("none", "openbox", "kwin"), as in test names and on command lines.
std::string_view Name(WindowManager wm);
std::optional<WindowManager> WindowManagerNamed(std::string_view name);

class Server {
public:
    struct Options {
        int width = 1280, height = 1024;
        WindowManager window_manager = WindowManager::kOpenbox;
        // Extra openbox <application> rules, placed inside <applications>.
        std::string openbox_applications;
        // The screen as Xvfb builds it: bits per pixel of the root (24, or 30 for ten bits a
        // channel), the class of the default visual (-cc: 4 TrueColor, 5 DirectColor; 0 keeps
        // Xvfb's choice), its dots per inch (0 keeps Xvfb's), and any further arguments.
        int depth = 24;
        int visual_class = 0;
        int dpi = 0;
        std::vector<std::string> xvfb_args;
        // X resources loaded with `xrdb -merge` into the root window's RESOURCE_MANAGER
        // before anything else starts, as a desktop session loads a user's; e.g.
        // "Xft.dpi: 192\n". Empty: none.
        std::string resources;
        // The programs' display is XWayland under the weston compositor, whose output is a
        // window on the Xvfb screen; weston is then the window manager (window_manager must
        // be kNone), and display() and display_name() are XWayland's.
        bool xwayland = false;
    };
    // Returns once the window manager announces itself and has had the time to settle that a
    // real session gives it; throws std::runtime_error, with the end of its log, if it fails.
    explicit Server(Options options);
    Server() : Server(Options{}) {}
    ~Server(); // stops the window manager, its session bus and the X server
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& display_name() const; // ":N"
    Display* display() const;                // the driver's own connection
    WindowManager window_manager() const;

    struct CommandResult {
        std::optional<int> status; // nothing when it had to be killed after the timeout
        std::string output;        // stdout and stderr, or why it could not be started
        bool ok() const { return status == 0; }
    };
    // Runs a client such as xrandr or xrdb against this display and waits for it. What it sets
    // up lasts, since the session's own connection keeps Xvfb from resetting.
    CommandResult Run(std::vector<std::string> argv, std::chrono::milliseconds timeout = 10s) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

class Program {
public:
    // `env` is set (or replaced) in the program's environment, beside DISPLAY.
    Program(const Server& server, const std::string& path, std::vector<std::string> args = {},
            Environment env = {});
    ~Program(); // kills the program if it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const;
    // The program's top-level client window (by _NET_WM_PID), once viewable; None on timeout.
    Window WaitForWindow(std::chrono::milliseconds timeout = 5s);
    // The exit status, or nothing if it has not exited in time.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 5s);
    // Its peak resident memory in KiB (ru_maxrss from wait4), once it has exited and been
    // reaped, e.g. when WaitForExit has returned its status; nothing before.
    std::optional<long> PeakResidentKiB() const;

    // Taken just before the fork that started the program.
    Clock::time_point start_time() const;
    // The program's top-level window once the window manager manages it (it has WM_STATE),
    // viewable or not, e.g. when it starts iconic; None on timeout or without a window manager.
    Window WaitForManagedWindow(std::chrono::milliseconds timeout = 5s);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Window queries.
std::string WmClassInstance(Display* dpy, Window w);
std::string WmClassClass(Display* dpy, Window w);
std::string Utf8Property(Display* dpy, Window w, const char* name); // e.g. "_NET_WM_NAME"
std::string WmName(Display* dpy, Window w);
// Any 32-bit property (CARDINAL, WINDOW, WM_STATE...) as numbers; empty when missing.
std::vector<long> CardinalProperty(Display* dpy, Window w, const char* name);
std::vector<std::string> AtomListProperty(Display* dpy, Window w, const char* name);
// The window manager has put the window into a frame of its own: its parent is not the root.
bool Framed(Display* dpy, Window w);
// The window or one of its descendants has the keyboard focus.
bool HasInputFocus(Display* dpy, Window w);
Rect ClientRect(Display* dpy, Window w); // root coordinates
Rect FrameRect(Display* dpy, Window w);  // client rect grown by _NET_FRAME_EXTENTS
// What the screen shows there, read through the default visual and colormap.
Image Capture(Display* dpy, Rect root_rect);
// The client area as shown, read through the window's own visual and colormap, which need not
// be the screen's default; parts outside the screen stay black.
Image CaptureClient(Display* dpy, Window w);
// The type of a property by atom name ("UTF8_STRING"); empty when it is missing.
std::string PropertyType(Display* dpy, Window w, const char* name);

// Input through XTest. Client coordinates are relative to the client area's top-left corner.
void MoveTo(Display* dpy, Window w, int x, int y);
void ButtonDown(Display* dpy, int button = 1);
void ButtonUp(Display* dpy, int button = 1);
void Click(Display* dpy, Window w, int x, int y);
// Keys by keysym name ("space", "Return", "Escape", "Control_L", "F4"): pressed in order,
// released in reverse.
void KeyChord(Display* dpy, std::vector<std::string> keysyms);
void KeyDown(Display* dpy, const std::string& keysym);
void KeyUp(Display* dpy, const std::string& keysym);
// Lets go of every key and button still held, so one failed test cannot leave the next one
// with a pressed button.
void ReleaseAll(Display* dpy);

// Window-manager actions.
void CloseByWindowManager(Display* dpy, Window w); // _NET_CLOSE_WINDOW to the root
void SendDeleteWindow(Display* dpy, Window w);     // WM_PROTOCOLS / WM_DELETE_WINDOW
void Resize(Display* dpy, Window w, int width, int height);
void Activate(Display* dpy, Window w); // _NET_ACTIVE_WINDOW, which also restores a minimised one
// _NET_WM_STATE: adds or removes MAXIMIZED_VERT and MAXIMIZED_HORZ together.
void SetMaximised(Display* dpy, Window w, bool maximised);
void Minimise(Display* dpy, Window w); // WM_CHANGE_STATE to IconicState
std::vector<std::string> NetWmState(Display* dpy, Window w);
// Pings the window's program as a window manager does (_NET_WM_PING) and waits for its answer
// on the root: once it comes, the program has handled everything sent to the window before.
bool Ping(Display* dpy, Window w, std::chrono::milliseconds timeout = 5s);

// A plain top-level window of the driver's own, mapped at once: somewhere for the focus to go
// when a test takes it away from a program. Destroyed with its owner.
class OtherWindow {
public:
    OtherWindow(Display* dpy, Rect root_rect);
    ~OtherWindow();
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;
    Window window() const { return window_; }

private:
    Display* dpy_;
    Window window_;
};

// Waits until the client area stops changing (two equal captures some ms apart).
Image SettledCapture(Display* dpy, Window w, std::chrono::milliseconds timeout = 3s);

} // namespace xenv
