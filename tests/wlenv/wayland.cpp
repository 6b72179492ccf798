// The helper's own Wayland client: the globals, the output, a virtual pointer and keyboard,
// and screencopy frames read from shared memory.
#include "internal.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace wlenv::detail {
namespace {

// The destroy function is a template argument, so the deleter holds no state and each owned type
// carries its own cleanup call.
template <class T, auto Destroy> struct Destroyer {
    void operator()(T* p) const {
        if (p) Destroy(p);
    }
};
template <class T, auto Destroy> using Owned = std::unique_ptr<T, Destroyer<T, Destroy>>;

// For the string that xkb_keymap_get_as_string returns, which its caller has to release with
// free().
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// A timestamp for input events. The cast keeps the low 32 bits, so it wraps about every 49.7 days
// and only differences between stamps mean anything.
std::uint32_t Milliseconds() {
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// A wl_shm buffer that screencopy frames are copied into, kept while the output's frames keep
// their format and size.
class ShmBuffer {
public:
    ShmBuffer(wl_shm* shm, std::uint32_t format, int width, int height, int stride)
        : format_(format), width_(width), height_(height), stride_(stride),
          size_(std::size_t(stride) * std::size_t(height)) {
        testkit::Fd fd(memfd_create("wlenv-capture", MFD_CLOEXEC));
        // A fresh memfd is empty. It has to be grown first, since touching mapped pages past its
        // end would raise SIGBUS.
        if (fd.fd < 0 || ftruncate(fd.fd, off_t(size_)) != 0)
            Fail(std::string("cannot make shared memory for a capture: ") + std::strerror(errno));
        // MAP_SHARED makes the compositor's writes to the same memory visible here; a private
        // mapping could miss them.
        data_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
        if (data_ == MAP_FAILED)
            Fail(std::string("cannot map memory for a capture: ") + std::strerror(errno));
        // The pool is needed only to make the buffer and goes at the end of the constructor; the
        // wl_buffer keeps the compositor's side of the memory alive.
        Owned<wl_shm_pool, wl_shm_pool_destroy> pool(wl_shm_create_pool(shm, fd.fd, int(size_)));
        buffer_.reset(wl_shm_pool_create_buffer(pool.get(), 0, width, height, stride, format));
    }
    ~ShmBuffer() {
        // Reset by hand so that the wl_buffer goes before its memory is unmapped; as a member it
        // would otherwise be destroyed after this body.
        buffer_.reset();
        if (data_ != MAP_FAILED) munmap(data_, size_);
    }
    // The object owns a mapping, and a copy would unmap it a second time.
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    // The stride counts too: frames of equal size may pad their rows differently, and the
    // wl_buffer was made for one stride.
    bool Fits(std::uint32_t format, int width, int height, int stride) const {
        return format == format_ && width == width_ && height == height_ && stride == stride_;
    }
    wl_buffer* buffer() const { return buffer_.get(); }

    // The device rect, clipped to the buffer, as 0xRRGGBB.
    Image Read(Rect r, bool y_inverted) const {
        // Clamping the far edges from x0 and y0 upwards keeps sizes from going negative. With a
        // width of 1280, x = -10 and width 30 give columns 0 to 19; x = 1300 gives x0 = x1 = 1280,
        // an empty image.
        const int x0 = std::clamp(r.x, 0, width_), y0 = std::clamp(r.y, 0, height_);
        const int x1 = std::clamp(r.x + r.width, x0, width_);
        const int y1 = std::clamp(r.y + r.height, y0, height_);
        Image out{x1 - x0, y1 - y0, {}};
        out.pixels.reserve(std::size_t(out.width) * std::size_t(out.height));
        // In these two formats red is in the low byte of the word, so red and blue have to change
        // places.
        const bool bgr = format_ == WL_SHM_FORMAT_XBGR8888 || format_ == WL_SHM_FORMAT_ABGR8888;
        for (int y = y0; y < y1; ++y) {
            // An inverted frame stores its bottom row first: with a height of 1024, row 0 of the
            // picture is row 1023 of the buffer.
            const int row = y_inverted ? height_ - 1 - y : y;
            // The stride is in bytes, so the row is found with a byte pointer before the cast to
            // 32-bit pixels.
            const auto* p = reinterpret_cast<const std::uint32_t*>(
                static_cast<const unsigned char*>(data_) + std::size_t(row) * stride_);
            for (int x = x0; x < x1; ++x)
                out.pixels.push_back(bgr ? Swap(p[x]) : p[x] & 0xFFFFFF);
        }
        return out;
    }

private:
    // Exchanges the lowest and third bytes and drops the highest: 0xFF112233 becomes 0x332211.
    static std::uint32_t Swap(std::uint32_t v) {
        return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
    }
    std::uint32_t format_;
    int width_, height_, stride_;
    std::size_t size_;
    void* data_ = MAP_FAILED;
    Owned<wl_buffer, wl_buffer_destroy> buffer_;
};

// The formats Read can decode, all of 32 bits with 8 per colour. One added here also has to be
// sorted into Read's red and blue test.
bool Readable(std::uint32_t format) {
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888 ||
           format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888;
}

// What a screencopy frame has told.
struct FrameState {
    std::uint32_t format = 0, width = 0, height = 0, stride = 0, flags = 0;
    // Set by the listener below and polled by the wait conditions in CaptureOutput; nothing sets
    // them back, so each frame needs a fresh FrameState.
    bool described = false, buffer_done = false, ready = false, failed = false;
};

// The callbacks only note what arrived, and CaptureOutput decides what to do with it. The events
// of no interest still need empty functions, since libwayland aborts when an event arrives for a
// null one.
const zwlr_screencopy_frame_v1_listener kFrameListener = {
    .buffer =
        [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
           std::uint32_t height, std::uint32_t stride) {
            auto& f = *static_cast<FrameState*>(data);
            f.format = format, f.width = width, f.height = height, f.stride = stride;
            f.described = true;
        },
    .flags = [](void* data, zwlr_screencopy_frame_v1*,
                std::uint32_t flags) { static_cast<FrameState*>(data)->flags = flags; },
    .ready = [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                std::uint32_t) { static_cast<FrameState*>(data)->ready = true; },
    .failed = [](void* data,
                 zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; },
    .damage = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                 std::uint32_t) {},
    .linux_dmabuf = [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                       std::uint32_t) {},
    .buffer_done =
        [](void* data, zwlr_screencopy_frame_v1*) {
            static_cast<FrameState*>(data)->buffer_done = true;
        },
};

// The key of the keymap's first layout that carries the keysym, at the lowest level that
// does: "a" and "less" come from their unshifted keys.
xkb_keycode_t KeyFor(xkb_keymap* keymap, const std::string& name) {
    // The lookup minds case: "a" and "A" are different keysyms. An unknown name throws before
    // anything is sent.
    const xkb_keysym_t wanted = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (wanted == XKB_KEY_NoSymbol)
        throw std::invalid_argument("wlenv: no keysym named \"" + name + "\"");
    // Levels are the outer loop so that an unshifted key anywhere wins over a shifted one with a
    // lower keycode. "A" is first met at level 1 and yields the same key as "a"; the caller has to
    // hold Shift itself.
    for (xkb_level_index_t level = 0; level < 4; ++level)
        for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap);
             ++k) {
            const xkb_keysym_t* syms = nullptr;
            // Only layout 0 is searched. A key without this level reports no keysyms, and the
            // inner loop then does nothing.
            const int n = xkb_keymap_key_get_syms_by_level(keymap, k, 0, level, &syms);
            for (int i = 0; i < n; ++i)
                if (syms[i] == wanted) return k;
        }
    throw std::invalid_argument("wlenv: no key for keysym \"" + name + "\"");
}

} // namespace

