/* The same window as Lumenvaldora, written directly on Xlib and Xft: the lean limit the
 * start-up benchmark compares the program with. Its pictures are the program's PNG files,
 * decoded with libpng at start-up and kept, as the program keeps its own, for every repaint. */
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Opens one fixed-layout X11 window, paints two pictures, some text and a push button, and changes
   a status line when the button is clicked. main fills an App with the display, fonts, colours and
   decoded pictures before it creates and maps the window, so the first Expose finds everything
   ready. From then on run takes one event at a time: exposures gather in a damage region and end
   in a clipped paint, while a click repaints the status line alone. A close request ends the loop,
   and main then releases the resources, the display last. */
enum { CLIENT_W = 540, CLIENT_H = 294 };
enum { BUTTON_X = 406, BUTTON_Y = 260, BUTTON_W = 114, BUTTON_H = 25 };
/* The width stops 8 pixels short of the button: 406 - 8 - 20 = 378, so clearing the status strip
   never touches the button. */
enum { STATUS_X = 20, STATUS_Y = 264, STATUS_W = BUTTON_X - 8 - STATUS_X };

static const char caption[] = "Lumenvaldora";

typedef struct {
    Display* dpy;
    Window win;
    Atom wm_delete;
    XftDraw* draw;
    XftFont* heading;
    XftFont* body;
    XftColor navy, black, white, face, frame, light, highlight, shadow, dark_shadow;
    /* Points at a string literal, so replacing it frees nothing. */
    const char* status;
    /* Set while button 1 is held after going down inside the button; run clears it at every
       release of button 1. */
    int pressed;
    XImage* pictures[2];
    /* Used for the pictures only; Xft draws through its own XftDraw, so a clip has to be set on
       both. */
    GC gc;
} App;

enum { PICTURE_Y = 82 };
static const int picture_x[2] = {20, 280};
static const char* const picture_file[2] = {YARDSTICK_ASSETS "/mountains.png",
                                            YARDSTICK_ASSETS "/coast.png"};

/* Does not return, so callers use a result after their check without an error path of their own. */
static void die(const char* message) {
    fprintf(stderr, "yardstick: %s\n", message);
    exit(1);
}

static XftFont* open_font(App* app, double pixels, int weight) {
    XftFont* font = XftFontOpen(app->dpy, DefaultScreen(app->dpy), XFT_FAMILY, XftTypeString,
                                "Segoe UI", XFT_PIXEL_SIZE, XftTypeDouble, pixels, XFT_WEIGHT,
                                XftTypeInteger, weight, XFT_ANTIALIAS, XftTypeBool, True, NULL);
    if (!font) die("no font matches \"Segoe UI\"");
    return font;
}

static void alloc_color(App* app, XftColor* color, unsigned rgb) {
    int s = DefaultScreen(app->dpy);
    /* Multiplying by 0x101 repeats the byte to stretch 8 bits over 16: 0x64 becomes 0x6464 and
       0xFF becomes 0xFFFF, full intensity. */
    XRenderColor c = {(unsigned short)((rgb >> 16 & 0xFF) * 0x101),
                      (unsigned short)((rgb >> 8 & 0xFF) * 0x101),
                      (unsigned short)((rgb & 0xFF) * 0x101), 0xFFFF};
    if (!XftColorAllocValue(app->dpy, DefaultVisual(app->dpy, s), DefaultColormap(app->dpy, s), &c,
                            color))
        die("cannot allocate a colour");
}

static void set_properties(App* app) {
    Display* dpy = app->dpy;
    XTextProperty name;
    char* list[] = {(char*)caption};
    if (!XStringListToTextProperty(list, 1, &name)) die("out of memory");

    /* Static gravity: the position we ask for is that of the client area, not the frame. */
    XSizeHints* size = XAllocSizeHints();
    XWMHints* wm = XAllocWMHints();
    XClassHint* cls = XAllocClassHint();
    if (!size || !wm || !cls) die("out of memory");
    size->flags = PPosition | PSize | PWinGravity;
    size->win_gravity = StaticGravity;
    wm->flags = InputHint | StateHint;
    wm->input = True;
    wm->initial_state = NormalState;
    cls->res_name = "yardstick";
    cls->res_class = "Yardstick";
    XSetWMProperties(dpy, app->win, &name, &name, NULL, 0, size, wm, cls);
    XFree(size);
    XFree(wm);
    XFree(cls);
    XFree(name.value);

    XChangeProperty(dpy, app->win, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    (const unsigned char*)caption, (int)strlen(caption));
    /* Xlib reads format 32 property data as an array of long, even where long has 64 bits, so the
       variable must be a long and not a pid_t. */
    long pid = getpid();
    XChangeProperty(dpy, app->win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, (const unsigned char*)&pid, 1);
    /* Kept in App because run compares close messages with this atom. Registering it makes the
       window manager send a message instead of cutting the connection. */
    app->wm_delete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, app->win, &app->wm_delete, 1);
}

