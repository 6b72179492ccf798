// The self-test's own client: one xdg-shell window of plain colour in wl_shm memory, drawn at
// the output's scale with a frame one device pixel wide (red at the top, black elsewhere), that
// tells on stdout what it is offered and what reaches it. A left-button press switches its
// colour; xdg_toplevel.close ends it with 0, a lost compositor with 1.
//
// Options: --size WxH (a fixed size, which sway floats), --decoration client|server,
// --app-id ID.
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace {

constexpr std::uint32_t kColours[] = {0x3366CC, 0xCC6633};
constexpr std::uint32_t kTop = 0xCC0000, kFrame = 0x000000;
// Printed in decimal by the button handler, so a left press reads "button 272 pressed".
constexpr std::uint32_t kLeftButton = 0x110;

// All state of the client. The listeners get its address as their data pointer, so it must stay
// where it is for as long as events are dispatched.
struct Probe {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_output* output = nullptr;
    zxdg_decoration_manager_v1* decorations = nullptr;
    zxdg_toplevel_decoration_v1* decoration_object = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* shell_surface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    std::set<wl_buffer*> buffers; // attached and not yet released
    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    // Width and height are logical; Draw multiplies them by the scale. A fixed_width of 0 means no
    // fixed size, and 320x240 holds until the compositor names another.
    int fixed_width = 0, fixed_height = 0, width = 320, height = 240, scale = 1;
    // An empty decoration means that none is negotiated.
    std::string decoration, app_id = "wlenv-probe";
    int colour = 0;
    double x = 0, y = 0;
    bool closed = false;

    // Works from any stage of the setup, since main can return before most objects exist. Objects
    // go before those they were made from: decoration, toplevel, xdg_surface, then wl_surface, as
    // xdg-shell demands. The display goes last because the other destroy calls need its
    // connection.
    ~Probe() {
        for (wl_buffer* b : buffers)
            wl_buffer_destroy(b);
        if (decoration_object) zxdg_toplevel_decoration_v1_destroy(decoration_object);
        if (toplevel) xdg_toplevel_destroy(toplevel);
        if (shell_surface) xdg_surface_destroy(shell_surface);
        if (surface) wl_surface_destroy(surface);
        if (pointer) wl_pointer_destroy(pointer);
        if (keyboard) wl_keyboard_destroy(keyboard);
        if (decorations) zxdg_decoration_manager_v1_destroy(decorations);
        if (output) wl_output_destroy(output);
        if (seat) wl_seat_destroy(seat);
        if (shell) xdg_wm_base_destroy(shell);
        if (shm) wl_shm_destroy(shm);
        if (compositor) wl_compositor_destroy(compositor);
        if (registry) wl_registry_destroy(registry);
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(xkb);
        if (display) wl_display_disconnect(display);
    }
};

// Flushes after each line, since stdout is block-buffered on a pipe and a reader waiting for a
// line would not see it. The format is not checked against the arguments at compile time, so they
// must match by hand, and strings must be passed as const char*.
void Say(const char* format, auto... args) {
    std::printf(format, args...);
    std::putchar('\n');
    std::fflush(stdout);
}

const wl_buffer_listener kBufferListener = {
    .release =
        [](void* data, wl_buffer* b) {
            // The compositor has finished reading this buffer. It leaves the set before it is
            // destroyed, or ~Probe would destroy it a second time.
            static_cast<Probe*>(data)->buffers.erase(b);
            wl_buffer_destroy(b);
        },
};

// Rows follow each other without padding, w pixels each, which matches the stride of w * 4 bytes
// in Draw.
void Paint(std::uint32_t* px, int w, int h, std::uint32_t fill) {
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            const bool edge = row == 0 || col == 0 || row == h - 1 || col == w - 1;
            // The top row is tested first, so both upper corners are red and not black.
            px[row * w + col] = row == 0 ? kTop : edge ? kFrame : fill;
        }
}