// Members are destroyed in reverse order, so the display has to stay first: every proxy below must
// be gone before wl_display_disconnect.
struct Connection::Impl {
    Owned<wl_display, wl_display_disconnect> display;
    Owned<wl_registry, wl_registry_destroy> registry;
    // Everything announced, in that order, whether or not it was bound.
    std::vector<Global> globals;
    Owned<wl_output, wl_output_destroy> output;
    // Written by kOutputListener while events are dispatched, so it is only as fresh as the last
    // dispatch.
    OutputMode mode;
    Owned<wl_seat, wl_seat_destroy> seat;
    Owned<wl_shm, wl_shm_destroy> shm;
    Owned<zwlr_virtual_pointer_manager_v1, zwlr_virtual_pointer_manager_v1_destroy> pointers;
    Owned<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy> keyboards;
    Owned<zwlr_screencopy_manager_v1, zwlr_screencopy_manager_v1_destroy> screencopy;
    // Null until StartInput, which is how the input methods tell that it has not been called.
    Owned<zwlr_virtual_pointer_v1, zwlr_virtual_pointer_v1_destroy> pointer;
    Owned<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy> keyboard;
    Owned<xkb_context, xkb_context_unref> xkb;
    Owned<xkb_keymap, xkb_keymap_unref> keymap;
    Owned<xkb_state, xkb_state_unref> state;
    // What is held at the moment, for ReleaseAll. Keys are kept as XKB keycodes, not as the evdev
    // codes sent over the wire.
    std::set<unsigned> buttons_down;
    std::set<xkb_keycode_t> keys_down;
    std::unique_ptr<ShmBuffer> capture;

