// Start-up benchmark: starts builds of our program and the plain-Xlib yardstick in turn in one
// X session and prints how long each takes to show a fully painted window, to answer a click,
// how much memory it holds, how big it is and whether it sleeps when nothing happens; with no
// session bus, with one, or both in turn.
// Usage: startup_bench [--runs N] [--wm NAME|all]... [--xft-dpi N] [--bus none|session|both]
// [--phases] [--each] [NAME=]OURS... YARDSTICK (openbox unless told)
#include "phases.h"
#include "runner.h"
#include "stats.h"
#include "testkit/process.h"
#include "xenv.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench::CheckInterrupted;
using bench::Failure;
using bench::Format;
using bench::Interrupted;
using bench::Offset;
using bench::PositiveNumber;
using bench::StopOnSignals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Where both windows put their controls, in client coordinates.
constexpr xenv::Rect kButton{406, 260, 114, 25};
constexpr xenv::Rect kStatusArea{8, 256, 392, 34}; // the status line, clear of the button
constexpr int kClientWidth = 540;

// A place in the window's units where it is shown: a program at a desktop density of its
// own shows them enlarged, its client area as much wider.
xenv::Rect Shown(xenv::Rect r, int client_width) {
    auto at = [&](int u) { return int(std::lround(double(u) * client_width / kClientWidth)); };
    return {at(r.x), at(r.y), at(r.x + r.width) - at(r.x), at(r.y + r.height) - at(r.y)};
}

// Pauses between screen grabs. Grabbing the whole window back to back starves the program
// being timed (the runner, the X server and the program share the processors); the status line
// is small enough to grab almost without pause.
constexpr auto kWindowPollPause = 500us;
constexpr auto kStatusPollPause = 50us;
constexpr auto kPaintTimeout = 10s;
constexpr auto kRepaintTimeout = 3s;
constexpr auto kExitTimeout = 5s;
constexpr auto kIdleSpan = 2s;

// ---- Screen grabs: the raw bytes of XGetImage, compared as they come.

using Pixels = std::string;

Pixels Grab(Display* dpy, xenv::Rect r) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), r.x, r.y, unsigned(r.width),
                              unsigned(r.height), AllPlanes, ZPixmap);
    if (!image) throw Failure("cannot read the screen");
    auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> owner(image, destroy);
    return Pixels(image->data, std::size_t(image->bytes_per_line) * unsigned(image->height));
}

// Grabs `area` until `done` says yes; the time it said so, or nothing on timeout.
template <class F>
std::optional<Clock::time_point> PollScreen(Display* dpy, xenv::Rect area, F done,
                                            std::chrono::milliseconds timeout,
                                            std::chrono::microseconds pause = kWindowPollPause) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const Pixels now = Grab(dpy, area);
        const auto at = Clock::now();
        if (done(now)) return at;
        if (at > deadline) return std::nullopt;
        CheckInterrupted();
        std::this_thread::sleep_for(pause);
    }
}

// ---- The program under test.

// A started program, and with --phases the pipe that its phase marks come through.
struct Started {
    std::unique_ptr<phases::Pipe> pipe;
    std::unique_ptr<xenv::Program> program;
};

// A program that cannot be started counts as a failed start, not as the end of the benchmark.
// With a phase-marks library, the program gets it preloaded and a pipe of its own.
Started Start(const xenv::Server& server, const std::string& path,
              const std::string& phase_library) {
    try {
        Started s;
        xenv::Environment env;
        if (!phase_library.empty()) {
            s.pipe = std::make_unique<phases::Pipe>();
            env = s.pipe->Environment(phase_library);
        }
        s.program = std::make_unique<xenv::Program>(server, path, std::vector<std::string>{}, env);
        if (s.pipe) s.pipe->Started();
        return s;
    } catch (const std::runtime_error& e) {
        throw Failure(e.what());
    }
}

// True once the program has ended (and has been reaped).
bool Ended(xenv::Program& program) {
    return program.WaitForExit(0ms).has_value();
}

// The exit status; waits in short slices so that an interrupt is seen meanwhile.
std::optional<int> WaitForExit(xenv::Program& program, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto status = program.WaitForExit(50ms)) return status;
        if (Clock::now() > deadline) return std::nullopt;
        CheckInterrupted();
    }
}

// ---- What /proc tells about a running process.

