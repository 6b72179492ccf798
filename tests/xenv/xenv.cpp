// The session: Xvfb, openbox, and the programs started in it.
#include "internal.h"
#include "process.h"

#include <X11/extensions/XTest.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace xenv {
namespace {

namespace fs = std::filesystem;
using detail::Child;
using detail::ChildOptions;

// A private directory for the session's files, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error); // $TMPDIR or the system's
        std::string pattern = (base / "xenv-XXXXXX").string();
        if (error || !mkdtemp(pattern.data()))
            throw std::runtime_error("xenv: cannot create a directory like " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

[[noreturn]] void Fail(const std::string& what, const std::string& log) {
    const std::string tail = detail::Tail(log);
    throw std::runtime_error("xenv: " + what + (tail.empty() ? "" : "; its log:\n" + tail));
}

// ":N" from the display number Xvfb writes to -displayfd once it accepts connections.
std::string ReadDisplayName(int fd, Child& xvfb, const std::string& log) {
    std::string number = ":";
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char c = 0;
            if (read(fd, &c, 1) != 1) break; // Xvfb ended before it was ready
            if (c == '\n') return number;
            number += c;
        }
        if (!xvfb.Running()) break;
    }
    Fail("Xvfb did not start", log);
}

Display* OpenDisplay(const std::string& name) {
    Display* dpy = nullptr;
    WaitUntil([&] { return (dpy = XOpenDisplay(name.c_str())) != nullptr; }, 5s);
    if (!dpy) throw std::runtime_error("xenv: cannot connect to the X server " + name);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
        XCloseDisplay(dpy);
        throw std::runtime_error("xenv: the X server " + name + " lacks the XTEST extension");
    }
    return dpy;
}

// Settings of a plain desktop, except that windows which do not place themselves go to the
// top-left corner instead of the centre, so a program's own centring can be seen.
std::string OpenboxConfig(const std::string& applications) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus>
    <focusNew>yes</focusNew>
    <followMouse>no</followMouse>
    <focusLast>yes</focusLast>
  </focus>
  <placement>
    <policy>Smart</policy>
    <center>no</center>
  </placement>
  <theme>
    <name>Clearlooks</name>
    <titleLayout>NLIMC</titleLayout>
    <keepBorder>yes</keepBorder>
    <animateIconify>no</animateIconify>
  </theme>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <dragThreshold>1</dragThreshold>
    <doubleClickTime>500</doubleClickTime>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
  <applications>
)" + applications +
           R"(
  </applications>
</openbox_config>
)";
}

// EWMH: the check window names itself, which tells a running manager from a stale property.
bool WindowManagerRunning(Display* dpy) {
    const auto root = CardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK");
    if (root.size() != 1) return false;
    const auto self = CardinalProperty(dpy, Window(root[0]), "_NET_SUPPORTING_WM_CHECK");
    return self.size() == 1 && self[0] == root[0];
}

std::vector<std::string> XvfbArguments(const Server::Options& o, int display_fd) {
    const std::string screen =
        std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth);
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(display_fd),
                                     "-screen",   "0",          screen,
                                     "-nolisten", "tcp",        "-noreset"};
    if (o.visual_class) argv.insert(argv.end(), {"-cc", std::to_string(o.visual_class)});
    if (o.dpi) argv.insert(argv.end(), {"-dpi", std::to_string(o.dpi)});
    argv.insert(argv.end(), o.xvfb_args.begin(), o.xvfb_args.end());
    return argv;
}

} // namespace

struct Server::Impl {
    Options options;
    TempDir dir;
    std::unique_ptr<Child> xvfb;
    std::string display_name;
    std::unique_ptr<Display, DisplayCloser> dpy;
    std::unique_ptr<Child> wm;

    explicit Impl(Options o) : options(std::move(o)) {
        detail::InstallErrorHandlers();
        StartXvfb();
        dpy.reset(OpenDisplay(display_name));
        if (options.window_manager) StartWindowManager();
    }
    ~Impl() {
        if (wm) wm->Stop(2s);
        dpy.reset();
        if (xvfb) xvfb->Stop(2s);
    }

    std::string File(const char* name) const { return dir.path() + "/" + name; }

