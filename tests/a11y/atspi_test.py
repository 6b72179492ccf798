#!/usr/bin/python3
"""The program as a screen reader sees it over AT-SPI2, in a session of its own: Xvfb,
openbox, a private session bus, the accessibility bus its launcher starts, and pyatspi as
the screen reader's side.

Usage: atspi_test.py PROGRAM
"""
import ctypes
import os
import subprocess
import sys
import tempfile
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
        root = self.dir.name
        for d in ("home", "config", "cache", "runtime"):
            os.makedirs(os.path.join(root, d), mode=0o700)
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        display = os.read(read_end, 64).decode().strip()
        os.close(read_end)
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
        assert wait_until(lambda: os.path.exists(os.path.join(root, "bus")))
        self.start([LAUNCHER, "--launch-immediately"])
        assert wait_until(lambda: "AT_SPI_BUS" in self.root_property("AT_SPI_BUS")), \
            "the accessibility bus did not start"
        self.start(["openbox", "--sm-disable"])
        assert wait_until(lambda: "window id" in self.root_property("_NET_SUPPORTING_WM_CHECK"))
        time.sleep(0.5)  # openbox focuses new windows only once it has settled

    def start(self, argv, **kwargs):
        child = subprocess.Popen(argv, env=getattr(self, "env", None), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.children.append(child)
        return child

    def run(self, *argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True).stdout

    def root_property(self, name):
        return self.run("xprop", "-root", name)

    def set_enabled(self, enabled):
        self.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                 "string:IsEnabled", "variant:boolean:" + ("true" if enabled else "false"))

    def close(self):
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
    SESSION.close()


class Program:
    def __init__(self):
        self.process = SESSION.start([PROGRAM])

    def application(self, seconds=10):
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            return None
        return wait_until(find, seconds, 0.1)

    def window_id(self):
        out = SESSION.run("xdotool", "search", "--sync", "--pid", str(self.process.pid))
        return out.split()[0]

    # As a person closes it: Alt+F4, which the window manager turns into WM_DELETE_WINDOW.
    def close(self):
        wid = self.window_id()
        SESSION.run("xdotool", "windowactivate", "--sync", wid, "key", "--window", wid, "alt+F4")
        return self.process.wait(5)


def descendants(node):
    out = []
    for child in node:
        out.append(child)
        out.extend(descendants(child))
    return out


def states(node):
    return set(node.getState().getStates())


class Registration(unittest.TestCase):
    def test_the_window_reads_as_a_screen_reader_expects(self):
        program = Program()
        app = program.application()
        self.assertIsNotNone(app, "the program never registered")
        frames = [child for child in app if child.getRole() == pyatspi.ROLE_FRAME]
        self.assertEqual([f.name for f in frames], ["Lumenvaldora"])
        frame = frames[0]
        nodes = descendants(frame)
        labels = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_LABEL]
        self.assertEqual(sorted(labels), sorted(LABELS))
        pictures = [n.name for n in nodes if n.getRole() == pyatspi.ROLE_IMAGE]
        self.assertEqual(pictures, PICTURES)
        buttons = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        self.assertEqual([b.name for b in buttons], ["Show details"])
        self.assertTrue(wait_until(lambda: pyatspi.STATE_FOCUSED in states(buttons[0]), 5))
        self.assertIn(pyatspi.STATE_FOCUSABLE, states(buttons[0]))
        self.assertIn(pyatspi.STATE_ACTIVE, states(frame))
        for node in nodes:
            self.assertEqual(node.parent, frame)
            self.assertEqual(node.getApplication(), app)
        self.assertEqual(program.close(), 0)

    def test_switched_on_while_running_the_program_appears(self):
        SESSION.set_enabled(False)
        try:
            program = Program()
            program.window_id()
            self.assertIsNone(program.application(1.5))
            SESSION.set_enabled(True)
            self.assertIsNotNone(program.application(5), "never appeared once switched on")
            self.assertEqual(program.close(), 0)
        finally:
            SESSION.set_enabled(True)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