// utime + stime, in clock ticks, of all its threads.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) throw Failure("cannot read /proc of the program");
    std::istringstream fields(stat.substr(end_of_name + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip; // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

// Its peak resident memory since its exec, KiB (VmHWM). Not ru_maxrss: a forked child's
// counts what the benchmark itself had resident when it forked, and the benchmark holds a
// grab of every program's painted window.
std::optional<long> PeakResident(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return std::nullopt;
}

// How often its threads were scheduled: a process blocked in its event loop is never.
long ContextSwitches(pid_t pid) {
    long total = 0;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// ---- Windows.

// Openbox announces itself before it handles map requests, and a window mapped in between stays
// unmapped for good. A probe window it has managed shows that it is ready.
void WaitForWindowManager(Display* dpy) {
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    const bool managed = xenv::WaitUntil(
        [&] {
            if (!xenv::CardinalProperty(dpy, probe, "WM_STATE").empty()) return true;
            XMapWindow(dpy, probe); // again, in case the last request was lost
            XSync(dpy, False);
            return false;
        },
        10s);
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
    if (!managed) throw Failure("the window manager does not manage windows");
}

// Keeps the pointer off every window, so no hover look makes a start differ from another.
void ParkPointer(Display* dpy) {
    XTestFakeMotionEvent(dpy, -1, 0, 0, CurrentTime);
    XSync(dpy, False);
}

// ---- The benchmark.

struct Sample {
    std::optional<double> start_ms, click_ms;
    std::optional<long> rss_kib, idle_ticks, idle_switches;
    phases::Run phases{}; // with --phases
};

struct Subject {
    std::string label, path;
    xenv::Rect client;  // where its client area appears on the screen
    Pixels reference{}; // the client area, fully painted
    std::vector<Sample> samples{};
    int failures = 0;
};

class Bench {
public:
    // `phase_library`: the phase-marks library to preload, or empty.
    Bench(const xenv::Server& server, std::string phase_library)
        : server_(server), dpy_(server.display()),
          managed_(server.window_manager() != xenv::WindowManager::kNone),
          phase_library_(std::move(phase_library)) {}

    // A warm-up start: finds where the window appears and how it looks once painted.
    void Prepare(Subject& s) {
        ParkPointer(dpy_);
        const Started started = Start(server_, s.path, phase_library_);
        xenv::Program* program = started.program.get();
        const Window w = WaitForWindow(*program, kPaintTimeout);
        if (w == None) throw Failure(s.path + " showed no window");
        xenv::SettledCapture(dpy_, w, kPaintTimeout);
        s.client = xenv::ClientRect(dpy_, w);
        CheckOnScreen(s);
        s.reference = Grab(dpy_, s.client);
        std::this_thread::sleep_for(300ms);
        if (Grab(dpy_, s.client) != s.reference)
            throw Failure(s.path + " keeps changing its window after it has painted");
        Close(*program, w, s.path);
    }

    void Measure(Subject& s, int run) {
        Sample sample;
        try {
            MeasureInto(s, sample);
        } catch (const Failure& e) {
            std::fprintf(stderr, "run %d of %s: %s\n", run, s.path.c_str(), e.what());
            ++s.failures;
            xenv::ReleaseAll(dpy_); // a failed click must not leave the button held
        }
        s.samples.push_back(sample);
    }

private:
    // Without a window manager no window is ever managed.
    Window WaitForWindow(xenv::Program& program, std::chrono::milliseconds timeout) const {
        return managed_ ? program.WaitForManagedWindow(timeout) : program.WaitForWindow(timeout);
    }

    void CheckOnScreen(const Subject& s) const {
        const auto& c = s.client;
        const int sw = DisplayWidth(dpy_, DefaultScreen(dpy_));
        const int sh = DisplayHeight(dpy_, DefaultScreen(dpy_));
        if (c.x < 0 || c.y < 0 || c.x + c.width > sw || c.y + c.height > sh ||
            c.width < kClientWidth || c.height < kButton.y + kButton.height)
            throw Failure(s.path + ": the window is not wholly on the screen or too small");
    }

    void MeasureInto(const Subject& s, Sample& out) {
        ParkPointer(dpy_);
        WaitUntilGone(s);
        const Started started = Start(server_, s.path, phase_library_);
        xenv::Program* program = started.program.get();
        out.start_ms = TimeToPainted(s, *program);
        const Window w = WaitForWindow(*program, 1s);
        if (w == None || xenv::ClientRect(dpy_, w) != s.client)
            throw Failure("its window is not where it was in the warm-up start");
        MeasureIdle(program->pid(), out);
        out.click_ms = TimeToStatusRepaint(w);
        Clock::time_point delete_sent;
        out.rss_kib = PeakResident(program->pid());
        Close(*program, w, s.path, &delete_sent);
        if (started.pipe) {
            const auto since_start = [&](Clock::time_point t) {
                return Ms(t - program->start_time()).count();
            };
            out.phases = phases::Analyse(started.pipe->Read(),
                                         {started.pipe->exec_time(), program->start_time(),
                                          out.start_ms, since_start(delete_sent)});
        }
    }

    // The previous start's window may still be on the screen for a moment after its exit.
    void WaitUntilGone(const Subject& s) {
        auto differs = [&](const Pixels& p) { return p != s.reference; };
        if (!PollScreen(dpy_, s.client, differs, kExitTimeout))
            throw Failure("a window from an earlier start stays on the screen");
    }

    double TimeToPainted(const Subject& s, xenv::Program& program) {
        auto painted = [&](const Pixels& p) {
            if (Ended(program)) throw Failure("it ended before its window was painted");
            return p == s.reference;
        };
        const auto at = PollScreen(dpy_, s.client, painted, kPaintTimeout);
        if (!at) throw Failure("its window did not look as in the warm-up start in time");
        return Ms(*at - program.start_time()).count();
    }

    void MeasureIdle(pid_t pid, Sample& out) {
        const long ticks = CpuTicks(pid), switches = ContextSwitches(pid);
        std::this_thread::sleep_for(kIdleSpan);
        CheckInterrupted();
        out.idle_ticks = CpuTicks(pid) - ticks;
        out.idle_switches = ContextSwitches(pid) - switches;
    }

    // From the fake release of a click on the button to the first change of the status line.
    double TimeToStatusRepaint(Window w) {
        const xenv::Rect client = xenv::ClientRect(dpy_, w);
        const xenv::Rect button = Shown(kButton, client.width);
        xenv::MoveTo(dpy_, w, button.x + button.width / 2, button.y + button.height / 2);
        xenv::ButtonDown(dpy_);
        XSync(dpy_, False);
        std::this_thread::sleep_for(50ms); // whatever the press repaints, it is done
        const xenv::Rect area = Offset(Shown(kStatusArea, client.width), client);
        const Pixels before = Grab(dpy_, area);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XFlush(dpy_);
        const auto released = Clock::now();
        auto changed = [&](const Pixels& p) { return p != before; };
        const auto at = PollScreen(dpy_, area, changed, kRepaintTimeout, kStatusPollPause);
        if (!at) throw Failure("the status line did not change after a click on the button");
        return Ms(*at - released).count();
    }

    // Closes the window as the window manager would. `sent` gets the time the request went out.
    void Close(xenv::Program& program, Window w, const std::string& path,
               Clock::time_point* sent = nullptr) {
        if (sent) *sent = Clock::now();
        xenv::SendDeleteWindow(dpy_, w);
        XFlush(dpy_);
        const auto status = WaitForExit(program, kExitTimeout);
        if (!status) throw Failure(path + " did not exit after WM_DELETE_WINDOW");
        if (*status != 0) throw Failure(path + " exited with status " + std::to_string(*status));
    }

    const xenv::Server& server_;
    Display* dpy_;
    bool managed_;
    std::string phase_library_;
};

// ---- The report.

template <class T> std::vector<double> Values(const Subject& s, std::optional<T> Sample::*field) {
    return bench::Values(s.samples, field);
}

std::optional<double> Min(const std::vector<double>& v) {
    if (v.empty()) return std::nullopt;
    return *std::min_element(v.begin(), v.end());
}

std::optional<double> Max(const std::vector<double>& v) {
    if (v.empty()) return std::nullopt;
    return *std::max_element(v.begin(), v.end());
}

using Figures = std::vector<std::optional<double>>; // one per program, the yardstick last

// The programs' figures, then each build of ours against the yardstick.
void Row(const char* what, const Figures& values, int decimals) {
    std::printf("%-40s", what);
    for (const auto& v : values)
        std::printf(" %12s", Format(v, decimals).c_str());
    const auto& yard = values.back();
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        std::optional<double> ratio;
        if (values[i] && yard && *yard != 0) ratio = *values[i] / *yard;
        std::printf(" %12s", Format(ratio, 2).c_str());
    }
    std::printf("\n");
}

void TextRow(const char* what, const std::vector<std::string>& values) {
    std::printf("%-40s", what);
    for (const auto& v : values)
        std::printf(" %12s", v.c_str());
    std::printf("\n");
}

// Idle means it neither used a tick of CPU nor was woken once in the median start.
std::string Idle(const Subject& s) {
    const auto ticks = Median(Values(s, &Sample::idle_ticks));
    const auto switches = Median(Values(s, &Sample::idle_switches));
    if (!ticks || !switches) return "n/a";
    return *ticks == 0 && *switches == 0 ? "yes" : "no";
}

std::optional<double> MedianStart(const Subject& s) {
    return Median(Values(s, &Sample::start_ms));
}

// Every start's figure in the order they ran, for a spread that the median and the extremes
// hide (two clusters, a slow first start).
void EachStart(const Subject& s) {
    std::printf("  each start (ms), %s:", s.label.c_str());
    for (const auto& sample : s.samples)
        std::printf(" %s", Format(sample.start_ms, 1).c_str());
    std::printf("\n");
}

template <class F> Figures Each(const std::vector<Subject>& subjects, F figure) {
    Figures out;
    for (const Subject& s : subjects)
        out.push_back(figure(s));
    return out;
}

// One session bus case: every build of ours and the yardstick, the yardstick last.
void Report(const std::vector<Subject>& subjects, int runs, const std::string& title) {
    auto median = [](auto field) {
        return [field](const Subject& s) { return Median(Values(s, field)); };
    };
    auto max = [](auto field) {
        return [field](const Subject& s) { return Max(Values(s, field)); };
    };
    auto size = [](const Subject& s) {
        return std::optional<double>(double(std::filesystem::file_size(s.path)));
    };
    std::printf("\nStart-up benchmark %s: %d starts of each, interleaved, in one X session\n",
                title.c_str(), runs);
    for (const Subject& s : subjects)
        std::printf("  %-10s %s\n", (s.label + ":").c_str(), s.path.c_str());
    std::printf("\n%-40s", "");
    for (const Subject& s : subjects)
        std::printf(" %12s", s.label.c_str());
    for (std::size_t i = 0; i + 1 < subjects.size(); ++i)
        std::printf(" %12s", (subjects[i].label + "/yard").c_str());
    std::printf("\n");
    Row("start to painted window, median (ms)", Each(subjects, MedianStart), 1);
    Row("start to painted window, min (ms)",
        Each(subjects, [](const Subject& s) { return Min(Values(s, &Sample::start_ms)); }), 1);
    Row("start to painted window, max (ms)", Each(subjects, max(&Sample::start_ms)), 1);
    Row("click to status repaint, median (ms)", Each(subjects, median(&Sample::click_ms)), 2);
    Row("peak resident memory, median (KiB)", Each(subjects, median(&Sample::rss_kib)), 0);
    Row("program file (bytes)", Each(subjects, size), 0);
    Row("CPU in 2 s idle, median (ticks)", Each(subjects, median(&Sample::idle_ticks)), 0);
    Row("CPU in 2 s idle, max (ticks)", Each(subjects, max(&Sample::idle_ticks)), 0);
    Row("wake-ups in 2 s idle, median", Each(subjects, median(&Sample::idle_switches)), 0);
    std::vector<std::string> idle, failures;
    for (const Subject& s : subjects) {
        idle.push_back(Idle(s));
        failures.push_back(std::to_string(s.failures));
    }
    TextRow("idle", idle);
    TextRow("failed starts", failures);
}

std::vector<phases::Program> PhaseRuns(const std::vector<Subject>& subjects) {
    std::vector<phases::Program> programs;
    for (const Subject& s : subjects) {
        programs.push_back({s.label, {}});
        for (const auto& sample : s.samples)
            programs.back().runs.push_back(sample.phases);
    }
    return programs;
}

// ---- The session bus.

// What the programs find of a session bus. kInherit leaves them the benchmark's own
// environment (bench/a11y/session.py sets one up around it).
enum class Bus { kInherit, kNone, kSession };

std::string BusTitle(Bus bus) {
    switch (bus) {
    case Bus::kNone:
        return "no session bus";
    case Bus::kSession:
        return "a session bus";
    case Bus::kInherit:
        break;
    }
    return "";
}

// A session bus of the benchmark's own, as a desktop session has, with nobody on it: no
// accessibility bus launcher owns org.a11y.Bus, so accessibility is off, and our program
// asks without starting any service.
class SessionBus {
public:
    SessionBus() {
        testkit::ChildOptions c;
        c.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + Address()};
        c.output_path = dir_.path() + "/dbus.log";
        daemon_ = std::make_unique<testkit::Child>(c);
        const std::string socket = dir_.path() + "/bus";
        if (!xenv::WaitUntil([&] { return std::filesystem::exists(socket) || !daemon_->Running(); },
                             10s) ||
            !daemon_->Running())
            throw Failure("the session bus did not start: " + testkit::Tail(c.output_path));
    }
    ~SessionBus() { daemon_->Stop(2s); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    std::string Address() const { return "unix:path=" + dir_.path() + "/bus"; }
    const std::string& RuntimeDir() const { return dir_.path(); }

private:
    xenv::TempDir dir_; // the bus's socket, in a runtime folder of mode 0700
    std::unique_ptr<testkit::Child> daemon_;
};

// The environment the programs of a case start with: the benchmark's own, which they inherit.
// No bus: neither an address nor a runtime folder where one could be found.
void EnterCase(Bus bus, const SessionBus* session) {
    if (bus == Bus::kInherit) return;
    unsetenv("AT_SPI_BUS_ADDRESS");
    if (bus == Bus::kNone) {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
        return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", session->Address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", session->RuntimeDir().c_str(), 1);
}

// ---- Command line.

struct Program {
    std::string label, path;
};

struct Args {
    int runs = 20;
    int xft_dpi = 0;     // 0: the session sets no density
    bool phases = false; // preload the phase-marks library and print the phase table
    bool each = false;   // list every start's time as well
    std::vector<xenv::WindowManager> wms;
    std::vector<Bus> buses{Bus::kInherit};
    std::vector<Program> programs; // the builds of ours, then the yardstick
};

std::vector<Bus> Buses(std::string_view name) {
    if (name == "none") return {Bus::kNone};
    if (name == "session") return {Bus::kSession};
    if (name == "both") return {Bus::kNone, Bus::kSession};
    throw Failure("--bus wants none, session or both");
}

// NAME=PATH labels a build; a plain path is "ours" (or "ours N" among several).
Program Named(const std::string& arg, std::size_t index, std::size_t builds) {
    const auto eq = arg.find('=');
    if (eq != std::string::npos && eq > 0 && arg.find('/') > eq)
        return {arg.substr(0, eq), arg.substr(eq + 1)};
    return {builds == 1 ? "ours" : "ours " + std::to_string(index + 1), arg};
}

// "all" stands for every window manager of the session library, none included.
void AddWindowManager(Args& args, std::string_view name) {
    if (name == "all") {
        const auto all = xenv::WindowManagers();
        args.wms.insert(args.wms.end(), all.begin(), all.end());
    } else if (const auto wm = xenv::WindowManagerNamed(name)) {
        args.wms.push_back(*wm);
    } else {
        throw Failure("--wm: no window manager called " + std::string(name));
    }
}

Args Parse(int argc, char** argv) {
    Args args;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            args.runs = PositiveNumber(a, argv[++i]);
        } else if (a == "--xft-dpi" && i + 1 < argc) {
            args.xft_dpi = PositiveNumber(a, argv[++i]);
        } else if (a == "--wm" && i + 1 < argc) {
            AddWindowManager(args, argv[++i]);
        } else if (a == "--bus" && i + 1 < argc) {
            args.buses = Buses(argv[++i]);
        } else if (a == "--phases") {
            args.phases = true;
        } else if (a == "--each") {
            args.each = true;
        } else {
            paths.emplace_back(a);
        }
    }
    if (paths.size() < 2)
        throw Failure("usage: startup_bench [--runs N] [--wm NAME|all]... [--xft-dpi N] "
                      "[--bus none|session|both] [--phases] [--each] [NAME=]OURS... YARDSTICK");
    if (args.wms.empty()) args.wms.push_back(xenv::WindowManager::kOpenbox);
    const std::size_t builds = paths.size() - 1;
    for (std::size_t i = 0; i < builds; ++i)
        args.programs.push_back(Named(paths[i], i, builds));
    args.programs.push_back({"yardstick", paths.back()});
    for (const auto& p : args.programs)
        if (access(p.path.c_str(), X_OK) != 0) throw Failure(p.path + " is not an executable file");
    return args;
}

