/* The same window as Lumenvaldora, written directly on libwayland-client: the lean limit the
 * Wayland start-up benchmark compares the program with. A plain wl_shm client: an xdg-shell
 * toplevel with server-side decorations where the compositor offers them, the outputs' scale
 * as the buffer scale, two shared-memory buffers reused once released, text through
 * fontconfig and FreeType, the program's PNG files decoded with libpng at start-up and kept,
 * the keyboard through xkbcommon and the theme's cursor through libwayland-cursor. It starts
 * as the X11 yardstick does, in a straight line: connect, fonts, pictures, window; it draws
 * every frame whole, once per batch of events and per frame callback. */
#define _GNU_SOURCE /* memfd_create */
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <errno.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <linux/input-event-codes.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

/* Logical units; create_window multiplies them by the scale, so at scale 2 a buffer is 1080 by 588
   device pixels. */
enum { CLIENT_W = 540, CLIENT_H = 294 };
/* Must stay equal to kButton in wl_startup.cpp: the benchmark clicks the middle of that rectangle,
   (463, 272) from the window's corner, and in_button has to accept the point. */
enum { BUTTON_X = 406, BUTTON_Y = 260, BUTTON_W = 114, BUTTON_H = 25 };
enum { PICTURE_Y = 82, MAX_OUTPUTS = 8 };
static const int picture_x[2] = {20, 280};
/* YARDSTICK_ASSETS has to be a string literal set by the build, since it is joined to the file
   name at compile time. The order matches picture_x. */
static const char* const picture_file[2] = {YARDSTICK_ASSETS "/mountains.png",
                                            YARDSTICK_ASSETS "/coast.png"};
static const char caption[] = "Lumenvaldora";
static const char details[] = "Two landscape illustrations in the catalog.";

/* Plain 0xRRGGBB words with a zero top byte, which the XRGB8888 buffers ignore. */
enum {
    NAVY = 0x000080,
    BLACK = 0x000000,
    WHITE = 0xFFFFFF,
    FACE = 0xF0F0F0,
    FRAME = 0x646464,
    HIGHLIGHT = 0xFFFFFF,
    LIGHT = 0xE3E3E3,
    SHADOW = 0xA0A0A0,
    DARK_SHADOW = 0x696969,
    FOCUS = FACE ^ 0xFFFFFF /* inverted against the face, as on Windows */
};

/* A glyph's coverage, rendered on first use and kept: the texts are ASCII. */
typedef struct {
    /* One byte per pixel, rows packed to `width` bytes without padding. It stays null for a glyph
       with nothing to draw, and close_font frees it. */
    unsigned char* coverage;
    int width, height, left, top, advance, loaded;
} Glyph;

typedef struct {
    FT_Face face;
    int ascent, descent, embolden; /* device pixels */
    Glyph glyphs[128];
} Font;

typedef struct {
    uint32_t* pixels; /* 0xAARRGGBB, opaque */
    int width, height;
} Picture;

typedef struct {
    struct wl_buffer* buffer;
    uint32_t* pixels;
    /* Set by present when the buffer is committed and cleared by on_release. While it is set the
       compositor may still read the pixels, so they must not be painted over. */
    int busy;
} Buffer;

typedef struct {
    struct wl_display* display;
    struct wl_registry* registry;
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct xdg_wm_base* wm_base;
    struct zxdg_decoration_manager_v1* decorations;
    struct wl_seat* seat;
    struct wl_pointer* pointer;
    struct wl_keyboard* keyboard;
    struct wl_output* outputs[MAX_OUTPUTS];
    /* output_scale[i] belongs to outputs[i]; only the first n_outputs entries of either are
       filled. */
    int output_scale[MAX_OUTPUTS], n_outputs;

    struct wl_surface* surface;
    struct xdg_surface* xdg_surface;
    struct xdg_toplevel* toplevel;
    struct zxdg_toplevel_decoration_v1* decoration;
    /* Non-null while a frame callback is outstanding, which makes present hold back the next
       frame. */
    struct wl_callback* frame;
    Buffer buffers[2];
    void* buffer_memory; /* both buffers' pixels, mapped */
    size_t buffer_bytes;
    /* The scale is settled in connect_display, before the fonts are opened at it; width and height
       follow in create_window. None of them changes afterwards. */
    int scale, width, height; /* device pixels */
    /* A handler that changes what is shown only sets `dirty`; present does the painting.
       `pending_activated` waits for the surface's configure event before it becomes `activated`. */
    int configured, dirty, running, activated, pending_activated;

    FT_Library ft;
    Font heading, body;
    Picture pictures[2];
    struct xkb_context* xkb;
    struct xkb_keymap* keymap;
    struct xkb_state* keys;
    struct wl_cursor_theme* cursor_theme;
    struct wl_surface* cursor_surface;

    double pointer_x, pointer_y; /* logical */
    /* `mouse_held` means that a left press began on the button, not merely that the mouse button
       is down; `mouse_inside` tells whether the pointer is still over it during such a press. */
    int mouse_held, mouse_inside, space_held;
    const char* status;
} App;

/* Does not return, and callers rely on that: they use the checked value straight after without
   another test. */
static void die(const char* message) {
    fprintf(stderr, "wl_yardstick: %s\n", message);
    exit(1);
}

