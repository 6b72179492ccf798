// Wayland start-up benchmark: starts our program and the plain Wayland client (wl_yardstick)
// in turn in one headless sway session per output scale and prints how long each takes to
// hand over its first frame and to show it, to answer a click, and how much memory it holds.
// Usage: wl_startup_bench [--runs N] [--scale N]... [--refresh HZ] [--no-relay] [--each]
// [--save DIR] OURS PLAIN (scales 1 and 2, 60 Hz, unless told)
#include "runner.h"
#include "stats.h"
#include "wlenv.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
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
using wlenv::Clock;
using wlenv::Rect;
using Ms = std::chrono::duration<double, std::milli>;

// Where both windows put their controls, in the window's units (logical pixels).
constexpr Rect kButton{406, 260, 114, 25};
constexpr Rect kStatusArea{8, 256, 392, 34}; // the status line, clear of the button

// Each capture waits for the compositor's next frame, so polls of the screen need no pause of
// their own; the relay's log is read between short ones.
constexpr auto kCommitPollPause = 200us;
constexpr auto kPaintTimeout = 10s;
constexpr auto kRepaintTimeout = 3s;
constexpr auto kExitTimeout = 5s;

struct Sample {
    std::optional<double> commit_ms, shown_ms, click_ms, rss_kib;
};

struct Subject {
    std::string path;
    Rect content{};           // where sway shows its surface, logical
    wlenv::Image reference{}; // that rect, fully painted
    std::vector<Sample> samples{};
    int failures = 0;
};

class Bench {
public:
    explicit Bench(wlenv::Session& session)
        : session_(session), relayed_(session.options().timed_commits) {}

    // A warm-up start: finds where the window is shown and how it looks once painted.
    void Prepare(Subject& s) {
        Park();
        wlenv::Program program(session_, s.path);
        const auto w = program.WaitForWindow(kPaintTimeout);
        if (!w) throw Failure(s.path + " showed no window: " + program.Output());
        if (!w->floating) throw Failure(s.path + ": its window is not floating");
        s.content = w->content;
        CheckOnScreen(s);
        s.reference = session_.SettledCapture(s.content, kPaintTimeout);
        std::this_thread::sleep_for(300ms);
        if (!(session_.Capture(s.content) == s.reference))
            throw Failure(s.path + " keeps changing its window after it has painted");
        Close(program, *w, s.path);
    }

    void Measure(Subject& s, int run) {
        Sample sample;
        try {
            MeasureInto(s, sample);
        } catch (const Failure& e) {
            std::fprintf(stderr, "run %d of %s: %s\n", run, s.path.c_str(), e.what());
            ++s.failures;
            session_.ReleaseAll(); // a failed click must not leave the button held
        }
        s.samples.push_back(sample);
    }

private:
    wlenv::Session& session_;
    bool relayed_; // the first commits are timed

    // The pointer off every window, so that no start differs by a hover look or the cursor
    // sway draws into the captures.
    void Park() { session_.MoveTo(0, 0); }

    void CheckOnScreen(const Subject& s) const {
        const Rect o = session_.output(), c = s.content;
        if (c.x < 0 || c.y < 0 || c.x + c.width > o.width || c.y + c.height > o.height ||
            c.height < kButton.y + kButton.height)
            throw Failure(s.path + ": the window is not wholly on the output or too small");
    }

    void MeasureInto(const Subject& s, Sample& out) {
        Park();
        WaitUntilGone(s);
        wlenv::Program program(session_, s.path);
        if (relayed_) out.commit_ms = Ms(TimeToFirstCommit(program) - program.start_time()).count();
        out.shown_ms = TimeToShown(s, program);
        const auto w = program.WaitForWindow(1s);
        if (!w || w->content != s.content)
            throw Failure("its window is not where it was in the warm-up start");
        out.click_ms = TimeToStatusRepaint(*w);
        out.rss_kib = Close(program, *w, s.path);
    }

    // The previous start's window may still be shown for a frame after its exit.
    void WaitUntilGone(const Subject& s) {
        const auto deadline = Clock::now() + kExitTimeout;
        while (session_.Capture(s.content) == s.reference) {
            if (Clock::now() > deadline)
                throw Failure("a window from an earlier start stays on the output");
            CheckInterrupted();
        }
    }