// The phase-marks library built beside this program. LD_PRELOAD splits its list at spaces and
// colons, so a path with either cannot go in.
std::string PhaseLibrary() {
    const std::string path = LV_PHASE_MARKS_LIBRARY;
    if (path.find_first_of(" :") != std::string::npos)
        throw Failure("--phases: LD_PRELOAD cannot take " + path + " (a space or colon in it)");
    if (access(path.c_str(), R_OK) != 0) throw Failure("--phases: " + path + " is missing");
    return path;
}

// The median starts of one session: per bus case, each program's, the yardstick last.
struct Outcome {
    xenv::WindowManager wm;
    Bus bus;
    Figures starts;
};

// The programs of one bus case, and the environment they start in.
struct Case {
    Bus bus;
    std::vector<Subject> subjects;
};

std::vector<Outcome> RunUnder(xenv::WindowManager wm, const Args& args) {
    xenv::Server::Options options;
    options.window_manager = wm;
    if (args.xft_dpi) {
        // A dense desktop as users set one up: the server's density and Xft.dpi agree.
        options.dpi = args.xft_dpi;
        options.resources = "Xft.dpi: " + std::to_string(args.xft_dpi) + "\n";
    }
    xenv::Server server(options);
    if (wm != xenv::WindowManager::kNone) WaitForWindowManager(server.display());
    std::unique_ptr<SessionBus> session;
    if (std::count(args.buses.begin(), args.buses.end(), Bus::kSession))
        session = std::make_unique<SessionBus>();
    Bench bench(server, args.phases ? PhaseLibrary() : std::string());
    std::vector<Case> cases;
    for (Bus bus : args.buses) {
        Case c{bus, {}};
        for (const Program& p : args.programs)
            c.subjects.push_back({p.label, p.path, {}});
        cases.push_back(std::move(c));
    }
    for (Case& c : cases) {
        EnterCase(c.bus, session.get());
        for (Subject& s : c.subjects)
            bench.Prepare(s);
    }
    for (int run = 1; run <= args.runs; ++run)
        for (Case& c : cases) {
            EnterCase(c.bus, session.get());
            for (Subject& s : c.subjects)
                bench.Measure(s, run);
        }
    std::vector<Outcome> outcomes;
    for (const Case& c : cases) {
        std::string title = "under " + std::string(xenv::Name(wm));
        if (c.bus != Bus::kInherit) title += ", " + BusTitle(c.bus);
        Report(c.subjects, args.runs, title);
        if (args.each)
            for (const Subject& s : c.subjects)
                EachStart(s);
        if (args.phases) phases::PrintTable(PhaseRuns(c.subjects), args.runs);
        outcomes.push_back({wm, c.bus, Each(c.subjects, MedianStart)});
    }
    return outcomes;
}

