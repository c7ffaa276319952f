#!/usr/bin/python3
"""Drag and drop in the real window under a private Xvfb (no window manager), driven with
xdotool: a file dragged onto a folder row moves there on disk; a drag carried out of the window
reaches another application as the file:// URIs of the dragged files; a file dragged in from that
application is copied into the folder shown. The other application is the small Qt program built
with the tests (drop_peer)."""
import os
import queue
import shutil
import subprocess
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402


check = harness.check


class Lines:
    """A process's standard output, line by line, waited on without blocking the test."""

    def __init__(self, stream):
        self.q = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.q.put(line.rstrip("\n"))

    def _drain(self):
        try:
            while True:
                self.seen.append(self.q.get_nowait())
        except queue.Empty:
            pass

    def wait(self, pred, timeout):
        def step():
            self._drain()
            return next((line for line in self.seen if pred(line)), None)
        return harness.poll(step, timeout, 0.02)

    def wait_count(self, pred, count, timeout):
        """Until `count` lines so far match."""
        def step():
            self._drain()
            return sum(1 for line in self.seen if pred(line)) >= count
        return harness.poll(step, timeout, 0.02)


def main():
    program, peer_program = sys.argv[1], sys.argv[2]
    for tool in ("xdotool", "xprop"):
        if not shutil.which(tool):
            print(f"{tool} is not installed")
            return harness.SKIP
    with harness.Sandbox() as box:
        folder = os.path.join(box.root, "work folder")
        os.mkdir(folder)
        os.mkdir(os.path.join(folder, "Target"))
        for name in ("carry #1.txt", "moveme.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write(name)
        elsewhere = os.path.join(box.root, "elsewhere")
        os.mkdir(elsewhere)
        incoming = os.path.join(elsewhere, "incoming file.txt")
        with open(incoming, "w") as f:
            f.write("from the peer")

        xvfb, display = harness.start_xvfb()
        started = []
        try:
            sock = os.path.join(box.runtime, "observer.sock")
            env = box.env(display)
            app = subprocess.Popen([program, folder, "--observer-socket", sock], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            started.append(app)
            log = Lines(app.stderr)

            def snapshot():
                try:
                    return harness.ask_observer(sock, timeout=2.0)
                except (OSError, ValueError):
                    return None

            check(harness.poll(lambda: (snapshot() or {}).get("ready"), 60, 0.1), "the window never became ready")
            xenv = dict(os.environ, DISPLAY=display)

            def xdo(*args):
                return subprocess.run(["xdotool", *map(str, args)], env=xenv, check=True, capture_output=True,
                                      text=True).stdout

            win = xdo("search", "--pid", app.pid).split()[-1]
            # Room beside the window for the other application.
            xdo("windowmove", "--sync", win, 0, 0)
            xdo("windowsize", "--sync", win, 800, 600)
            check(harness.poll(lambda: ((snapshot() or {}).get("root_rect") or [0, 0, 0])[2] == 800, 20, 0.05),
                  "the window did not take the size 800 × 600")
            props = subprocess.run(["xprop", "-id", win, "XdndAware"], env=xenv, capture_output=True, text=True)
            check("XdndAware" in props.stdout and "not found" not in props.stdout,
                  f"the window is no drop target: {props.stdout.strip()}")
            geo = {}
            for line in xdo("getwindowgeometry", "--shell", win).split():
                k, v = line.split("=")
                geo[k] = int(v)
            wx, wy = geo["X"], geo["Y"]

            def entry_point(name):
                s = snapshot()
                names = sorted(os.listdir(folder), key=lambda n: (not os.path.isdir(os.path.join(folder, n)),
                                                                   n.lower()))
                i = names.index(name)
                left, top = s["content_rect"][0], s["content_rect"][1]
                return wx + int(left) + 80, wy + int(top) + 30 + 34 * i + 17

            def start_drag(name):
                # The window takes the pointer's events in the order they are sent, so only the
                # log lines are waited on, to show the steps happened.
                drags = sum(1 for line in log.seen if "drag begins" in line)
                x, y = entry_point(name)
                xdo("mousemove", "--sync", x, y)
                xdo("mousedown", 1)
                xdo("mousemove", "--sync", x + 12, y + 2)
                check(log.wait_count(lambda l: l == "drag armed", drags + 1, 10),
                      f"pressing {name} logged no \"drag armed\"")
                check(log.wait_count(lambda l: l == "drag begins", drags + 1, 10),
                      f"moving 12 pixels from {name} logged no \"drag begins\"")
                return x, y

            # 1. Onto a folder row: the file moves there.
            start_drag("moveme.txt")
            tx, ty = entry_point("Target")
            xdo("mousemove", "--sync", tx, ty)
            xdo("mouseup", 1)
            check(harness.poll(lambda: os.path.exists(os.path.join(folder, "Target", "moveme.txt")), 20, 0.05),
                  "the drop on Target did not move moveme.txt there")
            check(not os.path.exists(os.path.join(folder, "moveme.txt")), "moveme.txt is still in the folder")
            print("a drag onto the Target row moved moveme.txt")

            # 2. Out of the window into another application: it receives the file URIs.
            peer = subprocess.Popen([peer_program, "accept", "900", "100"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            started.append(peer)
            peer_lines = Lines(peer.stdout)
            check(peer_lines.wait(lambda l: l == "ready", 30), "the drop target program did not show")
            x, y = start_drag("carry #1.txt")
            xdo("mousemove", "--sync", 790, y)
            xdo("mousemove", 860, y)
            check(log.wait(lambda l: "carrying the drag out of this app as a client drag" in l, 10),
                  "the hand-over was not logged")
            # The desktop drag runs from here; each move tells the receiver where the pointer is.
            for i in range(60):
                xdo("mousemove", 1000 + i % 5, 200 + i % 7)
                if peer_lines.wait(lambda l: l == "enter", 0.1):
                    break
            check(peer_lines.wait(lambda l: l == "enter", 5), "the drag never entered the other application")
            # Released before the window knows the receiver takes it, the drag would be cancelled.
            for i in range(60):
                if log.wait(lambda l: l == "the receiver under the pointer takes the drop", 0.1):
                    break
                xdo("mousemove", 1010 + i % 5, 210 + i % 7)
            check(log.wait(lambda l: l == "the receiver under the pointer takes the drop", 5),
                  "the window never heard that the other application takes the drop")
            xdo("mouseup", 1)
            uri = "file://" + urllib.parse.quote(os.path.join(folder, "carry #1.txt"))
            got = peer_lines.wait(lambda l: l.startswith("drop "), 20)
            check(got, f"the other application received no drop: {peer_lines.seen} {log.seen[-5:]}")
            check(urllib.parse.unquote(got[len("drop "):]) == urllib.parse.unquote(uri) and "%23" in got,
                  f"the other application received {got!r}, not {uri!r}")
            check(os.path.exists(os.path.join(folder, "carry #1.txt")), "the window moved the file it carried out")
            harness.stop(peer)
            print("a drag out of the window gave the other application", got[len("drop "):])

            # 3. From the other application into the window: the file is copied into the folder shown.
            peer = subprocess.Popen([peer_program, "drag", incoming, "900", "100"], env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
            started.append(peer)
            peer_lines = Lines(peer.stdout)
            check(peer_lines.wait(lambda l: l == "ready", 30), "the drag source program did not show")
            xdo("mousemove", "--sync", 1000, 200)
            xdo("mousedown", 1)
            check(peer_lines.wait(lambda l: l == "drag started", 10), "the other application started no drag")
            s = snapshot()
            bx, by = wx + int(s["content_rect"][0]) + 200, wy + 30 + 34 * 4 + 120 + int(s["content_rect"][1])
            for i in range(60):
                xdo("mousemove", bx + i % 5, by + i % 7)
                if peer_lines.wait(lambda l: l == "accepted here", 0.1):
                    break
            check(peer_lines.wait(lambda l: l == "accepted here", 5), "the window never took the drag over its folder")
            xdo("mouseup", 1)
            copied = os.path.join(folder, "incoming file.txt")
            check(harness.poll(lambda: os.path.exists(copied), 20, 0.05), "the dropped file was not copied in")
            check(peer_lines.wait(lambda l: l == "drag dropped", 10), "the other application saw no accepted drop")
            check(os.path.exists(incoming), "the dropped file left its folder: it was moved, not copied")
            with open(copied) as f:
                check(f.read() == "from the peer", "the copy holds something else")
            print("a drop from the other application copied incoming file.txt")
        finally:
            for p in reversed(started):
                harness.stop(p)
            harness.stop(xvfb)
    return 0


if __name__ == "__main__":
    sys.exit(main())
