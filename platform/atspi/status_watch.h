// Whether accessibility is on, asked of the session bus by a client of our own, so that a
// desktop where nobody listens loads no bus library: the bridge itself starts only once a
// reader may listen (standby.cpp).
//
// Does: connects to the session bus's unix:path= or unix:abstract= socket without waiting,
// authenticates as the user (EXTERNAL), says Hello, asks org.a11y.Bus for
// org.a11y.Status.IsEnabled without starting it, and asks again whenever the status changes
// or the service comes or goes. Reads what the bus sends as untrusted: a message it cannot
// read, or a bus that does not greet us in time, and the connection is dropped without a
// word. Does not: any other transport, file descriptors, calls made to us (left unanswered).
#pragma once

#include "dbus_wire.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct pollfd;

namespace pl::atspi {

// The session bus as the environment names it: a variable that is set decides alone, even
// when it is empty; else the socket in the user's runtime folder, where there is one. No
// autolaunch, which would start a bus. Touches no bus.
std::string SessionAddress();

// A socket that a D-Bus address names.
struct UnixAddress {
    std::string name;
    bool abstract = false;
    bool operator==(const UnixAddress&) const = default;
};

// The unix sockets of a D-Bus address list, in its order, their values unescaped; `foreign`
// tells whether an entry names a transport this client does not speak. Entries that are not
// well-formed are left out.
std::vector<UnixAddress> UnixAddresses(std::string_view list, bool& foreign);

class StatusWatch {
public:
    enum class Answer {
        None,        // nothing new
        Unreachable, // no socket of the address took the connection
        Foreign,     // none did, and the address names a transport spoken elsewhere
        Off,
        On,
        NoService, // org.a11y.Bus is not there (or refused the question)
    };

    explicit StatusWatch(const std::string& address);
    ~StatusWatch();
    StatusWatch(const StatusWatch&) = delete;
    StatusWatch& operator=(const StatusWatch&) = delete;

    // Adds the socket while it is open, and lowers `timeout_ms` to the deadline of an answer
    // awaited.
    void AddWaits(std::vector<pollfd>& fds, int& timeout_ms) const;
    // Handles what arrived or timed out, never blocking; gives the latest answer since the
    // previous call (including the connection's own, made in the constructor).
    Answer Process();
    bool open() const { return fd_ >= 0; }

private:
    void Connect(const std::string& address);
    void Authenticate();
    void Begin();
    void Ask();
    std::uint32_t Send(wire::Call call);
    void Read();
    void Feed();
    void FeedAuthentication();
    void FeedMessages();
    void Dispatch(const wire::Message& m);
    bool StatusMayHaveChanged(const wire::Message& m) const;
    void Flush();
    void Drop();

    int fd_ = -1;
    bool authenticated_ = false;
    wire::Bytes in_, out_;
    std::size_t skip_ = 0; // bytes of a message too long to keep, still to come
    std::uint32_t serial_ = 0, hello_ = 0, asking_ = 0;
    bool ask_again_ = false;
    // CLOCK_MONOTONIC microseconds; 0: nothing awaited.
    std::uint64_t greet_by_ = 0, answer_by_ = 0;
    Answer answer_ = Answer::None;
};

} // namespace pl::atspi