    [[noreturn]] void Lost() const {
        // libwayland fills in the interface only for a protocol error, so a null one means the
        // connection itself failed.
        const int error = wl_display_get_error(display.get());
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display.get(), &interface, &id);
        if (interface)
            Fail("the compositor raised protocol error " + std::to_string(code) + " on " +
                 interface->name);
        // The display's own error comes first; errno serves when the display has recorded none.
        Fail(std::string("lost the connection to the compositor: ") +
             std::strerror(error ? error : errno));
    }

    // Reads and dispatches events until `done` holds; the whole wait ends at `deadline`.
    void DispatchUntil(const std::function<bool()>& done, Clock::time_point deadline,
                       const std::string& what) {
        // Each turn dispatches what is queued, tests the condition, then flushes and polls for
        // more. libwayland requires a successful wl_display_prepare_read to be paired with exactly
        // one read or cancel, which every path below keeps to.
        wl_display* d = display.get();
        for (;;) {
            // Dispatched before the test and the deadline check, so an answer already queued
            // counts even when time has run out.
            if (wl_display_dispatch_pending(d) < 0) Lost();
            if (done()) return;
            // Rounded down to whole milliseconds, so less than one left counts as too late.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) Fail("the compositor did not " + what + " in time");
            // Nonzero means that events are still queued; they have to be dispatched before the
            // socket may be read.
            if (wl_display_prepare_read(d) != 0) continue;
            // Unsent requests would leave the compositor with nothing to answer. EAGAIN only says
            // that the socket is full, and the next turn flushes again.
            if (wl_display_flush(d) < 0 && errno != EAGAIN) {
                wl_display_cancel_read(d);
                Lost();
            }
            pollfd p{wl_display_get_fd(d), POLLIN, 0};
            // A closed socket also wakes the poll, and the read then fails and ends in Lost. A
            // timeout or an interrupting signal cancels the read and goes round again, where the
            // deadline decides.
            if (poll(&p, 1, int(left.count())) > 0) {
                if (wl_display_read_events(d) < 0) Lost();
            } else {
                wl_display_cancel_read(d);
            }
        }
    }

    // Used instead of wl_display_roundtrip, which has no time limit. The compositor answers a sync
    // after the requests sent before it, so on return those are handled and the events they caused
    // up to then are dispatched.
    void Roundtrip(std::chrono::milliseconds timeout) {
        bool done = false;
        // Static because libwayland keeps the pointer to the listener rather than a copy.
        static const wl_callback_listener listener = {
            .done = [](void* data, wl_callback*,
                       std::uint32_t) { *static_cast<bool*>(data) = true; },
        };
        // Declared after `done` and so destroyed before it, also when the wait throws: no late
        // answer can write to a dead stack variable.
        Owned<wl_callback, wl_callback_destroy> callback(wl_display_sync(display.get()));
        wl_callback_add_listener(callback.get(), &listener, &done);
        DispatchUntil([&] { return done; }, Clock::now() + timeout, "answer");
    }

    // Defined further down, as it needs the table of globals, whose functions need the complete
    // Impl.
    void Bind(wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t version);

    void Require(bool offered, const char* interface) const {
        if (!offered)
            Fail(std::string("the compositor offers no ") + interface + ", which this needs");
    }

    // Sends the masks as the local xkb state has them, so the state has to be updated with the key
    // first.
    void SendModifiers() {
        zwp_virtual_keyboard_v1_modifiers(
            keyboard.get(), xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
    }

    // Has to run before the first key: the protocol makes it an error to send keys without a
    // keymap. libwayland duplicates the descriptor when it queues the request, so the local one
    // need not outlive this call.
    void SendKeymap() {
        std::unique_ptr<char, FreeDeleter> text(
            xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1));
        const std::size_t size = std::strlen(text.get()) + 1; // the compositor reads the NUL
        testkit::Fd fd(memfd_create("wlenv-keymap", MFD_CLOEXEC));
        // A short write counts as a failure, since the compositor would map a truncated keymap.
        if (fd.fd < 0 || write(fd.fd, text.get(), size) != ssize_t(size))
            Fail(std::string("cannot write the keymap: ") + std::strerror(errno));
        zwp_virtual_keyboard_v1_keymap(keyboard.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd.fd,
                                       std::uint32_t(size));
    }
};

