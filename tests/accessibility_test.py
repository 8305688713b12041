#!/usr/bin/python3
# The launcher's window as a screen reader sees it on the accessibility bus
# (AT-SPI): run inside a private D-Bus session (tests/accessibility_test.sh) with
# the launcher under Xvfb against a release served on loopback. One scenario per
# capability: the tree by role and name, selecting a row and pressing INSTALL
# through the bus, the progress bar's value rising, the finished install and a
# refused REMOVE announced without being asked, and a server's status line that
# is not UTF-8 shown repaired.
#   accessibility_test.py BIN_DIR E2E_KEY_FILE

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from desktop import Checks, launcher_env, publish_release, serve, start_launcher, start_x  # noqa: E402

BIN, KEY = sys.argv[1], sys.argv[2]
check = Checks()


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


def find_app(name="AMBREVAST", pid=None):
    """The application `name` on the desktop (of process `pid`, when given), or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == name and (pid is None or a.get_process_id() == pid):
            return a
    return None


class StatusLineServer:
    """Answers every request on loopback with the status line `status` (raw
    bytes, whatever they are) and no body."""

    def __init__(self, status):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.status = status
        threading.Thread(target=self.serve, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d/manifest.json" % self.sock.getsockname()[1]

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            with conn:
                conn.recv(65536)
                conn.sendall(b"HTTP/1.1 " + self.status + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")


work = tempfile.mkdtemp()
release = publish_release(BIN, KEY, work)

# The desktop's accessibility bus runs before the launcher starts, as on a
# desktop with a screen reader.
pyatspi.Registry.getDesktop(0)

heard, events = [], []
pyatspi.Registry.registerEventListener(lambda e: heard.append(str(e.any_data)), "object:announcement")
pyatspi.Registry.registerEventListener(lambda e: events.append((e.type, e.source.name, e.detail1)),
                                       "object:state-changed:focused", "object:active-descendant-changed")

xvfb = server = launcher = None
try:
    xvfb, display = start_x()
    server, manifest_url = serve(BIN, release)
    env = launcher_env(display, os.path.join(work, "home"))
    launcher = start_launcher(BIN, manifest_url, env, "-limit-rate", "1M")

    # The tree: the application and its frame, both "AMBREVAST".
    check("the application is on the bus", pump(20, lambda: find_app(pid=launcher.pid) is not None))
    app = find_app(pid=launcher.pid)
    frame = app.getChildAtIndex(0)
    check("a frame named AMBREVAST", frame.getRoleName() == "frame" and frame.name == "AMBREVAST")
    # The check has listed the offered version.
    check("the version list has its row",
          pump(20, lambda: len(by_role(frame, "list item")) == 1), [n.name for n in by_role(frame, "list item")])
    rows = by_role(frame, "list item")
    check("the row reads as a player would", rows[0].name == "beta 1.0, night skies, not installed", rows[0].name)
    check("the row's tag is its description", rows[0].description == "UPDATE", rows[0].description)
    buttons = by_role(frame, "push button")
    names = [b.name for b in buttons]
    check("the buttons by their labels", names[:3] == ["REFRESH", "REMOVE", "INSTALL"] and "close" in names, names)
    remove, install = named(buttons, "REMOVE"), named(buttons, "INSTALL")
    check("REMOVE is insensitive for a version not installed",
          not remove.getState().contains(pyatspi.STATE_SENSITIVE))
    notes = by_role(frame, "text")
    check("the notes as read-only text with title, size line and notes",
          len(notes) == 1 and "night skies" in notes[0].queryText().getText(0, -1)
          and "A faster start." in notes[0].queryText().getText(0, -1)
          and "\n3 MB download\n" in notes[0].queryText().getText(0, -1)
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
    check("the installed row's tag is LATEST", pump(5, lambda: rows[0].description == "LATEST"), rows[0].description)

    # The focus moves where a screen reader asks, and it is told so; on the list,
    # it hears which row the selection is on.
    refresh = named(by_role(frame, "push button"), "REFRESH")
    refresh.queryComponent().grabFocus()
    check("focus on REFRESH is reported",
          pump(5, lambda: ("object:state-changed:focused", "REFRESH", 1) in events), events)
    lists[0].queryComponent().grabFocus()
    check("focus on the list names its selected row",
          pump(5, lambda: any(t == "object:active-descendant-changed" for t, _, _ in events)), events)

    # A server whose status line is not UTF-8 (an honest Latin-1 "503 Service
    # indisponible", e acute): its words reach the bus repaired, and the launcher
    # lives on.
    latin1 = StatusLineServer(b"503 Service indisponible \xe9")
    other = start_launcher(BIN, latin1.url(), launcher_env(display, os.path.join(work, "home2")))
    try:
        shown = "could not fetch the update manifest: server said 503 Service indisponible \ufffd"

        def status_shown():
            app2 = find_app(pid=other.pid)
            if app2 is None:
                return False
            app2.clearCache()  # the names as they are now
            return shown in [n.name for n in by_role(app2, "label")]

        check("a status line that is not UTF-8 reaches the bus repaired", pump(20, status_shown),
              [n.name for n in by_role(find_app(pid=other.pid), "label")])
        check("the launcher lives on", not pump(1, lambda: other.poll() is not None), other.returncode)
    finally:
        other.kill()

    # A game that crashed: played with -play through its real waiting process,
    # the next window names it with COPY LOG and PLAY with the version that
    # worked, and PLAY 1.0 through the bus starts that one.
    home3 = os.path.join(work, "home3")
    versions = os.path.join(home3, ".local", "share", "AMBREVAST", "versions")
    ran = os.path.join(work, "ran-1.0")
    for version, game in (("1.1", "#!/bin/sh\necho crashing\nkill -SEGV $$\n"),
                          ("1.0", "#!/bin/sh\ntouch '%s'\n" % ran)):
        os.makedirs(os.path.join(versions, version))
        with open(os.path.join(versions, version, "ambrevast"), "w") as f:
            f.write(game)
        os.chmod(os.path.join(versions, version, "ambrevast"), 0o755)
    os.chmod(os.path.join(home3, ".local", "share", "AMBREVAST"), 0o700)
    env3 = launcher_env(display, home3)
    played = subprocess.run([f"{BIN}/ambrevast-launcher-e2e", "-play", "1.1"], env=env3)
    record = os.path.join(versions, "1.1", "game.run.json")
    check("-play ends at once with status 0", played.returncode == 0, played.returncode)
    check("the waiting process records the crash",
          pump(10, lambda: os.path.exists(record) and '"signal": "SIGSEGV"' in open(record).read()))
    crashed = start_launcher(BIN, latin1.url(), env3)
    try:
        def failure_shown():
            app3 = find_app(pid=crashed.pid)
            if app3 is None:
                return False
            app3.clearCache()
            return any(n.name.startswith("1.1 ended after ") and n.name.endswith(" s with signal SIGSEGV")
                       for n in by_role(app3, "label"))

        check("the next window names the failed run", pump(20, failure_shown),
              [n.name for n in by_role(find_app(pid=crashed.pid), "label")])
        names3 = [b.name for b in by_role(find_app(pid=crashed.pid), "push button")]
        check("COPY LOG and PLAY 1.0 beside it", "COPY LOG" in names3 and "PLAY 1.0" in names3, names3)
        named(by_role(find_app(pid=crashed.pid), "push button"), "PLAY 1.0").queryAction().doAction(0)
        check("PLAY 1.0 through the bus starts the version that worked",
              pump(10, lambda: os.path.exists(ran)))
        check("and the launcher gets out of the way", pump(10, lambda: crashed.poll() is not None))
    finally:
        crashed.kill()
finally:
    for p in (launcher, server, xvfb):
        if p is not None:
            p.kill()
    shutil.rmtree(work, ignore_errors=True)

check.finish()