/* ---- fonts, pictures, drawing ---- */

static int to_pixels(long units, int em, int units_per_em) {
    /* Font units to pixels, rounded to the nearest: 2000 units at em 13 with 2048 units per em
       give (26000 + 1024) / 2048 = 13, where plain division would give 12. */
    return (int)((units * em + units_per_em / 2) / units_per_em);
}

/* Ascent and descent as the program takes them, from the OS/2 table's Windows values. */
static void open_font(App* app, Font* font, int pixels, int weight) {
    /* Glyphs are rendered at the device size instead of being enlarged later: 13 pixels at scale 2
       open the face at 26. */
    const int em = pixels * app->scale;
    FcPattern* p = FcPatternBuild(NULL, FC_FAMILY, FcTypeString, "Segoe UI", FC_PIXEL_SIZE,
                                  FcTypeDouble, (double)em, FC_WEIGHT, FcTypeInteger, weight,
                                  FC_ANTIALIAS, FcTypeBool, FcTrue, (char*)NULL);
    FcResult result;
    /* Both substitutions must run before the match: the first applies the user's fontconfig rules,
       the second fills in what the pattern leaves open. The match is the nearest font, so a system
       without Segoe UI still gets a substitute. */
    FcConfigSubstitute(NULL, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcPattern* match = FcFontMatch(NULL, p, &result);
    FcChar8* file = NULL;
    int index = 0;
    FcBool embolden = FcFalse;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch)
        die("no font matches \"Segoe UI\"");
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
    if (FT_New_Face(app->ft, (const char*)file, index, &font->face) ||
        FT_Set_Pixel_Sizes(font->face, 0, (FT_UInt)em))
        die("cannot open the font fontconfig matched");
    /* `file` points into `match`, so the pattern may go only after FT_New_Face has used the path. */
    FcPatternDestroy(match);
    FcPatternDestroy(p);
    font->embolden = embolden;
    const TT_OS2* os2 = FT_Get_Sfnt_Table(font->face, FT_SFNT_OS2);
    const int upem = font->face->units_per_EM;
    /* FreeType marks a missing OS/2 table with version 0xFFFF. A face without an em size would
       make to_pixels divide by zero. Either case falls back to the face's scaled metrics. */
    if (os2 && os2->version != 0xFFFF && upem) {
        font->ascent = to_pixels(os2->usWinAscent, em, upem);
        font->descent = to_pixels(os2->usWinDescent, em, upem);
    } else {
        /* FreeType's metrics are in 1/64 pixel, so adding 32 and shifting by 6 rounds to the
           nearest: 900 becomes 932 >> 6 = 14. The descender is negative below the baseline; its
           sign is turned so that `descent` is a positive distance, as in the other branch. */
        font->ascent = (int)((font->face->size->metrics.ascender + 32) >> 6);
        font->descent = (int)((-font->face->size->metrics.descender + 32) >> 6);
    }
}

static const Glyph* glyph(Font* font, unsigned char c) {
    /* The mask keeps the index within the 128 entries whatever byte comes in. */
    Glyph* g = &font->glyphs[c & 0x7F];
    if (g->loaded) return g;
    /* Set before the steps that can fail, so a glyph that cannot be loaded is tried once and then
       stays empty with no advance. */
    g->loaded = 1;
    if (FT_Load_Char(font->face, c & 0x7F, FT_LOAD_DEFAULT)) return g;
    FT_GlyphSlot slot = font->face->glyph;
    /* Thickens the glyph before it is rendered, and widens its advance too, which is why the
       advance is read only afterwards. */
    if (font->embolden) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return g;
    g->advance = (int)((slot->advance.x + 32) >> 6);
    const FT_Bitmap* b = &slot->bitmap;
    /* A space leaves here: its advance is already stored, while width and height stay 0, so the
       loops in text draw nothing for it. */
    if (b->pixel_mode != FT_PIXEL_MODE_GRAY || !b->width || !b->rows) return g;
    /* The slot's bitmap is reused by the next glyph loaded from this face, so the coverage needs a
       copy of its own. */
    g->coverage = malloc((size_t)b->width * b->rows);
    if (!g->coverage) die("out of memory");
    /* Row by row, because FreeType's pitch can be larger than the width, or negative. The cast to
       long keeps a negative pitch from turning into a huge unsigned offset. */
    for (unsigned y = 0; y < b->rows; ++y)
        memcpy(g->coverage + y * b->width, b->buffer + (long)y * b->pitch, b->width);
    g->width = (int)b->width, g->height = (int)b->rows;
    g->left = slot->bitmap_left, g->top = slot->bitmap_top;
    return g;
}

/* In device pixels; text is laid out in the window's units, as the program does. */
static int text_width(Font* font, const char* s) {
    /* Adds up the same advances that move the pen in text, without kerning in either, so a label
       centred by this width lands where it is expected. */
    int w = 0;
    for (; *s; ++s)
        w += glyph(font, (unsigned char)*s)->advance;
    return w;
}

static int units_holding(const App* app, int device) {
    /* Rounds up, so that the units cover all the device pixels: 27 pixels at scale 2 need (27 + 1)
       / 2 = 14 units. */
    return (device + app->scale - 1) / app->scale;
}

