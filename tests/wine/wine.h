// The Windows programs under Wine: one X session and one throwaway Wine prefix per test run,
// programs started through the helper wintest.exe, which reports what Windows knows of them.
#pragma once

// Before any X header: Xlib's None and Bool macros break the framework's own headers.
#include <gtest/gtest.h>
// (kept apart from the rest, so that sorting keeps it first)
#include "e2e/facts.h"
#include "e2e/session.h"
#include "xenv.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace wine {

using namespace std::chrono_literals;
using xenv::Image;
using xenv::Rect;

constexpr int kShowNormal = 1; // SW_SHOWNORMAL, as a double click gives

// A Windows program file under test.
struct Exe {
    std::string path;
    std::string window_class; // the class it registers its window under
    std::string instance;     // Wine's WM_CLASS instance: the file name, lower-cased
    std::string id;           // the file's base name as a test-name suffix and a folder name
    bool Exists() const;
};

struct Files {
    std::string wintest;
    std::vector<Exe> programs;
    Exe failing; // a program that cannot build its window; its path may be empty
    Exe probe;   // layer-probe.exe, which drives the layer itself; its path may be empty
};
// Takes --wintest=PATH, --failing=PATH, --probe=PATH and the program files from the command
// line, removing them from argv;
// prints one message and returns false when they are incomplete.
bool TakeFiles(int& argc, char** argv);
const Files& TheFiles();
void PrintTo(const Exe& exe, std::ostream* os);

// A child process with its standard input from /dev/null and its output to a file.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& output_path);
    ~Process(); // kills it if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The exit code, or 128 + the signal; nothing if it still runs when the time is up.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    std::vector<std::string> Lines() const; // its output so far

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string output_path_;
};

// One line of wintest's about a window (or an accessible object).
using e2e::Facts;

// The X session and the Wine prefix the tests of one run share.
class Session {
public:
    Session(); // throws std::runtime_error with the log of what failed
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Display* display() const { return server_.display(); }
    // Runs wintest.exe to its end; its output lines, or nothing if it failed.
    std::optional<std::vector<std::string>> Wintest(const std::vector<std::string>& args);
    // The same for any console program of Windows.
    std::optional<std::vector<std::string>> Run(const std::string& exe,
                                                const std::vector<std::string>& args);
    std::string NewFile(const std::string& stem); // a fresh path in the session's folder
    void KillAll(); // every Windows process of the prefix, wineserver included

private:
    xenv::Server server_;
    std::string dir_;
    int files_ = 0;
};

// The session of this run, made on first use; a failure to make it is kept and reported.
Session& SharedSession();
bool SharedSessionStarted();
void StopSharedSession();

// Z:\ maps the whole Unix file system in a fresh prefix.
std::string DosPath(const std::string& unix_path);

// The window is the window manager's active one and has the X input focus.
// HACK: openbox leaves _NET_ACTIVE_WINDOW naming a window that is gone, and X soon gives its
// id to the next Wine window, which then looks active before it is; the focus tells.
bool HasFocus(Display* dpy, Window w);

// One run of a program, started by `wintest start` with a show command, or by `wintest
// reader`, which listens to it as a screen reader that follows the focus.
class WineProgram {
public:
    enum class Reader { Without, With };
    WineProgram(Session& session, const Exe& exe, int show_command,
                Reader reader = Reader::Without);
    ~WineProgram(); // closes the program if it still runs, and kills it if that fails
    WineProgram(const WineProgram&) = delete;
    WineProgram& operator=(const WineProgram&) = delete;

    // Waits for wintest's report on the window and for its managed X window.
    testing::AssertionResult WaitForWindow(std::chrono::milliseconds timeout = 10s);
    // And then for it to be viewable, active and painted, and takes a settled capture.
    testing::AssertionResult WaitUntilReady(std::chrono::milliseconds timeout = 5s);
    // The program's exit code, as wintest reports it.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);
    // What the reader heard so far, each event as it resolved it.
    std::vector<Facts> Heard() const;

    const Facts& facts() const { return facts_; }
    Window window() const { return window_; }
    const Image& image() const { return image_; }

private:
    std::optional<std::string> FindLine(const std::string& first_word) const;

    Session& session_;
    const Exe& exe_;
    std::unique_ptr<Process> wintest_;
    Facts facts_;
    Window window_ = None;
    Image image_;
};

// Base of every fixture: one parameter names the program, further ones the case. Skips when
// the program file or the session is missing.
template <class Param> class WineTest : public testing::TestWithParam<Param> {
protected:
    const Exe& exe() const;
    Session& session() const { return SharedSession(); }
    Display* dpy() const { return session().display(); }
    void SetUp() override;
    void TearDown() override;
    void Shot(const std::string& step, const Image& image) const;
    // Starts the program normally and waits until it is ready.
    testing::AssertionResult Start(std::unique_ptr<WineProgram>& out,
                                   WineProgram::Reader reader = WineProgram::Reader::Without) const;
};

// Where the program stands: the skip or failure message, or empty to go on.
std::string Unavailable(const Exe& exe, bool& skip);
void SaveShot(const Exe& exe, const std::string& step, const Image& image);
// screenshots/<program>/<name>.png, for a test without parameters.
void SaveNamedShot(const Exe& exe, const std::string& name, const Image& image);

inline const Exe& ExeOf(const Exe& e) {
    return e;
}
template <class... T> const Exe& ExeOf(const std::tuple<Exe, T...>& t) {
    return std::get<0>(t);
}

template <class Param> const Exe& WineTest<Param>::exe() const {
    return ExeOf(this->GetParam());
}

template <class Param> void WineTest<Param>::SetUp() {
    bool skip = false;
    const std::string why = Unavailable(exe(), skip);
    if (skip) GTEST_SKIP() << why;
    if (!why.empty()) FAIL() << why;
}

template <class Param> void WineTest<Param>::TearDown() {
    if (SharedSessionStarted()) xenv::ReleaseAll(dpy());
}

template <class Param>
void WineTest<Param>::Shot(const std::string& step, const Image& image) const {
    SaveShot(exe(), step, image);
}

template <class Param>
testing::AssertionResult WineTest<Param>::Start(std::unique_ptr<WineProgram>& out,
                                                WineProgram::Reader reader) const {
    out = std::make_unique<WineProgram>(session(), exe(), kShowNormal, reader);
    if (auto up = out->WaitForWindow(); !up) return up;
    return out->WaitUntilReady();
}

// Test-name suffixes: the program, then the case.
std::string ExeName(const testing::TestParamInfo<Exe>& info);
template <class Case>
std::string CaseName(const testing::TestParamInfo<std::tuple<Exe, Case>>& info) {
    return std::get<0>(info.param).id + "_" + std::get<1>(info.param).name;
}

} // namespace wine