    void StartXvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("xenv: cannot create a pipe");
        detail::Fd read_end(fds[0]), write_end(fds[1]);
        ChildOptions c;
        c.argv = XvfbArguments(options, write_end.fd);
        c.output_path = File("xvfb.log");
        c.keep_fd = write_end.fd;
        xvfb = std::make_unique<Child>(c);
        write_end.Close(); // so that a dying Xvfb ends the read
        display_name = ReadDisplayName(read_end.fd, *xvfb, c.output_path);
    }

    void StartWindowManager() {
        fs::create_directories(File("config"));
        const std::string config = File("openbox.xml");
        std::ofstream(config) << OpenboxConfig(options.openbox_applications);
        ChildOptions c;
        c.argv = {"openbox", "--config-file", config, "--sm-disable"};
        // Keeps openbox away from the user's own menus, autostart and caches.
        c.env = {{"DISPLAY", display_name},
                 {"XDG_CONFIG_HOME", File("config")},
                 {"XDG_CACHE_HOME", File("cache")},
                 {"XDG_DATA_HOME", File("data")}};
        c.unset_env = {"SESSION_MANAGER"};
        c.output_path = File("openbox.log");
        wm = std::make_unique<Child>(c);
        Display* d = dpy.get();
        if (!WaitUntil([&] { return WindowManagerRunning(d) || !wm->Running(); }, 10s) ||
            !wm->Running())
            Fail("openbox did not start on " + display_name, c.output_path);
    }
};

Server::Server(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
}
Server::~Server() = default;
const std::string& Server::display_name() const {
    return impl_->display_name;
}
Display* Server::display() const {
    return impl_->dpy.get();
}

Server::CommandResult Server::Run(std::vector<std::string> argv,
                                  std::chrono::milliseconds timeout) const {
    static int runs = 0;
    ChildOptions c;
    c.argv = std::move(argv);
    c.env = {{"DISPLAY", impl_->display_name}};
    c.output_path = impl_->dir.path() + "/run-" + std::to_string(++runs) + ".log";
    CommandResult result;
    try {
        Child child(c);
        result.status = child.Wait(timeout);
        if (!result.status) child.Kill();
    } catch (const std::exception& e) {
        result.output = e.what();
        return result;
    }
    result.output = detail::Tail(c.output_path, 100000);
    return result;
}

struct Program::Impl {
    Display* dpy;
    Child child;

    Impl(Display* d, const ChildOptions& options) : dpy(d), child(options) {}

    Window Find(bool (*accept)(Display*, Window)) {
        XSync(dpy, False);
        for (Window w : detail::WindowsOfProcess(dpy, child.pid()))
            if (accept(dpy, w)) return w;
        return None;
    }
    Window WaitFor(bool (*accept)(Display*, Window), std::chrono::milliseconds timeout) {
        Window found = None;
        WaitUntil([&] { return (found = Find(accept)) != None || !child.Running(); }, timeout);
        return found;
    }
};

namespace {

ChildOptions ProgramOptions(const Server& server, const std::string& path,
                            std::vector<std::string> args) {
    ChildOptions c;
    c.argv = {path};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = {{"DISPLAY", server.display_name()}};
    return c;
}

bool Viewable(Display* dpy, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

bool Managed(Display* dpy, Window w) {
    return !CardinalProperty(dpy, w, "WM_STATE").empty();
}

} // namespace

Program::Program(const Server& server, const std::string& path, std::vector<std::string> args)
    : impl_(
          std::make_unique<Impl>(server.display(), ProgramOptions(server, path, std::move(args)))) {
}
Program::~Program() = default;
pid_t Program::pid() const {
    return impl_->child.pid();
}
Clock::time_point Program::start_time() const {
    return impl_->child.started();
}

Window Program::WaitForWindow(std::chrono::milliseconds timeout) {
    return impl_->WaitFor(Viewable, timeout);
}

Window Program::WaitForManagedWindow(std::chrono::milliseconds timeout) {
    return impl_->WaitFor(Managed, timeout);
}

std::optional<int> Program::WaitForExit(std::chrono::milliseconds timeout) {
    return impl_->child.Wait(timeout);
}

std::optional<long> Program::PeakResidentKiB() const {
    const auto& usage = impl_->child.usage();
    if (!usage) return std::nullopt;
    return usage->ru_maxrss; // KiB on Linux
}

} // namespace xenv