static uint32_t blend(uint32_t under, uint32_t over, unsigned alpha) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        unsigned u = under >> shift & 0xFF, o = over >> shift & 0xFF;
        /* Adding 127 rounds to the nearest. Alpha 0 gives exactly `under` and 255 exactly `over`;
           black over white at alpha 128 gives (255 * 127 + 127) / 255 = 127. */
        out |= ((o * alpha + u * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
}

/* x and top in units; the glyphs are at the device size already. */
static void text(App* app, uint32_t* px, Font* font, uint32_t color, int x, int top,
                 const char* s) {
    /* Only the position is scaled: the ascent is already in device pixels. Top 54 at scale 2 puts
       the baseline at 108 plus the ascent. */
    int pen = x * app->scale, baseline = top * app->scale + font->ascent;
    for (; *s; ++s) {
        const Glyph* g = glyph(font, (unsigned char)*s);
        const int x0 = pen + g->left, y0 = baseline - g->top;
        for (int y = 0; y < g->height; ++y) {
            /* Glyph pixels outside the buffer are dropped. Without the matching test on the
               column, a pixel past the right edge would land at the start of the next row. */
            if (y0 + y < 0 || y0 + y >= app->height) continue;
            for (int gx = 0; gx < g->width; ++gx) {
                const unsigned a = g->coverage[y * g->width + gx];
                if (!a || x0 + gx < 0 || x0 + gx >= app->width) continue;
                uint32_t* at = &px[(y0 + y) * app->width + x0 + gx];
                *at = blend(*at, color, a);
            }
        }
        pen += g->advance;
    }
}

/* A rectangle in units. */
static void fill(App* app, uint32_t* px, uint32_t color, int x, int y, int w, int h) {
    const int s = app->scale;
    /* Nothing is clipped here, so callers must keep the rectangle inside the window. A width or
       height of zero or less draws nothing. */
    for (int row = y * s; row < (y + h) * s; ++row)
        for (int col = x * s; col < (x + w) * s; ++col)
            px[row * app->width + col] = color;
}

/* A rectangle's edge one unit wide: `tl` along the top and left, `br` along the bottom and
 * right. */
static void edge(App* app, uint32_t* px, uint32_t tl, uint32_t br, int x, int y, int w, int h) {
    /* The four strips do not overlap. The top and left ones stop short, so the top right and
       bottom left corners take `br`, as the light and dark sides of a raised button meet. */
    fill(app, px, tl, x, y, w - 1, 1);
    fill(app, px, tl, x, y + 1, 1, h - 2);
    fill(app, px, br, x, y + h - 1, w, 1);
    fill(app, px, br, x + w - 1, y, 1, h - 1);
}

/* One dot for every other unit the ring passes, by the unit's x + y. */
static void dot_ring(App* app, uint32_t* px, int x, int y, int w, int h) {
    /* The parity uses window coordinates, not positions within the ring, so the dots form one
       checkerboard along all four sides. For the button the ring starts at (410, 264): the sum 674
       is even and gets a dot, and its neighbour at 411 gets none. */
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j)
            if ((i == 0 || j == 0 || i == w - 1 || j == h - 1) && !((x + i + y + j) & 1))
                fill(app, px, FOCUS, x + i, y + j, 1, 1);
}

static void paint_button(App* app, uint32_t* px) {
    const int x = BUTTON_X, y = BUTTON_Y, w = BUTTON_W, h = BUTTON_H;
    /* Exactly 0 or 1, because it also serves as the label's offset: a pushed button shows its text
       one unit further right and down. Dragging the pointer off the button while holding it raises
       the button again. */
    const int pushed = (app->mouse_held && app->mouse_inside) || app->space_held;
    edge(app, px, FRAME, FRAME, x, y, w, h); /* the default button's frame */
    if (pushed) {
        edge(app, px, SHADOW, SHADOW, x + 1, y + 1, w - 2, h - 2);
        fill(app, px, FACE, x + 2, y + 2, w - 4, h - 4);
    } else {
        /* Each nested edge moves in by one unit per side, so a raised button has three rings and
           108 by 19 units of face, while a pushed one has two rings and 110 by 21. */
        edge(app, px, HIGHLIGHT, DARK_SHADOW, x + 1, y + 1, w - 2, h - 2);
        edge(app, px, LIGHT, SHADOW, x + 2, y + 2, w - 4, h - 4);
        fill(app, px, FACE, x + 3, y + 3, w - 6, h - 6);
    }
    static const char label[] = "Show details";
    const int text_w = units_holding(app, text_width(&app->body, label));
    /* Ascent and descent are rounded up separately, which can give one unit more than rounding
       their sum: 27 and 7 pixels at scale 2 make 14 + 4 = 18, not 17. */
    const int text_h = units_holding(app, app->body.ascent) + units_holding(app, app->body.descent);
    text(app, px, &app->body, BLACK, x + (w - text_w) / 2 + pushed, y + (h - text_h) / 2 + pushed,
         label);
    if (app->activated) dot_ring(app, px, x + 4, y + 4, w - 8, h - 8);
}

