// What every Linux backend shares beside its window system: the fonts, made at a density that
// is settled before the first of them; the one wait on the display's connection and the
// accessibility buses; the screen readers' bridge, started once a window has been seen, told
// of every window and offered every key; and how a failure is told, on stderr.
#pragma once

#include "../atspi/atspi_bridge.h"
#include "../soft/scale.h"
#include "../soft/text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace pl::unix {

class Shell {
public:
    // `published_address`: where the desktop says its accessibility bus is, asked whenever the
    // bridge joins one; empty where it says nothing.
    Shell(soft::Scale scale, std::function<std::string()> published_address);
    ~Shell(); // the registry is left before the backend's connection goes

    std::unique_ptr<Font> CreateFont(const FontSpec& spec) { return fonts_.Create(spec); }
    const soft::Scale& scale() const { return scale_; }
    // The density the windows are shown at, where the first of them finds another than the
    // one the shell was made with (a screen too small for it, a compositor's scale); false
    // once a font has been made at the old one.
    bool SettleScale(int dpi);

    // Windows as screen readers see them, from when they are made until they go.
    void Add(atspi::Surface& surface);
    void Remove(atspi::Surface& surface);
    // The user has seen a window: even with a bus, loading its library and joining it come
    // after the pixels.
    void Presented();
    void Changed(atspi::Surface& surface, const a11y::Event& event);
    // The bridge may hold a key back for a moment, while a reader decides; the window answers
    // all else meanwhile. At once while nobody listens.
    void OfferKey(atspi::Surface& surface, const atspi::Key& key, std::function<void()> deliver);

    // Sleeps until `display_fd` has something to read, or the accessibility buses do, or one
    // of their calls runs out of time, or `timeout_ms` has passed (-1: no time of the backend's
    // own; 0: does not sleep); then the bridge has its turn.
    void Wait(int display_fd, int timeout_ms);

private:
    soft::Scale scale_;
    soft::FontEngine fonts_;
    std::function<std::string()> published_address_;
    std::vector<atspi::Surface*> surfaces_;
    std::unique_ptr<atspi::Bridge> bridge_;
    bool started_ = false;
    std::vector<pollfd> waits_;
};

// A window as the screen readers' bridge sees it, its nodes' extents shown at the shell's
// density; where it is on the screen is the backend's to say.
class Surface : public atspi::Surface {
public:
    explicit Surface(const Shell& shell) : shell_(shell) {}
    TRect ToDevice(const TRect& units) override { return shell_.scale().ToDevice(units); }

protected:
    ~Surface() = default;

private:
    const Shell& shell_;
};

// A key as a screen reader is told of it, from what every Linux keyboard reports: the keysym
// at the shift level typed, and what it types in UTF-8, or its name where it types nothing
// printable (or Control made it a control character), asked of `name` only then.
struct KeyReport {
    bool pressed = true;
    std::uint32_t keysym = 0, keycode = 0, modifiers = 0, time = 0;
    bool control = false;
};
atspi::Key ReaderKey(const KeyReport& report, const char* (*name)(std::uint32_t keysym));

} // namespace pl::unix
