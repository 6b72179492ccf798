// The session: Xvfb, a window manager with its own session bus, and the programs started in it.
#include "internal.h"
#include "testkit/process.h"

#include <X11/extensions/XTest.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace xenv {
namespace {

namespace fs = std::filesystem;
using detail::DisplayCloser;
using testkit::Child;
using testkit::ChildOptions;

[[noreturn]] void Fail(const std::string& what, const std::string& log) {
    const std::string tail = testkit::Tail(log);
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

// Settings files of the other window managers: their defaults, except that windows which do
// not place themselves are placed by the manager's usual smart placement, never centred.
constexpr const char* kXfwm4Config = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfwm4" version="1.0">
  <property name="general" type="empty">
    <property name="placement_ratio" type="int" value="0"/>
    <property name="use_compositing" type="bool" value="false"/>
  </property>
</channel>
)";

// Its frames come from its default decoration, a package of its own (kwin-style-breeze).
constexpr const char* kKwinConfig = R"([Compositing]
Enabled=false

[Windows]
Placement=Smart
)";

using Env = std::vector<std::pair<std::string, std::string>>;

// What one window manager needs: where its files go is the session's private directory.
struct WmSetup {
    const std::string& dir;
    const Server::Options& options;
    std::string File(const std::string& name) const { return dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        const fs::path path = File(name);
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
};

struct Launch {
    std::vector<std::string> argv;
    Env env;
};

Launch Openbox(const WmSetup& s) {
    s.Write("openbox.xml", OpenboxConfig(s.options.openbox_applications));
    return {{"openbox", "--config-file", s.File("openbox.xml"), "--sm-disable"}, {}};
}

// HACK: xfwm4: it takes its settings from xfconfd over the session bus; without a bus it never
// announces itself. The bus starts xfconfd, which reads this file.
Launch Xfwm4(const WmSetup& s) {
    s.Write("config/xfce4/xfconf/xfce-perchannel-xml/xfwm4.xml", kXfwm4Config);
    return {{"xfwm4", "--compositor=off", "--sm-client-disable"}, {}};
}

// HACK: fluxbox: it reads and on first start writes ~/.fluxbox, whatever XDG_CONFIG_HOME says;
// the session's HOME keeps that private.
Launch Fluxbox(const WmSetup&) {
    return {{"fluxbox"}, {}};
}

Launch Metacity(const WmSetup&) {
    return {{"metacity", "--sm-disable", "--no-composite"}, {}};
}

// No file: awesome falls back to the system's rc.lua, the default desktop.
Launch Awesome(const WmSetup&) {
    return {{"awesome"}, {}};
}

// HACK: kwin: Qt picks its platform from the environment, and would try Wayland where a
// Wayland session is around; compositing is off, since on a virtual screen it renders in
// software and takes processors from the programs under test.
Launch Kwin(const WmSetup& s) {
    s.Write("config/kwinrc", kKwinConfig);
    return {{"kwin_x11"}, {{"QT_QPA_PLATFORM", "xcb"}}};
}

// Some window managers announce themselves before they manage new windows or give them the
// focus; a window mapped then may stay unfocused, or even unmapped (openbox). A real session
// starts its programs a good while later.
constexpr auto kWmSettle = 1s;

struct WmEntry {
    WindowManager wm;
    const char* name;
    const char* announces; // the _NET_WM_NAME of its check window
    Launch (*launch)(const WmSetup&);
};

constexpr WmEntry kWindowManagers[] = {
    {WindowManager::kNone, "none", "", nullptr},
    {WindowManager::kOpenbox, "openbox", "Openbox", Openbox},
    {WindowManager::kXfwm4, "xfwm4", "Xfwm4", Xfwm4},
    {WindowManager::kFluxbox, "fluxbox", "Fluxbox", Fluxbox},
    {WindowManager::kMetacity, "metacity", "Metacity", Metacity},
    {WindowManager::kAwesome, "awesome", "awesome", Awesome},
    {WindowManager::kKwin, "kwin", "KWin", Kwin},
};

const WmEntry& Entry(WindowManager wm) {
    for (const auto& e : kWindowManagers)
        if (e.wm == wm) return e;
    throw std::invalid_argument("xenv: unknown window manager");
}

// EWMH: the check window names itself, which tells a running manager from a stale property.
bool WindowManagerRunning(Display* dpy, const std::string& announces) {
    const auto root = CardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK");
    if (root.size() != 1) return false;
    const auto self = CardinalProperty(dpy, Window(root[0]), "_NET_SUPPORTING_WM_CHECK");
    return self.size() == 1 && self[0] == root[0] &&
           Utf8Property(dpy, Window(root[0]), "_NET_WM_NAME") == announces;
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
    TempDir dir{"xenv"};
    std::unique_ptr<Child> xvfb;
    std::string display_name;
    std::unique_ptr<Display, DisplayCloser> dpy;
    std::unique_ptr<Display, DisplayCloser> backing; // Xvfb's, under a compositor
    std::unique_ptr<Child> bus;
    std::unique_ptr<Child> wm;

    explicit Impl(Options o) : options(std::move(o)) {
        detail::InstallErrorHandlers();
        StartXvfb();
        dpy.reset(OpenDisplay(display_name));
        if (!options.resources.empty()) LoadResources();
        if (options.window_manager != WindowManager::kNone) StartWindowManager();
        if (options.xwayland) StartWeston();
    }
    ~Impl() {
        dpy.reset();
        if (wm) wm->Stop(2s);
        if (bus) bus->Stop(2s);
        backing.reset();
        if (xvfb) xvfb->Stop(2s);
    }

    std::string File(const char* name) const { return dir.path() + "/" + name; }

    void StartXvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("xenv: cannot create a pipe");
        testkit::Fd read_end(fds[0]), write_end(fds[1]);
        ChildOptions c;
        c.argv = XvfbArguments(options, write_end.fd);
        c.output_path = File("xvfb.log");
        c.keep_fd = write_end.fd;
        xvfb = std::make_unique<Child>(c);
        write_end.Close(); // so that a dying Xvfb ends the read
        display_name = ReadDisplayName(read_end.fd, *xvfb, c.output_path);
    }