// Makes a new buffer for each drawing instead of painting over the last one, which the compositor
// may still be reading until it sends release. The first call has to follow the first acknowledged
// configure, as xdg-shell allows no buffer before it.
void Draw(Probe& p) {
    // 320x240 at scale 2 gives 640x480 device pixels, a stride of 2560 and 1228800 bytes.
    const int w = p.width * p.scale, h = p.height * p.scale, stride = w * 4;
    const int fd = memfd_create("probe", MFD_CLOEXEC);
    // Status 3 keeps a failure of shared memory apart from the 1 that stands for a missing or lost
    // compositor.
    if (fd < 0 || ftruncate(fd, stride * h) != 0) std::exit(3);
    void* data = mmap(nullptr, std::size_t(stride) * h, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) std::exit(3);
    Paint(static_cast<std::uint32_t*>(data), w, h, kColours[p.colour]);
    // Only this mapping goes; the pixels stay in the memfd, which the compositor maps for itself.
    munmap(data, std::size_t(stride) * h);
    wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, stride * h);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(buffer, &kBufferListener, &p);
    p.buffers.insert(buffer);
    // The buffer keeps the pool's memory alive, and libwayland duplicates a descriptor when it
    // queues the request, so both can be let go before anything is sent.
    wl_shm_pool_destroy(pool);
    close(fd);
    // Scale, buffer and damage are pending state that the commit applies at once, so no frame
    // shows the new buffer at the old scale. The damage is in buffer pixels, hence the full w by
    // h.
    wl_surface_set_buffer_scale(p.surface, p.scale);
    wl_surface_attach(p.surface, buffer, 0, 0);
    wl_surface_damage_buffer(p.surface, 0, 0, w, h);
    wl_surface_commit(p.surface);
}

// A button event carries no position, so enter and motion store the latest one for it. Motion
// prints nothing; its effect shows in the next button line. The seat is bound at version 5 at
// most, so axis_value120, which came later, can stay null.
const wl_pointer_listener kPointerListener = {
    .enter =
        [](void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t sx, wl_fixed_t sy) {
            auto& p = *static_cast<Probe*>(data);
            p.x = wl_fixed_to_double(sx), p.y = wl_fixed_to_double(sy);
            Say("enter %.2f %.2f", p.x, p.y);
        },
    .leave = [](void*, wl_pointer*, std::uint32_t, wl_surface*) { Say("leave"); },
    .motion =
        [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t sx, wl_fixed_t sy) {
            auto& p = *static_cast<Probe*>(data);
            p.x = wl_fixed_to_double(sx), p.y = wl_fixed_to_double(sy);
        },
    .button =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
           std::uint32_t state) {
            auto& p = *static_cast<Probe*>(data);
            const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
            Say("button %u %s %.2f %.2f", button, pressed ? "pressed" : "released", p.x, p.y);
            if (pressed && button == kLeftButton) {
                // Switches between the indexes 0 and 1 of kColours. The size is unchanged, so
                // drawing needs no new configure.
                p.colour = 1 - p.colour;
                Draw(p);
            }
        },
    .axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    .axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    .axis_value120 = nullptr,
};

// Takes over the descriptor and closes it on every path; the mapping outlives the close. The
// compositor may send a keymap more than once, so the old keymap and state are released first, and
// both are null the first time.
void Keymap(Probe& p, int fd, std::uint32_t size) {
    char* text = static_cast<char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    close(fd);
    if (text == MAP_FAILED) std::exit(3);
    xkb_keymap_unref(p.keymap);
    xkb_state_unref(p.state);
    p.keymap = xkb_keymap_new_from_string(p.xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1,
                                          XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    // A keymap that does not compile leaves the state null. Key and the modifiers handler then
    // ignore their events, and only the "broken" line tells of it.
    p.state = p.keymap ? xkb_state_new(p.keymap) : nullptr;
    Say("keymap %s", p.state ? "compiled" : "broken");
}

// A press tells the modifiers in effect with it.
void Key(Probe& p, std::uint32_t key, std::uint32_t state) {
    if (!p.state) return;
    char name[64] = "";
    // XKB keycodes are the evdev codes plus 8: key 30 is looked up as 38. The symbol depends on
    // the modifiers held, so the same key can print "a" or "A".
    xkb_keysym_get_name(xkb_state_key_get_one_sym(p.state, key + 8), name, sizeof name);
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return Say("key %s released", name);
    std::string mods;
    // The query returns -1 for a modifier the keymap lacks, so only a value above 0 counts. With
    // Shift held, the line reads "key A pressed Shift".
    for (const char* m : {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CTRL, XKB_MOD_NAME_ALT})
        if (xkb_state_mod_name_is_active(p.state, m, XKB_STATE_MODS_EFFECTIVE) > 0)
            mods += std::string(" ") + m;
    Say("key %s pressed%s", name, mods.c_str());
}

const wl_keyboard_listener kKeyboardListener = {
    .keymap = [](void* data, wl_keyboard*, std::uint32_t, int fd,
                 std::uint32_t size) { Keymap(*static_cast<Probe*>(data), fd, size); },
    .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) { Say("focus in"); },
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) { Say("focus out"); },
    .key = [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
              std::uint32_t state) { Key(*static_cast<Probe*>(data), key, state); },
    .modifiers =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
           std::uint32_t locked, std::uint32_t group) {
            auto& p = *static_cast<Probe*>(data);
            // The modifiers event has a single layout number, passed as the locked layout; the
            // depressed and latched layouts stay 0. Without this update Key would name the symbols
            // as if no modifier were held.
            if (p.state) xkb_state_update_mask(p.state, depressed, latched, locked, 0, 0, group);
        },
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

