// The session: a headless compositor of its own, run as an unprivileged user where the test
// runs as root (sway will not run as root), and the helper's connections to it.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace wlenv {
namespace detail {

void Fail(const std::string& what) {
    // The constructor of Session::Impl strips this prefix from a message before it passes through
    // here again, so the two must change together.
    throw std::runtime_error("wlenv: " + what);
}

} // namespace detail

namespace {

namespace fs = std::filesystem;
using detail::Fail;
using testkit::Child;
using testkit::ChildOptions;

// Whom the compositor runs as: the test's own user, or nobody when that is root.
struct Account {
    // Whether CompositorChild has to change user through setpriv; when false, the ids are the
    // test's own.
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account CompositorAccount() {
    if (geteuid() != 0) return {false, geteuid(), getegid()};
    const passwd* user = getpwnam("nobody");
    const group* group = getgrnam("nogroup");
    if (!user || !group)
        Fail("running as root, and there is no user nobody and group nogroup to run the "
             "compositor as");
    return {true, user->pw_uid, group->gr_gid};
}

// Others may pass through every folder on the way.
bool ReachableByOthers(fs::path dir) {
    // Climbs from the folder to the root, whose parent is itself, which ends the loop. For /tmp/a
    // it looks at /tmp/a, /tmp and /, and one of them without the execute bit for others, or one
    // that cannot be read, makes the answer false.
    for (;; dir = dir.parent_path()) {
        struct stat st {};
        if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        if (dir == dir.parent_path()) return true;
    }
}

// $TMPDIR where the compositor's user can reach it and the sockets' paths stay short enough
// for a socket address (108 bytes); /tmp otherwise.
std::string SessionBase(const Account& account) {
    std::error_code error;
    const fs::path tmp = fs::temp_directory_path(error);
    // With 40 characters here, "/runtime/wlenv-relay-12" adds 23, which leaves 44 of the 107
    // usable ones (the last byte is the NUL) for the session folder's own name.
    if (!error && tmp.string().size() <= 40 && (!account.drop || ReachableByOthers(tmp)))
        return tmp.string();
    return "/tmp";
}

std::string Decimal(double v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// The first entry of the folder whose name starts so (and is no lock file); empty if none.
std::string EntryStarting(const std::string& dir, std::string_view prefix) {
    // With the error code, a folder that cannot be opened counts as empty instead of throwing. The
    // order is the folder's own, not sorted.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // libwayland puts a lock file such as wayland-1.lock beside the socket wayland-1, and both
        // start with the prefix.
        if (name.starts_with(prefix) && !name.ends_with(".lock")) return entry.path().string();
    }
    return {};
}

// A listening socket for the relay, made here so that it accepts before the relay runs.
int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused too, because the copy below includes the terminating
    // NUL.
    if (path.size() >= sizeof address.sun_path) Fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 128) != 0) {
        // Saved first, since close may overwrite errno before the message is made.
        const int error = errno;
        if (fd >= 0) close(fd);
        Fail("cannot listen at " + path + ": " + std::strerror(error));
    }
    return fd;
}

constexpr auto kStartTimeout = 20s; // a loaded machine, two suites side by side

// An Xcursor file of one image, a clear pixel, under the names sway and the cursor library
// ask for: the pointer is then nowhere in a capture.
constexpr const char* kClearTheme = "lvclear";
const char* const kCursorNames[] = {
    "default",
    "left_ptr",
    "text",
    "xterm",
    "pointer",
    "hand2",
    "grabbing",
    "move",
    "fleur",
    "top_side",
    "bottom_side",
    "left_side",
    "right_side",
    "top_left_corner",
    "top_right_corner",
    "bottom_left_corner",
    "bottom_right_corner",
};

// Least significant byte first, whatever the machine's own order: 0x10000 is written as 00 00 01
// 00.
void PutWord(std::string& bytes, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(char((v >> (8 * i)) & 0xFF));
}