namespace {

using Impl = Connection::Impl;

// The last two entries may be null because the output is bound at version 2 at most, and those
// events came with version 4.
const wl_output_listener kOutputListener = {
    .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t, const char*, const char*, std::int32_t) {},
    .mode =
        [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
           std::int32_t) {
            auto& mode = static_cast<Impl*>(data)->mode;
            // An output may list several modes; only the current one is kept, in device pixels.
            if (flags & WL_OUTPUT_MODE_CURRENT) mode.width = width, mode.height = height;
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*,
                std::int32_t factor) { static_cast<Impl*>(data)->mode.scale = factor; },
    .name = nullptr,
    .description = nullptr,
};

// The globals the helper uses, the highest version of each that it knows, and where it keeps
// them. The first output is the one the session made.
struct Bindable {
    const wl_interface* interface;
    std::uint32_t version;
    // Takes ownership of the new proxy by putting it into its member of Impl.
    void (*keep)(Impl&, void* proxy);
};

// The versions are what the code below relies on: wl_output 2 for the scale, the pointer manager 2
// for a pointer tied to an output, screencopy 3 for buffer_done. Raising one means that its
// listener has to handle the events the newer version adds.
const Bindable kBindables[] = {
    {&wl_output_interface, 2,
     [](Impl& c, void* p) {
         c.output.reset(static_cast<wl_output*>(p));
         // The listener is added straight after binding, before any of the output's events can be
         // dispatched.
         wl_output_add_listener(c.output.get(), &kOutputListener, &c);
     }},
    {&wl_seat_interface, 1, [](Impl& c, void* p) { c.seat.reset(static_cast<wl_seat*>(p)); }},
    {&wl_shm_interface, 1, [](Impl& c, void* p) { c.shm.reset(static_cast<wl_shm*>(p)); }},
    {&zwlr_virtual_pointer_manager_v1_interface, 2,
     [](Impl& c, void* p) { c.pointers.reset(static_cast<zwlr_virtual_pointer_manager_v1*>(p)); }},
    {&zwp_virtual_keyboard_manager_v1_interface, 1,
     [](Impl& c, void* p) { c.keyboards.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(p)); }},
    {&zwlr_screencopy_manager_v1_interface, 3,
     [](Impl& c, void* p) { c.screencopy.reset(static_cast<zwlr_screencopy_manager_v1*>(p)); }},
};

// Removals are ignored, so a global that goes away stays in the list.
const wl_registry_listener kRegistryListener = {
    .global =
        [](void* data, wl_registry* r, std::uint32_t name, const char* interface,
           std::uint32_t version) { static_cast<Impl*>(data)->Bind(r, name, interface, version); },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

} // namespace

void Connection::Impl::Bind(wl_registry* r, std::uint32_t name, const char* interface,
                            std::uint32_t version) {
    globals.push_back({interface, version});
    // As a string_view, == compares the text; two plain char pointers would be compared by
    // address.
    const std::string_view wanted = interface;
    // A second output is passed over, while a repeated global of another kind would replace the
    // proxy held. Binding above the announced version is a protocol error, hence the minimum:
    // screencopy offered at 2 is bound at 2, at 4 it is bound at 3.
    for (const Bindable& b : kBindables)
        if (wanted == b.interface->name && !(b.interface == &wl_output_interface && output))
            return b.keep(*this,
                          wl_registry_bind(r, name, b.interface, std::min(version, b.version)));
}