/* Nearest neighbour: each source pixel becomes a scale × scale block. */
static void paint_picture(App* app, uint32_t* px, const Picture* p, int x, int y) {
    const int s = app->scale;
    for (int row = 0; row < p->height * s; ++row) {
        uint32_t* out = &px[(y * s + row) * app->width + x * s];
        /* The division comes first on purpose: at scale 2 the rows 0 and 1 both read source row 0,
           and 2 and 3 read row 1. The picture is not clipped, so it must fit the window at its
           position. */
        const uint32_t* in = &p->pixels[row / s * p->width];
        for (int col = 0; col < p->width * s; ++col)
            out[col] = in[col / s];
    }
}

static void paint(App* app, uint32_t* px) {
    /* The whole buffer is cleared because it may hold an older frame than the one on screen: the
       two buffers take turns. It also removes the previous status text, which blending alone would
       leave underneath. */
    for (int i = 0; i < app->width * app->height; ++i)
        px[i] = WHITE;
    for (int i = 0; i < 2; ++i)
        paint_picture(app, px, &app->pictures[i], picture_x[i], PICTURE_Y);
    text(app, px, &app->heading, NAVY, 20, 16, caption);
    text(app, px, &app->body, BLACK, 20, 54, "Landscape collection");
    text(app, px, &app->body, BLACK, 20, 232, "Mountain Ridge");
    text(app, px, &app->body, BLACK, 280, 232, "Morning Coast");
    /* This line lies within the benchmark's kStatusArea, where a change of pixels after a click
       ends the measurement; moving it means changing that rectangle too. */
    text(app, px, &app->body, BLACK, 20, 264, app->status);
    paint_button(app, px);
}

static void load_picture(Picture* p, const char* file) {
    png_image image;
    /* libpng's simplified interface wants the structure zeroed and the version set before the
       first call. That call fills in the size, and a failure leaves its text in `message`. */
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file)) die(image.message);
    image.format = PNG_FORMAT_BGRA; /* 0xAARRGGBB words in memory, as wl_shm takes them */
    /* The size depends on the format, so the format has to be set first. */
    p->pixels = malloc(PNG_IMAGE_SIZE(image));
    if (!p->pixels) die("out of memory");
    /* A row stride of 0 means rows without padding, which is how paint_picture steps through them. */
    if (!png_image_finish_read(&image, NULL, p->pixels, 0, NULL)) die(image.message);
    p->width = (int)image.width, p->height = (int)image.height;
}

/* ---- buffers and frames ---- */

static void on_release(void* data, struct wl_buffer* buffer) {
    (void)buffer;
    ((Buffer*)data)->busy = 0;
}
static const struct wl_buffer_listener buffer_listener = {on_release};

/* Both buffers in one piece of shared memory. */
static void make_buffers(App* app) {
    /* At scale 1 a row takes 2160 bytes and a buffer 635040, which is where the second buffer
       starts. With the scale held to 8 by on_output_scale, both buffers together take 81285120
       bytes, well within an int. */
    const int stride = app->width * 4, size = stride * app->height;
    const int fd = memfd_create("wl_yardstick", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 2 * size) != 0) die("cannot make the window's buffers");
    char* pixels = mmap(NULL, 2 * (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) die("cannot map the window's buffers");
    app->buffer_memory = pixels, app->buffer_bytes = 2 * (size_t)size;
    struct wl_shm_pool* pool = wl_shm_create_pool(app->shm, fd, 2 * size);
    for (int i = 0; i < 2; ++i) {
        Buffer* b = &app->buffers[i];
        b->buffer = wl_shm_pool_create_buffer(pool, i * size, app->width, app->height, stride,
                                              WL_SHM_FORMAT_XRGB8888);
        b->pixels = (uint32_t*)(pixels + (size_t)i * size);
        wl_buffer_add_listener(b->buffer, &buffer_listener, b);
    }
    /* The buffers keep the pool's memory alive on the compositor's side, and our mapping does not
       need the descriptor, so both can go at once. */
    wl_shm_pool_destroy(pool);
    close(fd);
}

static void on_frame_done(void* data, struct wl_callback* callback, uint32_t time) {
    (void)time;
    /* A frame callback fires only once. Clearing the pointer lets present draw again on the next
       pass through run. */
    wl_callback_destroy(callback);
    ((App*)data)->frame = NULL;
}
static const struct wl_callback_listener frame_listener = {on_frame_done};

/* Into a buffer the compositor is not reading, once it is ready for a frame. */
static void present(App* app) {
    /* xdg-shell forbids attaching a buffer before the first configure event. When a callback is
       still pending, `dirty` stays set, so the change is painted on a later pass and several
       changes share one frame. */
    if (!app->configured || !app->dirty || app->frame) return;
    Buffer* b = !app->buffers[0].busy   ? &app->buffers[0]
                : !app->buffers[1].busy ? &app->buffers[1]
                                        : NULL;
    /* With both buffers in use the frame is only put off: the release event wakes the dispatch in
       run, which then comes back here. */
    if (!b) return;
    paint(app, b->pixels);
    app->dirty = 0;
    wl_surface_attach(app->surface, b->buffer, 0, 0);
    /* Damage in buffer pixels needs version 4 of wl_surface, the reason on_global takes no older
       wl_compositor. */
    wl_surface_damage_buffer(app->surface, 0, 0, app->width, app->height);
    /* The callback is part of the surface's pending state, so it has to be requested before the
       commit that should trigger it. */
    app->frame = wl_surface_frame(app->surface);
    wl_callback_add_listener(app->frame, &frame_listener, app);
    wl_surface_commit(app->surface);
    b->busy = 1;
}

