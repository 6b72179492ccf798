// A display that passes one client's connection on to a real X server, reading the
// conversation as it goes: it can cut the connection at a fixed point of it, as a server that
// dies or a network that fails would, and hide an extension, as a server without it would.
#pragma once

#include <memory>
#include <string>

namespace e2e {

struct RelayOptions {
    // Cut once the server has sent this many whole messages: its answer to the connection
    // (the setup) is the first, then every reply, error and event. -1: never.
    int cut_after_server_messages = -1;
    // Cut once the client has sent this many bytes. -1: never.
    long cut_after_client_bytes = -1;
    // An extension the server is made to say it lacks ("XKEYBOARD"); empty: none.
    std::string hidden_extension;
};

class Relay {
public:
    // `real` is the display (":N") of a local X server.
    Relay(const std::string& real, RelayOptions options);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    const std::string& display_name() const; // ":M", for the client's DISPLAY
    bool cut() const;                        // a cut point was reached
    // How many events of the core type (KeyRelease, say) have reached the client.
    int EventsPassed(int type) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace e2e
