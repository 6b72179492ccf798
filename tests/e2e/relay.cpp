#include "relay.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace e2e {
namespace {

// Xlib tries the abstract socket of a display number before its socket file; the relay
// listens there alone, so it leaves no file behind and no lock that a new X server would see.
// The numbers are far above those servers count up from.
constexpr int kFirstNumber = 5100, kLastNumber = 5999;
constexpr std::uint8_t kQueryExtension = 98;

socklen_t AbstractAddress(int number, sockaddr_un& a) {
    a = {};
    a.sun_family = AF_UNIX;
    std::string name = "/tmp/.X11-unix/X";
    name += std::to_string(number); // "..." + ... draws a false -Wrestrict from GCC 12
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

int ConnectToDisplay(const std::string& display) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X";
    path += display.substr(1);
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// One direction of the conversation, cut into whole messages.
struct Stream {
    std::vector<std::uint8_t> bytes; // the start of a message not yet whole
    int messages = 0;
};

} // namespace

struct Relay::Impl {
    RelayOptions options;
    std::string real, name;
    int listener = -1, wake[2] = {-1, -1};
    int client = -1, server = -1;
    bool big_endian = false;
    std::atomic<bool> reached = false;
    std::array<std::atomic<int>, 36> events{};
    Stream from_client, from_server;
    long client_bytes = 0;
    std::uint16_t sequence = 0;         // of the client's last request
    std::set<std::uint16_t> hide_reply; // queries of the hidden extension
    std::thread thread;

    Impl(std::string r, RelayOptions o) : options(std::move(o)), real(std::move(r)) {
        for (int number = kFirstNumber; number <= kLastNumber && listener < 0; ++number) {
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a;
            socklen_t length = AbstractAddress(number, a);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
                listen(fd, 1) == 0) {
                listener = fd;
                char text[16];
                std::snprintf(text, sizeof text, ":%d", number);
                name = text;
            } else if (fd >= 0) {
                close(fd);
            }
        }
        if (listener < 0 || pipe2(wake, O_CLOEXEC) != 0)
            throw std::runtime_error("relay: no display number to listen on");
        thread = std::thread([this] { Serve(); });
    }
    ~Impl() {
        char c = 0;
        if (write(wake[1], &c, 1) != 1) {
        } // the thread then sees a closed pipe
        thread.join();
        for (int fd : {listener, wake[0], wake[1], client, server})
            if (fd >= 0) close(fd);
    }

    std::uint32_t Number(const std::uint8_t* p, int bytes) const {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint32_t(p[big_endian ? bytes - 1 - i : i]) << (8 * i);
        return v;
    }

    static std::size_t Padded(std::size_t n) { return (n + 3) & ~std::size_t(3); }

    // The length of the client's next message, once enough of it has come to tell: first its
    // setup request, then requests, whose length of 0 says that a 32-bit one follows.
    std::size_t ClientLength(const Stream& s) const {
        const std::uint8_t* p = s.bytes.data();
        if (s.messages == 0)
            return s.bytes.size() < 12 ? 0
                                       : 12 + Padded(Number(p + 6, 2)) + Padded(Number(p + 8, 2));
        if (s.bytes.size() < 4) return 0;
        if (std::uint32_t units = Number(p + 2, 2)) return 4 * std::size_t(units);
        return s.bytes.size() < 8 ? 0 : 4 * std::size_t(Number(p + 4, 4));
    }

    // The server's: first the setup, then 32-byte messages, replies and generic events longer.
    std::size_t ServerLength(const Stream& s, std::size_t at) const {
        const std::uint8_t* p = s.bytes.data() + at;
        if (s.bytes.size() - at < 8) return 0;
        if (s.messages == 0) return 8 + 4 * std::size_t(Number(p + 6, 2));
        const bool long_form = p[0] == 1 || (p[0] & 0x7F) == 35;
        return 32 + (long_form ? 4 * std::size_t(Number(p + 4, 4)) : 0);
    }