/* ---- the window ---- */

static void on_surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    App* app = data;
    /* The acknowledgement has to precede the commit that answers this configure event; present
       makes that commit later, from the loop. */
    xdg_surface_ack_configure(surface, serial);
    app->configured = app->dirty = 1;
    app->activated = app->pending_activated;
}
static const struct xdg_surface_listener surface_listener = {on_surface_configure};

/* The size is fixed; of the states only "activated" shows, as the focus rectangle. */
static void on_toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h,
                                  struct wl_array* states) {
    (void)toplevel, (void)w, (void)h;
    App* app = data;
    /* Each event carries the full list of states, so the flag starts from zero and a missing
       "activated" means the window has lost it. */
    app->pending_activated = 0;
    const uint32_t* state;
    wl_array_for_each(state, states) app->pending_activated |=
        *state == XDG_TOPLEVEL_STATE_ACTIVATED;
}

/* Only ends the loop in run; main then tears everything down and returns 0. The benchmark counts
   any other exit status as a failed start. */
static void on_close(void* data, struct xdg_toplevel* toplevel) {
    (void)toplevel;
    ((App*)data)->running = 0;
}
/* Named, since newer versions of the protocols add events this client does not bind. */
static const struct xdg_toplevel_listener toplevel_listener = {.configure = on_toplevel_configure,
                                                               .close = on_close};

static void on_decoration(void* data, struct zxdg_toplevel_decoration_v1* d, uint32_t mode) {
    (void)data, (void)d, (void)mode; /* client-side: no title bar of our own */
}
static const struct zxdg_toplevel_decoration_v1_listener decoration_listener = {on_decoration};

