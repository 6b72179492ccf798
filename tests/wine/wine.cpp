/*
 * Parses the command line into a file list, then runs Wine programs as child processes and reads
 * what they report from log files. The tests share one Session, built on first use, which holds
 * the X server and a temporary Wine prefix; its constructor sets the environment that later child
 * processes inherit. A WineProgram starts the helper in that session and polls its log for lines
 * by first word, then matches them with the X window found by instance name. TakeFiles must come
 * before code that reads TheFiles, and WaitForWindow before WaitUntilReady.
 */
#include "wine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace wine {
namespace {

namespace fs = std::filesystem;
using e2e::FirstWord;

Files& Storage() {
    static Files files;
    return files;
}

std::string Lower(std::string s) {
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Derives everything from the path: "out/Foo.exe" gives the instance "foo.exe", while its stem
// "Foo" is used to look up the window class and to form the id. A stem without a known class is
// reported and not stored.
bool AddProgram(const std::string& path) {
    Exe exe;
    exe.path = path;
    const std::string name = fs::path(path).filename().string();
    exe.window_class = e2e::KnownClass(fs::path(path).stem().string());
    if (exe.window_class.empty()) {
        std::fprintf(stderr, "no known window class for %s\n", name.c_str());
        return false;
    }
    exe.instance = Lower(name);
    exe.id = e2e::Identifier(fs::path(path).stem().string());
    Storage().programs.push_back(exe);
    return true;
}

// What it shows is the system's message box, whose class is the dialog class.
Exe FailingProgram(const std::string& path) {
    const fs::path p(path);
    return {path, "#32770", Lower(p.filename().string()), e2e::Identifier(p.stem().string())};
}

// A console program without a window of its own.
Exe Probe(const std::string& path) {
    const fs::path p(path);
    return {path, "", Lower(p.filename().string()), e2e::Identifier(p.stem().string())};
}

std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the last 2000 bytes are kept, marked with leading dots. A file that cannot be opened
    // gives an empty text.
    return text.size() > 2000 ? "..." + text.substr(text.size() - 2000) : text;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += "\n  " + line;
    return text.empty() ? " (nothing)" : text;
}

std::string MakeTempDir() {
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "wine-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards the pattern itself is the name of
    // the new directory.
    if (error || !mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a directory like " + pattern);
    return pattern;
}

// The program's top-level X window: Wine names it after the exe file, not after the class.
Window FindClient(Display* dpy, const std::string& instance) {
    // The round trip makes the server process requests already queued before the client list is
    // read. The list comes from the window manager, so a window it does not manage is not found.
    XSync(dpy, False);
    for (long w : xenv::CardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST"))
        if (xenv::WmClassInstance(dpy, Window(w)) == instance) return Window(w);
    return None;
}

bool Viewable(Display* dpy, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

std::unique_ptr<Session>& Shared() {
    static std::unique_ptr<Session> session;
    return session;
}

// Kept apart from the session so that a failed setup is remembered: later tests get the same
// message at once instead of repeating a setup that may take two minutes.
std::string& SharedError() {
    static std::string error;
    return error;
}

} // namespace

bool Exe::Exists() const {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

bool TakeFiles(int& argc, char** argv) {
    // Arguments to keep are moved down over those taken: {"t", "--wintest=w.exe", "a.exe",
    // "--gtest_x"} becomes {"t", "--gtest_x"} with argc 2. Unknown arguments with a leading dash
    // stay for the test framework.
    int kept = 1;
    // AddProgram is called before the old value is consulted, so one bad name does not keep later
    // ones from being checked.
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--wintest=", 0) == 0)
            Storage().wintest = arg.substr(std::strlen("--wintest="));
        else if (arg.rfind("--failing=", 0) == 0)
            Storage().failing = FailingProgram(arg.substr(std::strlen("--failing=")));
        else if (arg.rfind("--probe=", 0) == 0)
            Storage().probe = Probe(arg.substr(std::strlen("--probe=")));
        else if (!arg.empty() && arg[0] == '-')
            argv[kept++] = argv[i];
        else
            ok = AddProgram(arg) && ok;
    }
    argc = kept;
    argv[argc] = nullptr;
    // The usage text is left out after a bad program name, which AddProgram has already reported.
    if (ok && (Storage().wintest.empty() || Storage().programs.empty()))
        std::fprintf(stderr, "usage: %s --wintest=WINTEST.exe PROGRAM.exe... [test flags]\n",
                     argv[0]);
    return ok && !Storage().wintest.empty() && !Storage().programs.empty();
}

const Files& TheFiles() {
    return Storage();
}

void PrintTo(const Exe& exe, std::ostream* os) {
    *os << exe.path;
}

Process::Process(const std::vector<std::string>& argv, const std::string& output_path)
    : output_path_(output_path) {
    // posix_spawnp wants writable strings. The pointers below point into this copy, so it must not
    // change until the spawn is done.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The actions run in order, so this must follow the opening of descriptor 1. Both streams then
    // share one file offset and do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int error = posix_spawnp(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error) {
        pid_ = -1;
        throw std::runtime_error("cannot run " + argv.at(0) + ": " + std::strerror(error));
    }
}

// Wait(0ms) polls once and also reaps a child that has just ended. After the kill, the second Wait
// collects it so that no zombie stays behind.
Process::~Process() {
    if (pid_ > 0 && !Wait(0ms)) {
        kill(pid_, SIGKILL);
        Wait(10s);
    }
}

// A child can be reaped only once, so its result is cached and later calls return it. The state is
// checked before the deadline, which lets a zero timeout act as a single poll. Death by signal 9
// gives 137, and a failing waitpid gives -1.
std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = xenv::Clock::now() + timeout;
    while (!status_ && pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (r < 0 && errno != EINTR)
            status_ = -1;
        else if (xenv::Clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(5ms);
    }
    return status_;
}

// Complete lines only: the last one may still be being written.
std::vector<std::string> Process::Lines() const {
    std::ifstream in(output_path_);
    std::vector<std::string> lines;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With the text "a\r\nb" this yields only "a": the carriage return is dropped, and "b" waits
    // for its newline.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

Session::Session() : dir_(MakeTempDir()) {
    // A destructor does not run for an object whose constructor throws, so the processes and the
    // folder are cleaned up here before the error goes on.
    try {
        // Every wine call of the driver's runs in this session and prefix, set up as `run` does.
        setenv("DISPLAY", server_.display_name().c_str(), 1);
        setenv("WINEPREFIX", (dir_ + "/prefix").c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
        const std::string log = dir_ + "/prefix.log";
        Process make({WINE_RUN_SCRIPT, "prefix", dir_ + "/prefix"}, log);
        if (make.Wait(120s) != std::optional<int>(0))
            throw std::runtime_error("cannot make a Wine prefix; its log:\n" + Tail(log));
    } catch (...) {
        KillAll();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        throw;
    }
}

Session::~Session() {
    // The processes go first, since they use the prefix inside the folder. The X server is a
    // member and so outlives them both.
    KillAll();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::optional<std::vector<std::string>> Session::Wintest(const std::vector<std::string>& args) {
    return Run(TheFiles().wintest, args);
}

std::optional<std::vector<std::string>> Session::Run(const std::string& exe,
                                                     const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"wine", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv, NewFile(fs::path(exe).stem().string()));
    // A timeout counts as a failure just like a non-zero code. An empty list, by contrast, means
    // success without output.
    if (p.Wait(20s) != std::optional<int>(0)) return std::nullopt;
    return p.Lines();
}

std::string Session::NewFile(const std::string& stem) {
    return dir_ + "/" + stem + "-" + std::to_string(++files_) + ".log";
}

void Session::KillAll() {
    // The first call kills the wineserver and its programs, the second waits until the server has
    // gone, so the prefix is no longer in use.
    for (const char* how : {"-k", "-w"})
        Process({"wineserver", how}, dir_ + "/wineserver.log").Wait(10s);
}

Session& SharedSession() {
    if (!Shared() && SharedError().empty()) {
        try {
            Shared() = std::make_unique<Session>();
        } catch (const std::exception& e) {
            SharedError() = e.what();
        }
    }
    if (!Shared()) throw std::runtime_error(SharedError());
    return *Shared();
}

// Lets a caller ask without creating a session, as SharedSession would.
bool SharedSessionStarted() {
    return Shared() != nullptr;
}

void StopSharedSession() {
    Shared().reset();
}

bool HasFocus(Display* dpy, Window w) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == w && e2e::ActiveWindow(dpy) == w;
}

std::string DosPath(const std::string& unix_path) {
    // For example, "/tmp/a/../b.exe" becomes "Z:\tmp\b.exe". The ".." is resolved by text alone,
    // without following links.
    std::string path = "Z:" + fs::absolute(unix_path).lexically_normal().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The session and the Exe are held by reference and must outlive this object.
WineProgram::WineProgram(Session& session, const Exe& exe, int show_command, Reader reader)
    : session_(session), exe_(exe) {
    const char* how = reader == Reader::With ? "reader" : "start";
    wintest_ = std::make_unique<Process>(std::vector<std::string>{"wine", TheFiles().wintest, how,
                                                                  std::to_string(show_command),
                                                                  DosPath(exe.path)},
                                         session.NewFile(exe.id + "-" + how));
}

WineProgram::~WineProgram() {
    if (!FindLine("exit") && window_) {
        xenv::CloseByWindowManager(session_.display(), window_);
        xenv::WaitUntil([&] { return FindLine("exit").has_value(); }, 5s);
    }
    // KillAll ends every program in the prefix, not just this one, so it is the last resort after
    // a polite close.
    if (!FindLine("exit")) session_.KillAll(); // hung, or never had a window
    wintest_->Wait(5s);
}

std::optional<std::string> WineProgram::FindLine(const std::string& first_word) const {
    for (const auto& line : wintest_->Lines())
        if (FirstWord(line) == first_word) return line;
    return std::nullopt;
}

testing::AssertionResult WineProgram::WaitForWindow(std::chrono::milliseconds timeout) {
    std::optional<std::string> window;
    xenv::WaitUntil(
        [&] {
            window = FindLine("window");
            // Any of these ends the wait early, so a program that fails at once does not use up
            // the whole timeout. An exit code of 0 also counts, because the optional is tested and
            // not the number in it.
            return window || FindLine("nowindow") || FindLine("exit") || wintest_->Wait(0ms);
        },
        timeout);
    if (!window)
        return testing::AssertionFailure()
               << exe_.path << ": no window; wintest says:" << Joined(wintest_->Lines());
    facts_ = *Facts::Parse(*window);
    Display* dpy = session_.display();
    // Windows may report the window before the window manager lists it, hence a second wait of its
    // own, on top of the timeout.
    if (!xenv::WaitUntil([&] { return (window_ = FindClient(dpy, exe_.instance)) != None; }, 5s))
        return testing::AssertionFailure() << "no X window of WM_CLASS " << exe_.instance;
    return testing::AssertionSuccess();
}

// Needs the window that WaitForWindow found. Each of the three stages gets the full timeout, so
// the default can add up to 15 seconds before the capture.
testing::AssertionResult WineProgram::WaitUntilReady(std::chrono::milliseconds timeout) {
    Display* dpy = session_.display();
    if (!xenv::WaitUntil([&] { return Viewable(dpy, window_); }, timeout))
        return testing::AssertionFailure() << exe_.path << ": the X window is not viewable";
    if (!xenv::WaitUntil([&] { return HasFocus(dpy, window_); }, timeout))
        return testing::AssertionFailure() << exe_.path << ": the window never became active";
    if (!xenv::WaitUntil([&] { return e2e::Painted(dpy, window_); }, timeout))
        return testing::AssertionFailure() << exe_.path << ": the window stayed blank white";
    image_ = xenv::SettledCapture(dpy, window_);
    return testing::AssertionSuccess();
}

std::optional<int> WineProgram::WaitForExit(std::chrono::milliseconds timeout) {
    std::optional<std::string> line;
    xenv::WaitUntil([&] { return (line = FindLine("exit")).has_value(); }, timeout);
    if (!line) return std::nullopt;
    wintest_->Wait(5s);
    // Skips the five characters of "code=", so "exit code=1" leaves "1".
    const std::string code = line->substr(line->find("code=") + 5);
    return std::atoi(code.c_str());
}

std::vector<Facts> WineProgram::Heard() const {
    std::vector<Facts> heard;
    for (const auto& line : wintest_->Lines())
        if (auto event = Facts::Parse(line, "event")) heard.push_back(*event);
    return heard;
}

std::string Unavailable(const Exe& exe, bool& skip) {
    // Only a missing program file is a skip. A missing helper or a failed session returns a
    // message with skip false, which callers treat as a failure.
    skip = !exe.Exists();
    if (skip) return exe.path + " is missing: scripts/build-windows makes it";
    if (!fs::is_regular_file(TheFiles().wintest)) return TheFiles().wintest + " is missing";
    try {
        SharedSession();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

void SaveShot(const Exe& exe, const std::string& step, const Image& image) {
    e2e::SaveShot({exe.path, exe.instance, exe.window_class, exe.id}, step, image);
}

void SaveNamedShot(const Exe& exe, const std::string& name, const Image& image) {
    const fs::path dir = fs::path("screenshots") / exe.id;
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    if (!xenv::WritePng(image, (dir / (name + ".png")).string()))
        ADD_FAILURE() << "cannot write " << dir / name;
}

// The framework needs unique names within a suite, so two program files with the same base name
// cannot be tested in one run.
std::string ExeName(const testing::TestParamInfo<Exe>& info) {
    return info.param.id;
}

} // namespace wine
