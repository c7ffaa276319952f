"""Shared pieces of the window tests: a private X server, a fixture folder, a private home, and
stopping exactly the processes a test started (and what they spawned) by their PIDs."""
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

SKIP = 77

# No session bus, said plainly: without any address libdbus tries to start a bus for the display,
# which leaves a daemon behind where it can and leaks inside libdbus where it cannot.
NO_SESSION_BUS = "unix:path=/nonexistent/files-tests-no-session-bus"

ENTRIES = [("Projects", True), ("Photos", True), ("notes.txt", False), ("budget.ods", False),
           ("diagram.png", False)]


def start_xvfb():
    """A private X server on a display number of its own. Tests run side by side, and X servers
    that pick "the first free number" can race each other over a lock left by one that died, then
    both believe they own it; a random number well away from the usual ones avoids the crowd."""
    for _ in range(20):
        number = random.randrange(1000, 30000)
        r, w = os.pipe()
        proc = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(w), "-screen", "0", "1280x800x24",
                                 "-nolisten", "tcp", "-br"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            ready = f.readline().strip()
        if ready == str(number) and accepts_connections(number):
            return proc, f":{number}"
        stop(proc)  # the number was taken, or the server never listened
    raise RuntimeError("Xvfb did not start")


def accepts_connections(number, timeout=20.0):
    """Whether the X server's socket takes a connection: it may report its number a moment before
    it listens, and a client connecting then (on a busy machine) is refused."""
    address = f"/tmp/.X11-unix/X{number}"

    def connects():
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(address)
                return True
            except OSError:
                return False

    return bool(poll(connects, timeout, 0.02))


class Sandbox:
    """A fixture folder, a home and a 0700 runtime folder, removed on exit."""

    def __enter__(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="files-a11y-"))
        self.folder = os.path.join(self.root, "fixture")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.folder)
        os.mkdir(self.home)
        os.mkdir(self.runtime, 0o700)
        for name, is_dir in ENTRIES:
            path = os.path.join(self.folder, name)
            if is_dir:
                os.mkdir(path)
            else:
                with open(path, "w") as f:
                    f.write(name)
        return self

    def env(self, display, **extra):
        env = dict(os.environ, DISPLAY=display, HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"), ORVO_WORKSPACE_ROOTS="",
                   DBUS_SESSION_BUS_ADDRESS=NO_SESSION_BUS)
        for k in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS"):
            env.pop(k, None)
        env.update(extra)
        return env

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


def descendants(pid):
    """PIDs of every live process below pid (read from /proc)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def stop(target, grace=3.0):
    """Stops a process (a Popen or a PID) and everything it started, each by its PID: TERM, then
    KILL after a grace."""
    pid = target.pid if isinstance(target, subprocess.Popen) else target
    pids = descendants(pid)[::-1] + [pid]
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    for p in pids:
        if isinstance(target, subprocess.Popen) and p == pid:
            try:
                target.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                target.kill()
                target.wait()
            continue
        while alive(p) and time.monotonic() < deadline:
            reap(p)
            time.sleep(0.05)
        if alive(p):
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        reap(p)


def reap(pid):
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def poll(fn, timeout, step=0.1, transient=None):
    """Calls fn until it returns something true, or returns None after timeout seconds. An error
    that transient(e) accepts counts as a false answer: the next call may see a settled state."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = fn()
        except Exception as e:
            if transient is None or not transient(e):
                raise
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


def ask_observer(path, timeout=5.0):
    """The observer snapshot the window answers on its socket: exactly one JSON line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        return read_observer_line(s)


def read_observer_line(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    lines = data.decode("utf-8").split("\n")
    if len(lines) != 2 or lines[1] != "":
        raise AssertionError(f"expected exactly one line ended by a line break, got {data[:200]!r}")
    return json.loads(lines[0])


def check(cond, what):
    if not cond:
        raise AssertionError(what)


class AppWindow:
    """The program on a folder under a private Xvfb: ready, its window focused, driven with xdotool
    and watched through its observer socket; stopped with SIGTERM, and the server with it, on exit."""

    def __init__(self, box, program, folder, stderr=subprocess.PIPE, **env):
        self.box, self.program, self.folder, self.stderr, self.extra = box, program, folder, stderr, env
        self.app = None
        self.xvfb = None

    def __enter__(self):
        self.xvfb, self.display = start_xvfb()
        try:
            self.sock = os.path.join(self.box.runtime, "observer.sock")
            self.app = subprocess.Popen([self.program, self.folder, "--observer-socket", self.sock],
                                        env=self.box.env(self.display, **self.extra), stdout=subprocess.DEVNULL,
                                        stderr=self.stderr, text=True)
            check(poll(lambda: (self.snapshot() or {}).get("ready"), 60, 0.1), "the window never became ready")
            self.xenv = dict(os.environ, DISPLAY=self.display)
            wins = self.xdo("search", "--pid", self.app.pid).split()
            check(wins, "xdotool found no window of the program")
            self.win = wins[-1]
            self.xdo("windowfocus", "--sync", self.win)
        except BaseException:
            self.__exit__()
            raise
        return self

    def snapshot(self):
        try:
            return ask_observer(self.sock, timeout=2.0)
        except (OSError, ValueError):
            return None

    def xdo(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.xenv, check=True, capture_output=True,
                              text=True).stdout

    def key(self, *names):
        self.xdo("key", "--clearmodifiers", *names)

    def type_text(self, text):
        self.xdo("type", "--delay", "20", text)

    def __exit__(self, *exc):
        if self.app is not None:
            if self.app.poll() is None:
                self.app.send_signal(signal.SIGTERM)
            try:
                self.app.wait(30)
            except subprocess.TimeoutExpired:
                stop(self.app)
        if self.xvfb is not None:
            stop(self.xvfb)
