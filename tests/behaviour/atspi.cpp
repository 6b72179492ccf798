/*
 * Runs a private D-Bus session with its own accessibility bus and reads a program's accessible
 * tree through it. Starting goes in a fixed order: directories and environment, the session bus,
 * the launcher, then the switch that turns accessibility on. Each later read runs a Python script
 * on a process id and rebuilds the tree from the lines it prints. Daemons and clients share one
 * environment, which is also handed out so that programs can join the same session.
 */
#include "atspi.h"

#include "e2e/facts.h"
#include "testkit/process.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace behaviour {
namespace {

namespace fs = std::filesystem;
using testkit::Child;
using testkit::ChildOptions;

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

// AT-SPI's names for the roles the catalogue's window has, in the tables' words.
std::string RoleOf(const std::string& atspi) {
    if (atspi == "frame") return "window";
    if (atspi == "image") return "picture";
    if (atspi == "push button") return "button";
    return atspi; // "label"
}

// Compares whole items of the comma-separated list. In "focusable,focused" the first item spans 0
// to 9 and the second 10 to 17, where the missing comma is replaced by the string's size. An empty
// list gives false.
bool HasState(const e2e::Facts& f, const std::string& state) {
    const std::string states = f.Get("states");
    for (std::size_t start = 0; start < states.size();) {
        const std::size_t end = std::min(states.find(',', start), states.size());
        if (states.compare(start, end - start, state) == 0) return true;
        start = end + 1;
    }
    return false;
}

Rect Extents(const e2e::Facts& f) {
    const auto n = f.Numbers("extents");
    // Anything but four numbers gives a rectangle of -1s, whose negative size no real object has.
    return n.size() == 4 ? Rect{n[0], n[1], n[2], n[3]} : Rect{-1, -1, -1, -1};
}

// Lines of atspi-tree, depth first, into the tree under the first; places on the screen
// become places in the frame, whose extents are the client area's.
Accessible Build(const std::vector<e2e::Facts>& lines) {
    // Needs at least one line, which Read makes sure of before calling.
    const Rect frame = Extents(lines.front());
    auto node = [&](const e2e::Facts& f) {
        Accessible a;
        a.role = RoleOf(f.Get("role"));
        a.name = f.Get("name");
        const Rect r = Extents(f);
        // With the frame at (100, 50), a label at (120, 66) on the screen gets (20, 16); the frame
        // itself gets (0, 0).
        a.where = {r.x - frame.x, r.y - frame.y, r.width, r.height};
        a.focused = HasState(f, "focused");
        a.focusable = HasState(f, "focusable");
        return a;
    };
    Accessible root = node(lines.front());
    // The chain of nodes from the root to the one added last; the entry at index d is the latest
    // node at depth d.
    std::vector<Accessible*> path = {&root};
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t depth = std::size_t(std::atoi(lines[i].Get("depth").c_str()));
        // Cuts the chain back to the new node's parent: at depth 2 the root and one child remain.
        // Depth 0 counts as 1, so the root is never cut, and a depth beyond the chain hangs the
        // node under the last one. The cut also drops pointers to earlier siblings, which the
        // push_back below may move.
        path.resize(std::clamp<std::size_t>(depth, 1, path.size()));
        path.back()->children.push_back(node(lines[i]));
        path.push_back(&path.back()->children.back());
    }
    return root;
}

} // namespace

struct ReaderSession::Impl {
    // Declared first and so destroyed last, after the children whose socket and logs lie in it.
    xenv::TempDir dir;
    xenv::Environment env;
    std::unique_ptr<Child> bus, launcher;
    int commands = 0;

    std::string File(const std::string& name) const { return dir.path() + "/" + name; }

    // Runs a client of the session to its end.
    xenv::Server::CommandResult Command(std::vector<std::string> argv,
                                        std::chrono::milliseconds timeout = 20s) {
        ChildOptions c;
        c.argv = std::move(argv);
        c.env = env;
        // A number for each command keeps one client's output from mixing with another's.
        c.output_path = File("command-" + std::to_string(++commands) + ".log");
        xenv::Server::CommandResult result;
        Child child(c);
        result.status = child.Wait(timeout);
        // On a timeout the client is killed and the status stays empty; what it had written is
        // still returned.
        if (!result.status) child.Kill();
        result.output = testkit::Tail(c.output_path, 1 << 20);
        return result;
    }

    xenv::Server::CommandResult Ask(const std::string& method, std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {"dbus-send",           "--session",     "--print-reply",
                                         "--dest=org.a11y.Bus", "/org/a11y/bus", method};
        argv.insert(argv.end(), args.begin(), args.end());
        return Command(argv, 5s);
    }

