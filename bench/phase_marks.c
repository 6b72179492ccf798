/* Phase marks: preloaded (LD_PRELOAD) into a program by `startup_bench --phases`, never linked
 * into one. It timestamps the moments of a start that matter - libraries loaded, main()
 * entered, the X connection, fontconfig's set-up and matches, the first glyphs, each zlib
 * stream, the frame-extents request and its answer, the map, the first Expose, each image put
 * and the exit - and writes them as "name value" lines to the file descriptor named by
 * LV_PHASES_FD when the process exits. Times are nanoseconds of CLOCK_MONOTONIC since
 * LV_PHASES_EXEC_NS, the moment the benchmark forked the program (since this library's start
 * when it is not set). Without LV_PHASES_FD every wrapper only passes the call on.
 *
 * Each wrapper calls the next definition of its function (dlsym RTLD_NEXT), so only calls that
 * cross a library boundary are seen: a call inside fontconfig, Xlib or FreeType is not.
 * Records go into a static array; nothing is formatted or written before the exit. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <link.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>
#include FT_FREETYPE_H

#define VISIBLE __attribute__((visibility("default")))

/* ---- Records. */

enum { kMaxRecords = 512 };

struct Record {
    const char* name;
    long long value;
};

static struct Record records[kMaxRecords];
static unsigned record_count, dropped;
static int out_fd = -1; /* -1: not measuring */
static long long origin_ns;

static long long Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void Put(const char* name, long long value) {
    if (out_fd < 0) return;
    if (record_count == kMaxRecords) {
        ++dropped;
        return;
    }
    records[record_count].name = name;
    records[record_count].value = value;
    ++record_count;
}

static void Mark(const char* name) {
    if (out_fd >= 0) Put(name, Now() - origin_ns);
}

/* A moment that counts once: the first time it happens. */
static void MarkOnce(int* done, const char* name) {
    if (*done) return;
    *done = 1;
    Mark(name);
}

/* ---- The next definition of a wrapped function. */

static void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= (size_t)w;
    }
}

/* Without the real function there is nothing to call: one message, and out. */
static void* Next(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f) return f;
    static const char prefix[] = "phase marks: no definition of ";
    WriteAll(2, prefix, sizeof prefix - 1);
    WriteAll(2, name, strlen(name));
    WriteAll(2, " after the preloaded library\n", 29);
    syscall(SYS_exit_group, 127); /* not _exit, which is wrapped too */
    __builtin_unreachable();
}

/* Declares `real`, the next definition of `name`, looked up on the first call. */
#define REAL(name)                                                                                 \
    static __typeof__(name)* real;                                                                 \
    if (!real) real = (__typeof__(name)*)Next(#name)

/* ---- Start and exit. */

/* The program's own code, where its own waits are called from. */
static uintptr_t program_begin, program_end;

static int FindProgram(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD || !(ph->p_flags & PF_X)) continue;
        uintptr_t begin = info->dlpi_addr + ph->p_vaddr, end = begin + ph->p_memsz;
        if (!program_begin || begin < program_begin) program_begin = begin;
        if (end > program_end) program_end = end;
    }
    return 1; /* the first object listed is the program */
}

static long long ParseNumber(const char* s, int* ok) {
    char* end = NULL;
    errno = 0;
    long long v = s ? strtoll(s, &end, 10) : 0;
    *ok = s && *s && end && *end == '\0' && errno == 0;
    return v;
}

/* Runs once the dynamic loader has mapped and relocated every library, before the program's
 * own constructors. */
__attribute__((constructor)) static void Start(void) {
    int ok = 0;
    long long fd = ParseNumber(getenv("LV_PHASES_FD"), &ok);
    if (!ok || fd < 0 || fd > 1 << 20 || fcntl((int)fd, F_GETFD) < 0) return;
    fcntl((int)fd, F_SETFD, FD_CLOEXEC); /* for this process alone */
    long long exec_ns = ParseNumber(getenv("LV_PHASES_EXEC_NS"), &ok);
    origin_ns = ok ? exec_ns : Now();
    out_fd = (int)fd;
    dl_iterate_phdr(FindProgram, NULL);
    Mark("loaded");
}