void Summary(const std::vector<Outcome>& outcomes, const std::vector<Program>& programs) {
    std::printf("\nStart to painted window, median (ms), per session\n");
    std::printf("%-40s", "");
    for (const Program& p : programs)
        std::printf(" %12s", p.label.c_str());
    for (std::size_t i = 0; i + 1 < programs.size(); ++i)
        std::printf(" %12s", (programs[i].label + "/yard").c_str());
    std::printf("\n");
    for (const auto& o : outcomes) {
        std::string what(xenv::Name(o.wm));
        if (o.bus != Bus::kInherit) what += ", " + BusTitle(o.bus);
        Row(what.c_str(), o.starts, 1);
    }
}

int Main(int argc, char** argv) {
    const Args args = Parse(argc, argv);
    StopOnSignals();
    std::vector<Outcome> outcomes;
    for (xenv::WindowManager wm : args.wms) {
        try {
            const auto under = RunUnder(wm, args);
            outcomes.insert(outcomes.end(), under.begin(), under.end());
        } catch (const Interrupted&) {
            throw;
        } catch (const std::runtime_error& e) { // a failed start, or a window manager that failed
            std::fprintf(stderr, "under %s: %s\n", std::string(xenv::Name(wm)).c_str(), e.what());
            for (Bus bus : args.buses)
                outcomes.push_back({wm, bus, Figures(args.programs.size())});
        }
    }
    if (outcomes.size() > 1) Summary(outcomes, args.programs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "startup_bench: %s\n", e.what());
        return 1;
    }
}
