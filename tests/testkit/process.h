// Child processes of the test sessions: display servers, compositors, window managers and the
// programs under test.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testkit {

struct ChildOptions {
    std::vector<std::string> argv;                        // argv[0] is looked up in PATH
    std::vector<std::pair<std::string, std::string>> env; // set or replaced
    std::vector<std::string> unset_env;
    std::string output_path; // stdout and stderr go here; empty: inherited
    int keep_fd = -1;        // stays open across the exec
};

// A file descriptor closed with its owner.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Close();
};

// A started process; killed and reaped with its owner.
class Child {
public:
    explicit Child(const ChildOptions& options); // throws std::runtime_error
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Taken just before the fork, so that a start can be timed from there.
    std::chrono::steady_clock::time_point started() const { return started_; }
    bool Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }
    // The exit code, or 128 + the signal; nothing if it still runs when the time is up.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    void Stop(std::chrono::milliseconds grace); // SIGTERM, then SIGKILL after `grace`
    void Kill();
    // What wait4 reported when it reaped the process; nothing until then.
    const std::optional<rusage>& usage() const { return usage_; }

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    std::optional<int> status_;
    std::optional<rusage> usage_;
};

// A whole file; empty when it cannot be read.
std::string ReadAll(const std::string& path);
// The end of a log file, for error messages.
std::string Tail(const std::string& path, std::size_t max_chars = 2000);

} // namespace testkit