static void create_window(App* app) {
    app->surface = wl_compositor_create_surface(app->compositor);
    app->xdg_surface = xdg_wm_base_get_xdg_surface(app->wm_base, app->surface);
    xdg_surface_add_listener(app->xdg_surface, &surface_listener, app);
    app->toplevel = xdg_surface_get_toplevel(app->xdg_surface);
    xdg_toplevel_add_listener(app->toplevel, &toplevel_listener, app);
    xdg_toplevel_set_title(app->toplevel, caption);
    xdg_toplevel_set_app_id(app->toplevel, "yardstick");
    /* Equal minimum and maximum sizes, in logical units, tell the compositor that the window
       cannot be resized. */
    xdg_toplevel_set_min_size(app->toplevel, CLIENT_W, CLIENT_H);
    xdg_toplevel_set_max_size(app->toplevel, CLIENT_W, CLIENT_H);
    if (app->decorations) {
        struct zxdg_toplevel_decoration_v1* d =
            zxdg_decoration_manager_v1_get_toplevel_decoration(app->decorations, app->toplevel);
        zxdg_toplevel_decoration_v1_add_listener(d, &decoration_listener, app);
        zxdg_toplevel_decoration_v1_set_mode(d, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
        app->decoration = d;
    }
    wl_surface_set_buffer_scale(app->surface, app->scale);
    /* This commit carries no buffer: it makes the compositor send the first configure event,
       without which present never draws. The listeners are already in place by then. */
    wl_surface_commit(app->surface);
    app->width = CLIENT_W * app->scale, app->height = CLIENT_H * app->scale;
    make_buffers(app);
}

/* ---- input ---- */

static int in_button(const App* app) {
    const double x = app->pointer_x, y = app->pointer_y;
    /* The right and bottom edges are outside: x = 519.5 is on the button, 520 is not. */
    return x >= BUTTON_X && x < BUTTON_X + BUTTON_W && y >= BUTTON_Y && y < BUTTON_Y + BUTTON_H;
}

static void click(App* app) {
    app->status = details;
    app->dirty = 1;
}

/* The theme's arrow at the buffer's scale: a compositor shows none over a client's surface. */
static void set_cursor(App* app, uint32_t serial) {
    /* Loaded when the pointer enters, so a start with the pointer off the window, as the benchmark
       parks it, spends no time on the cursor theme. */
    if (!app->cursor_theme) {
        const char* size = getenv("XCURSOR_SIZE");
        /* An unset, non-numeric or non-positive size falls back to 24, which makes 48 device
           pixels at scale 2. */
        const int px = size && atoi(size) > 0 ? atoi(size) : 24;
        app->cursor_theme =
            wl_cursor_theme_load(getenv("XCURSOR_THEME"), px * app->scale, app->shm);
        app->cursor_surface = wl_compositor_create_surface(app->compositor);
    }
    struct wl_cursor* cursor =
        app->cursor_theme ? wl_cursor_theme_get_cursor(app->cursor_theme, "left_ptr") : NULL;
    if (!cursor || !cursor->image_count) return;
    struct wl_cursor_image* image = cursor->images[0];
    wl_surface_attach(app->cursor_surface, wl_cursor_image_get_buffer(image), 0, 0);
    wl_surface_set_buffer_scale(app->cursor_surface, app->scale);
    wl_surface_damage_buffer(app->cursor_surface, 0, 0, (int32_t)image->width,
                             (int32_t)image->height);
    wl_surface_commit(app->cursor_surface);
    /* The serial must be that of the enter event. The hotspot is given in the surface's units,
       hence the division: 9 pixels at scale 2 become 4. */
    wl_pointer_set_cursor(app->pointer, serial, app->cursor_surface,
                          (int32_t)image->hotspot_x / app->scale,
                          (int32_t)image->hotspot_y / app->scale);
}

static void moved(App* app, wl_fixed_t x, wl_fixed_t y) {
    app->pointer_x = wl_fixed_to_double(x), app->pointer_y = wl_fixed_to_double(y);
    /* Only crossing the button's edge during a press changes the picture; other movement causes no
       repaint, as the button has no hover look. */
    if (app->mouse_held && app->mouse_inside != in_button(app)) {
        app->mouse_inside = !app->mouse_inside;
        app->dirty = 1;
    }
}

static void on_pointer_enter(void* data, struct wl_pointer* p, uint32_t serial,
                             struct wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
    (void)p, (void)s;
    set_cursor(data, serial);
    moved(data, x, y);
}
static void on_pointer_leave(void* data, struct wl_pointer* p, uint32_t serial,
                             struct wl_surface* s) {
    (void)data, (void)p, (void)serial, (void)s;
}
static void on_motion(void* data, struct wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {
    (void)p, (void)time;
    moved(data, x, y);
}

/* A click is a press and a release over the button. */
static void on_button(void* data, struct wl_pointer* p, uint32_t serial, uint32_t time,
                      uint32_t button, uint32_t state) {
    (void)p, (void)serial, (void)time;
    App* app = data;
    if (button != BTN_LEFT) return;
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) {
        /* A press elsewhere leaves both flags 0, so letting go over the button afterwards does not
           click. */
        app->mouse_held = app->mouse_inside = in_button(app);
    } else if (app->mouse_held) {
        if (app->mouse_inside) click(app);
        app->mouse_held = app->mouse_inside = 0;
    }
    app->dirty = 1;
}
static void on_axis(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t v) {
    (void)data, (void)p, (void)time, (void)axis, (void)v;
}
static void on_pointer_frame(void* data, struct wl_pointer* p) {
    (void)data, (void)p;
}
static void on_axis_source(void* data, struct wl_pointer* p, uint32_t source) {
    (void)data, (void)p, (void)source;
}
static void on_axis_stop(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis) {
    (void)data, (void)p, (void)time, (void)axis;
}
static void on_axis_discrete(void* data, struct wl_pointer* p, uint32_t axis, int32_t discrete) {
    (void)data, (void)p, (void)axis, (void)discrete;
}
static const struct wl_pointer_listener pointer_listener = {.enter = on_pointer_enter,
                                                            .leave = on_pointer_leave,
                                                            .motion = on_motion,
                                                            .button = on_button,
                                                            .axis = on_axis,
                                                            .frame = on_pointer_frame,
                                                            .axis_source = on_axis_source,
                                                            .axis_stop = on_axis_stop,
                                                            .axis_discrete = on_axis_discrete};

static void on_keymap(void* data, struct wl_keyboard* k, uint32_t format, int32_t fd,
                      uint32_t size) {
    (void)k;
    App* app = data;
    /* An unknown keymap format is treated like a failed mapping, so the descriptor, which is ours
       to close, is closed on either path. The mapping outlives it. */
    char* text = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
                     ? mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0)
                     : MAP_FAILED;
    close(fd);
    if (text == MAP_FAILED) return;
    if (!app->xkb) app->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap* keymap = xkb_keymap_new_from_string(
        app->xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!keymap) return;
    /* The old state and keymap go only once the new one has compiled, so a bad keymap leaves the
       previous one working. On the first keymap both are null, which these calls accept. */
    xkb_state_unref(app->keys);
    xkb_keymap_unref(app->keymap);
    app->keymap = keymap;
    app->keys = xkb_state_new(keymap);
}
static void on_keyboard_enter(void* data, struct wl_keyboard* k, uint32_t serial,
                              struct wl_surface* s, struct wl_array* keys) {
    (void)data, (void)k, (void)serial, (void)s, (void)keys;
}

/* Losing the keyboard cancels a press of the space bar. */
static void on_keyboard_leave(void* data, struct wl_keyboard* k, uint32_t serial,
                              struct wl_surface* s) {
    (void)k, (void)serial, (void)s;
    App* app = data;
    if (app->space_held) app->dirty = 1;
    app->space_held = 0;
}

static int modifier(const App* app, const char* name) {
    /* The result is -1 for a name the keymap does not know, so only a positive value counts as
       active. */
    return xkb_state_mod_name_is_active(app->keys, name, XKB_STATE_MODS_EFFECTIVE) > 0;
}