// The offsets must match what is written. The magic and three words make the 16 bytes of kHeader,
// and the table entry's three words take 12 more, so the image starts at 28. Its nine words before
// the pixel are the 36 bytes of kChunk. The file is 68 bytes in all.
std::string ClearCursorFile() {
    constexpr std::uint32_t kImage = 0xFFFD0002, kSize = 24, kHeader = 16, kChunk = 36;
    std::string f = "Xcur";
    for (std::uint32_t v : {kHeader, 0x10000u, 1u, kImage, kSize, kHeader + 12})
        PutWord(f, v); // header, one table entry pointing at the image after it
    for (std::uint32_t v : {kChunk, kImage, kSize, 1u, 1u, 1u, 0u, 0u, 0u, 0u})
        PutWord(f, v); // width, height, hotspot, delay, one ARGB pixel of nothing
    return f;
}

// The theme's folder, readable by the compositor's user.
void WriteClearTheme(const std::string& base) {
    const fs::path cursors = fs::path(base) / kClearTheme / "cursors";
    fs::create_directories(cursors);
    const std::string file = ClearCursorFile();
    const auto dir_perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    // Set explicitly because create_directories leaves the modes to the umask, and a strict one
    // would shut out a compositor that runs as another user. The session's folder above these is
    // opened in MakeFolders.
    for (const fs::path& d : {fs::path(base), fs::path(base) / kClearTheme, cursors})
        fs::permissions(d, dir_perms);
    for (const char* name : kCursorNames) {
        std::ofstream(cursors / name, std::ios::binary) << file;
        fs::permissions(cursors / name, fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
    }
}

// What the relay has to leave out: the caller's own list, plus the interfaces that the
// switched-off options stand for. An empty result means the session needs no relay of its own.
std::vector<std::string> Hidden(const Session::Options& o) {
    std::vector<std::string> hidden = o.hidden_globals;
    if (!o.decorations)
        hidden.insert(hidden.end(),
                      {"zxdg_decoration_manager_v1", "org_kde_kwin_server_decoration_manager"});
    if (!o.seat) hidden.emplace_back("wl_seat");
    return hidden;
}

} // namespace

std::string_view Name(Compositor compositor) {
    return compositor == Compositor::kSway ? "sway" : "weston";
}

// Many members are initialised from earlier ones, so their order counts: `dir` needs `account`,
// the paths need `dir`, `hidden` needs `options`, and `program_env` needs `cursors`, which
// ProgramEnvironment puts into its result.
struct Session::Impl {
    Options options;
    Account account = CompositorAccount();
    TempDir dir{"wlenv", SessionBase(account)};
    std::string runtime = dir.path() + "/runtime", log = dir.path() + "/compositor.log";
    std::string socket;  // the compositor's, a full path
    std::string display; // what the programs are given
    std::vector<std::string> hidden = Hidden(options);
    std::unique_ptr<Child> compositor, relay;
    // Numbers the relays made for single programs, so that each gets a socket and a log of its
    // own.
    int relays = 0;
    std::string cursors = dir.path() + "/cursors";
    std::vector<std::pair<std::string, std::string>> program_env = ProgramEnvironment();
    std::unique_ptr<detail::Connection> wl;
    std::unique_ptr<detail::SwayIpc> ipc;

    explicit Impl(Options o) : options(std::move(o)) {
        // Both steps come before the start because the compositor needs its runtime folder and
        // looks for the cursor theme as it runs. If the constructor throws, ~Impl does not run;
        // the members already made are destroyed one by one.
        MakeFolders();
        if (!options.cursor) WriteClearTheme(cursors);
        try {
            if (sway())
                StartSway();
            else
                StartWeston();
        } catch (const std::runtime_error& e) {
            // Whatever went wrong, the compositor's own words tell most.
            std::string why = e.what();
            // Seven characters are the length of "wlenv: ", which Fail puts in front again.
            if (why.starts_with("wlenv: ")) why.erase(0, 7);
            const std::string tail = testkit::Tail(log);
            Fail(std::string(Name(options.compositor)) + " did not start: " + why +
                 (tail.empty() ? "" : "; its log:\n" + tail));
        }
        // Must follow the start, as the relay is told the compositor's `socket`. It replaces the
        // `display` that Connect set, so programs meet the relay, while the helper's own
        // connection `wl` stays a direct one and can still use what is hidden.
        if (!hidden.empty()) {
            display = "wlenv-relay";
            relay = StartRelay(display);
        }
    }
    // The helper's connections close first, then the relay, then the compositor, so nothing here
    // still talks to a process that is being stopped.
    ~Impl() {
        ipc.reset();
        wl.reset();
        if (relay) relay->Stop(2s);
        if (compositor) compositor->Stop(5s);
    }

