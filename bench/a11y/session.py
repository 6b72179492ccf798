#!/usr/bin/python3
"""Runs a command in the session a person without or with a screen reader has.

Usage: session.py nobus|off|reader -- COMMAND...
  nobus   no session bus at all
  off     a session bus and an accessibility bus, accessibility switched off
  reader  accessibility on, and a reader listening as screen readers do: it hears windows,
          focus and text changes, asks each for its name and role, and is offered every key
"""
import os
import subprocess
import sys
import tempfile
import time

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

READER = r'''
import pyatspi
def heard(event):
    try:
        source = event.source
        source.name, source.getRole(), source.getState()
    except Exception:
        pass
pyatspi.Registry.registerEventListener(
    heard, "window:activate", "object:state-changed:focused", "object:text-changed",
    "object:property-change:accessible-name", "object:children-changed")
pyatspi.Registry.registerKeystrokeListener(
    lambda event: False, mask=0,
    kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
print("listening", flush=True)
pyatspi.Registry.start()
'''


def wait_until(predicate, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def main():
    mode, command = sys.argv[1], sys.argv[sys.argv.index("--") + 1:]
    root = tempfile.mkdtemp(prefix="lv-bench-")
    env = dict(os.environ, XDG_RUNTIME_DIR=root, GSETTINGS_BACKEND="memory")
    for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    if mode == "nobus":
        sys.exit(subprocess.call(command, env=env))
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "bus")
    children = []

    def start(argv, **kwargs):
        children.append(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, **kwargs))
        return children[-1]

    def run(*argv):
        return subprocess.run(argv, env=env, capture_output=True, text=True).stdout
    try:
        start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
               "--address=" + env["DBUS_SESSION_BUS_ADDRESS"]])
        assert wait_until(lambda: run("dbus-send", "--session", "--print-reply",
                                      "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus.GetId")), "no session bus"
        start([LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL)
        assert wait_until(lambda: "unix:" in run(
            "dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
            "org.a11y.Bus.GetAddress")), "no accessibility bus"
        run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
            "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
            "string:IsEnabled", "variant:boolean:" + ("true" if mode == "reader" else "false"))
        if mode == "reader":
            reader = start(["/usr/bin/python3", "-c", READER], stdout=subprocess.PIPE)
            assert reader.stdout.readline().strip() == b"listening", "the reader did not start"
        status = subprocess.call(command, env=env)
    finally:
        for child in reversed(children):
            child.terminate()
            child.wait(5)
    sys.exit(status)


if __name__ == "__main__":
    main()
