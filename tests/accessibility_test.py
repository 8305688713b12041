#!/usr/bin/python3
# The launcher's window as a screen reader sees it on the accessibility bus
# (AT-SPI): run inside a private D-Bus session (tests/accessibility_test.sh) with
# the launcher under Xvfb against a release served on loopback. One scenario per
# capability: the tree by role and name, selecting a row and pressing INSTALL
# through the bus, the progress bar's value rising, the finished install and a
# refused REMOVE announced without being asked.
#   accessibility_test.py BIN_DIR E2E_KEY_FILE

import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

BIN, KEY = sys.argv[1], sys.argv[2]
failures = []


checks = 0


def check(what, ok, detail=""):
    global checks
    checks += 1
    print(("ok   " if ok else "FAIL ") + what + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(what)


def pump(seconds, until=lambda: False):
    """Runs the event loop for up to `seconds`, or until `until()` is true."""
    end = time.time() + seconds
    context = GLib.MainContext.default()
    while time.time() < end:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        time.sleep(0.02)
    return until()


def by_role(node, role, found=None):
    """Every node below `node` (itself included) of the role named `role`."""
    found = [] if found is None else found
    if node is None:
        return found
    if node.getRoleName() == role:
        found.append(node)
    for i in range(node.childCount):
        by_role(node.getChildAtIndex(i), role, found)
    return found


def named(nodes, prefix):
    return next((n for n in nodes if n.name.startswith(prefix)), None)


work = tempfile.mkdtemp()
release = os.path.join(work, "release")
os.makedirs(os.path.join(release, "builds"))
with open(os.path.join(release, "builds", "1.0"), "wb") as f:
    f.write(b"#!/bin/sh\nexit 0\n" + os.urandom(3 << 20))
with open(os.path.join(release, "release.json"), "w") as f:
    f.write('{"latest":"1.0","builds":[{"version":"1.0","stage":"beta","short":"night skies",'
            '"notes":"A faster start.","file":"builds/1.0"}]}')
subprocess.run([f"{BIN}/ambrevast-publish", "manifest", KEY, release, os.path.join(release, "release.json"),
                "--generated", "2026-01-01T00:00:00Z"], check=True, stdout=subprocess.DEVNULL)

# The desktop's accessibility bus runs before the launcher starts, as on a
# desktop with a screen reader.
pyatspi.Registry.getDesktop(0)

display_pipe_r, display_pipe_w = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(display_pipe_w), "-screen", "0", "1024x768x24"],
                        pass_fds=[display_pipe_w], stderr=subprocess.DEVNULL)
display = ":" + os.read(display_pipe_r, 64).decode().strip()
server = subprocess.Popen([f"{BIN}/ambrevast-publish", "serve", release], stdout=subprocess.PIPE, text=True)
base = server.stdout.readline().split(" at ")[1].strip()
env = dict(os.environ, DISPLAY=display, HOME=os.path.join(work, "home"))
env.pop("LOCALAPPDATA", None)
env.pop("APPDATA", None)
launcher = subprocess.Popen([f"{BIN}/ambrevast-launcher-e2e", "-url", base + "manifest.json", "-limit-rate", "1M"],
                            env=env, stderr=subprocess.DEVNULL)

heard, events = [], []
pyatspi.Registry.registerEventListener(lambda e: heard.append(str(e.any_data)), "object:announcement")
pyatspi.Registry.registerEventListener(lambda e: events.append((e.type, e.source.name, e.detail1)),
                                       "object:state-changed:focused", "object:active-descendant-changed")

try:
    # The tree: the application and its frame, both "AMBREVAST".
    app = None

    def find_app():
        global app
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "AMBREVAST":
                app = a
        return app is not None

    check("the application is on the bus", pump(20, find_app))
    frame = app.getChildAtIndex(0)
    check("a frame named AMBREVAST", frame.getRoleName() == "frame" and frame.name == "AMBREVAST")
    # The check has listed the offered version.
    check("the version list has its row",
          pump(20, lambda: len(by_role(frame, "list item")) == 1), [n.name for n in by_role(frame, "list item")])
    rows = by_role(frame, "list item")
    check("the row reads as a player would", rows[0].name == "beta 1.0, night skies, not installed", rows[0].name)
    buttons = by_role(frame, "push button")
    names = [b.name for b in buttons]
    check("the buttons by their labels", names[:3] == ["REFRESH", "REMOVE", "INSTALL"] and "close" in names, names)
    remove, install = named(buttons, "REMOVE"), named(buttons, "INSTALL")
    check("REMOVE is insensitive for a version not installed",
          not remove.getState().contains(pyatspi.STATE_SENSITIVE))
    notes = by_role(frame, "text")
    check("the notes as read-only text with title and notes",
          len(notes) == 1 and "night skies" in notes[0].queryText().getText(0, -1)
          and "A faster start." in notes[0].queryText().getText(0, -1)
          and not notes[0].getState().contains(pyatspi.STATE_EDITABLE))
    labels = [n.name for n in by_role(frame, "label")]
    check("the status line as a label", "latest version is 1.0" in labels, labels)

    # Selecting the row and pressing INSTALL through the bus.
    lists = by_role(frame, "list")
    lists[0].querySelection().selectChild(0)
    check("the row is selected", pump(5, lambda: rows[0].getState().contains(pyatspi.STATE_SELECTED)))
    install.queryAction().doAction(0)
    check("the progress bar shows", pump(10, lambda: len(by_role(frame, "progress bar")) == 1))
    bar = by_role(frame, "progress bar")[0]
    values = []

    def sample():
        values.append(bar.queryValue().currentValue)
        return values[-1] >= 30

    pump(20, sample)
    check("the progress value rises", len(values) > 1 and values[-1] > values[0], values)
    value = bar.queryValue()
    check("the progress bar's range is 0 to 100",
          (value.minimumValue, value.maximumValue) == (0, 100), (value.minimumValue, value.maximumValue))

    # REMOVE while installing is refused, and the refusal is spoken.
    remove.queryAction().doAction(0)
    check("a refused REMOVE is announced",
          pump(5, lambda: "REMOVE is not available while an install runs" in heard), heard)
    check("the finished install is announced", pump(30, lambda: "installed 1.0" in heard), heard)
    check("the row reads as installed", pump(5, lambda: rows[0].name.endswith(", installed")), rows[0].name)

    # The focus moves where a screen reader asks, and it is told so; on the list,
    # it hears which row the selection is on.
    refresh = named(by_role(frame, "push button"), "REFRESH")
    refresh.queryComponent().grabFocus()
    check("focus on REFRESH is reported",
          pump(5, lambda: ("object:state-changed:focused", "REFRESH", 1) in events), events)
    lists[0].queryComponent().grabFocus()
    check("focus on the list names its selected row",
          pump(5, lambda: any(t == "object:active-descendant-changed" for t, _, _ in events)), events)
finally:
    launcher.kill()
    server.kill()
    xvfb.kill()

print(f"{checks - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
