/*
 * Starts child processes, waits for them and ends them, and reads back the files they write. The
 * constructor prepares arguments, environment and descriptors before the fork; the child then only
 * rearranges descriptors and calls exec, reporting a failure through a close-on-exec pipe. Wait
 * does all the reaping and records the status, which Stop, Kill and the destructor check before
 * they send a signal.
 */
#include "testkit/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testkit {
namespace {

using namespace std::chrono_literals;

// Also true for variables that `options.env` replaces, so that the inherited entry does not stay
// beside the new one. The key of "PATH=/bin" is "PATH".
bool IsUnset(const std::string& entry, const ChildOptions& options) {
    const std::string key = entry.substr(0, entry.find('='));
    auto same = [&](const std::string& k) { return k == key; };
    return std::any_of(options.unset_env.begin(), options.unset_env.end(), same) ||
           std::any_of(options.env.begin(), options.env.end(),
                       [&](const auto& kv) { return kv.first == key; });
}

std::vector<std::string> Environment(const ChildOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!IsUnset(*e, options)) env.emplace_back(*e);
    // Added after the filtering, so a key that is both unset and set ends up set.
    for (const auto& [key, value] : options.env)
        env.push_back(key + "=" + value);
    return env;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the exec; the null
// at the end marks the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

int OpenOrThrow(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

// Runs in the forked child: only async-signal-safe calls up to the exec.
[[noreturn]] void ExecChild(char** argv, char** envp, int in, int out, int keep_fd, int report_fd,
                            pid_t parent) {
    // Dies with the test driver, so a killed driver leaves no server behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl would never trigger the signal, but the changed parent
    // id shows it.
    if (getppid() != parent) _exit(127);
    dup2(in, 0);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    // Clears close-on-exec, the only descriptor flag, so that the program inherits this one.
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    execvpe(argv[0], argv, envp);
    const int error = errno;
    ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// The child's errno from a failed exec, or 0 once the exec has closed the pipe.
int ExecError(int report_fd) {
    int error = 0;
    ssize_t n;
    do {
        n = read(report_fd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    // A successful exec closes the last write end, so the read returns 0 bytes and the result is
    // 0.
    return n == sizeof error ? error : 0;
}

} // namespace

Child::Child(const ChildOptions& options) {
    std::vector<std::string> args = options.argv, env = Environment(options);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    Fd in(OpenOrThrow("/dev/null", O_RDONLY)), out;
    if (!options.output_path.empty())
        out.fd = OpenOrThrow(options.output_path, O_WRONLY | O_CREAT | O_TRUNC);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    Fd report_read(pipe_fds[0]), report_write(pipe_fds[1]);
    const pid_t parent = getpid();
    started_ = std::chrono::steady_clock::now();
    pid_ = fork();
    if (pid_ == 0)
        ExecChild(argv.data(), envp.data(), in.fd, out.fd, options.keep_fd, report_write.fd,
                  parent);
    // Saved first, since closing the pipe may overwrite errno.
    const int fork_error = errno;
    // While the parent held its own write end, ExecError would never see the end of the pipe.
    report_write.Close();
    const int error = pid_ > 0 ? ExecError(report_read.fd) : fork_error;
    if (pid_ > 0 && error == 0) return;
    // The child whose exec failed is exiting with 127; this reaps it, as no destructor runs after
    // a throwing constructor.
    if (pid_ > 0) Wait(5s);
    pid_ = -1;
    throw std::runtime_error("cannot run " + options.argv.at(0) + ": " + std::strerror(error));
}

Child::~Child() {
    Kill();
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_ && pid_ > 0) {
        int status = 0;
        rusage usage{};
        // Asked before the deadline is looked at, so a zero timeout still collects a child that
        // has ended.
        const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            usage_ = usage;
        } else if (r < 0 && errno != EINTR)
            status_ = -1; // not our child any more: nothing left to wait for
        else if (std::chrono::steady_clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(2ms);
    }
    return status_;
}

void Child::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGTERM);
    if (!Wait(grace)) Kill();
}

void Child::Kill() {
    // Once reaped, the process id may belong to another process, which the signal would hit.
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGKILL);
    Wait(10s);
}

void Fd::Close() {
    if (fd >= 0) close(fd);
    // Makes a second Close, such as the destructor's, do nothing.
    fd = -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Tail(const std::string& path, std::size_t max_chars) {
    std::string text = ReadAll(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    // Cut text is up to three characters longer than `max_chars`, for the dots.
    if (text.size() > max_chars) text = "..." + text.substr(text.size() - max_chars);
    return text;
}

} // namespace testkit
