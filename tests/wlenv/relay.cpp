// Stands between programs and a compositor and hides some of the compositor's globals: every
// byte and file descriptor passes as it came, except the wl_registry.global events of the
// hidden interfaces and the global_remove events of those globals. A program then meets a
// compositor without them, while everything else (input, screencopy, IPC) is the real one's.
// With --commits it also writes, on stdout, "first-commit NS": the CLOCK_MONOTONIC time at
// which it read a program's first wl_surface.commit of an xdg_surface's surface with a buffer
// attached, the moment that program handed its first frame over (once per relay).
//
// Usage: wlenv-relay [--commits] LISTENING_FD COMPOSITOR_SOCKET INTERFACE...
// It ends when the listening socket fails or its parent dies.
#include "testkit/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using testkit::Fd;

// libwayland sends at most this many descriptors with one piece of data, and reads no more.
constexpr std::size_t kMaxFds = 28;
constexpr std::size_t kHeader = 8;
constexpr std::uint32_t kDisplayId = 1, kGetRegistry = 1, kGlobal = 0, kGlobalRemove = 1;
// Requests the first commit is told by: wl_registry.bind; wl_compositor.create_surface;
// xdg_wm_base.get_xdg_surface; wl_surface.attach and commit.
constexpr std::uint32_t kBind = 0, kCreateSurface = 0, kGetXdgSurface = 2, kAttach = 1, kCommit = 6;

// --commits: whether a first commit is to be told, and whether it has been.
bool g_note_commits = false, g_commit_told = false;