    // Without the C preprocessor, which xrdb would otherwise run over the text.
    void LoadResources() const {
        const std::string path = File("resources");
        std::ofstream(path) << options.resources;
        ChildOptions c;
        c.argv = {"xrdb", "-nocpp", "-merge", path};
        c.env = {{"DISPLAY", display_name}};
        c.output_path = File("xrdb.log");
        Child xrdb(c);
        if (xrdb.Wait(10s) != 0)
            throw std::runtime_error("xenv: xrdb could not load the resources: " +
                                     testkit::Tail(c.output_path));
    }

    std::string BusAddress() const { return "unix:path=" + File("bus"); }

    // The window manager and its bus see only the session's own home, settings and caches.
    Env SessionEnv() const {
        return {{"DISPLAY", display_name},
                {"HOME", File("home")},
                {"XDG_CONFIG_HOME", File("config")},
                {"XDG_CACHE_HOME", File("cache")},
                {"XDG_DATA_HOME", File("data")},
                {"XDG_RUNTIME_DIR", File("runtime")},
                {"DBUS_SESSION_BUS_ADDRESS", BusAddress()},
                // Settings in memory and no accessibility bus: no helper daemons that would
                // outlive the session.
                {"GSETTINGS_BACKEND", "memory"},
                {"NO_AT_BRIDGE", "1"}};
    }
    ChildOptions SessionChild(std::vector<std::string> argv, const char* log) const {
        ChildOptions c;
        c.argv = std::move(argv);
        c.env = SessionEnv();
        c.unset_env = {"SESSION_MANAGER", "WAYLAND_DISPLAY", "DESKTOP_SESSION",
                       "XDG_CURRENT_DESKTOP"};
        c.output_path = File(log);
        return c;
    }

