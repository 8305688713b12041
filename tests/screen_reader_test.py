#!/usr/bin/python3
# What a blind player hears: the screen reader Debian ships (Orca 43) against the
# launcher, in a private D-Bus session, under Xvfb with a window manager, its
# speech off and its debug output read for what it would say. Orca's settings
# live in a folder of the test's own.
#
# First a launcher started before the desktop's accessibility bus exists: it
# starts no bus itself, and is heard once Orca has started the bus. Then a
# launcher started with Orca running: its name and status on opening, the
# version list and a button on Tab (a control that cannot act skipped), an
# install started with Enter on INSTALL, its refusal while it runs, and its end.
# Orca runs once per user: the test waits for another one to end, and exits with
# 77 (skipped) if one runs all along.
#   screen_reader_test.py BIN_DIR E2E_KEY_FILE

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from desktop import (Checks, Orca, launcher_env, poll, private_desktop, publish_release, serve,  # noqa: E402
                     start_launcher, start_window_manager, start_x)

BIN, KEY = sys.argv[1], sys.argv[2]
check = Checks()


def key(name):
    subprocess.run(["xdotool", "key", name], env=desktop_env, check=True)


def window_shown():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^AMBREVAST$"], env=desktop_env,
                          stdout=subprocess.DEVNULL).returncode == 0


def accessibility_bus_runs():
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                         capture_output=True, text=True, check=True).stdout
    return "boolean true" in out


def heard_after(mark):
    return orca.said()[mark:]


work = tempfile.mkdtemp()
xvfb = wm = server = orca = launcher = None
try:
    release = publish_release(BIN, KEY, work, size=2 << 20)
    xvfb, display = start_x()
    desktop_env, prefs = private_desktop(display, work)
    wm = start_window_manager(desktop_env)
    server, manifest_url = serve(BIN, release)
    env = launcher_env(display, os.path.join(work, "player"))
    # A desktop that starts the accessibility bus only when a screen reader asks
    # for it: the launcher comes first.
    launcher = start_launcher(BIN, manifest_url, env, "-limit-rate", "1M")
    check("the launcher's window shows", poll(20, window_shown))
    check("the launcher starts no accessibility bus of its own", not accessibility_bus_runs())
    orca = Orca(desktop_env, prefs)
    if not orca.start():
        if Orca.others():
            print("skipped: Orca runs once per user, and another one ran all along")
            sys.exit(77)
        check("Orca starts", False, orca.log()[-3000:])
        check.finish()
    check("the launcher joins the bus Orca started", poll(20, lambda: "application | AMBREVAST" in orca.log()))
    check("its status line is said once Orca listens, its window having the focus",
          orca.hear("latest version is 1.0") is not None, orca.said())
    mark = len(orca.said())
    key("Tab")
    check("Tab in a launcher that was there first is heard",
          orca.hear("beta 1.0, night skies, not installed", mark) is not None, heard_after(mark))
    launcher.kill()
    launcher.wait()

    # A launcher opened with Orca running.
    mark = len(orca.said())
    launcher = start_launcher(BIN, manifest_url, env, "-limit-rate", "1M")
    at = orca.hear("AMBREVAST", mark)
    check("its name is said on opening", at is not None, heard_after(mark))
    check("then its status line",
          at is not None and poll(15, lambda: any(s in words for words in orca.said()[at:]
                                                  for s in ("checking for updates", "latest version is 1.0"))),
          heard_after(mark))
    at = orca.hear("latest version is 1.0", mark)
    check("the end of the check is said", at is not None, heard_after(mark))

    mark = len(orca.said())
    key("Tab")
    at = orca.hear("beta 1.0, night skies, not installed", mark)
    check("the first Tab says the version list's selected row", at is not None, heard_after(mark))
    mark = len(orca.said())
    key("Tab")
    check("the next Tab says REFRESH", orca.hear("REFRESH push button", mark) is not None, heard_after(mark))
    mark = len(orca.said())
    key("Tab")
    at = orca.hear("INSTALL push button", mark)
    check("the next Tab skips REMOVE, which cannot act, and says INSTALL",
          at is not None and not any("REMOVE" in words for words in orca.said()[mark:at]), heard_after(mark))

    mark = len(orca.said())
    key("Return")
    at = orca.hear("installing 1.0", mark)
    check("Enter on INSTALL starts the install, and it is said", at is not None, heard_after(mark))
    key("Return")
    check("INSTALL pressed again while it runs is refused, and the refusal is said",
          orca.hear("INSTALL is not available while an install runs", at or mark) is not None, heard_after(mark))
    check("the end of the install is said", orca.hear("installed 1.0", mark, 30) is not None, heard_after(mark))
finally:
    if check.failures and orca is not None:
        # What Orca did, for whoever looks into the failure.
        kept = os.path.join(tempfile.gettempdir(), f"ambrevast-orca-{os.getpid()}.log")
        with open(kept, "w") as f:
            f.write(orca.log())
        print(f"Orca's debug output: {kept}")
    for p in (launcher, orca, server, wm, xvfb):
        if p is not None:
            p.kill() if isinstance(p, subprocess.Popen) else p.stop()
    shutil.rmtree(work, ignore_errors=True)

check.finish()