static char* FormatLine(char* p, const char* name, long long value) {
    size_t n = strlen(name);
    memcpy(p, name, n);
    p += n;
    *p++ = ' ';
    if (value < 0) {
        *p++ = '-';
        value = -value;
    }
    char digits[24];
    int d = 0;
    do {
        digits[d++] = (char)('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (d > 0)
        *p++ = digits[--d];
    *p++ = '\n';
    return p;
}

/* Runs at the exit, after the program's own destructors: all records in one go. */
__attribute__((destructor)) static void Finish(void) {
    if (out_fd < 0) return;
    Put("dropped", dropped);
    static char text[kMaxRecords * 48 + 64];
    char* p = text;
    for (unsigned i = 0; i < record_count; ++i)
        p = FormatLine(p, records[i].name, records[i].value);
    WriteAll(out_fd, text, (size_t)(p - text));
    close(out_fd);
    out_fd = -1;
}

static int exit_marked;

VISIBLE void exit(int status) {
    MarkOnce(&exit_marked, "exit");
    REAL(exit);
    real(status);
    __builtin_unreachable();
}

/* A program that leaves without exit()'s clean-up still leaves its marks. */
VISIBLE void _exit(int status) {
    MarkOnce(&exit_marked, "exit");
    Finish();
    REAL(_exit);
    real(status);
    __builtin_unreachable();
}

VISIBLE void _Exit(int status) {
    MarkOnce(&exit_marked, "exit");
    Finish();
    REAL(_Exit);
    real(status);
    __builtin_unreachable();
}

/* Wrapping __libc_start_main rather than relying on a constructor: it hands us main itself, so
 * the mark falls exactly where main() begins, after the program's own constructors, which run
 * between the two; a return from main is an exit too. */
typedef int (*MainFunction)(int, char**, char**);
static MainFunction program_main;

static int MarkedMain(int argc, char** argv, char** envp) {
    Mark("main");
    int status = program_main(argc, argv, envp);
    MarkOnce(&exit_marked, "exit");
    return status;
}

VISIBLE int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void),
                              void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
    typedef int (*StartMain)(MainFunction, int, char**, void (*)(void), void (*)(void),
                             void (*)(void), void*);
    StartMain real = (StartMain)Next("__libc_start_main");
    program_main = main;
    return real(MarkedMain, argc, argv, init, fini, rtld_fini, stack_end);
}

/* ---- Xlib: the connection, the atoms of the frame-extents exchange, the map, events, images. */

static Atom request_extents_atom = None, frame_extents_atom = None;
static int expose_seen, waited_after_expose;

VISIBLE Display* XOpenDisplay(const char* name) {
    REAL(XOpenDisplay);
    Mark("xopen_begin");
    Display* dpy = real(name);
    Mark("xopen_end");
    return dpy;
}

static void NoteAtom(const char* name, Atom atom) {
    if (!name) return;
    if (strcmp(name, "_NET_REQUEST_FRAME_EXTENTS") == 0) request_extents_atom = atom;
    if (strcmp(name, "_NET_FRAME_EXTENTS") == 0) frame_extents_atom = atom;
}

VISIBLE Atom XInternAtom(Display* dpy, const char* name, Bool only_if_exists) {
    REAL(XInternAtom);
    Atom atom = real(dpy, name, only_if_exists);
    NoteAtom(name, atom);
    return atom;
}

VISIBLE Status XInternAtoms(Display* dpy, char** names, int count, Bool only_if_exists,
                            Atom* atoms) {
    REAL(XInternAtoms);
    Status status = real(dpy, names, count, only_if_exists, atoms);
    for (int i = 0; i < count; ++i)
        NoteAtom(names[i], atoms[i]);
    return status;
}

VISIBLE Status XSendEvent(Display* dpy, Window w, Bool propagate, long mask, XEvent* e) {
    REAL(XSendEvent);
    if (e && e->type == ClientMessage && request_extents_atom != None &&
        e->xclient.message_type == request_extents_atom)
        Mark("extents_request");
    return real(dpy, w, propagate, mask, e);
}