    // Read from the relay's log. The captures start only then: each makes sway render and
    // copy a frame, which would slow its answers to the program starting, and the window
    // cannot be on screen before its first buffer.
    Clock::time_point TimeToFirstCommit(wlenv::Program& program) {
        const auto deadline = Clock::now() + kPaintTimeout;
        for (;;) {
            if (const auto at = program.FirstCommit()) return *at;
            if (program.WaitForExit(0ms)) throw Failure("it ended before its first commit");
            if (Clock::now() > deadline) throw Failure("its relay saw no first commit");
            CheckInterrupted();
            std::this_thread::sleep_for(kCommitPollPause);
        }
    }

    // From the fork to the end of the first capture that equals the settled look.
    double TimeToShown(const Subject& s, wlenv::Program& program) {
        const auto deadline = Clock::now() + kPaintTimeout;
        for (;;) {
            const bool painted = session_.Capture(s.content) == s.reference;
            const auto at = Clock::now();
            if (painted) return Ms(at - program.start_time()).count();
            if (program.WaitForExit(0ms)) throw Failure("it ended before its window was shown");
            if (at > deadline) throw Failure("its window did not look as in the warm-up start");
            CheckInterrupted();
        }
    }

    // From the release of a click on the button (handled by sway) to the end of the first
    // capture in which the status line differs.
    double TimeToStatusRepaint(const wlenv::Window& w) {
        session_.MoveTo(w.content.x + kButton.x + kButton.width / 2,
                        w.content.y + kButton.y + kButton.height / 2);
        session_.ButtonDown();
        std::this_thread::sleep_for(50ms); // whatever the press repaints, it is done
        const Rect area = Offset(kStatusArea, w.content);
        const wlenv::Image before = session_.SettledCapture(area);
        session_.ButtonUp();
        const auto released = Clock::now();
        const auto deadline = released + kRepaintTimeout;
        for (;;) {
            const bool changed = !(session_.Capture(area) == before);
            const auto at = Clock::now();
            if (changed) return Ms(at - released).count();
            if (at > deadline) throw Failure("the status line did not change after a click");
            CheckInterrupted();
        }
    }

    // Closes the window as sway's kill does (xdg_toplevel.close); the peak resident memory.
    double Close(wlenv::Program& program, const wlenv::Window& w, const std::string& path) {
        session_.Close(w);
        std::optional<int> status;
        for (const auto deadline = Clock::now() + kExitTimeout; !status;) {
            status = program.WaitForExit(50ms);
            if (Clock::now() > deadline) break;
            CheckInterrupted();
        }
        if (!status) throw Failure(path + " did not exit after xdg_toplevel.close");
        if (*status != 0) throw Failure(path + " exited with status " + std::to_string(*status));
        const auto rss = program.PeakResidentKiB();
        if (!rss) throw Failure(path + ": no resource usage after its exit");
        return double(*rss);
    }
};

// ---- The report.

std::vector<double> Values(const Subject& s, std::optional<double> Sample::*field) {
    return bench::Values(s.samples, field);
}

// Median, min and max in one cell, e.g. "12.3 (11.0-15.2)".
std::string Spread(const std::vector<double>& v, int decimals) {
    if (v.empty()) return "n/a";
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return Format(Median(v), decimals) + " (" + Format(*lo, decimals) + "-" +
           Format(*hi, decimals) + ")";
}

void Row(const char* what, const Subject& ours, const Subject& plain,
         std::optional<double> Sample::*field, int decimals) {
    const auto o = Values(ours, field), p = Values(plain, field);
    std::optional<double> ratio;
    if (const auto mo = Median(o), mp = Median(p); mo && mp && *mp != 0) ratio = *mo / *mp;
    std::printf("%-34s %24s %24s %9s\n", what, Spread(o, decimals).c_str(),
                Spread(p, decimals).c_str(), Format(ratio, 2).c_str());
}