    void MakeSessionDirs() const {
        for (const char* d : {"home", "config", "cache", "data"})
            fs::create_directories(File(d));
        fs::create_directory(File("runtime"));
        fs::permissions(File("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    }

    // A private session bus, as a desktop session has; services it starts share its settings.
    void StartBus() {
        const ChildOptions c = SessionChild(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + BusAddress()},
            "dbus.log");
        bus = std::make_unique<Child>(c);
        const std::string socket = File("bus");
        if (!WaitUntil([&] { return fs::exists(socket) || !bus->Running(); }, 10s) ||
            !bus->Running())
            Fail("the session bus did not start", c.output_path);
    }

    // weston's X11 backend draws its output into a window on Xvfb, and its XWayland takes the
    // first free display number, which it logs; XWayland itself starts on the first connection.
    void StartWeston() {
        MakeSessionDirs();
        const std::string log = File("weston.log");
        ChildOptions c =
            SessionChild({"weston", "--backend=x11-backend.so", "--xwayland", "--no-config",
                          "--socket=wayland-xenv", "--width=" + std::to_string(options.width),
                          "--height=" + std::to_string(options.height)},
                         "weston.log");
        wm = std::make_unique<Child>(c);
        const std::string said = "xserver listening on display ";
        std::string number;
        WaitUntil(
            [&] {
                const std::string text = testkit::Tail(log, 100000);
                const std::size_t at = text.find(said);
                if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                    number = text.substr(at + said.size(), text.find('\n', at) - at - said.size());
                return !number.empty() || !wm->Running();
            },
            20s);
        if (number.empty() || !wm->Running()) Fail("weston did not start XWayland", log);
        backing = std::move(dpy);
        display_name = number;
        dpy.reset(OpenDisplay(display_name));
    }

    void StartWindowManager() {
        const WmEntry& entry = Entry(options.window_manager);
        MakeSessionDirs();
        StartBus();
        const Launch launch = entry.launch(WmSetup{dir.path(), options});
        ChildOptions c = SessionChild(launch.argv, "wm.log");
        c.env.insert(c.env.end(), launch.env.begin(), launch.env.end());
        wm = std::make_unique<Child>(c);
        Display* d = dpy.get();
        const std::string what = std::string(entry.name) + " did not start on " + display_name;
        if (!WaitUntil([&] { return WindowManagerRunning(d, entry.announces) || !wm->Running(); },
                       20s) ||
            !wm->Running())
            Fail(what, c.output_path);
        std::this_thread::sleep_for(kWmSettle);
        if (!wm->Running()) Fail(what, c.output_path);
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
WindowManager Server::window_manager() const {
    return impl_->options.window_manager;
}

std::span<const WindowManager> WindowManagers() {
    static const auto all = [] {
        std::vector<WindowManager> wms;
        for (const auto& e : kWindowManagers)
            wms.push_back(e.wm);
        return wms;
    }();
    return all;
}

std::string_view Name(WindowManager wm) {
    return Entry(wm).name;
}

std::optional<WindowManager> WindowManagerNamed(std::string_view name) {
    for (const auto& e : kWindowManagers)
        if (e.name == name) return e.wm;
    return std::nullopt;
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
    result.output = testkit::Tail(c.output_path, 100000);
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
                            std::vector<std::string> args, Environment env) {
    ChildOptions c;
    c.argv = {path};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = std::move(env);
    c.env.emplace_back("DISPLAY", server.display_name());
    // A compositor of the tester's own desktop would be taken before the X session.
    c.unset_env = {"WAYLAND_DISPLAY"};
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

Program::Program(const Server& server, const std::string& path, std::vector<std::string> args,
                 Environment env)
    : impl_(std::make_unique<Impl>(server.display(),
                                   ProgramOptions(server, path, std::move(args), std::move(env)))) {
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