/* The button has the focus: Space pushes it and clicks on release, Enter alone clicks. */
static void on_key(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key,
                   uint32_t state) {
    (void)k, (void)serial, (void)time;
    App* app = data;
    /* Without a keymap there is nothing to translate with, and modifier needs the state too. */
    if (!app->keys) return;
    /* XKB key codes are the kernel's plus 8: the space bar, 57, is looked up as 65. */
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(app->keys, key + 8);
    const int pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    const int shift = modifier(app, XKB_MOD_NAME_SHIFT), ctrl = modifier(app, XKB_MOD_NAME_CTRL),
              alt = modifier(app, XKB_MOD_NAME_ALT);
    if (sym == XKB_KEY_space && pressed && !alt) {
        app->space_held = app->dirty = 1;
    } else if (sym == XKB_KEY_space && !pressed && app->space_held) {
        /* A release counts only if its press was seen here, so a space bar pressed before the
           window got the keyboard does not click. Clicking also sets `dirty`, which repaints the
           button raised. */
        app->space_held = 0;
        click(app);
    } else if ((sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) && pressed && !shift && !ctrl &&
               !alt) {
        click(app);
    }
}
static void on_modifiers(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t depressed,
                         uint32_t latched, uint32_t locked, uint32_t group) {
    (void)k, (void)serial;
    App* app = data;
    /* The modifier state comes from the compositor's masks, not from the key events. The group
       goes in as the locked layout, the last argument. */
    if (app->keys) xkb_state_update_mask(app->keys, depressed, latched, locked, 0, 0, group);
}
static void on_repeat_info(void* data, struct wl_keyboard* k, int32_t rate, int32_t delay) {
    (void)data, (void)k, (void)rate, (void)delay;
}
static const struct wl_keyboard_listener keyboard_listener = {.keymap = on_keymap,
                                                              .enter = on_keyboard_enter,
                                                              .leave = on_keyboard_leave,
                                                              .key = on_key,
                                                              .modifiers = on_modifiers,
                                                              .repeat_info = on_repeat_info};

static void on_capabilities(void* data, struct wl_seat* seat, uint32_t caps) {
    App* app = data;
    /* The event can come again when the seat changes; the test on the pointer keeps a second
       object from being made for a device already held. */
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !app->pointer) {
        app->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(app->pointer, &pointer_listener, app);
    }
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !app->keyboard) {
        app->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(app->keyboard, &keyboard_listener, app);
    }
}
static void on_seat_name(void* data, struct wl_seat* seat, const char* name) {
    (void)data, (void)seat, (void)name;
}
static const struct wl_seat_listener seat_listener = {.capabilities = on_capabilities,
                                                      .name = on_seat_name};

/* ---- the connection ---- */

static void on_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    /* A client that leaves pings unanswered may be treated as hanging. */
    xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {on_ping};

static void on_geometry(void* data, struct wl_output* o, int32_t x, int32_t y, int32_t w, int32_t h,
                        int32_t subpixel, const char* make, const char* model, int32_t transform) {
    (void)data, (void)o, (void)x, (void)y, (void)w, (void)h, (void)subpixel, (void)make,
        (void)model, (void)transform;
}
static void on_mode(void* data, struct wl_output* o, uint32_t flags, int32_t w, int32_t h,
                    int32_t refresh) {
    (void)data, (void)o, (void)flags, (void)w, (void)h, (void)refresh;
}
static void on_output_done(void* data, struct wl_output* o) {
    (void)data, (void)o;
}
static void on_output_scale(void* data, struct wl_output* o, int32_t factor) {
    App* app = data;
    for (int i = 0; i < app->n_outputs; ++i)
        if (app->outputs[i] == o) app->output_scale[i] = factor < 1 ? 1 : factor > 8 ? 8 : factor;
}
static const struct wl_output_listener output_listener = {
    .geometry = on_geometry, .mode = on_mode, .done = on_output_done, .scale = on_output_scale};

static void* bind(struct wl_registry* r, uint32_t name, const struct wl_interface* interface,
                  uint32_t version, uint32_t most) {
    /* Asking for more than is offered is a protocol error, and asking for more than `most` could
       bring events without a handler. A seat offered at version 9 is bound at 5, one offered at 3
       at 3. */
    return wl_registry_bind(r, name, interface, version < most ? version : most);
}

static void on_global(void* data, struct wl_registry* r, uint32_t name, const char* interface,
                      uint32_t version) {
    App* app = data;
    if (!strcmp(interface, wl_compositor_interface.name) && version >= 4) {
        app->compositor = bind(r, name, &wl_compositor_interface, version, 4);
    } else if (!strcmp(interface, wl_shm_interface.name)) {
        app->shm = bind(r, name, &wl_shm_interface, version, 1);
    } else if (!strcmp(interface, xdg_wm_base_interface.name)) {
        app->wm_base = bind(r, name, &xdg_wm_base_interface, version, 1);
        xdg_wm_base_add_listener(app->wm_base, &wm_base_listener, app);
    } else if (!strcmp(interface, zxdg_decoration_manager_v1_interface.name)) {
        app->decorations = bind(r, name, &zxdg_decoration_manager_v1_interface, version, 1);
    } else if (!strcmp(interface, wl_seat_interface.name) && !app->seat) {
        app->seat = bind(r, name, &wl_seat_interface, version, 5);
        wl_seat_add_listener(app->seat, &seat_listener, app);
    } else if (!strcmp(interface, wl_output_interface.name) && version >= 2 &&
               app->n_outputs < MAX_OUTPUTS) {
        struct wl_output* o = bind(r, name, &wl_output_interface, version, 2);
        /* Counts as scale 1 until on_output_scale reports otherwise; that event exists from
           version 2 on, the least accepted here. */
        app->output_scale[app->n_outputs] = 1;
        app->outputs[app->n_outputs++] = o;
        wl_output_add_listener(o, &output_listener, app);
    }
}
static void on_global_remove(void* data, struct wl_registry* r, uint32_t name) {
    (void)data, (void)r, (void)name;
}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* The globals, then what they tell at once: the outputs' scales and the seat's devices. A
 * surface enters an output only once shown, so the first buffer takes the largest scale. */