    void Close() {
        shutdown(client, SHUT_RDWR);
        close(client);
        close(server);
        client = server = -1;
    }
    bool Cut() {
        reached = true;
        Close();
        return false;
    }

    void Request(const std::uint8_t* p, std::size_t length) {
        ++sequence;
        if (p[0] != kQueryExtension || options.hidden_extension.empty() || length < 8) return;
        const std::size_t size = Number(p + 4, 2);
        if (8 + size <= length &&
            std::string(reinterpret_cast<const char*>(p + 8), size) == options.hidden_extension)
            hide_reply.insert(sequence);
    }

    // Says "not present", with no opcode, to a query of the hidden extension.
    void Message(std::uint8_t* p) {
        if (from_server.messages == 0) return;
        const std::uint8_t type = p[0] & 0x7F;
        if (type == 1 && hide_reply.erase(std::uint16_t(Number(p + 2, 2))))
            std::memset(p + 8, 0, 4);
        if (type >= 2 && type < events.size()) ++events[type];
    }

    // Passes on whole messages only, those that came together in one write, as the server
    // sent them (a held key's repeat comes as a release and a press at once); stops at the
    // message a cut follows.
    bool FromServer(const std::uint8_t* data, std::size_t size) {
        Stream& s = from_server;
        s.bytes.insert(s.bytes.end(), data, data + size);
        std::size_t whole = 0;
        bool cut = false;
        for (std::size_t length;
             !cut && (length = ServerLength(s, whole)) && s.bytes.size() - whole >= length;) {
            Message(s.bytes.data() + whole);
            whole += length;
            cut = ++s.messages == options.cut_after_server_messages;
        }
        const bool sent = WriteAll(client, s.bytes.data(), whole);
        s.bytes.erase(s.bytes.begin(), s.bytes.begin() + long(whole));
        if (cut) return Cut();
        return sent;
    }

    bool FromClient(const std::uint8_t* data, std::size_t size) {
        if (client_bytes == 0 && size > 0) big_endian = data[0] == 'B';
        const long limit = options.cut_after_client_bytes;
        const std::size_t pass =
            limit < 0 ? size : std::min<std::size_t>(size, limit - client_bytes);
        client_bytes += long(pass);
        Stream& s = from_client;
        s.bytes.insert(s.bytes.end(), data, data + pass);
        for (std::size_t length; (length = ClientLength(s)) && s.bytes.size() >= length;) {
            if (s.messages++ > 0) Request(s.bytes.data(), length);
            s.bytes.erase(s.bytes.begin(), s.bytes.begin() + long(length));
        }
        if (!WriteAll(server, data, pass)) return false;
        return limit < 0 || client_bytes < limit || Cut();
    }

    void Serve() {
        pollfd accepting[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(accepting, 2, -1) <= 0 || accepting[1].revents) return;
        client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        server = ConnectToDisplay(real);
        if (client < 0 || server < 0) return;
        if (options.cut_after_server_messages == 0) return void(Cut());
        std::uint8_t buffer[65536];
        for (;;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(fds, 3, -1) < 0 || fds[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!fds[i].revents) continue;
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                bool go_on = n > 0 && (i == 0 ? FromClient(buffer, std::size_t(n))
                                              : FromServer(buffer, std::size_t(n)));
                if (!go_on) {
                    if (client >= 0) Close();
                    return;
                }
            }
        }
    }
};

Relay::Relay(const std::string& real, RelayOptions options)
    : impl_(std::make_unique<Impl>(real, std::move(options))) {
}
Relay::~Relay() = default;
const std::string& Relay::display_name() const {
    return impl_->name;
}
bool Relay::cut() const {
    return impl_->reached;
}
int Relay::EventsPassed(int type) const {
    return type >= 0 && std::size_t(type) < impl_->events.size() ? impl_->events[type].load() : 0;
}

} // namespace e2e
