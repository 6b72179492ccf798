#!/usr/bin/python3
"""The program as a screen reader sees it over AT-SPI2, in a session of its own: Xvfb,
openbox, a private session bus, the accessibility bus its launcher starts, and pyatspi as
the screen reader's side.

Usage: atspi_test.py PROGRAM
"""
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = None
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
LABELS = ["Lumenvaldora", "Landscape collection", "Mountain Ridge", "Morning Coast", "Ready"]
PICTURES = ["Mountain Ridge", "Morning Coast"]
STATUS_AFTER_CLICK = "Two landscape illustrations in the catalog."


def wait_until(predicate, seconds=10, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


class Session:
    """Xvfb, openbox and a session bus with accessibility switched on or off."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="lv-a11y-")
        self.children = []
        try:
            self.begin(self.dir.name)
        except BaseException:
            self.shutdown()  # whatever had started stops with the failed session
            raise

    def begin(self, root):
        for d in ("home", "config", "cache", "runtime"):
            os.makedirs(os.path.join(root, d), mode=0o700)
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        display = os.read(read_end, 64).decode().strip()
        os.close(read_end)
        assert display, "Xvfb did not start"
        self.env = dict(os.environ, DISPLAY=":" + display,
                        HOME=os.path.join(root, "home"),
                        XDG_CONFIG_HOME=os.path.join(root, "config"),
                        XDG_CACHE_HOME=os.path.join(root, "cache"),
                        XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "bus"),
                        GSETTINGS_BACKEND="memory")
        for name in ("SESSION_MANAGER", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]])
        # The launcher registers on the session bus, so that bus must already answer.
        assert wait_until(lambda: self.run("dbus-send", "--session", "--print-reply",
                                           "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus.GetId")), "no session bus"
        launcher = self.start([LAUNCHER, "--launch-immediately"])
        # Up once it tells the session bus where the accessibility bus is.
        assert wait_until(lambda: self.accessibility_bus() or launcher.poll() is not None, 20) \
            and launcher.poll() is None, \
            "the accessibility bus did not start (launcher status %s)" % launcher.poll()
        # A loaded machine (two test runs side by side) can keep openbox from settling for
        # more than ten seconds; it is up once it names itself on the root window.
        wm = self.start(["openbox", "--sm-disable"])
        assert wait_until(lambda: "window id" in self.root_property("_NET_SUPPORTING_WM_CHECK")
                          or wm.poll() is not None, 60) and wm.poll() is None, \
            "openbox did not start (status %s)" % wm.poll()
        time.sleep(0.5)  # openbox focuses new windows only once it has settled

    def start(self, argv, **kwargs):
        child = subprocess.Popen(argv, env=getattr(self, "env", None), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.children.append(child)
        return child

    def run(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=30).stdout

    # The address the launcher gives on the session bus (it may publish it on the root window
    # too, but not everywhere does).
    def accessibility_bus(self):
        reply = self.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                         "/org/a11y/bus", "org.a11y.Bus.GetAddress")
        return reply.split('"')[1] if reply.count('"') >= 2 else ""

    # A connection of our own to the accessibility bus, as any program there may have.
    def accessibility_connection(self):
        from gi.repository import Gio
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.accessibility_bus(), flags, None, None)

    def root_property(self, name):
        return self.run("xprop", "-root", name)

    # The screen's resources, as a desktop's settings load them (xrdb -load replaces them all).
    def load_resources(self, text):
        subprocess.run(["xrdb", "-load", "-"], env=self.env, input=text, text=True, check=True)

    def set_enabled(self, enabled):
        self.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                 "string:IsEnabled", "variant:boolean:" + ("true" if enabled else "false"))

    def shutdown(self):
        for child in reversed(self.children):
            child.terminate()
        for child in reversed(self.children):
            try:
                child.wait(5)
            except subprocess.TimeoutExpired:
                child.kill()
        self.dir.cleanup()


SESSION = None


def setUpModule():
    global SESSION, pyatspi
    SESSION = Session()
    SESSION.set_enabled(True)
    os.environ.update(SESSION.env)
    import pyatspi as module  # after the environment names our buses
    pyatspi = module


def tearDownModule():
    SESSION.shutdown()


class Program:
    def __init__(self, test, path=None):
        self.process = SESSION.start([path or PROGRAM])
        test.addCleanup(self.process.kill)  # a failed check leaves nothing running

    def application(self, seconds=10):
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            return None
        return wait_until(find, seconds, 0.1)

    def maps_libsystemd(self):
        with open("/proc/%d/maps" % self.process.pid) as maps:
            return "libsystemd.so" in maps.read()

    def window_id(self):
        out = SESSION.run("xdotool", "search", "--sync", "--pid", str(self.process.pid))
        return out.split()[0]

    # As a person closes it: Alt+F4 typed on the keyboard, which the window manager turns
    # into WM_DELETE_WINDOW. Keys sent to the window itself (xdotool key --window) would be
    # synthetic ones the window manager never sees. The next program starts only once the
    # window manager has let go of this window.
    def close(self):
        wid = self.window_id()
        SESSION.run("xdotool", "windowactivate", "--sync", wid, "key", "alt+F4")
        status = self.process.wait(5)
        assert wait_until(lambda: not self.managed(wid), 5), "the window manager kept the window"
        return status

    @staticmethod
    def managed(wid):
        clients = SESSION.root_property("_NET_CLIENT_LIST").replace(",", " ").split()
        return hex(int(wid)) in clients

    # The pixels of the window's client area once the pointer is out of the way and two
    # grabs in a row agree, the window having painted what it was told to.
    def screen(self):
        wid = int(self.window_id())
        SESSION.run("xdotool", "mousemove", "0", "0")
        last = [None]

        def settled():
            time.sleep(0.1)
            now = grab(SESSION.env["DISPLAY"], wid)
            same, last[0] = now == last[0], now
            return same
        assert wait_until(settled, 5), "the window kept changing"
        return last[0]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("rest", ctypes.c_char * 256)]


def grab(display, wid):
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    try:
        attributes = XWindowAttributes()
        x11.XGetWindowAttributes(dpy, wid, ctypes.byref(attributes))
        image = x11.XGetImage(dpy, wid, 0, 0, attributes.width, attributes.height,
                              ctypes.c_ulong(-1).value, 2)  # ZPixmap
        size = image.contents.bytes_per_line * image.contents.height
        pixels = ctypes.string_at(image.contents.data, size)
        x11.XFree(image.contents.data)
        x11.XFree(image)
        return (attributes.width, attributes.height), pixels
    finally:
        x11.XCloseDisplay(ctypes.c_void_p(dpy))


def frame_of(app):
    return next(child for child in app if child.getRole() == pyatspi.ROLE_FRAME)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def named(frame, role, name):
    return next(n for n in descendants(frame) if n.getRole() == role and n.name == name)


def pump_events(predicate, seconds=5):
    from gi.repository import GLib
    context = GLib.MainContext.default()

    def step():
        while context.iteration(False):
            pass
        return predicate()
    return wait_until(step, seconds, 0.02)


def descendants(node):
    out = []
    for child in node:
        out.append(child)
        out.extend(descendants(child))
    return out


def states(node):
    return set(node.getState().getStates())


def relations(node):
    return [(r.getRelationType(), [r.getTarget(i) for i in range(r.getNTargets())])
            for r in node.getRelationSet()]


class Registration(unittest.TestCase):
    # The tree itself (each object's role, name and place, the focus) is read by the behaviour
    # suite, as on every backend; here what AT-SPI alone has: one frame, active, and each
    # object knowing its parent and its application.
    def test_the_window_reads_as_a_screen_reader_expects(self):
        program = Program(self)
        app = program.application()
        self.assertIsNotNone(app, "the program never registered")
        frames = [child for child in app if child.getRole() == pyatspi.ROLE_FRAME]
        self.assertEqual([f.name for f in frames], ["Lumenvaldora"])
        frame = frames[0]
        self.assertTrue(wait_until(lambda: pyatspi.STATE_ACTIVE in states(frame), 5))
        nodes = descendants(frame)
        self.assertEqual(len(nodes), len(LABELS) + len(PICTURES) + 1)
        for node in nodes:
            self.assertEqual(node.parent, frame)
            self.assertEqual(node.getApplication(), app)
        self.assertEqual(program.close(), 0)

    # Switched off, the program asks the session bus with a client of its own and loads no
    # bus library; the library and the bridge come once a reader may listen.
    def test_switched_on_while_running_the_program_appears(self):
        SESSION.set_enabled(False)
        try:
            program = Program(self)
            program.window_id()
            self.assertIsNone(program.application(1.5))
            self.assertFalse(program.maps_libsystemd(), "loaded with accessibility off")
            SESSION.set_enabled(True)
            self.assertIsNotNone(program.application(5), "never appeared once switched on")
            self.assertTrue(program.maps_libsystemd())
            self.assertEqual(program.close(), 0)
        finally:
            SESSION.set_enabled(True)


    # The application is named after the program file, whose name need not be UTF-8: the
    # reader gets it mended, as it gets every string, since the bus refuses any other.
    def test_a_file_name_that_is_not_utf8_still_names_the_application(self):
        folder = tempfile.TemporaryDirectory(prefix="lv-a11y-")
        self.addCleanup(folder.cleanup)
        path = os.path.join(os.fsencode(folder.name), b"Pr\xeat")
        shutil.copy(PROGRAM, path)
        program = Program(self, path)
        app = program.application()
        self.assertIsNotNone(app, "the program never registered")
        self.assertEqual(app.name, "Pr\ufffdt")
        self.assertEqual(app.get_toolkit_name(), "Pr\ufffdt")
        self.assertEqual(frame_of(app).name, "Lumenvaldora")
        self.assertEqual(program.close(), 0)

    # Whoever needs the registry first starts it, often a reader started after the program;
    # a registry started again has forgotten every application.
    def test_a_registry_started_later_finds_the_program(self):
        program = Program(self)
        self.assertIsNotNone(program.application())
        address = SESSION.accessibility_bus()
        reply = SESSION.run("dbus-send", "--bus=" + address, "--print-reply=literal",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:org.a11y.atspi.Registry")
        os.kill(int(reply.split()[-1]), signal.SIGTERM)
        self.assertIsNotNone(program.application(), "not found by the new registry")
        self.assertEqual(program.close(), 0)


    # Any program on the accessibility bus can send a signal to the program alone, naming
    # whatever sender it likes in it: one that tells that the registry is gone, as only the
    # bus may, changes nothing, and the program goes on telling the reader of its changes.
    def test_a_forged_registry_departure_changes_nothing(self):
        from gi.repository import GLib
        program = Program(self)
        app = program.application()
        button = named(frame_of(app), pyatspi.ROLE_PUSH_BUTTON, "Show details")
        bus = SESSION.accessibility_connection()
        registry = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetNameOwner",
                                 GLib.Variant("(s)", ("org.a11y.atspi.Registry",)), None, 0, 5000,
                                 None)[0]
        bus.emit_signal(app.app.bus_name, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameOwnerChanged",
                        GLib.Variant("(sss)", ("org.a11y.atspi.Registry", registry, "")))
        # Sent after the forgery on the same connection, so answered after it was read.
        bus.call_sync(app.app.bus_name, "/org/a11y/atspi/accessible/root",
                      "org.freedesktop.DBus.Peer", "Ping", None, None, 0, 5000, None)
        heard = []
        listener = lambda event: heard.append((event.type, event.any_data))
        pyatspi.Registry.registerEventListener(listener, "object:text-changed")
        try:
            self.assertTrue(button.queryAction().doAction(0))
            told = ("object:text-changed:insert", STATUS_AFTER_CLICK)
            self.assertTrue(pump_events(lambda: told in heard), heard)
        finally:
            pyatspi.Registry.deregisterEventListener(listener, "object:text-changed")
        self.assertEqual(program.close(), 0)

    # Another window takes the focus and gives it back, and the reader is told each time.
    def test_states_follow_the_focus(self):
        program = Program(self)
        frame = frame_of(program.application())
        button = named(frame, pyatspi.ROLE_PUSH_BUTTON, "Show details")
        self.assertTrue(wait_until(lambda: pyatspi.STATE_FOCUSED in states(button), 5))
        heard = []
        listener = lambda event: heard.append((event.type, event.detail1, event.source))
        pyatspi.Registry.registerEventListener(listener, "object:state-changed")
        try:
            other = Program(self)
            other.application()
            self.assertTrue(pump_events(lambda: pyatspi.STATE_ACTIVE not in states(frame)))
            self.assertNotIn(pyatspi.STATE_FOCUSED, states(button))
            self.assertEqual(other.close(), 0)
            SESSION.run("xdotool", "windowactivate", "--sync", program.window_id())
            self.assertTrue(pump_events(lambda: pyatspi.STATE_FOCUSED in states(button)))
            self.assertIn(pyatspi.STATE_ACTIVE, states(frame))
            back = [("object:state-changed:active", 1, frame),
                    ("object:state-changed:focused", 1, button)]
            self.assertTrue(pump_events(lambda: all(e in heard for e in back)), heard)
        finally:
            pyatspi.Registry.deregisterEventListener(listener, "object:state-changed")
        self.assertEqual(program.close(), 0)


class Interfaces(unittest.TestCase):
    def test_labels_have_their_text_and_their_place_inside_the_window(self):
        program = Program(self)
        frame = frame_of(program.application())
        fx, fy, fw, fh = extents(frame)
        geometry = SESSION.run("xdotool", "getwindowgeometry", "--shell", program.window_id())
        values = dict(line.split("=") for line in geometry.split())
        self.assertEqual((fw, fh), (int(values["WIDTH"]), int(values["HEIGHT"])))
        places = set()
        for node in descendants(frame):
            x, y, w, h = extents(node)
            self.assertTrue(w > 0 and h > 0 and fx <= x and x + w <= fx + fw and fy <= y
                            and y + h <= fy + fh, (node.name, extents(node), extents(frame)))
            self.assertNotIn((x, y), places)
            places.add((x, y))
            if node.getRole() == pyatspi.ROLE_LABEL:
                text = node.queryText()
                self.assertEqual(text.getText(0, -1), node.name)
                self.assertEqual(text.characterCount, len(node.name))
            if node.getRole() == pyatspi.ROLE_IMAGE:
                self.assertEqual(node.queryImage().imageDescription, node.name)
        self.assertEqual(program.close(), 0)

    # Each character of a label has a box of its own, side by side across the label as the
    # text is laid out, and is found at it: a reader's review cursor and a magnifier follow
    # the text character by character. Past the end there is no box.
    def test_each_character_has_its_box_and_is_found_there(self):
        program = Program(self)
        frame = frame_of(program.application())
        fx, fy, _, _ = extents(frame)
        screen, window = pyatspi.DESKTOP_COORDS, pyatspi.WINDOW_COORDS
        for name in LABELS:
            text = named(frame, pyatspi.ROLE_LABEL, name).queryText()
            x, y, w, h = extents(named(frame, pyatspi.ROLE_LABEL, name))
            boxes = [text.getCharacterExtents(i, screen) for i in range(len(name))]
            self.assertEqual([(by, bh) for _, by, _, bh in boxes], [(y, h)] * len(name), name)
            edges = [bx for bx, _, _, _ in boxes] + [boxes[-1][0] + boxes[-1][2]]
            self.assertEqual([bx + bw for bx, _, bw, _ in boxes], edges[1:], name)
            self.assertEqual((edges[0], edges[-1]), (x, x + w), name)
            self.assertGreater(len({bw for _, _, bw, _ in boxes}), 1, name)  # not one width for all
            for i, (bx, by, bw, bh) in enumerate(boxes):
                self.assertEqual(text.getOffsetAtPoint(bx + bw // 2, by + bh // 2, screen), i)
                self.assertEqual(text.getCharacterExtents(i, window), (bx - fx, by - fy, bw, bh))
            self.assertEqual(text.getRangeExtents(1, 3, screen),
                             (boxes[1][0], y, boxes[1][2] + boxes[2][2], h))
            self.assertEqual(text.getRangeExtents(0, len(name), screen), (x, y, w, h))
            self.assertEqual(text.getOffsetAtPoint(x - 1, y, screen), -1)
            self.assertEqual(text.getOffsetAtPoint(x + w, y, screen), -1)
            self.assertEqual(text.getCharacterExtents(len(name), screen), (0, 0, 0, 0))
            self.assertEqual(text.getCharacterExtents(-1, screen), (0, 0, 0, 0))
        self.assertEqual(program.close(), 0)

    # A word reaches from its start to the next word's, the spaces after it included; the
    # older call also has words from one word's end to the next one's.
    def test_words_come_with_their_spaces(self):
        program = Program(self)
        text = named(frame_of(program.application()), pyatspi.ROLE_LABEL,
                     "Landscape collection").queryText()
        start, end = pyatspi.TEXT_BOUNDARY_WORD_START, pyatspi.TEXT_BOUNDARY_WORD_END
        cases = [(0, start, ("Landscape ", 0, 10)), (9, start, ("Landscape ", 0, 10)),
                 (10, start, ("collection", 10, 20)), (19, start, ("collection", 10, 20)),
                 (0, end, ("Landscape", 0, 9)), (9, end, (" collection", 9, 20)),
                 (3, pyatspi.TEXT_BOUNDARY_CHAR, ("d", 3, 4)),
                 (3, pyatspi.TEXT_BOUNDARY_LINE_START, ("Landscape collection", 0, 20))]
        for offset, boundary, expected in cases:
            self.assertEqual(text.getTextAtOffset(offset, boundary), expected, (offset, boundary))
        word = pyatspi.TEXT_GRANULARITY_WORD
        self.assertEqual(text.getStringAtOffset(9, word), ("Landscape ", 0, 10))
        self.assertEqual(text.getStringAtOffset(12, word), ("collection", 10, 20))
        self.assertEqual(program.close(), 0)

    # A coordinate type AT-SPI does not know is refused, not taken for another; an object
    # has one path, which no number with a leading zero also reaches.
    def test_calls_that_name_nothing_are_refused(self):
        from gi.repository import GLib
        program = Program(self)
        app = program.application()
        frame = frame_of(app)
        label = named(frame, pyatspi.ROLE_LABEL, "Ready")
        bus = SESSION.accessibility_connection()

        def call(path, interface, method, signature, *args):
            return bus.call_sync(app.app.bus_name, path, interface, method,
                                 GLib.Variant(signature, args), None, 0, 5000, None)

        def refused(path, interface, method, signature, *args):
            with self.assertRaises(GLib.Error, msg=(path, method, args)) as caught:
                call(path, interface, method, signature, *args)
            return caught.exception.message

        text, component = "org.a11y.atspi.Text", "org.a11y.atspi.Component"
        for coordinates in (0, 1, 2):
            call(label.path, text, "GetCharacterExtents", "(iu)", 0, coordinates)
        for path, interface, method, signature, *args in [
                (label.path, text, "GetCharacterExtents", "(iu)", 0, 3),
                (label.path, text, "GetOffsetAtPoint", "(iiu)", 0, 0, 7),
                (label.path, component, "GetExtents", "(u)", 3),
                (frame.path, component, "Contains", "(iiu)", 0, 0, 9)]:
            self.assertIn("InvalidArgs", refused(path, interface, method, signature, *args))
        name = ("org.freedesktop.DBus.Properties", "Get", "(ss)", "org.a11y.atspi.Accessible",
                "Name")
        self.assertEqual(call(label.path, *name)[0], "Ready")
        index = label.path.rsplit("_", 1)[1]
        for alias in (frame.path + "_0" + index, frame.path + "_00" + index,
                      frame.path.replace("/accessible/", "/accessible/0")):
            self.assertIn("UnknownObject", refused(alias, *name))
        self.assertEqual(program.close(), 0)

    # The push button takes the keyboard when a reader asks; a label cannot.
    def test_the_button_takes_the_focus_when_asked(self):
        program = Program(self)
        frame = frame_of(program.application())
        button = named(frame, pyatspi.ROLE_PUSH_BUTTON, "Show details")
        self.assertTrue(wait_until(lambda: pyatspi.STATE_FOCUSED in states(button), 5))
        self.assertTrue(button.queryComponent().grabFocus())
        self.assertIn(pyatspi.STATE_FOCUSED, states(button))
        self.assertFalse(named(frame, pyatspi.ROLE_LABEL, "Ready").queryComponent().grabFocus())
        self.assertFalse(frame.queryComponent().grabFocus())
        self.assertEqual(program.close(), 0)

    # A picture is named after its caption and says so, and so does the caption: a reader
    # that has read the caption with the picture (as flat review does) need not read it again.
    def test_each_picture_is_labelled_by_its_caption(self):
        program = Program(self)
        frame = frame_of(program.application())
        for name in PICTURES:
            picture = named(frame, pyatspi.ROLE_IMAGE, name)
            caption = named(frame, pyatspi.ROLE_LABEL, name)
            self.assertEqual(relations(picture), [(pyatspi.RELATION_LABELLED_BY, [caption])])
            self.assertEqual(relations(caption), [(pyatspi.RELATION_LABEL_FOR, [picture])])
        for name in ("Lumenvaldora", "Landscape collection", "Ready"):
            self.assertEqual(relations(named(frame, pyatspi.ROLE_LABEL, name)), [], name)
        self.assertEqual(program.close(), 0)

    # On a dense screen a reader's extents are the device pixels the window shows, so that a
    # pointer or a magnifier sent there lands on the control: every place twice as far from
    # the frame's corner at 192 dpi, the button and the pictures twice as large.
    def test_extents_follow_the_desktop_density(self):
        def layout():
            program = Program(self)
            frame = frame_of(program.application())
            fx, fy, _, _ = extents(frame)
            found = {}
            for node in descendants(frame):
                x, y, w, h = extents(node)
                found[node.getRole(), node.name] = (x - fx, y - fy, w, h)
            self.assertEqual(program.close(), 0)
            return found

        plain = layout()
        SESSION.load_resources("Xft.dpi: 192\n")
        self.addCleanup(SESSION.load_resources, "")
        dense = layout()
        self.assertEqual(plain.keys(), dense.keys())
        for key, (x, y, w, h) in plain.items():
            if key[0] == pyatspi.ROLE_LABEL:  # a label is as wide as its text at either size
                self.assertEqual(dense[key][:2], (2 * x, 2 * y), key)
            else:
                self.assertEqual(dense[key], (2 * x, 2 * y, 2 * w, 2 * h), key)

    # The reader hears of the new status line, and reads it.
    def test_the_click_action_does_what_a_click_does(self):
        program = Program(self)
        frame = frame_of(program.application())
        button = named(frame, pyatspi.ROLE_PUSH_BUTTON, "Show details")
        action = button.queryAction()
        self.assertEqual([action.getName(i) for i in range(action.nActions)], ["click"])
        heard = []
        listener = lambda event: heard.append((event.type, event.any_data))
        kinds = ("object:text-changed", "object:property-change:accessible-name")
        pyatspi.Registry.registerEventListener(listener, *kinds)
        try:
            self.assertTrue(action.doAction(0))
            told = {("object:text-changed:insert", STATUS_AFTER_CLICK),
                    ("object:property-change:accessible-name", STATUS_AFTER_CLICK)}
            self.assertTrue(pump_events(lambda: told <= set(heard)), heard)
        finally:
            pyatspi.Registry.deregisterEventListener(listener, *kinds)
        self.assertEqual(named(frame, pyatspi.ROLE_LABEL, STATUS_AFTER_CLICK).queryText()
                         .getText(0, -1), STATUS_AFTER_CLICK)
        acted = program.screen()

        clicked = Program(self)
        before = clicked.screen()
        x, y, w, h = extents(named(frame_of(clicked.application()), pyatspi.ROLE_PUSH_BUTTON,
                                   "Show details"))
        SESSION.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        self.assertNotEqual(clicked.screen(), before, "the click changed nothing on screen")
        self.assertTrue(acted == clicked.screen(), "the action and the click look different")
        self.assertEqual(clicked.close(), 0)
        self.assertEqual(program.close(), 0)


# A reader's own commands are keys typed into the window: it is asked first about each.
class Keys(unittest.TestCase):
    def listen(self, answer):
        heard = []

        def listener(event):
            heard.append((event.type, event.event_string, bool(event.is_text)))
            return answer(event)
        pyatspi.Registry.registerKeystrokeListener(
            listener, mask=0, kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT),
            synchronous=True, preemptive=True)
        self.addCleanup(pyatspi.Registry.deregisterKeystrokeListener, listener, mask=0,
                        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
        return heard

    @staticmethod
    def status_line(frame):
        line = named(frame, pyatspi.ROLE_LABEL, "Ready")
        return lambda: line.queryText().getText(0, -1)

    def type(self, program, *keys):
        SESSION.run("xdotool", "windowactivate", "--sync", program.window_id(), "key", *keys)

    def test_a_key_the_reader_takes_never_reaches_the_button(self):
        program = Program(self)
        status = self.status_line(frame_of(program.application()))
        heard = self.listen(lambda event: event.event_string == " ")
        self.type(program, "space")
        both = [(pyatspi.KEY_PRESSED_EVENT, " ", True), (pyatspi.KEY_RELEASED_EVENT, " ", True)]
        self.assertTrue(pump_events(lambda: all(k in heard for k in both)), heard)
        pump_events(lambda: False, 0.3)  # the verdict's way back to the program
        self.assertEqual(status(), "Ready")
        self.type(program, "Return")
        self.assertTrue(pump_events(lambda: status() == STATUS_AFTER_CLICK))
        self.assertEqual(program.close(), 0)

    # The reader hears what a key types, in UTF-8, from any script and any keyboard: a Latin-1
    # letter, one of the older keysyms of other scripts, a Unicode keysym, the keypad; a key
    # that types nothing goes by its keysym's name.
    def test_the_reader_is_told_what_each_key_types(self):
        program = Program(self)
        frame_of(program.application())
        heard = self.listen(lambda event: False)
        keys = [("eacute", "\u00e9", True), ("Cyrillic_a", "\u0430", True),
                ("EuroSign", "\u20ac", True), ("U263A", "\u263a", True),
                ("KP_Multiply", "*", True), ("F5", "F5", False)]
        for key, text, printable in keys:
            self.type(program, key)
            told = (pyatspi.KEY_PRESSED_EVENT, text, printable)
            self.assertTrue(pump_events(lambda: told in heard), (key, heard))
        self.assertEqual(program.close(), 0)

    # The window answers while the reader is stuck on the key: the button goes down and
    # clicks long before the reader's late "taken".
    def test_a_reader_that_does_not_answer_holds_a_key_back_only_briefly(self):
        program = Program(self)
        status = self.status_line(frame_of(program.application()))
        before, wid = program.screen(), int(program.window_id())
        answered, changed = [], []

        def stuck(event):
            if not answered:
                time.sleep(2)
                answered.append(time.monotonic())
            return True

        def watch():
            wait_until(lambda: grab(SESSION.env["DISPLAY"], wid) != before, 10, 0.02)
            changed.append(time.monotonic())
        self.listen(stuck)
        watcher = threading.Thread(target=watch)
        watcher.start()
        self.type(program, "space")
        self.assertTrue(pump_events(lambda: answered and not watcher.is_alive(), 15))
        watcher.join()
        self.assertLess(changed[0], answered[0], "the key waited for the stuck reader")
        self.assertTrue(pump_events(lambda: status() == STATUS_AFTER_CLICK))
        self.assertEqual(program.close(), 0)

if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