Connection::Connection(const std::string& socket_path, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    // One deadline covers connecting and the first answer: with a timeout of 10 s, 3 s spent
    // connecting leave 7 s for the roundtrip.
    const auto deadline = Clock::now() + timeout;
    wl_display* d = nullptr;
    // Tried again until it succeeds, since a compositor that has just started may not have its
    // socket yet.
    WaitUntil([&] { return (d = wl_display_connect(socket_path.c_str())) != nullptr; }, timeout);
    if (!d) Fail("cannot connect to the compositor at " + socket_path);
    impl_->display.reset(d);
    impl_->registry.reset(wl_display_get_registry(d));
    wl_registry_add_listener(impl_->registry.get(), &kRegistryListener, impl_.get());
    // The globals arrive during this roundtrip, and Bind runs from inside its dispatch.
    impl_->Roundtrip(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    impl_->Roundtrip(10s); // the output's events, sent once it was bound
}

// Defaulted here, where Impl is complete; the unique_ptr could not delete it otherwise.
Connection::~Connection() = default;

const std::vector<Global>& Connection::globals() const {
    return impl_->globals;
}

void Connection::Roundtrip(std::chrono::milliseconds timeout) {
    impl_->Roundtrip(timeout);
}

Connection::OutputMode Connection::output_mode() const {
    // Takes in mode and scale changes the compositor has already sent, so the answer is not a
    // stale one.
    impl_->Roundtrip(10s);
    return impl_->mode;
}

void Connection::StartInput() {
    Impl& c = *impl_;
    // Checked before anything is created, as the requests below are made on these proxies.
    c.Require(c.seat != nullptr, "wl_seat");
    c.Require(c.pointers != nullptr, "zwlr_virtual_pointer_manager_v1");
    c.Require(c.keyboards != nullptr, "zwp_virtual_keyboard_manager_v1");
    // Absolute motion then spans this output alone, whatever else the layout holds.
    c.pointer.reset(zwlr_virtual_pointer_manager_v1_get_version(c.pointers.get()) >= 2
                        ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
                              c.pointers.get(), c.seat.get(), c.output.get())
                        : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.pointers.get(),
                                                                                 c.seat.get()));
    c.keyboard.reset(
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.keyboards.get(), c.seat.get()));
    // xkbcommon's own defaults (evdev, pc105, us), whatever the environment says.
    c.xkb.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (c.xkb)
        c.keymap.reset(
            xkb_keymap_new_from_names(c.xkb.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!c.keymap) Fail("xkbcommon cannot compile its default keymap");
    // A local copy of the keyboard's state, from which SendModifiers takes its masks; it starts
    // with nothing pressed.
    c.state.reset(xkb_state_new(c.keymap.get()));
    c.SendKeymap();
    // Returns once the compositor has taken the devices and the keymap; a protocol error from any
    // of them shows up here.
    c.Roundtrip(10s);
}

void Connection::MovePointer(double x, double y, Rect extent) {
    Impl& c = *impl_;
    c.Require(c.pointer != nullptr, "virtual pointer");
    // In half pixels, so that the position is a pixel's middle and no rounding moves it.
    const auto half = [](double v, int size) {
        // x = 10.5 in a width of 1280 becomes 21 of 2560. Positions outside are held at the edges,
        // so -3 becomes 0.
        return std::uint32_t(std::clamp(std::lround(v * 2), 0L, long(size) * 2));
    };
    // The extents are doubled like the position, so the fraction of the output stays the same.
    zwlr_virtual_pointer_v1_motion_absolute(c.pointer.get(), Milliseconds(), half(x, extent.width),
                                            half(y, extent.height), std::uint32_t(extent.width) * 2,
                                            std::uint32_t(extent.height) * 2);
    // Ends the group of pointer events; the motion belongs to a frame that is complete only with
    // this.
    zwlr_virtual_pointer_v1_frame(c.pointer.get());
    c.Roundtrip(10s);
}

