// The Linux accessibility bridge: serves the layer's accessibility tree to screen readers
// over AT-SPI2 on D-Bus. Shared by every Linux backend; knows no window system.
//
// It never waits. The backend polls the descriptors the bridge names beside its own and
// calls Process once the poll returns; every call has a deadline of a few seconds, after
// which the bridge gives up on that bus. Nothing is started: without a session bus, or with
// accessibility switched off there, the bridge only listens for it to be switched on.
#pragma once

#include "accessibility.h"
#include "types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pollfd;

namespace pl::atspi {

// One top-level window, as the backend shows it.
class Surface {
public:
    // Null while the window has nothing to tell.
    virtual a11y::Tree* AccessibleTree() = 0;
    // The client area on the screen now, in device pixels.
    virtual TRect ScreenArea() = 0;
    // A node's extents, kept in the program's units, in the device pixels they are shown on.
    virtual TRect ToDevice(const TRect& units) = 0;

protected:
    ~Surface() = default;
};

struct Options {
    std::string application_name;
    // The accessibility bus's address as the desktop publishes it (X11: the root window's
    // AT_SPI_BUS); empty where it publishes none. Asked each time the bridge joins.
    std::function<std::string()> published_address;
};

// A key as screen readers are told of it, in X11's terms.
struct Key {
    bool pressed = true;
    std::uint32_t keysym = 0, keycode = 0, modifiers = 0, time = 0;
    std::string text; // what it types where `printable`, else the key's name
    bool printable = false;
};

class Bridge {
public:
    virtual ~Bridge() = default;

    // Adds what to poll for now, and lowers `timeout_ms` (-1: none) to the nearest deadline.
    virtual void AddWaits(std::vector<pollfd>& fds, int& timeout_ms) = 0;
    // Handles whatever arrived or timed out; never blocks.
    virtual void Process() = 0;

    // A surface stays registered until it is removed, before it is destroyed.
    virtual void Add(Surface& surface) = 0;
    virtual void Remove(Surface& surface) = 0;
    virtual void Changed(Surface& surface, const a11y::Event& event) = 0;

    // A screen reader's own commands are keys typed into our windows: while one listens,
    // each key is offered to it first. `deliver` runs for each key it leaves to us, in the
    // order the keys came; at once while nobody listens. Nothing blocks meanwhile, and keys
    // stop waiting for readers that do not answer soon, until they answer again.
    virtual void OfferKey(Surface& surface, const Key& key, std::function<void()> deliver) = 0;
};

// Null where there is no bus at all. With a session bus, only a client of the bridge's own
// watches whether accessibility is on, and libsystemd is loaded once a reader may listen.
std::unique_ptr<Bridge> StartBridge(Options options);

} // namespace pl::atspi