    void Start(xenv::Environment display) {
        for (const char* d : {"home", "config", "cache"})
            fs::create_directories(File(d));
        fs::create_directory(File("runtime"));
        // The XDG rules want the runtime directory open to its owner alone.
        fs::permissions(File("runtime"), fs::perms::owner_all, fs::perm_options::replace);
        env = std::move(display);
        // Must be complete before StartBus, since each daemon and client gets a copy of `env` as
        // it stands when started. The memory backend keeps GSettings out of the user's stored
        // settings.
        env.insert(env.end(), {{"HOME", File("home")},
                               {"XDG_CONFIG_HOME", File("config")},
                               {"XDG_CACHE_HOME", File("cache")},
                               {"XDG_RUNTIME_DIR", File("runtime")},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + File("bus")},
                               {"GSETTINGS_BACKEND", "memory"}});
        StartBus();
        StartLauncher();
        // Goes to the name the launcher owns, so it has to come after StartLauncher.
        const auto on = Ask("org.freedesktop.DBus.Properties.Set",
                            {"string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"});
        if (!on.ok()) Fail("cannot switch accessibility on: " + on.output, "");
    }

    ChildOptions Daemon(std::vector<std::string> argv, const std::string& log) const {
        ChildOptions c;
        c.argv = std::move(argv);
        c.env = env;
        // Left over from the surrounding desktop, these could lead a daemon to another session or
        // accessibility bus, or turn the bridge off.
        c.unset_env = {"SESSION_MANAGER", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"};
        c.output_path = File(log);
        return c;
    }

    void StartBus() {
        // With --nofork the daemon stays the direct child, so Running and Stop act on the bus
        // itself.
        const ChildOptions c = Daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       "--address=unix:path=" + File("bus")},
                                      "dbus.log");
        bus = std::make_unique<Child>(c);
        // Its socket is there a moment before it answers on it.
        const auto answers = [&] {
            // The file check spares starting a client before there is a socket. A dead daemon also
            // ends the wait, rather than using up the 20 seconds; the test below then tells death
            // from an answer.
            return (fs::exists(File("bus")) && AskBus("GetId").ok()) || !bus->Running();
        };
        if (!xenv::WaitUntil(answers, 20s) || !bus->Running())
            Fail("the session bus did not start", c.output_path);
    }

    // The session bus itself, which starts nothing on its behalf.
    xenv::Server::CommandResult AskBus(const std::string& method,
                                       std::vector<std::string> args = {}) {
        std::vector<std::string> argv = {"dbus-send",
                                         "--session",
                                         "--print-reply",
                                         "--dest=org.freedesktop.DBus",
                                         "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus." + method};
        argv.insert(argv.end(), args.begin(), args.end());
        return Command(argv, 5s);
    }

    // Up once it tells the session bus where the accessibility bus is. Asked before it owns
    // its name, the session bus would start another launcher from the system's service file,
    // and the two would race for the name.
    void StartLauncher() {
        const ChildOptions c = Daemon({kLauncher, "--launch-immediately"}, "launcher.log");
        launcher = std::make_unique<Child>(c);
        auto up = [&] {
            // True here only ends the wait early; the check after it reports the dead launcher.
            if (!launcher->Running()) return true;
            const auto owned = AskBus("NameHasOwner", {"string:org.a11y.Bus"});
            // dbus-send prints the reply as text, so the answer is looked for in its output.
            if (owned.output.find("boolean true") == std::string::npos) return false;
            return Ask("org.a11y.Bus.GetAddress").output.find("unix:") != std::string::npos;
        };
        if (!xenv::WaitUntil(up, 30s) || !launcher->Running())
            Fail("the accessibility bus did not start", c.output_path);
    }

    // An empty `log` means there is no daemon's log to quote. The exception leaves through
    // ReaderSession's constructor, so no half-started session reaches a caller.
    [[noreturn]] static void Fail(const std::string& what, const std::string& log) {
        const std::string tail = log.empty() ? "" : testkit::Tail(log);
        throw std::runtime_error(what + (tail.empty() ? "" : "; its log:\n" + tail));
    }
};

// Returns the first thing missing, or an empty string when both are there. With the error code, a
// path that cannot be examined counts as missing instead of throwing.
std::string ReaderSession::Missing() {
    std::error_code ignored;
    if (!fs::exists(A11Y_PYTHON, ignored)) return std::string(A11Y_PYTHON) + " is missing";
    if (!fs::exists(kLauncher, ignored)) return std::string(kLauncher) + " is missing";
    return "";
}

ReaderSession::ReaderSession(xenv::Environment display) : impl_(std::make_unique<Impl>()) {
    impl_->Start(std::move(display));
}

ReaderSession::~ReaderSession() {
    // The launcher is a client of the session bus, so it goes first, while the bus is still up.
    if (impl_->launcher) impl_->launcher->Stop(2s);
    if (impl_->bus) impl_->bus->Stop(2s);
}

const xenv::Environment& ReaderSession::environment() const {
    return impl_->env;
}

testing::AssertionResult ReaderSession::Read(pid_t pid, Accessible& out) const {
    const auto said = impl_->Command(
        {A11Y_PYTHON, "-W", "ignore::ImportWarning", ATSPI_TREE, std::to_string(pid)});
    std::vector<e2e::Facts> lines;
    const std::string& text = said.output;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        // Lines that do not parse as an "object" are passed over, so other output among them does
        // no harm.
        if (auto f = e2e::Facts::Parse(text.substr(start, end - start), "object"))
            lines.push_back(*f);
        start = end + 1;
    }
    // Takes both a clean exit and at least one object; otherwise `out` keeps its former value and
    // the failure quotes the script's output.
    if (!said.ok() || lines.empty())
        return testing::AssertionFailure() << "atspi-tree failed; it said:\n" << text;
    out = Build(lines);
    return testing::AssertionSuccess();
}

} // namespace behaviour