    bool sway() const { return options.compositor == Compositor::kSway; }

    // Goes to the compositor as well as to the programs, so that both draw the clear pointer. With
    // a visible cursor nothing is set.
    std::vector<std::pair<std::string, std::string>> ProgramEnvironment() const {
        if (options.cursor) return {};
        return {{"XCURSOR_PATH", cursors}, {"XCURSOR_THEME", kClearTheme}};
    }
    void RequireSway(const char* what) const {
        if (!sway()) Fail(std::string("weston headless has no ") + what + "; only sway has");
    }

    // The compositor's user must reach its runtime folder, mode 0700 and its own, and its
    // settings; the helper, as root, reaches everything anyway.
    void MakeFolders() const {
        // Execute without read lets the other user pass through to paths it knows, but not list
        // the folder.
        if (account.drop)
            fs::permissions(dir.path(),
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The mode is set apart from the creation so that the umask has no say in it, and
        // ownership is handed over only where the compositor runs as another user.
        for (const std::string& d : {runtime, dir.path() + "/home"}) {
            fs::create_directory(d);
            fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
            if (account.drop && chown(d.c_str(), account.uid, account.gid) != 0)
                Fail("cannot give " + d + " to the compositor's user: " + std::strerror(errno));
        }
    }

    ChildOptions CompositorChild(std::vector<std::string> argv) const {
        ChildOptions c;
        // setpriv replaces itself with the command after its options, so the process id stays the
        // same, and stopping or watching the child acts on the compositor itself.
        if (account.drop)
            c.argv = {"setpriv", "--reuid=" + std::to_string(account.uid),
                      "--regid=" + std::to_string(account.gid), "--clear-groups",
                      "--pdeathsig=keep"}; // setpriv's change of user clears it otherwise
        c.argv.insert(c.argv.end(), argv.begin(), argv.end());
        c.env = {{"XDG_RUNTIME_DIR", runtime}, {"HOME", dir.path() + "/home"}};
        c.env.insert(c.env.end(), program_env.begin(), program_env.end());
        // Nothing of the desktop the test runs in: no display to nest in, no settings, no bus.
        c.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK"};
        c.unset_env.insert(c.unset_env.end(), {"XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS"});
        c.output_path = log;
        return c;
    }

    // Size 1280 by 720 at scale 1.5 gives "mode 1280x720@", the refresh rate, "Hz scale 1.5". The
    // caller's lines come last, so they can override those above; one that changes the mode or
    // scale of HEADLESS-1 makes SwayOutputReady wait in vain and the start fail.
    std::string SwayConfig() const {
        const std::string mode = std::to_string(options.width) + "x" +
                                 std::to_string(options.height) + "@" +
                                 std::to_string(options.refresh_hz) + "Hz";
        return "xwayland disable\noutput HEADLESS-1 mode " + mode + " scale " +
               Decimal(options.scale) + "\n" +
               (options.cursor ? "" : std::string("seat * xcursor_theme ") + kClearTheme + "\n") +
               options.sway_config + "\n";
    }

    void StartSway() {
        const std::string config = dir.path() + "/sway.conf";
        std::ofstream(config) << SwayConfig();
        // The file is the test user's, so a compositor under another account needs the read bit
        // for others.
        fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
        ChildOptions c = CompositorChild({"sway", "-c", config});
        // No screen, input device or GPU is needed: wlroots makes a virtual output, accepts having
        // no devices, and draws in software with pixman.
        c.env.insert(c.env.end(), {{"WLR_BACKENDS", "headless"},
                                   {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                   {"WLR_RENDERER", "pixman"}});
        compositor = std::make_unique<Child>(c);
        // Its sockets are named after its process and the first free number.
        std::string ipc_socket;
        // Also ends when sway exits, so that a bad configuration fails at once and not after the
        // whole timeout. Both sockets must be there, since they need not appear together.
        WaitUntil(
            [&] {
                socket = EntryStarting(runtime, "wayland-");
                ipc_socket = EntryStarting(runtime, "sway-ipc.");
                return (!socket.empty() && !ipc_socket.empty()) || !compositor->Running();
            },
            kStartTimeout);
        // Asked before the sockets are looked at, so that a crash is not reported as a timeout.
        if (!compositor->Running()) Fail("it ended before it listened");
        if (socket.empty() || ipc_socket.empty()) Fail("it made no sockets in time");
        Connect();
        ipc = std::make_unique<detail::SwayIpc>(ipc_socket);
        // Listening sockets do not yet prove that the output has its mode. The check asks over
        // `ipc`, which therefore has to exist by now.
        if (!WaitUntil([&] { return SwayOutputReady(); }, kStartTimeout))
            Fail("HEADLESS-1 did not get the mode and scale asked for");
        wl->StartInput();
    }

    void StartWeston() {
        // Refuses 1.5 as well as 0 or 0.5. After this the cast to int loses nothing, and output()
        // can divide by the scale without meeting zero.
        if (options.scale != std::floor(options.scale) || options.scale < 1)
            Fail("weston takes whole output scales only, not " + Decimal(options.scale));
        const int scale = int(options.scale);
        compositor = std::make_unique<Child>(CompositorChild(
            {"weston", "--backend=headless-backend.so", "--socket=wayland-wlenv", "--no-config",
             "--idle-time=0", "--width=" + std::to_string(options.width),
             "--height=" + std::to_string(options.height), "--scale=" + std::to_string(scale)}));
        // The name is fixed by --socket, so unlike with sway there is no folder to search.
        socket = runtime + "/wayland-wlenv";
        WaitUntil([&] { return fs::exists(socket) || !compositor->Running(); }, kStartTimeout);
        if (!compositor->Running()) Fail("it ended before it listened");
        if (!fs::exists(socket)) Fail("it made no socket in time");
        Connect();
        const auto mode = wl->output_mode();
        if (mode.scale != scale) Fail("its output has scale " + std::to_string(mode.scale));
    }

    // WAYLAND_DISPLAY is resolved against XDG_RUNTIME_DIR, so programs get the bare file name,
    // while the helper connects by the full path and needs no such variable.
    void Connect() {
        display = fs::path(socket).filename().string();
        wl = std::make_unique<detail::Connection>(socket, kStartTimeout);
    }

    // An empty value means that sway lists no HEADLESS-1; callers find that out by the members it
    // lacks.
    json::Value SwayOutput() const {
        const json::Value outputs = ipc->Request(detail::SwayIpc::kGetOutputs);
        for (const json::Value& o : outputs.array)
            if (o.String("name") == "HEADLESS-1") return o;
        return {};
    }

    // sway gives the refresh rate in thousandths of a hertz, so 60 Hz is compared as 60000 and
    // 59940 still passes, being less than 1 Hz off. The scale gets a small tolerance because sway
    // keeps it in single precision: 1.1 comes back as about 1.1000000238.
    bool SwayOutputReady() const {
        const json::Value o = SwayOutput();
        const json::Value* mode = o.Find("current_mode");
        return mode && mode->Number("width") == options.width &&
               mode->Number("height") == options.height &&
               std::abs(mode->Number("refresh") - options.refresh_hz * 1000.0) < 1000 &&
               std::abs(o.Number("scale") - options.scale) < 1e-6;
    }

    // Listens at once, so that a program can connect before the relay runs.
    std::unique_ptr<Child> StartRelay(const std::string& name) const {
        testkit::Fd listening(Listen(runtime + "/" + name));
        ChildOptions c;
        c.argv = {WLENV_RELAY};
        if (options.timed_commits) c.argv.emplace_back("--commits");
        // The relay reads its arguments by position: the optional --commits, the descriptor, the
        // compositor's socket, then the interfaces to hide. `socket` is the compositor's own, so a
        // program's relay is not chained behind the session's.
        c.argv.insert(c.argv.end(), {std::to_string(listening.fd), socket});
        c.argv.insert(c.argv.end(), hidden.begin(), hidden.end());
        // Listen makes the descriptor close-on-exec, so it must be named here, or the number in
        // argv would mean nothing in the relay.
        c.keep_fd = listening.fd;
        c.output_path = RelayLog(name);
        return std::make_unique<Child>(c);
    }
    std::string RelayLog(const std::string& name) const { return dir.path() + "/" + name + ".log"; }

    std::vector<detail::Seen> Tree() const {
        RequireSway("IPC");
        return detail::WindowsInTree(ipc->Request(detail::SwayIpc::kGetTree));
    }

    // Asks sway anew on each call, because a command may have changed the scale since the start;
    // the configured value stands in where sway gives none.
    double scale() const {
        if (!sway()) return options.scale;
        return SwayOutput().Number("scale", options.scale);
    }

    Rect output() const {
        if (!sway()) {
            // Sizes in the options are in device pixels and this rectangle is in logical ones:
            // 1280 by 720 at scale 2 gives 640 by 360.
            const int s = int(options.scale);
            return {0, 0, options.width / s, options.height / s};
        }
        const json::Value o = SwayOutput();
        const json::Value* r = o.Find("rect");
        if (!r) Fail("sway has no output HEADLESS-1 any more");
        return {int(r->Number("x")), int(r->Number("y")), int(r->Number("width")),
                int(r->Number("height"))};
    }
};

Session::Session(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
}
Session::~Session() = default;

const Session::Options& Session::options() const {
    return impl_->options;
}
const std::string& Session::wayland_display() const {
    return impl_->display;
}
const std::string& Session::runtime_dir() const {
    return impl_->runtime;
}
const std::vector<std::pair<std::string, std::string>>& Session::program_environment() const {
    return impl_->program_env;
}

// The helper's direct connection sees the hidden globals too, so they are filtered out here to
// give the same list a program gets through the relay.
std::vector<Global> Session::Globals() const {
    std::vector<Global> offered;
    const auto& hidden = impl_->hidden;
    for (const Global& g : impl_->wl->globals())
        if (std::find(hidden.begin(), hidden.end(), g.interface) == hidden.end())
            offered.push_back(g);
    return offered;
}

bool Session::Offers(std::string_view interface) const {
    const auto globals = Globals();
    return std::any_of(globals.begin(), globals.end(),
                       [&](const Global& g) { return g.interface == interface; });
}

Rect Session::output() const {
    return impl_->output();
}

// Rounds the edges outwards, not the size. At scale 1.5, {1, 0, 2, 2} spans 1.5 to 4.5 across,
// which becomes x 1 and width 4, and 0 to 3 down, which becomes height 3. Scaling the width alone
// would give 3 and lose the last column.
Rect Session::DeviceRect(Rect r) const {
    const double s = impl_->scale();
    // A little slack, so that a product that should be whole is not grown by its rounding.
    const auto down = [&](int v) { return int(std::floor(v * s + 1e-6)); };
    // With sway's 1.1000000238, an edge at 10 lands on 11.000000238, which would round up to 12
    // without the slack.
    const auto up = [&](int v) { return int(std::ceil(v * s - 1e-6)); };
    const int x = down(r.x), y = down(r.y);
    return {x, y, up(r.x + r.width) - x, up(r.y + r.height) - y};
}

void Session::MoveTo(int x, int y) {
    impl_->RequireSway("seat");
    // Aims at the middle of the logical pixel, so that a small rounding error does not put the
    // pointer on its neighbour.
    impl_->wl->MovePointer(x + 0.5, y + 0.5, output());
}

void Session::ButtonDown(unsigned button) {
    impl_->RequireSway("seat");
    impl_->wl->Button(button, true);
}

void Session::ButtonUp(unsigned button) {
    impl_->RequireSway("seat");
    impl_->wl->Button(button, false);
}

void Session::Click(int x, int y) {
    MoveTo(x, y);
    ButtonDown();
    ButtonUp();
}

void Session::KeyDown(const std::string& keysym) {
    impl_->RequireSway("seat");
    impl_->wl->Key(keysym, true);
}

void Session::KeyUp(const std::string& keysym) {
    impl_->RequireSway("seat");
    impl_->wl->Key(keysym, false);
}

// Releases in the reverse order, so that modifiers enclose the key: Control_L and c give Control_L
// down, c down, c up, Control_L up.
void Session::KeyChord(const std::vector<std::string>& keysyms) {
    for (const auto& k : keysyms)
        KeyDown(k);
    for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k)
        KeyUp(*k);
}

void Session::ReleaseAll() {
    // Does nothing under weston instead of failing as the other input calls do, so shared cleanup
    // can call it with either compositor.
    if (impl_->sway()) impl_->wl->ReleaseAll();
}

Image Session::Capture() {
    impl_->RequireSway("screencopy");
    // Far larger than an output, which spares asking sway for the size and scale; 2^30 still fits
    // an int when the corner is added.
    return impl_->wl->CaptureOutput({0, 0, 1 << 30, 1 << 30});
}

Image Session::Capture(Rect logical) {
    impl_->RequireSway("screencopy");
    return impl_->wl->CaptureOutput(DeviceRect(logical));
}

// Settled means three equal captures in a row, with at least 40 ms between them; a differing one
// starts the count again. When time runs out, the latest capture is returned all the same, so the
// caller cannot tell that it was still changing. A zero timeout gives a single capture.
Image Session::SettledCapture(Rect logical, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Image last = Capture(logical);
    int equal = 0;
    while (equal < 2 && Clock::now() < deadline) {
        std::this_thread::sleep_for(40ms);
        Image next = Capture(logical);
        equal = next == last ? equal + 1 : 0;
        last = std::move(next);
    }
    return last;
}

void Session::Command(const std::string& command) {
    impl_->RequireSway("IPC");
    const json::Value reply = impl_->ipc->Request(detail::SwayIpc::kRunCommand, command);
    // One string can hold several commands, and sway answers with a result for each. The first
    // refusal is the one reported, though other commands of the string may have taken effect.
    for (const json::Value& result : reply.array)
        if (!result.Bool("success"))
            Fail("sway refused \"" + command + "\": " + result.String("error"));
}

std::vector<Window> Session::Windows() {
    std::vector<Window> windows;
    for (auto& seen : impl_->Tree())
        windows.push_back(std::move(seen.window));
    return windows;
}

// sway tells a window once it maps, and its final place only once the configure round that
// follows is over: the program has answered, or sway's transaction timeout (200 ms) has
// passed. Where sway's numbers cannot show that, a place unchanged for longer is final.
std::optional<Window> Session::WaitForWindow(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<detail::Seen> last;
    auto since = Clock::now();
    const bool settled = WaitUntil(
        [&] {
            std::optional<detail::Seen> now;
            // Where a process has several windows, the last one in the tree's order is followed.
            for (auto& seen : impl_->Tree())
                if (seen.window.pid == pid) now = std::move(seen);
            // A first sighting, a vanished window and any change all restart the wait, so even a
            // window whose place is applied must be seen twice alike. On success `last` equals
            // `now` and is therefore set when it is read below.
            if (!now || !last || now->window != last->window || now->applied != last->applied) {
                last = std::move(now);
                since = Clock::now();
                return false;
            }
            // 300 ms is longer than sway's transaction timeout, so a place that has held that long
            // is not still waiting for the program's answer.
            return now->applied || Clock::now() - since >= 300ms;
        },
        timeout);
    return settled ? std::optional<Window>(last->window) : std::nullopt;
}

void Session::Close(const Window& window) {
    // sway's kill asks the window to close, as its close button would; the program may take its
    // time or stay, so its end has to be waited for separately.
    Command("[con_id=" + std::to_string(window.id) + "] kill");
}

// Leaves `display` untouched when it returns null, so the program keeps the session's. Timed
// commits call for a relay even with nothing hidden. Each program has its own because a relay
// reports one first commit in its life, and its process id tells the program's windows apart.
std::unique_ptr<Child> Session::StartRelay(std::string& display) {
    if (impl_->hidden.empty() && !impl_->options.timed_commits) return nullptr;
    display = "wlenv-relay-" + std::to_string(++impl_->relays);
    return impl_->StartRelay(display);
}

std::string Session::RelayLog(const std::string& display) const {
    return impl_->RelayLog(display);
}

void Session::KillCompositor() {
    // The Child object stays in place, so Running() and the destructor's Stop still have something
    // to act on.
    impl_->compositor->Kill();
}

} // namespace wlenv