const wl_seat_listener kSeatListener = {
    .capabilities =
        [](void* data, wl_seat* seat, std::uint32_t caps) {
            auto& p = *static_cast<Probe*>(data);
            Say("seat%s%s", caps & WL_SEAT_CAPABILITY_POINTER ? " pointer" : "",
                caps & WL_SEAT_CAPABILITY_KEYBOARD ? " keyboard" : "");
            // Capabilities are announced again whenever they change, so the null checks keep a
            // second pointer or keyboard from being created and each event from being told twice.
            if ((caps & WL_SEAT_CAPABILITY_POINTER) && !p.pointer) {
                p.pointer = wl_seat_get_pointer(seat);
                wl_pointer_add_listener(p.pointer, &kPointerListener, &p);
            }
            if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !p.keyboard) {
                p.keyboard = wl_seat_get_keyboard(seat);
                wl_keyboard_add_listener(p.keyboard, &kKeyboardListener, &p);
            }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

// Only the scale matters to the drawing. The output is bound at version 2 at most, which has no
// name or description event, so those handlers can be null.
const wl_output_listener kOutputListener = {
    .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t, const char*, const char*, std::int32_t) {},
    .mode = [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*,
                std::int32_t factor) { static_cast<Probe*>(data)->scale = factor; },
    .name = nullptr,
    .description = nullptr,
};

// A client that leaves pings unanswered may be treated as hung by the compositor.
const xdg_wm_base_listener kShellListener = {
    .ping = [](void*, xdg_wm_base* shell,
               std::uint32_t serial) { xdg_wm_base_pong(shell, serial); },
};

void Global(void* data, wl_registry* r, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto& p = *static_cast<Probe*>(data);
    Say("global %s", interface);
    const std::string_view i = interface;
    // Binding above the offered version is a protocol error, hence the minimum. The cap matters as
    // much: it keeps out events of later versions whose handlers are null here, on which
    // libwayland aborts. Raise a cap only together with the listener's handlers.
    const auto bind = [&](const wl_interface* type, std::uint32_t max) {
        return wl_registry_bind(r, name, type, std::min(version, max));
    };
    if (i == wl_compositor_interface.name)
        p.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    else if (i == wl_shm_interface.name)
        p.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    else if (i == xdg_wm_base_interface.name)
        p.shell = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2));
    else if (i == wl_seat_interface.name)
        p.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    else if (i == wl_output_interface.name && !p.output)
        p.output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
    else if (i == zxdg_decoration_manager_v1_interface.name)
        p.decorations = static_cast<zxdg_decoration_manager_v1*>(
            bind(&zxdg_decoration_manager_v1_interface, 1));
}