VISIBLE int XMapWindow(Display* dpy, Window w) {
    REAL(XMapWindow);
    Mark("map");
    return real(dpy, w);
}

VISIBLE int XMapRaised(Display* dpy, Window w) {
    REAL(XMapRaised);
    Mark("map");
    return real(dpy, w);
}

/* What an event returned to the program tells. */
static void Saw(const XEvent* e) {
    static int answered;
    if (out_fd < 0) return;
    if (e->type == Expose) MarkOnce(&expose_seen, "expose");
    if (e->type == PropertyNotify && frame_extents_atom != None &&
        e->xproperty.atom == frame_extents_atom)
        MarkOnce(&answered, "extents_answer");
}

/* Glyph work until the program first waits after its first Expose: calls and time inside. */
static long long glyph_calls, glyph_ns, glyph_last;

/* The first wait for input once the first Expose has been seen: the first paint is sent. */
static void Waiting(void) {
    if (out_fd < 0 || !expose_seen || waited_after_expose) return;
    waited_after_expose = 1;
    Mark("wait");
    Put("glyph_calls", glyph_calls);
    Put("glyph_ns", glyph_ns);
    if (glyph_calls) Put("glyph_last", glyph_last - origin_ns);
}

VISIBLE int XNextEvent(Display* dpy, XEvent* e) {
    REAL(XNextEvent);
    static __typeof__(XEventsQueued)* queued;
    if (!queued) queued = (__typeof__(XEventsQueued)*)Next("XEventsQueued");
    if (out_fd >= 0 && queued(dpy, QueuedAlready) == 0) Waiting();
    int r = real(dpy, e);
    Saw(e);
    return r;
}

VISIBLE int XWindowEvent(Display* dpy, Window w, long mask, XEvent* e) {
    REAL(XWindowEvent);
    int r = real(dpy, w, mask, e);
    Saw(e);
    return r;
}

VISIBLE int XMaskEvent(Display* dpy, long mask, XEvent* e) {
    REAL(XMaskEvent);
    int r = real(dpy, mask, e);
    Saw(e);
    return r;
}

VISIBLE int XIfEvent(Display* dpy, XEvent* e, Bool (*pred)(Display*, XEvent*, XPointer),
                     XPointer arg) {
    REAL(XIfEvent);
    int r = real(dpy, e, pred, arg);
    Saw(e);
    return r;
}

/* The XCheck... calls fill the event only when they return True. */
#define CHECKED(call)                                                                              \
    Bool found = call;                                                                             \
    if (found) Saw(e);                                                                             \
    return found

VISIBLE Bool XCheckWindowEvent(Display* dpy, Window w, long mask, XEvent* e) {
    REAL(XCheckWindowEvent);
    CHECKED(real(dpy, w, mask, e));
}

VISIBLE Bool XCheckMaskEvent(Display* dpy, long mask, XEvent* e) {
    REAL(XCheckMaskEvent);
    CHECKED(real(dpy, mask, e));
}

VISIBLE Bool XCheckTypedEvent(Display* dpy, int type, XEvent* e) {
    REAL(XCheckTypedEvent);
    CHECKED(real(dpy, type, e));
}

VISIBLE Bool XCheckTypedWindowEvent(Display* dpy, Window w, int type, XEvent* e) {
    REAL(XCheckTypedWindowEvent);
    CHECKED(real(dpy, w, type, e));
}

VISIBLE Bool XCheckIfEvent(Display* dpy, XEvent* e, Bool (*pred)(Display*, XEvent*, XPointer),
                           XPointer arg) {
    REAL(XCheckIfEvent);
    CHECKED(real(dpy, e, pred, arg));
}

/* A program that polls the X connection itself waits here. libxcb polls too, inside Xlib's
 * calls, to wait for a reply or for room to write; those are not the program waiting. */
VISIBLE int poll(struct pollfd* fds, nfds_t n, int timeout) {
    REAL(poll);
    uintptr_t caller = (uintptr_t)__builtin_return_address(0);
    if (timeout != 0 && caller >= program_begin && caller < program_end) Waiting();
    return real(fds, n, timeout);
}

