#!/usr/bin/python3
"""What the Orca screen reader says for the window, in a session of its own (the one the
AT-SPI2 test builds): on start-up, and once the focused button is pressed with Space.

Orca writes every utterance it hands to its speech server into its debug output, as
"SPEECH OUTPUT: '...'"; that line is what is read here. No speech server runs: Orca is
refused one and speaks to its log alone, the same words it would send.

Usage: orca_test.py PROGRAM
"""
import fcntl
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import atspi_test
from atspi_test import Program, Session, wait_until

PROGRAM = None
STATUS_AFTER_CLICK = atspi_test.STATUS_AFTER_CLICK
ON = "Screen reader on."
START_UP = ["Lumenvaldora frame.", "Show details push button."]
UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)?(?:\{.*\})?$")


class Orca:
    """Orca with settings of its own and nothing but speech, its debug output read through a
    terminal, where it is written line by line as it happens."""

    def __init__(self, session):
        prefs = os.path.join(session.dir.name, "orca")
        os.makedirs(prefs)
        env = dict(session.env, LC_ALL="C.UTF-8", LANGUAGE="",
                   SPEECHD_CMD=shutil.which("false"))
        self.lines, self.rest = [], b""
        self.master, slave = pty.openpty()
        self.process = subprocess.Popen(
            ["orca", "--user-prefs", prefs, "--debug-file", "/dev/stdout",
             "--disable", "braille", "--disable", "braille-monitor",
             "--disable", "main-window", "--disable", "splash-window"],
            env=env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave)
        session.children.append(self.process)  # it ends with the session
        os.close(slave)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:  # the terminal closed with Orca
                break
            if not data:
                break
            *lines, self.rest = (self.rest + data).split(b"\n")
            self.lines.extend(line.decode(errors="replace").rstrip("\r") for line in lines)

    def spoken(self):
        return [m.group(1) for m in map(UTTERANCE.search, list(self.lines)) if m]

    # Waits until Orca has said `words` after the first `since` utterances; gives all it said
    # after them.
    def hear(self, words, since=0, seconds=20):
        heard = wait_until(lambda: words in self.spoken()[since:] and self.spoken()[since:],
                           seconds)
        self.assert_alive()
        return heard or self.spoken()[since:]

    def assert_alive(self):
        assert self.process.poll() is None, "Orca ended: " + "\n".join(self.lines[-20:])


SESSION = ORCA = LOCK = None


# Orca runs once for each user: it declines to start beside another, and its --replace would
# end the user's own screen reader. Runs of this test side by side (two test suites at once)
# take turns through a lock of the user's, held until their Orca has ended.
def take_turn(seconds=240):
    global LOCK
    LOCK = open(os.path.join(tempfile.gettempdir(), "lumenvaldora-orca-%d.lock" % os.getuid()),
                "w")
    deadline = time.monotonic() + seconds
    while True:
        try:
            fcntl.flock(LOCK, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            assert time.monotonic() < deadline, "another run of this test kept Orca %d s" % seconds
            time.sleep(0.2)


def other_orca():
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/comm" % pid) as comm:
                if comm.read().strip() == "orca" and os.stat("/proc/" + pid).st_uid == os.getuid():
                    return pid
        except OSError:
            pass
    return None


def setUpModule():
    global SESSION, ORCA
    take_turn()
    if other_orca():
        raise unittest.SkipTest("another Orca runs for this user (process %s)" % other_orca())
    SESSION = Session()
    try:
        start_orca()
    except BaseException:
        tearDownModule()  # unittest leaves that out when setting up fails
        raise


def start_orca():
    global ORCA
    atspi_test.SESSION = SESSION  # its Program starts and closes the program in this session
    SESSION.set_enabled(True)
    SESSION.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                "string:ScreenReaderEnabled", "variant:boolean:true")
    ORCA = Orca(SESSION)
    assert ORCA.hear(ON, seconds=30)[:1] == [ON], "Orca did not start:\n" + "\n".join(ORCA.lines[-20:])


def tearDownModule():
    SESSION.shutdown()  # Orca among its children, waited for
    if ORCA:
        os.close(ORCA.master)
    LOCK.close()


class Speech(unittest.TestCase):
    # The window as a person meets it: its name, then the button that has the focus. Space
    # clicks the button and the new status line is read out, once.
    def test_start_up_then_space_reads_the_new_status_line(self):
        since = len(ORCA.spoken())
        program = Program(self)
        self.assertEqual(ORCA.hear(START_UP[-1], since), START_UP)
        since = len(ORCA.spoken())
        SESSION.run("xdotool", "key", "space")
        self.assertEqual(ORCA.hear(STATUS_AFTER_CLICK, since), [STATUS_AFTER_CLICK])
        self.assertEqual(program.close(), 0)
        self.assertEqual(ORCA.spoken()[since:].count(STATUS_AFTER_CLICK), 1)

    # Back from another window, the button is read with what its last press reported. The
    # other window is no accessible one: Orca knows two windows alike as one.
    def test_the_button_keeps_its_report(self):
        since = len(ORCA.spoken())
        program = Program(self)
        ORCA.hear(START_UP[-1], since)
        SESSION.run("xdotool", "key", "space")
        ORCA.hear(STATUS_AFTER_CLICK, since)
        other = SESSION.start(["xmessage", "-name", "other", "another window"])
        self.addCleanup(other.kill)
        wid = SESSION.run("xdotool", "search", "--sync", "--classname", "^other$").split()[0]
        since = len(ORCA.spoken())
        SESSION.run("xdotool", "windowactivate", "--sync", wid)
        SESSION.run("xdotool", "windowactivate", "--sync", program.window_id())
        self.assertEqual(ORCA.hear(STATUS_AFTER_CLICK, since), START_UP + [STATUS_AFTER_CLICK])
        self.assertEqual(program.close(), 0)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    atspi_test.PROGRAM = PROGRAM
    unittest.main(verbosity=2)