void Report(const Subject& ours, const Subject& plain, int runs, int scale, int refresh_hz) {
    std::printf("\nWayland start-up benchmark, headless sway at scale %d, %d Hz: %d starts of "
                "each, interleaved\n",
                scale, refresh_hz, runs);
    std::printf("  ours:  %s\n  plain: %s\n\n", ours.path.c_str(), plain.path.c_str());
    std::printf("%-34s %24s %24s %9s\n", "median (min-max)", "ours", "plain", "ours/plain");
    Row("exec to first commit (ms)", ours, plain, &Sample::commit_ms, 1);
    Row("exec to on screen (ms)", ours, plain, &Sample::shown_ms, 1);
    Row("click to status on screen (ms)", ours, plain, &Sample::click_ms, 1);
    Row("peak resident memory (KiB)", ours, plain, &Sample::rss_kib, 0);
    const auto o = double(std::filesystem::file_size(ours.path));
    const auto p = double(std::filesystem::file_size(plain.path));
    std::printf("%-34s %24s %24s %9s\n", "program file (bytes)", Format(o, 0).c_str(),
                Format(p, 0).c_str(), Format(o / p, 2).c_str());
    std::printf("%-34s %24d %24d\n", "failed starts", ours.failures, plain.failures);
}

void EachStart(const Subject& s) {
    std::printf("  each start, first commit / on screen (ms), %s:", s.path.c_str());
    for (const auto& sample : s.samples)
        std::printf(" %s/%s", Format(sample.commit_ms, 1).c_str(),
                    Format(sample.shown_ms, 1).c_str());
    std::printf("\n");
}

// ---- Command line.

struct Args {
    int runs = 20;
    std::vector<int> scales;
    int refresh_hz = 60;
    bool relay = true; // through a relay that times the first commit
    bool each = false;
    std::string save; // a folder for the settled looks, to compare the two windows by eye
    std::string ours, plain;
};

Args Parse(int argc, char** argv) {
    Args args;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            args.runs = PositiveNumber(a, argv[++i]);
        else if (a == "--scale" && i + 1 < argc)
            args.scales.push_back(PositiveNumber(a, argv[++i]));
        else if (a == "--refresh" && i + 1 < argc)
            args.refresh_hz = PositiveNumber(a, argv[++i]);
        else if (a == "--no-relay")
            args.relay = false;
        else if (a == "--each")
            args.each = true;
        else if (a == "--save" && i + 1 < argc)
            args.save = argv[++i];
        else
            paths.emplace_back(a);
    }
    if (paths.size() != 2)
        throw Failure("usage: wl_startup_bench [--runs N] [--scale N]... [--refresh HZ] "
                      "[--no-relay] [--each] [--save DIR] OURS PLAIN");
    if (args.scales.empty()) args.scales = {1, 2};
    for (const auto& p : paths)
        if (access(p.c_str(), X_OK) != 0) throw Failure(p + " is not an executable file");
    args.ours = paths[0];
    args.plain = paths[1];
    return args;
}

void RunAt(int scale, const Args& args) {
    wlenv::Session::Options options;
    options.scale = scale;
    options.refresh_hz = args.refresh_hz;
    options.timed_commits = args.relay;
    // Floating, so that each window has the size its program asks for.
    options.sway_config = "for_window [title=\".*\"] floating enable";
    wlenv::Session session(options);
    Bench bench(session);
    Subject ours{args.ours}, plain{args.plain};
    bench.Prepare(ours);
    bench.Prepare(plain);
    if (!args.save.empty()) {
        const std::string at = args.save + "/scale" + std::to_string(scale);
        if (!wlenv::WritePng(ours.reference, at + "-ours.png") ||
            !wlenv::WritePng(plain.reference, at + "-plain.png"))
            throw Failure("cannot write the settled looks into " + args.save);
    }
    for (int run = 1; run <= args.runs; ++run) {
        bench.Measure(ours, run);
        bench.Measure(plain, run);
    }
    Report(ours, plain, args.runs, scale, args.refresh_hz);
    if (args.each) {
        EachStart(ours);
        EachStart(plain);
    }
}

int Main(int argc, char** argv) {
    const Args args = Parse(argc, argv);
    StopOnSignals();
    int failed = 0;
    for (int scale : args.scales) {
        try {
            RunAt(scale, args);
        } catch (const Interrupted&) {
            throw;
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "at scale %d: %s\n", scale, e.what());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wl_startup_bench: %s\n", e.what());
        return 1;
    }
}