const wl_registry_listener kRegistryListener = {
    .global = Global,
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

const xdg_toplevel_listener kToplevelListener = {
    .configure =
        [](void* data, xdg_toplevel*, std::int32_t w, std::int32_t h, wl_array*) {
            auto& p = *static_cast<Probe*>(data);
            // Only records the size; the xdg_surface configure that follows acknowledges it and
            // draws. A fixed size ignores the proposal, and a width or height of 0 leaves the
            // choice to the client, which keeps its current one.
            if (p.fixed_width) return;
            if (w > 0) p.width = w;
            if (h > 0) p.height = h;
        },
    .close = [](void* data, xdg_toplevel*) { static_cast<Probe*>(data)->closed = true; },
    .configure_bounds = nullptr,
    .wm_capabilities = nullptr,
};

const xdg_surface_listener kSurfaceListener = {
    .configure =
        [](void* data, xdg_surface* s, std::uint32_t serial) {
            auto& p = *static_cast<Probe*>(data);
            // The acknowledgement must precede the commit in Draw, which then counts as the answer
            // to this configure.
            xdg_surface_ack_configure(s, serial);
            Say("configure %d %d", p.width, p.height);
            Draw(p);
        },
};

const zxdg_toplevel_decoration_v1_listener kDecorationListener = {
    .configure =
        [](void*, zxdg_toplevel_decoration_v1*, std::uint32_t mode) {
            Say("decoration %s",
                mode == ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE ? "server" : "client");
        },
};

void TakeOptions(Probe& p, int argc, char** argv) {
    // Reads options in pairs of name and value. A last option without a value is ignored, and an
    // unknown one is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--size")
            std::sscanf(argv[i + 1], "%dx%d", &p.fixed_width, &p.fixed_height);
        else if (option == "--decoration")
            p.decoration = argv[i + 1];
        else if (option == "--app-id")
            p.app_id = argv[i + 1];
    }
    if (p.fixed_width) p.width = p.fixed_width, p.height = p.fixed_height;
}

// Gives the surface its role and asks for its first configure; nothing is drawn here. Needs the
// compositor and shell globals, which main checks before the call.
void MakeWindow(Probe& p) {
    p.surface = wl_compositor_create_surface(p.compositor);
    p.shell_surface = xdg_wm_base_get_xdg_surface(p.shell, p.surface);
    xdg_surface_add_listener(p.shell_surface, &kSurfaceListener, &p);
    p.toplevel = xdg_surface_get_toplevel(p.shell_surface);
    xdg_toplevel_add_listener(p.toplevel, &kToplevelListener, &p);
    xdg_toplevel_set_title(p.toplevel, "probe");
    xdg_toplevel_set_app_id(p.toplevel, p.app_id.c_str());
    if (p.fixed_width) {
        // An equal minimum and maximum mark the window as not resizable.
        xdg_toplevel_set_min_size(p.toplevel, p.fixed_width, p.fixed_height);
        xdg_toplevel_set_max_size(p.toplevel, p.fixed_width, p.fixed_height);
    }
    // Requested before any buffer is attached, as the decoration protocol demands. Any value other
    // than "client" asks for server-side decoration, and without a manager the option has no
    // effect.
    if (!p.decoration.empty() && p.decorations) {
        auto* d = zxdg_decoration_manager_v1_get_toplevel_decoration(p.decorations, p.toplevel);
        p.decoration_object = d;
        zxdg_toplevel_decoration_v1_add_listener(d, &kDecorationListener, &p);
        zxdg_toplevel_decoration_v1_set_mode(d, p.decoration == "client"
                                                    ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE
                                                    : ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    // A commit without a buffer: it makes the compositor send the first configure, whose handler
    // draws and so maps the window.
    wl_surface_commit(p.surface);
}

} // namespace

int main(int argc, char** argv) {
    Probe p;
    TakeOptions(p, argc, argv);
    // A null name makes libwayland take the compositor from the environment, normally
    // WAYLAND_DISPLAY.
    p.display = wl_display_connect(nullptr);
    if (!p.display) {
        std::fprintf(stderr, "probe: no compositor\n");
        return 1;
    }
    p.registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(p.registry, &kRegistryListener, &p);
    // Returns once the globals have been announced, and so after Global has bound those it knows;
    // the null checks below rely on that.
    wl_display_roundtrip(p.display);
    if (!p.compositor || !p.shm || !p.shell) {
        std::fprintf(stderr, "probe: no wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    xdg_wm_base_add_listener(p.shell, &kShellListener, &p);
    // Registered before the next roundtrip, which brings the seat's capabilities and with them the
    // pointer and keyboard.
    if (p.seat) wl_seat_add_listener(p.seat, &kSeatListener, &p);
    if (!p.seat) Say("no seat");
    if (!p.decorations) Say("no decorations");
    if (p.output) wl_output_add_listener(p.output, &kOutputListener, &p);
    wl_display_roundtrip(p.display); // the output's scale, before the first buffer
    MakeWindow(p);
    while (!p.closed)
        if (wl_display_dispatch(p.display) < 0) {
            std::fprintf(stderr, "probe: lost the compositor\n");
            return 1;
        }
    Say("close");
    return 0;
}