/* 32-bit pixels of the default TrueColor visual: BGRA bytes in memory are 0xAARRGGBB. */
static XImage* load_picture(App* app, const char* file) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file)) die(image.message);
    /* The format must be set before PNG_IMAGE_SIZE, which works out the buffer size from it: four
       bytes a pixel here. */
    image.format = PNG_FORMAT_BGRA;
    /* The XImage takes this buffer over and XDestroyImage frees it along with the image, so it has
       to come from malloc. */
    char* pixels = malloc(PNG_IMAGE_SIZE(image));
    if (!pixels) die("out of memory");
    if (!png_image_finish_read(&image, NULL, pixels, 0, NULL)) die(image.message);
    int s = DefaultScreen(app->dpy);
    XImage* x =
        XCreateImage(app->dpy, DefaultVisual(app->dpy, s), (unsigned)DefaultDepth(app->dpy, s),
                     ZPixmap, 0, pixels, image.width, image.height, 32, 0);
    if (!x || x->bits_per_pixel != 32) die("the display takes no 32-bit pixels");
    return x;
}

static void create_window(App* app) {
    Display* dpy = app->dpy;
    int s = DefaultScreen(dpy);
    XSetWindowAttributes attrs;
    attrs.background_pixel = WhitePixel(dpy, s);
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
    /* Centred on the screen: at 1920 by 1080 the client area starts at (690, 393). */
    app->win =
        XCreateWindow(dpy, RootWindow(dpy, s), (DisplayWidth(dpy, s) - CLIENT_W) / 2,
                      (DisplayHeight(dpy, s) - CLIENT_H) / 2, CLIENT_W, CLIENT_H, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
    set_properties(app);
    app->gc = XCreateGC(dpy, app->win, 0, NULL);
    app->draw = XftDrawCreate(dpy, app->win, DefaultVisual(dpy, s), DefaultColormap(dpy, s));
    if (!app->draw) die("cannot draw on the window");
}

/* Xft places text by its baseline; adding the ascent lets callers give the top of the line
   instead. */
static void text(App* app, XftFont* font, XftColor* color, int x, int top, const char* s) {
    XftDrawStringUtf8(app->draw, color, font, x, top + font->ascent, (const FcChar8*)s,
                      (int)strlen(s));
}

static void fill(App* app, XftColor* color, int x, int y, int w, int h) {
    XftDrawRect(app->draw, color, x, y, (unsigned)w, (unsigned)h);
}

/* A rectangle's edge one pixel wide: `tl` along the top and left, `br` along the bottom and
 * right. */
static void edge(App* app, XftColor* tl, XftColor* br, int x, int y, int w, int h) {
    /* The four strips share no pixel: the bottom strip takes both lower corners and the right
       strip the upper right one. For 114 by 25 they cover 113 + 23 + 114 + 24 = 274 pixels, the
       whole outline. */
    fill(app, tl, x, y, w - 1, 1);
    fill(app, tl, x, y + 1, 1, h - 2);
    fill(app, br, x, y + h - 1, w, 1);
    fill(app, br, x + w - 1, y, 1, h - 1);
}

static void paint_button(App* app) {
    int x = BUTTON_X, y = BUTTON_Y, w = BUTTON_W, h = BUTTON_H;
    /* Three nested one-pixel rings, each starting one pixel further in and two smaller both ways,
       leave a face of 108 by 19 at (409, 263). */
    edge(app, &app->frame, &app->frame, x, y, w, h);
    edge(app, &app->highlight, &app->dark_shadow, x + 1, y + 1, w - 2, h - 2);
    edge(app, &app->light, &app->shadow, x + 2, y + 2, w - 4, h - 4);
    fill(app, &app->face, x + 3, y + 3, w - 6, h - 6);

    static const char label[] = "Show details";
    XGlyphInfo ext;
    XftTextExtentsUtf8(app->dpy, app->body, (const FcChar8*)label, (int)strlen(label), &ext);
    int text_h = app->body->ascent + app->body->descent;
    /* xOff is the advance width of the label, so half of what remains of the button's width goes
       on each side. */
    text(app, app->body, &app->black, x + (w - ext.xOff) / 2, y + (h - text_h) / 2, label);
}

static void paint_status(App* app) {
    /* Clears the old text first. After a click nothing else has wiped the strip, and the new
       message would blend over the previous one. */
    fill(app, &app->white, STATUS_X, STATUS_Y, STATUS_W, app->body->ascent + app->body->descent);
    text(app, app->body, &app->black, STATUS_X, STATUS_Y, app->status);
}

static void paint(App* app) {
    for (int i = 0; i < 2; ++i)
        XPutImage(app->dpy, app->win, app->gc, app->pictures[i], 0, 0, picture_x[i], PICTURE_Y,
                  (unsigned)app->pictures[i]->width, (unsigned)app->pictures[i]->height);
    text(app, app->heading, &app->navy, 20, 16, caption);
    text(app, app->body, &app->black, 20, 54, "Landscape collection");
    text(app, app->body, &app->black, 20, 232, "Mountain Ridge");
    text(app, app->body, &app->black, 280, 232, "Morning Coast");
    paint_status(app);
    paint_button(app);
}

static int in_button(int x, int y) {
    /* Right and bottom bounds are exclusive: x runs from 406 to 519 and y from 260 to 284, exactly
       the painted pixels. */
    return x >= BUTTON_X && x < BUTTON_X + BUTTON_W && y >= BUTTON_Y && y < BUTTON_Y + BUTTON_H;
}

/* Antialiased text blends with what is under it, so a paint is clipped to the exposed parts,
 * which the server has already cleared to white. */
static void on_expose(App* app, Region damage, const XExposeEvent* e) {
    XRectangle r = {(short)e->x, (short)e->y, (unsigned short)e->width, (unsigned short)e->height};
    XUnionRectWithRegion(&r, damage, damage);
    /* count tells how many Expose events of the same series still follow; until it reaches 0 the
       rectangles only add up, so one series costs one paint. */
    if (e->count > 0) return;
    XftDrawSetClip(app->draw, damage);
    XSetRegion(app->dpy, app->gc, damage);
    paint(app);
    /* Both clips are lifted again because run also calls paint_status outside an exposure, where a
       leftover clip would cut the new text off. */
    XSetClipMask(app->dpy, app->gc, None);
    XftDrawSetClip(app->draw, NULL);
    /* A region minus itself is empty, which readies the same region for the next series. */
    XSubtractRegion(damage, damage, damage);
}

static void run(App* app) {
    Region damage = XCreateRegion();
    for (;;) {
        XEvent e;
        /* Also flushes queued drawing requests before it waits, so no explicit XFlush is needed
           after a paint. */
        XNextEvent(app->dpy, &e);
        switch (e.type) {
        case Expose:
            on_expose(app, damage, &e.xexpose);
            break;
        case ButtonPress:
            if (e.xbutton.button == Button1) app->pressed = in_button(e.xbutton.x, e.xbutton.y);
            break;
        case ButtonRelease:
            if (e.xbutton.button != Button1) break;
            /* A click counts only if press and release both fall inside the button. X keeps
               sending pointer events to the window while the button is held, so a release outside
               it still arrives and resets pressed. */
            if (app->pressed && in_button(e.xbutton.x, e.xbutton.y)) {
                app->status = "Two landscape illustrations in the catalog.";
                paint_status(app);
            }
            app->pressed = 0;
            break;
        case ClientMessage:
            if (e.xclient.format == 32 && (Atom)e.xclient.data.l[0] == app->wm_delete) {
                XDestroyRegion(damage);
                return;
            }
            break;
        }
    }
}

int main(void) {
    App app;
    memset(&app, 0, sizeof app);
    app.dpy = XOpenDisplay(NULL);
    if (!app.dpy) die("cannot open the display");
    app.heading = open_font(&app, 24, FC_WEIGHT_BOLD);
    app.body = open_font(&app, 13, FC_WEIGHT_REGULAR);
    alloc_color(&app, &app.navy, 0x000080);
    alloc_color(&app, &app.black, 0x000000);
    alloc_color(&app, &app.white, 0xFFFFFF);
    alloc_color(&app, &app.face, 0xF0F0F0);
    alloc_color(&app, &app.frame, 0x646464);
    alloc_color(&app, &app.highlight, 0xFFFFFF);
    alloc_color(&app, &app.light, 0xE3E3E3);
    alloc_color(&app, &app.dark_shadow, 0x696969);
    alloc_color(&app, &app.shadow, 0xA0A0A0);
    app.status = "Ready";
    for (int i = 0; i < 2; ++i)
        app.pictures[i] = load_picture(&app, picture_file[i]);
    /* Sets the window manager properties too, so they are in place before XMapWindow makes the
       manager read them. */
    create_window(&app);
    XMapWindow(app.dpy, app.win);
    run(&app);
    XftDrawDestroy(app.draw);
    XftFontClose(app.dpy, app.heading);
    XftFontClose(app.dpy, app.body);
    for (int i = 0; i < 2; ++i)
        XDestroyImage(app.pictures[i]);
    XFreeGC(app.dpy, app.gc);
    XDestroyWindow(app.dpy, app.win);
    XCloseDisplay(app.dpy);
    return 0;
}
