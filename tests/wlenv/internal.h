// Parts shared by the files of the library, not by its users.
#pragma once

#include "json.h"
#include "testkit/process.h"
#include "wlenv.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;

namespace wlenv::detail {

// The helper's one kind of failure: std::runtime_error, "wlenv: " and what went wrong.
[[noreturn]] void Fail(const std::string& what);

// The helper's own connection to the compositor: its globals, the output, the virtual input
// devices and screencopy. Every wait has a deadline.
class Connection {
public:
    // Retries until the socket accepts (the compositor binds it before it listens).
    Connection(const std::string& socket_path, std::chrono::milliseconds timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::vector<Global>& globals() const;
    // Returns once the compositor has handled every request sent before.
    void Roundtrip(std::chrono::milliseconds timeout = 10s);
    // The output's current mode (device pixels) and wl_output scale, once told.
    struct OutputMode {
        int width = 0, height = 0, scale = 0;
    };
    OutputMode output_mode() const;

    // A virtual pointer on the output and a virtual keyboard with xkbcommon's default keymap,
    // on the compositor's seat; throws where it offers no such protocols.
    void StartInput();
    // Logical position, mapped over an output `extent` wide and high.
    void MovePointer(double x, double y, Rect extent);
    void Button(unsigned button, bool pressed);
    void Key(const std::string& keysym, bool pressed);
    void ReleaseAll();

    // The device rect of the output, clipped to it.
    Image CaptureOutput(Rect device);

    struct Impl; // named by the listeners in wayland.cpp

private:
    std::unique_ptr<Impl> impl_;
};

// sway's IPC socket: one request at a time, each answered before the next.
class SwayIpc {
public:
    enum Type : std::uint32_t { kRunCommand = 0, kGetOutputs = 3, kGetTree = 4 };
    explicit SwayIpc(const std::string& socket_path); // throws when it cannot connect
    json::Value Request(Type type, const std::string& payload = {},
                        std::chrono::milliseconds timeout = 10s);

private:
    testkit::Fd fd_;
};

// A window in a get_tree reply, and whether sway has shown the place it tells: it reads the
// container's box from what is on screen and the content from what it last asked for, which
// agree once the configure round between them is over.
struct Seen {
    Window window;
    bool applied = false;
};
// Every window in the tree, tiled and floating.
std::vector<Seen> WindowsInTree(const json::Value& tree);

} // namespace wlenv::detail