VISIBLE int XPutImage(Display* dpy, Drawable d, GC gc, XImage* image, int src_x, int src_y,
                      int dst_x, int dst_y, unsigned width, unsigned height) {
    REAL(XPutImage);
    Mark("put_begin");
    int r = real(dpy, d, gc, image, src_x, src_y, dst_x, dst_y, width, height);
    Mark("put_end");
    return r;
}

/* Declared here rather than through XShm.h: a program without MIT-SHM never calls it. */
VISIBLE Bool XShmPutImage(Display* dpy, Drawable d, GC gc, XImage* image, int src_x, int src_y,
                          int dst_x, int dst_y, unsigned width, unsigned height, Bool send_event);
VISIBLE Bool XShmPutImage(Display* dpy, Drawable d, GC gc, XImage* image, int src_x, int src_y,
                          int dst_x, int dst_y, unsigned width, unsigned height, Bool send_event) {
    REAL(XShmPutImage);
    Mark("put_begin");
    Bool r = real(dpy, d, gc, image, src_x, src_y, dst_x, dst_y, width, height, send_event);
    Mark("put_end");
    return r;
}

/* ---- fontconfig: the first call of all; the first that loads the configuration and the font
 * cache, timed whole, or a program's own loading of them, from its first FcConfigCreate to its
 * FcConfigBuildFonts; each match and sort. */

static int fc_called;
/* 0: not yet, 1: in a call that loads, 2: done, 3: loading through the program's own calls */
static int fc_init_state;

static void FcCalled(void) {
    MarkOnce(&fc_called, "fc_first");
}

/* Any of these, with the default configuration, loads it first if nothing has; or ends a
 * program's own loading that gave up for fontconfig's own. */
#define INITIALISING(call)                                                                         \
    FcCalled();                                                                                    \
    if (fc_init_state == 1 || fc_init_state == 2) return call;                                     \
    if (fc_init_state == 0) Mark("fc_init_begin");                                                 \
    fc_init_state = 1;                                                                             \
    __typeof__(call) value = call;                                                                 \
    Mark("fc_init_end");                                                                           \
    fc_init_state = 2;                                                                             \
    return value

VISIBLE FcConfig* FcConfigCreate(void) {
    REAL(FcConfigCreate);
    FcCalled();
    if (fc_init_state == 0) {
        fc_init_state = 3;
        Mark("fc_init_begin");
    }
    return real();
}

/* Scanning a folder without a cache opens faces through FreeType: no glyph work of the
 * program's, hence the state 1 meanwhile. */
VISIBLE FcBool FcConfigBuildFonts(FcConfig* config) {
    REAL(FcConfigBuildFonts);
    FcCalled();
    if (fc_init_state != 3) return real(config);
    fc_init_state = 1;
    FcBool built = real(config);
    Mark("fc_init_end");
    fc_init_state = 2;
    return built;
}

VISIBLE FcPattern* FcPatternCreate(void) {
    REAL(FcPatternCreate);
    FcCalled();
    return real();
}

VISIBLE FcPattern* FcPatternVaBuild(FcPattern* p, va_list va) {
    REAL(FcPatternVaBuild);
    FcCalled();
    return real(p, va);
}

VISIBLE FcPattern* FcNameParse(const FcChar8* name) {
    REAL(FcNameParse);
    FcCalled();
    return real(name);
}

VISIBLE FcBool FcInit(void) {
    REAL(FcInit);
    INITIALISING(real());
}

VISIBLE FcConfig* FcInitLoadConfigAndFonts(void) {
    REAL(FcInitLoadConfigAndFonts);
    INITIALISING(real());
}

VISIBLE FcConfig* FcConfigGetCurrent(void) {
    REAL(FcConfigGetCurrent);
    INITIALISING(real());
}

VISIBLE FcBool FcConfigSubstitute(FcConfig* config, FcPattern* p, FcMatchKind kind) {
    REAL(FcConfigSubstitute);
    INITIALISING(real(config, p, kind));
}

VISIBLE FcBool FcConfigSubstituteWithPat(FcConfig* config, FcPattern* p, FcPattern* p_pat,
                                         FcMatchKind kind) {
    REAL(FcConfigSubstituteWithPat);
    INITIALISING(real(config, p, p_pat, kind));
}