void Connection::Button(unsigned button, bool pressed) {
    Impl& c = *impl_;
    c.Require(c.pointer != nullptr, "virtual pointer");
    zwlr_virtual_pointer_v1_button(c.pointer.get(), Milliseconds(), button,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(c.pointer.get());
    // Noted before the roundtrip, so a button already sent is on record even if the wait throws. A
    // set holds a repeated press once.
    if (pressed)
        c.buttons_down.insert(button);
    else
        c.buttons_down.erase(button);
    c.Roundtrip(10s);
}

// The compositor leaves the modifiers to the virtual keyboard's client: they follow every key.
void Connection::Key(const std::string& keysym, bool pressed) {
    Impl& c = *impl_;
    c.Require(c.keyboard != nullptr, "virtual keyboard");
    // Looked up first: a bad name throws before any event is sent or any state changed.
    const xkb_keycode_t key = KeyFor(c.keymap.get(), keysym);
    // For "a" the XKB keycode 38 goes out as 30.
    zwp_virtual_keyboard_v1_key(
        c.keyboard.get(), Milliseconds(), key - 8, // evdev codes are XKB's less 8
        pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Updated before the modifiers are sent, so that pressing Control_L already shows Control in
    // the masks.
    xkb_state_update_key(c.state.get(), key, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    c.SendModifiers();
    if (pressed)
        c.keys_down.insert(key);
    else
        c.keys_down.erase(key);
    c.Roundtrip(10s);
}

void Connection::ReleaseAll() {
    Impl& c = *impl_;
    // Loops over a copy because Button erases from the set, which would invalidate the iterator.
    // With nothing held neither loop runs, so this also works before StartInput.
    for (unsigned button : std::set<unsigned>(c.buttons_down))
        Button(button, false);
    for (xkb_keycode_t key : std::set<xkb_keycode_t>(c.keys_down)) {
        // Sent by keycode, as the names given to Key are not kept. The modifiers follow each
        // release, so none stays set once its key is up.
        zwp_virtual_keyboard_v1_key(c.keyboard.get(), Milliseconds(), key - 8,
                                    WL_KEYBOARD_KEY_STATE_RELEASED);
        xkb_state_update_key(c.state.get(), key, XKB_KEY_UP);
        c.SendModifiers();
    }
    c.keys_down.clear();
    c.Roundtrip(10s);
}

Image Connection::CaptureOutput(Rect device) {
    Impl& c = *impl_;
    c.Require(c.screencopy != nullptr, "zwlr_screencopy_manager_v1");
    c.Require(c.shm != nullptr, "wl_shm");
    // Version 3 lists every buffer type before the copy may start; older ones only wl_shm's.
    const bool listed = zwlr_screencopy_manager_v1_get_version(c.screencopy.get()) >= 3;
    // Declared before the frame so that it outlives the proxy whose listener writes to it.
    FrameState f;
    // The 0 asks for no cursor to be overlaid on the frame.
    Owned<zwlr_screencopy_frame_v1, zwlr_screencopy_frame_v1_destroy> frame(
        zwlr_screencopy_manager_v1_capture_output(c.screencopy.get(), 0, c.output.get()));
    zwlr_screencopy_frame_v1_add_listener(frame.get(), &kFrameListener, &f);
    // Shared by both waits: describing and copying together get 10 s.
    const auto deadline = Clock::now() + 10s;
    // Below version 3 buffer_done never comes, and waiting for it would run into the deadline. A
    // failure ends the wait at once.
    c.DispatchUntil([&] { return (f.described && (f.buffer_done || !listed)) || f.failed; },
                    deadline, "describe a screencopy frame");
    if (f.failed || !f.described) Fail("the compositor could not capture its output");
    if (!Readable(f.format))
        Fail("screencopy offers pixel format " + std::to_string(f.format) + ", unknown here");
    const int w = int(f.width), h = int(f.height), stride = int(f.stride);
    // Captures in a row share one buffer; a changed mode or format replaces it, since the
    // compositor rejects a buffer that does not match its description.
    if (!c.capture || !c.capture->Fits(f.format, w, h, stride))
        c.capture = std::make_unique<ShmBuffer>(c.shm.get(), f.format, w, h, stride);
    zwlr_screencopy_frame_v1_copy(frame.get(), c.capture->buffer());
    // The buffer's contents may be read only after `ready`; before that the compositor may still
    // be writing.
    c.DispatchUntil([&] { return f.ready || f.failed; }, deadline, "copy a screencopy frame");
    if (f.failed) Fail("the compositor could not copy its output");
    // Read copies the pixels out, so the image stays valid when the next capture overwrites the
    // buffer.
    return c.capture->Read(device, f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT);
}

} // namespace wlenv::detail
