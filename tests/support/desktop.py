# What the desktop tests written in Python share: a release of one game version
# served on loopback, a headless X server with a window manager, the launcher
# started against it, the screen reader Orca, and a tally of checks.

import os
import random
import re
import subprocess
import sys
import threading
import time
import tty


class Checks:
    """Prints each check as it is made and remembers the failures."""

    def __init__(self):
        self.count = 0
        self.failures = []

    def __call__(self, what, ok, detail=""):
        self.count += 1
        print(("ok   " if ok else "FAIL ") + what + (f": {detail}" if detail and not ok else ""), flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def finish(self):
        print(f"{self.count - len(self.failures)} passed, {len(self.failures)} failed")
        sys.exit(1 if self.failures else 0)


def poll(seconds, until, step=0.02):
    """Returns True as soon as `until()` is true, False after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        if until():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(step)


def publish_release(bin_dir, key, work, size=3 << 20):
    """Signs a release of version 1.0 (a game of about `size` bytes) under
    work/release and returns its folder."""
    release = os.path.join(work, "release")
    os.makedirs(os.path.join(release, "builds"))
    with open(os.path.join(release, "builds", "1.0"), "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n" + os.urandom(size))
    with open(os.path.join(release, "release.json"), "w") as f:
        f.write('{"latest":"1.0","builds":[{"version":"1.0","stage":"beta","short":"night skies",'
                '"notes":"A faster start.","file":"builds/1.0"}]}')
    subprocess.run([f"{bin_dir}/ambrevast-publish", "manifest", key, release,
                    os.path.join(release, "release.json"), "--generated", "2026-01-01T00:00:00Z"],
                   check=True, stdout=subprocess.DEVNULL)
    return release


def serve(bin_dir, release):
    """Serves `release` on loopback; returns the server and its manifest URL."""
    server = subprocess.Popen([f"{bin_dir}/ambrevast-publish", "serve", release], stdout=subprocess.PIPE, text=True)
    base = server.stdout.readline().split(" at ")[1].strip()
    return server, base + "manifest.json"


def start_x():
    """Starts a headless X server; returns it and its display name."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24"],
                            pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    # The server writes the number and a line end once it takes connections,
    # not always in one piece.
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 64)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def start_window_manager(env):
    """Starts openbox on the display of `env` and waits until it manages windows
    (a window mapped before then may stay unmanaged and hidden)."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)

    def managing():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True,
                             text=True).stdout
        return "window id" in out

    if not poll(20, managing):
        wm.kill()
        raise RuntimeError("openbox did not start: " + wm.communicate()[1])
    return wm


def private_desktop(display, work):
    """The environment of a desktop on `display` whose home and settings are
    folders under `work`, so that nothing touches the user's own; and a folder for
    the screen reader's settings."""
    private = {name: os.path.join(work, name) for name in ("home", "config", "data", "cache", "prefs")}
    for path in private.values():
        os.makedirs(path, exist_ok=True)
    env = dict(os.environ, DISPLAY=display, HOME=private["home"], XDG_CONFIG_HOME=private["config"],
               XDG_DATA_HOME=private["data"], XDG_CACHE_HOME=private["cache"])
    return env, private["prefs"]


def launcher_env(display, home):
    """The environment of a launcher whose data folder is under `home`."""
    env = dict(os.environ, DISPLAY=display, HOME=home)
    env.pop("LOCALAPPDATA", None)
    env.pop("APPDATA", None)
    # The window opens at scale 1, whatever the desktop running this.
    env.pop("GDK_SCALE", None)
    env.pop("AMBREVAST_SCALE", None)
    return env


def start_launcher(bin_dir, url, env, *flags):
    return subprocess.Popen([f"{bin_dir}/ambrevast-launcher-e2e", "-url", url, *flags], env=env,
                            stderr=subprocess.DEVNULL)


class Orca:
    """Orca with speech and braille off, its debug output read as it is written.
    The output goes to a pseudo-terminal, which Orca writes line by line (to a
    file it would write in blocks, and the last words would wait)."""

    SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'")

    def __init__(self, env, prefs):
        self.env, self.prefs = env, prefs
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.lock = threading.Lock()
        self.text = ""
        self.process = None
        threading.Thread(target=self.read, daemon=True).start()

    @staticmethod
    def others():
        """True while an Orca of this user runs: Orca refuses to start beside one."""
        return subprocess.run(["pgrep", "-x", "-u", str(os.getuid()), "orca"],
                              stdout=subprocess.DEVNULL).returncode == 0

    def start(self, seconds=120):
        """Starts Orca and waits until it listens. While another runs (another
        test, a benchmark, the user's own) it waits its turn. Returns False when
        Orca failed on its own, or no turn came within `seconds` (others() then
        says so)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.others():
                time.sleep(0.5 + random.random())
                continue
            with self.lock:
                self.text = ""
            self.process = subprocess.Popen(
                ["orca", "--disable", "speech", "--disable", "braille", "--user-prefs", self.prefs,
                 "--debug-file", os.ttyname(self.slave)],
                env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            listening = lambda: "ORCA: Starting registry" in self.log()  # noqa: E731
            if poll(30, lambda: listening() or self.process.poll() is not None) and listening():
                return True
            self.stop()
            # Orca looks for another one just before it launches; past that
            # point it failed on its own.
            if "About to launch Orca" in self.log():
                return False
        return False

    def read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            with self.lock:
                self.text += chunk.decode(errors="replace")

    def log(self):
        with self.lock:
            return self.text

    def said(self):
        """Everything Orca would have said so far, one utterance a line."""
        out = []
        for line in self.log().splitlines():
            m = self.SPOKEN.search(line)
            if m:
                # The voice settings follow the closing quote: "...'{'established': False}".
                words = m.group(1)
                out.append(words[:words.rfind("'{")] if "'{" in words else words)
        return out

    def hear(self, wanted, after=0, seconds=15):
        """Waits until an utterance from index `after` on contains `wanted`;
        returns the index after it, or None."""
        found = []

        def heard():
            for i, words in enumerate(self.said()[after:], after):
                if wanted in words:
                    found.append(i + 1)
                    return True
            return False

        return found[0] if poll(seconds, heard) else None

    def stop(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait()
