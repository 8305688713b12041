# The idle window's cost, seen and unseen, beside a GTK dialog (see bench/idle-cpu).
#   python3 bench/idle_cpu.py BUILD_DIR SECONDS MODE BEFORE_BIN

import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

build, seconds, mode, before = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "support"))
from desktop import Orca, launcher_env, poll, private_desktop, start_window_manager, start_x  # noqa: E402

# An idle program of the desktop's own toolkit: a dialog of four buttons.
DIALOG = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
d = Gtk.Dialog(title="Baseline")
for name in ("First", "Second", "Third", "Fourth"):
    d.add_button(name, Gtk.ResponseType.OK)
d.connect("destroy", Gtk.main_quit)
d.show_all()
Gtk.main()
"""

# A window above every other (override-redirect, so no window manager moves it)
# that covers the whole screen.
COVER = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(type=Gtk.WindowType.POPUP)
s = w.get_screen()
w.move(0, 0)
w.resize(s.get_width(), s.get_height())
w.show_all()
Gtk.main()
"""


def usage(pid):
    """CPU time (ns) and voluntary context switches of all threads of `pid`."""
    ns = switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                ns += int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return ns, switches


def measure(pid):
    """Share of one core (%) and wake-ups a second of `pid` over `seconds`."""
    ns0, sw0 = usage(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    ns1, sw1 = usage(pid)
    elapsed = time.monotonic() - t0
    return 100 * (ns1 - ns0) / 1e9 / elapsed, (sw1 - sw0) / elapsed


def xdotool(env, *args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.strip()


def window_of(env, name):
    found = []
    poll(20, lambda: found.append(xdotool(env, "search", "--name", f"^{name}$")) or found[-1] != "")
    return found[-1].split("\n")[0] if found and found[-1] else ""


def mapped(env, win):
    out = subprocess.run(["xwininfo", "-id", win], env=env, capture_output=True, text=True).stdout
    return "IsViewable" in out


def screen_saver(display, on):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    dpy = ctypes.c_void_p(x11.XOpenDisplay(display.encode()))
    if on:
        x11.XSetScreenSaver(dpy, 600, 0, 0, 1)
        x11.XForceScreenSaver(dpy, 1)  # ScreenSaverActive
    else:
        x11.XForceScreenSaver(dpy, 0)  # ScreenSaverReset
    x11.XSync(dpy, 0)
    x11.XCloseDisplay(dpy)


def line(what, cpu, wakes):
    print(f"{what:<44} {cpu:6.2f}% of a core  {wakes:6.1f} wake-ups a second", flush=True)


def states(name, pid, env, display, win, which):
    """Measures `pid` (whose window is `win`) in each state of `which`."""
    if "seen" in which:
        line(f"{name}, seen", *measure(pid))
    if "minimised" in which:
        xdotool(env, "windowminimize", win)
        poll(5, lambda: not mapped(env, win))
        time.sleep(1)
        line(f"{name}, minimised", *measure(pid))
        xdotool(env, "windowactivate", win)
        poll(5, lambda: mapped(env, win))
        time.sleep(1)
    if "covered" in which:
        cover = subprocess.Popen(["/usr/bin/python3", "-c", COVER], env=env, stderr=subprocess.DEVNULL)
        time.sleep(2)
        line(f"{name}, covered by another window", *measure(pid))
        cover.kill()
        cover.wait()
        time.sleep(1)
    if "saver" in which:
        screen_saver(display, True)
        time.sleep(1)
        line(f"{name}, screen saver on", *measure(pid))
        screen_saver(display, False)
        time.sleep(1)


def focus_latency(pid, env, win):
    """While the window is minimised, moves the focus between two buttons through
    the accessibility bus and times each until the bridge reports it."""
    import pyatspi
    from gi.repository import GLib

    events = []
    pyatspi.Registry.registerEventListener(lambda e: events.append((time.monotonic(), e.source.name, e.detail1)),
                                           "object:state-changed:focused")

    def pump(limit, until):
        end = time.monotonic() + limit
        context = GLib.MainContext.default()
        while time.monotonic() < end:
            while context.pending():
                context.iteration(False)
            if until():
                return True
            time.sleep(0.002)
        return until()

    def app():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name == "AMBREVAST" and a.get_process_id() == pid:
                return a
        return None

    if not pump(20, lambda: app() is not None):
        print("focus through the bus while minimised: the launcher is not on the bus")
        return
    buttons = []

    def find(node):
        if node.getRoleName() == "push button" and node.name in ("REFRESH", "close"):
            buttons.append(node)
        for i in range(node.childCount):
            find(node.getChildAtIndex(i))

    find(app().getChildAtIndex(0))
    xdotool(env, "windowminimize", win)
    poll(5, lambda: not mapped(env, win))
    time.sleep(1)
    took = []
    for k in range(12):
        button = buttons[k % len(buttons)]
        events.clear()
        start = time.monotonic()
        button.queryComponent().grabFocus()
        if pump(3, lambda: any(name == button.name and on for _, name, on in events)):
            took.append(next(t for t, name, on in events if name == button.name and on) - start)
        time.sleep(0.3)
    xdotool(env, "windowactivate", win)
    if took:
        print(f"focus through the bus while minimised: {min(took):.3f} / {statistics.median(took):.3f} / "
              f"{max(took):.3f} s (fastest / median / slowest of {len(took)}, goal 0.2 s)", flush=True)
    else:
        print("focus through the bus while minimised: never reported", flush=True)


work = tempfile.mkdtemp()
xvfb, display = start_x()
env, prefs = private_desktop(display, work)
wm = start_window_manager(env)
others = []
try:
    if mode == "--reader":
        # Listens to every object event, as a screen reader does.
        others.append(subprocess.Popen(["/usr/bin/python3", "-c", """
import pyatspi
pyatspi.Registry.registerEventListener(lambda e: None, "object:", "window:", "focus:")
pyatspi.Registry.start()"""], env=env, stderr=subprocess.DEVNULL))
        time.sleep(1)
    if mode == "--orca":
        orca = Orca(env, prefs)
        if not orca.start():
            sys.exit("Orca did not start: another one runs for this user")
        others.append(orca.process)

    def launcher(binary):
        home = tempfile.mkdtemp(dir=work)
        p = subprocess.Popen([binary, "-url", "http://127.0.0.1:1/manifest.json"],
                             env=launcher_env(display, home), stderr=subprocess.DEVNULL)
        win = window_of(env, "AMBREVAST")
        time.sleep(2)
        return p, win

    all_states = ("seen", "minimised", "covered", "saver")
    ours, win = launcher(f"{build}/bin/ambrevast-launcher")
    states("launcher", ours.pid, env, display, win, all_states)
    with open(f"/proc/{ours.pid}/status") as f:
        rss = next(line.split(None, 1)[1].strip() for line in f if line.startswith("VmRSS"))
    print(f"resident memory: {rss}")
    with open(f"/proc/{ours.pid}/maps") as f:
        print("the accessibility bridge is " + ("loaded" if "ambrevast-a11y" in f.read() else "not loaded"))
    if mode:
        focus_latency(ours.pid, env, win)
    ours.kill()
    ours.wait()

    dialog = subprocess.Popen(["/usr/bin/python3", "-c", DIALOG], env=env, stderr=subprocess.DEVNULL)
    time.sleep(2)
    states("GTK dialog (baseline)", dialog.pid, env, display, window_of(env, "Baseline"), ("seen", "minimised"))
    dialog.kill()
    dialog.wait()

    if before:
        old, win = launcher(before)
        states("launcher before", old.pid, env, display, win, all_states)
        old.kill()
        old.wait()
finally:
    for p in others:
        p.kill()
    wm.kill()
    xvfb.kill()
    subprocess.run(["rm", "-rf", work])
