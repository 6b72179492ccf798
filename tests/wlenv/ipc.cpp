// sway's IPC: "i3-ipc", the payload's length and the message type in native byte order, then
// the payload; every reply is JSON.
#include "internal.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wlenv::detail {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// Six bytes of magic and two 32-bit words make 14 bytes. Requests and replies begin alike: the
// length at offset 6, the type at offset 10.
constexpr std::size_t kHeader = sizeof kMagic + 8;

// Returns a connected descriptor that the caller has to close, or throws with none left open. The
// socket is non-blocking so that send and recv return at once with EAGAIN and Await alone does the
// waiting, bounded by the deadline.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the copy below also takes the terminating NUL.
    if (path.size() >= sizeof address.sun_path) Fail("sway's IPC socket path is too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, since close may overwrite errno before the message is built.
        const int error = errno;
        if (fd >= 0) close(fd);
        Fail("cannot connect to sway's IPC at " + path + ": " + std::strerror(error));
    }
    return fd;
}

// Waits for the socket to become ready for `events`, or fails at the deadline.
void Await(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each turn, so that signals interrupting poll cannot stretch the wait
        // past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // This must come before poll, which takes a negative timeout as "wait forever". The cast
        // truncates, so 0.9 ms left counts as 0 and fails.
        if (left.count() <= 0) Fail("sway's IPC did not answer in time");
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, int(left.count()));
        // poll also wakes for POLLERR and POLLHUP. Returning then is enough, as the caller's next
        // send or recv meets the error itself.
        if (n > 0) return;
        if (n < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
    }
}

void SendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        // MSG_NOSIGNAL turns a write to a closed socket into EPIPE, which Fail can report, instead
        // of a SIGPIPE that would end the process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += std::size_t(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            Await(fd, POLLOUT, deadline);
        else
            Fail(std::string("lost sway's IPC: ") + std::strerror(errno));
    }
}

// Reads no byte beyond `size`, so the payload stays in the socket while the header is read. A size
// of 0 returns an empty string without touching the socket.
std::string ReceiveExactly(int fd, std::size_t size, Clock::time_point deadline) {
    std::string bytes(size, '\0');
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = recv(fd, bytes.data() + got, size - got, 0);
        if (n > 0)
            got += std::size_t(n);
        else if (n < 0 && (errno == EAGAIN || errno == EINTR))
            Await(fd, POLLIN, deadline);
        else
            Fail(n == 0 ? "sway closed its IPC"
                        : std::string("lost sway's IPC: ") + std::strerror(errno));
    }
    return bytes;
}

// Copied with memcpy because the words lie at offsets 6 and 10, which are not aligned for a 32-bit
// read. The caller sees to it that four bytes follow `at`.
std::uint32_t Word(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

Rect RectOf(const json::Value& node, std::string_view key) {
    const json::Value* r = node.Find(key);
    if (!r) return {};
    return {int(r->Number("x")), int(r->Number("y")), int(r->Number("width")),
            int(r->Number("height"))};
}

// The box holds the content inside the borders the container has on screen: the title bar
// lies above rect (as i3 tells it), the other borders inside. With edges hidden or in full
// screen they do not agree, and the caller falls back on waiting.
bool Applied(const json::Value& node, Rect box, Rect inner) {
    // For a 2 pixel "pixel" border, an 800x600 box agrees with content of 796x596 at 2,2. With
    // "normal" the top is 0, so the content is 796x598 at 2,0.
    const std::string border = node.String("border");
    const bool framed = border == "pixel" || border == "normal";
    // A border style not known here, or none given, cannot be checked and so never counts as
    // applied.
    if (!framed && border != "none" && border != "csd") return false;
    const int b = framed ? int(node.Number("current_border_width")) : 0;
    const int top = border == "pixel" ? b : 0;
    return inner.x == b && inner.y == top && box.width == inner.width + 2 * b &&
           box.height == inner.height + b + top;
}

// A view is a container with a process behind it; everything else (the root, outputs,
// workspaces, split containers) only holds views.
void Collect(const json::Value& node, bool floating, std::vector<Seen>& out) {
    if (node.Find("pid") && node.Number("pid") > 0) {
        Window w;
        w.id = long(node.Number("id"));
        w.pid = pid_t(node.Number("pid"));
        w.app_id = node.String("app_id");
        w.title = node.String("name");
        w.rect = RectOf(node, "rect");
        const Rect inner = RectOf(node, "window_rect"); // relative to rect
        // Made absolute: a rect at 100,50 with its window_rect at 2,2 puts the content at 102,52.
        w.content = {w.rect.x + inner.x, w.rect.y + inner.y, inner.width, inner.height};
        w.geometry = RectOf(node, "geometry");
        w.floating = floating;
        w.focused = node.Bool("focused");
        const bool applied = Applied(node, w.rect, inner);
        out.push_back({std::move(w), applied});
    }
    // Once below a floating container, `floating` stays true for everything deeper, so a view
    // inside a floating split is reported as floating too.
    for (const char* key : {"nodes", "floating_nodes"})
        if (const json::Value* children = node.Find(key))
            for (const json::Value& child : children->array)
                Collect(child, floating || std::string_view(key) == "floating_nodes", out);
}

} // namespace

SwayIpc::SwayIpc(const std::string& socket_path) : fd_(Connect(socket_path)) {
}

// One deadline covers the sending, the header and the payload together, so `timeout` bounds the
// whole exchange and not each step.
json::Value SwayIpc::Request(Type type, const std::string& payload,
                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string message(kMagic, sizeof kMagic);
    const std::uint32_t header[2] = {std::uint32_t(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    SendAll(fd_.fd, message + payload, deadline);
    const std::string head = ReceiveExactly(fd_.fd, kHeader, deadline);
    // The reply repeats the type of its request, which shows that the stream is still in step.
    if (head.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0 ||
        Word(head, sizeof kMagic + 4) != type)
        Fail("sway's IPC answered something else than asked");
    const std::uint32_t size = Word(head, sizeof kMagic);
    // ReceiveExactly allocates the full size before it reads, so a length above 64 MiB (67108864
    // bytes) is refused first.
    if (size > (64u << 20)) Fail("sway's IPC sent a reply of " + std::to_string(size) + " bytes");
    const std::string reply = ReceiveExactly(fd_.fd, size, deadline);
    try {
        return json::Parse(reply);
    } catch (const std::runtime_error& e) {
        Fail(std::string("sway's IPC sent malformed ") + e.what());
    }
}

std::vector<Seen> WindowsInTree(const json::Value& tree) {
    std::vector<Seen> windows;
    Collect(tree, false, windows);
    return windows;
}

} // namespace wlenv::detail