static FcPattern* Match(FcConfig* config, FcPattern* p, FcResult* result) {
    REAL(FcFontMatch);
    Mark("match_begin");
    FcPattern* found = real(config, p, result);
    Mark("match_end");
    return found;
}

VISIBLE FcPattern* FcFontMatch(FcConfig* config, FcPattern* p, FcResult* result) {
    INITIALISING(Match(config, p, result));
}

static FcFontSet* Sort(FcConfig* config, FcPattern* p, FcBool trim, FcCharSet** csp,
                       FcResult* result) {
    REAL(FcFontSort);
    Mark("sort_begin");
    FcFontSet* set = real(config, p, trim, csp, result);
    Mark("sort_end");
    return set;
}

VISIBLE FcFontSet* FcFontSort(FcConfig* config, FcPattern* p, FcBool trim, FcCharSet** csp,
                              FcResult* result) {
    INITIALISING(Sort(config, p, trim, csp, result));
}

VISIBLE FcFontSet* FcFontList(FcConfig* config, FcPattern* p, FcObjectSet* os) {
    REAL(FcFontList);
    INITIALISING(real(config, p, os));
}

/* ---- FreeType: the first glyph loaded and rendered, and all glyph work before the first paint
 * is sent. */

static int glyph_loaded, glyph_rendered, glyph_depth;

/* Times a glyph call into the running total while the first paint is still to come. FreeType's
 * FT_Load_Char calls FT_Load_Glyph through its own exported name, so only the outermost call
 * counts; a font scan inside fontconfig's set-up is not glyph work of the program's. */
#define GLYPH_CALL(first, mark, call)                                                              \
    if (out_fd < 0 || waited_after_expose || glyph_depth > 0 || fc_init_state == 1) return call;   \
    MarkOnce(&first, mark);                                                                        \
    ++glyph_depth;                                                                                 \
    long long begin = Now();                                                                       \
    FT_Error error = call;                                                                         \
    glyph_last = Now();                                                                            \
    glyph_ns += glyph_last - begin;                                                                \
    --glyph_depth;                                                                                 \
    ++glyph_calls;                                                                                 \
    return error

VISIBLE FT_Error FT_Load_Glyph(FT_Face face, FT_UInt index, FT_Int32 flags) {
    REAL(FT_Load_Glyph);
    GLYPH_CALL(glyph_loaded, "glyph_load", real(face, index, flags));
}

VISIBLE FT_Error FT_Load_Char(FT_Face face, FT_ULong code, FT_Int32 flags) {
    REAL(FT_Load_Char);
    GLYPH_CALL(glyph_loaded, "glyph_load", real(face, code, flags));
}

VISIBLE FT_Error FT_Render_Glyph(FT_GlyphSlot slot, FT_Render_Mode mode) {
    REAL(FT_Render_Glyph);
    GLYPH_CALL(glyph_rendered, "glyph_render", real(slot, mode));
}

/* ---- zlib: each stream from its set-up to its end (or to its release, if it never ends). */

static int stream_open;

static void StreamBegins(void) {
    stream_open = 1;
    Mark("inflate_begin");
}

static void StreamEnds(void) {
    if (!stream_open) return;
    stream_open = 0;
    Mark("inflate_end");
}

VISIBLE int inflateInit_(z_streamp strm, const char* version, int stream_size) {
    REAL(inflateInit_);
    StreamBegins();
    return real(strm, version, stream_size);
}

VISIBLE int inflateInit2_(z_streamp strm, int window_bits, const char* version, int stream_size) {
    REAL(inflateInit2_);
    StreamBegins();
    return real(strm, window_bits, version, stream_size);
}

VISIBLE int inflate(z_streamp strm, int flush) {
    REAL(inflate);
    int r = real(strm, flush);
    if (r == Z_STREAM_END) StreamEnds();
    return r;
}

VISIBLE int inflateEnd(z_streamp strm) {
    REAL(inflateEnd);
    StreamEnds();
    return real(strm);
}