std::uint32_t Word(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// One direction of one program's connection: what was read and not yet passed on.
// What a program's requests say about its surfaces, as far as the first commit needs.
class Surfaces {
public:
    // True for the first commit of a shown surface with a buffer attached.
    bool FirstFrame(const std::set<std::uint32_t>& registries, std::uint32_t id,
                    std::uint32_t opcode, const std::string& message) {
        if (registries.count(id) && opcode == kBind) {
            Bound(message);
            return false;
        }
        if (compositors_.count(id) && opcode == kCreateSurface && message.size() >= kHeader + 4)
            surfaces_.insert(Word(message, kHeader));
        if (wm_bases_.count(id) && opcode == kGetXdgSurface && message.size() >= kHeader + 8)
            shown_.insert(Word(message, kHeader + 4));
        if (!surfaces_.count(id)) return false;
        if (opcode == kAttach && message.size() >= kHeader + 4)
            attached_[id] = Word(message, kHeader) != 0;
        return opcode == kCommit && shown_.count(id) && attached_[id];
    }

private:
    std::set<std::uint32_t> compositors_, wm_bases_, surfaces_, shown_;
    std::map<std::uint32_t, bool> attached_;

    // The name, the interface as a length (with its NUL) and the padded string, the version
    // and the new object's id.
    void Bound(const std::string& message) {
        if (message.size() < kHeader + 8) return;
        const std::size_t length = Word(message, kHeader + 4);
        const std::size_t id_at = kHeader + 8 + (length + 3) / 4 * 4 + 4;
        if (length == 0 || id_at + 4 > message.size()) return;
        const std::string interface(message.data() + kHeader + 8, length - 1);
        if (interface == "wl_compositor") compositors_.insert(Word(message, id_at));
        if (interface == "xdg_wm_base") wm_bases_.insert(Word(message, id_at));
    }
};

void TellFirstCommit() {
    if (g_commit_told) return;
    g_commit_told = true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-commit %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

struct Flow {
    std::string pending;  // the start of a message not yet whole
    std::string outgoing; // whole messages still to send
    std::vector<int> fds; // descriptors still to send, with the next bytes

    ~Flow() {
        for (int fd : fds)
            close(fd);
    }
    bool Blocked() const { return !outgoing.empty(); }
};

// The events to wait for on a socket that `from` reads and `to` writes.
short Events(const Flow& from, const Flow& to) {
    return short((from.Blocked() ? 0 : POLLIN) | (to.Blocked() ? POLLOUT : 0));
}

class Link {
public:
    Link(int program, int compositor, const std::set<std::string>& hidden)
        : program_(program), compositor_(compositor), hidden_(hidden) {}

    bool closed() const { return closed_; }
    // A side is read only while what came from it before has gone on to the other side.
    void Watch(std::vector<pollfd>& set) const {
        set.push_back({program_.fd, Events(up_, down_), 0});
        set.push_back({compositor_.fd, Events(down_, up_), 0});
    }
    // The two entries Watch added.
    void Handle(const pollfd& program, const pollfd& compositor) {
        if (program.revents & POLLOUT) Send(down_, program_.fd);
        if (compositor.revents & POLLOUT) Send(up_, compositor_.fd);
        if (!closed_ && (program.revents & (POLLIN | POLLHUP | POLLERR)))
            Read(program_.fd, up_, true);
        if (!closed_ && (compositor.revents & (POLLIN | POLLHUP | POLLERR)))
            Read(compositor_.fd, down_, false);
    }

private:
    Fd program_, compositor_;
    const std::set<std::string>& hidden_;
    Flow up_, down_; // program to compositor, and back
    std::set<std::uint32_t> registries_, hidden_names_;
    Surfaces surfaces_;
    bool closed_ = false;

    void Read(int from, Flow& flow, bool upwards) {
        char data[65536];
        alignas(cmsghdr) char control[CMSG_SPACE(kMaxFds * sizeof(int))];
        iovec io{data, sizeof data};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(from, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0 || (m.msg_flags & MSG_CTRUNC)) return Close();
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                const int* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
                flow.fds.insert(flow.fds.end(), fds, fds + count);
            }
        flow.pending.append(data, std::size_t(n));
        if (!Split(flow, upwards)) return Close();
        Send(flow, upwards ? compositor_.fd : program_.fd);
    }

    // Moves the whole messages from pending to outgoing, leaving out what is hidden; false
    // when the stream is not Wayland's.
    bool Split(Flow& flow, bool upwards) {
        std::size_t at = 0;
        while (flow.pending.size() - at >= kHeader) {
            const std::uint32_t id = Word(flow.pending, at), word = Word(flow.pending, at + 4);
            const std::size_t size = word >> 16;
            if (size < kHeader || size % 4) return false;
            if (flow.pending.size() - at < size) break;
            const std::string message = flow.pending.substr(at, size);
            at += size;
            if (upwards) Note(id, word & 0xFFFF, message);
            if (upwards || Passes(id, word & 0xFFFF, message)) flow.outgoing += message;
        }
        flow.pending.erase(0, at);
        return true;
    }

    // wl_display.get_registry: the new registry's id follows the header.
    void Note(std::uint32_t id, std::uint32_t opcode, const std::string& message) {
        if (id == kDisplayId && opcode == kGetRegistry && message.size() >= kHeader + 4)
            registries_.insert(Word(message, kHeader));
        if (g_note_commits && surfaces_.FirstFrame(registries_, id, opcode, message))
            TellFirstCommit();
    }

    // wl_registry.global carries the name, then the interface as a length (with its NUL)
    // and the padded string, then the version.
    bool Passes(std::uint32_t id, std::uint32_t opcode, const std::string& message) {
        if (!registries_.count(id) || message.size() < kHeader + 4) return true;
        const std::uint32_t name = Word(message, kHeader);
        if (opcode == kGlobalRemove) return !hidden_names_.count(name);
        if (opcode != kGlobal || message.size() < kHeader + 8) return true;
        const std::size_t length = Word(message, kHeader + 4);
        if (length == 0 || kHeader + 8 + length > message.size()) return true;
        const std::string interface(message.data() + kHeader + 8, length - 1);
        if (!hidden_.count(interface)) return true;
        hidden_names_.insert(name);
        return false;
    }

    // Descriptors go with the first bytes sent after them, so never after their message.
    void Send(Flow& flow, int to) {
        while (!flow.outgoing.empty()) {
            iovec io{flow.outgoing.data(), flow.outgoing.size()};
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(kMaxFds * sizeof(int))];
            const std::size_t count = std::min(flow.fds.size(), kMaxFds);
            if (count) {
                m.msg_control = control;
                m.msg_controllen = CMSG_SPACE(count * sizeof(int));
                cmsghdr* c = CMSG_FIRSTHDR(&m);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(count * sizeof(int));
                std::memcpy(CMSG_DATA(c), flow.fds.data(), count * sizeof(int));
            }
            const ssize_t n = sendmsg(to, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (n <= 0) return Close();
            for (std::size_t i = 0; i < count; ++i)
                close(flow.fds[i]);
            flow.fds.erase(flow.fds.begin(), flow.fds.begin() + std::ptrdiff_t(count));
            flow.outgoing.erase(0, std::size_t(n));
        }
    }

    void Close() {
        closed_ = true;
        program_.Close();
        compositor_.Close();
    }
};

int ConnectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// A program that connects gets its own connection to the compositor; one that cannot be
// given one is turned away.
void Accept(int listening, const std::string& compositor, const std::set<std::string>& hidden,
            std::vector<std::unique_ptr<Link>>& links) {
    const int program = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (program < 0) return;
    const int upstream = ConnectTo(compositor);
    if (upstream < 0) {
        close(program);
        return;
    }
    links.push_back(std::make_unique<Link>(program, upstream, hidden));
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--commits") == 0) {
        g_note_commits = true;
        --argc, ++argv;
    }
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: wlenv-relay [--commits] LISTENING_FD COMPOSITOR_SOCKET INTERFACE...\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL); // also when started other than by the helper
    const int listening = std::atoi(argv[1]);
    const std::string compositor = argv[2];
    const std::set<std::string> hidden(argv + 3, argv + argc);
    std::vector<std::unique_ptr<Link>> links;
    for (;;) {
        std::vector<pollfd> set = {{listening, POLLIN, 0}};
        for (const auto& link : links)
            link->Watch(set);
        if (poll(set.data(), set.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("wlenv-relay: poll");
            return 1;
        }
        for (std::size_t i = 0; i < links.size(); ++i)
            links[i]->Handle(set[1 + 2 * i], set[2 + 2 * i]);
        std::erase_if(links, [](const auto& link) { return link->closed(); });
        if (set[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return 1;
        if (set[0].revents & POLLIN) Accept(listening, compositor, hidden, links);
    }
}
