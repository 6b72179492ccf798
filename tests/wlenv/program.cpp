// Programs started in the session, with its Wayland display and no X11 one.
#include "internal.h"

#include <algorithm>
#include <string_view>

namespace wlenv {
namespace {

// `env` wins over what the session gives.
testkit::ChildOptions ProgramOptions(const Session& session, const std::string& display,
                                     const std::string& path, std::vector<std::string> args,
                                     Environment env) {
    testkit::ChildOptions c;
    c.argv = {path};
    // The path doubles as argv[0], and the caller's arguments follow it from argv[1] on.
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.env = std::move(env);
    // Adds a variable only where its key is still absent, so the order of the calls sets the
    // precedence: the caller's `env` first, then the display and runtime folder, then the
    // session's extra variables.
    const auto add = [&](const std::string& key, const std::string& value) {
        if (std::none_of(c.env.begin(), c.env.end(),
                         [&](const auto& kv) { return kv.first == key; }))
            c.env.emplace_back(key, value);
    };
    add("WAYLAND_DISPLAY", display);
    add("XDG_RUNTIME_DIR", session.runtime_dir());
    for (const auto& [key, value] : session.program_environment())
        add(key, value);
    // libwayland prefers a descriptor named in WAYLAND_SOCKET to WAYLAND_DISPLAY, so an inherited
    // one would lead the program past the display given above.
    c.unset_env = {"DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK"};
    return c;
}

} // namespace

// The order of the members matters. `display` starts as the session's, StartRelay may overwrite it
// with the relay's own name, and `child` comes last because Options reads both `dir` and
// `display`. Destruction runs backwards, so the child goes before its relay and the output folder.
struct Program::Impl {
    Session& session;
    TempDir dir{"wlenv-program"}; // its output, apart from the session's files
    std::string display = session.wayland_display();
    std::unique_ptr<testkit::Child> relay = session.StartRelay(display);
    testkit::Child child;

    Impl(Session& s, const std::string& path, std::vector<std::string> args, Environment env)
        : session(s), child(Options(path, std::move(args), std::move(env))) {}

    testkit::ChildOptions Options(const std::string& path, std::vector<std::string> args,
                                  Environment env) const {
        testkit::ChildOptions c =
            ProgramOptions(session, display, path, std::move(args), std::move(env));
        c.output_path = dir.path() + "/output";
        return c;
    }
    // sway knows a relayed window by the relay's process.
    pid_t shown_as() const { return relay ? relay->pid() : child.pid(); }
};

Program::Program(Session& session, const std::string& path, std::vector<std::string> args,
                 Environment env)
    : impl_(std::make_unique<Impl>(session, path, std::move(args), std::move(env))) {
}
Program::~Program() = default;

pid_t Program::pid() const {
    return impl_->child.pid();
}
Clock::time_point Program::start_time() const {
    return impl_->child.started();
}

// Behind a relay the compositor sees the relay's process on the socket, so the search goes by
// shown_as() and not by pid().
std::optional<Window> Program::WaitForWindow(std::chrono::milliseconds timeout) {
    return impl_->session.WaitForWindow(impl_->shown_as(), timeout);
}

std::optional<int> Program::WaitForExit(std::chrono::milliseconds timeout) {
    return impl_->child.Wait(timeout);
}

// Empty without a relay, and while the relay's log holds no finished line. The newline is required
// so that a half-written number is not taken for a whole one. From "first-commit 1500000000\n" at
// 0, the newline is at 23 and the prefix is 13 long, which leaves the 10 digits.
std::optional<Clock::time_point> Program::FirstCommit() const {
    if (!impl_->relay) return std::nullopt;
    const std::string log = testkit::ReadAll(impl_->session.RelayLog(impl_->display));
    constexpr std::string_view kTold = "first-commit ";
    const auto at = log.find(kTold);
    const auto end = log.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return std::nullopt;
    const long long ns = std::stoll(log.substr(at + kTold.size(), end - at - kTold.size()));
    return Clock::time_point(std::chrono::nanoseconds(ns)); // steady_clock is CLOCK_MONOTONIC
}

std::optional<long> Program::PeakResidentKiB() const {
    const auto& usage = impl_->child.usage();
    if (!usage) return std::nullopt;
    return usage->ru_maxrss; // KiB on Linux
}

std::string Program::Output() const {
    return testkit::ReadAll(impl_->dir.path() + "/output");
}

} // namespace wlenv