static void connect_display(App* app) {
    app->display = wl_display_connect(NULL);
    if (!app->display) die("cannot connect to the Wayland compositor");
    app->registry = wl_display_get_registry(app->display);
    wl_registry_add_listener(app->registry, &registry_listener, app);
    /* The first round trip delivers the globals, and on_global binds them; the second waits for
       the events those bindings cause. */
    if (wl_display_roundtrip(app->display) < 0 || wl_display_roundtrip(app->display) < 0)
        die("lost the connection to the Wayland compositor");
    /* The decoration manager, the seat and the outputs are optional: without them the window still
       opens, at scale 1 if no output reports more. */
    if (!app->compositor || !app->shm || !app->wm_base)
        die("the compositor offers no wl_compositor 4, wl_shm or xdg_wm_base");
    app->scale = 1;
    for (int i = 0; i < app->n_outputs; ++i)
        if (app->output_scale[i] > app->scale) app->scale = app->output_scale[i];
}

static void run(App* app) {
    app->running = 1;
    while (app->running) {
        /* On the first pass this draws nothing, as no configure event has come; the flush then
           sends the requests of create_window. Painting must come before the blocking dispatch, or
           a change would wait for the next event. */
        present(app);
        /* EAGAIN only means that the socket is full; the rest stays queued for a later flush. */
        if (wl_display_flush(app->display) < 0 && errno != EAGAIN)
            die("lost the connection to the Wayland compositor");
        /* Waits for events and handles all that are queued, so a batch of input leads to at most
           one paint. */
        if (wl_display_dispatch(app->display) < 0)
            die("lost the connection to the Wayland compositor");
    }
}

/* Everything it made, in the reverse order, as the X11 yardstick closes its display. */
static void close_window(App* app) {
    if (app->frame) wl_callback_destroy(app->frame);
    for (int i = 0; i < 2; ++i)
        wl_buffer_destroy(app->buffers[i].buffer);
    munmap(app->buffer_memory, app->buffer_bytes);
    /* The decoration must go before its toplevel, the toplevel before the xdg_surface and that
       before the wl_surface; the protocols treat the wrong order as an error. */
    if (app->decoration) zxdg_toplevel_decoration_v1_destroy(app->decoration);
    xdg_toplevel_destroy(app->toplevel);
    xdg_surface_destroy(app->xdg_surface);
    wl_surface_destroy(app->surface);
}

static void disconnect(App* app) {
    /* The theme owns the cursor images' buffers, so they are not destroyed one by one. */
    if (app->cursor_theme) wl_cursor_theme_destroy(app->cursor_theme);
    if (app->cursor_surface) wl_surface_destroy(app->cursor_surface);
    xkb_state_unref(app->keys);
    xkb_keymap_unref(app->keymap);
    xkb_context_unref(app->xkb);
    if (app->pointer) wl_pointer_destroy(app->pointer);
    if (app->keyboard) wl_keyboard_destroy(app->keyboard);
    if (app->seat) wl_seat_destroy(app->seat);
    for (int i = 0; i < app->n_outputs; ++i)
        wl_output_destroy(app->outputs[i]);
    if (app->decorations) zxdg_decoration_manager_v1_destroy(app->decorations);
    xdg_wm_base_destroy(app->wm_base);
    wl_shm_destroy(app->shm);
    wl_compositor_destroy(app->compositor);
    wl_registry_destroy(app->registry);
    /* Last, because every object destroyed above belongs to this connection. */
    wl_display_disconnect(app->display);
}

static void close_font(Font* font) {
    /* Glyphs never drawn have a null coverage, which free ignores. */
    for (int i = 0; i < 128; ++i)
        free(font->glyphs[i].coverage);
    FT_Done_Face(font->face);
}

int main(void) {
    /* Static storage starts as zeros, and the code counts on it: null means not bound or not
       loaded yet, and the flags begin cleared. */
    static App app;
    app.status = "Ready";
    /* Has to come first: open_font and create_window both need the scale it finds. */
    connect_display(&app);
    if (FT_Init_FreeType(&app.ft)) die("cannot start FreeType");
    open_font(&app, &app.heading, 24, FC_WEIGHT_BOLD);
    open_font(&app, &app.body, 13, FC_WEIGHT_REGULAR);
    for (int i = 0; i < 2; ++i)
        load_picture(&app.pictures[i], picture_file[i]);
    create_window(&app);
    run(&app);
    close_window(&app);
    disconnect(&app);
    close_font(&app.heading);
    close_font(&app.body);
    /* Only after both faces are closed, since they belong to this library instance. */
    FT_Done_FreeType(app.ft);
    FcFini();
    for (int i = 0; i < 2; ++i)
        free(app.pictures[i].pixels);
    return 0;
}
