#!/usr/bin/python3
"""Opens the real window under a private Xvfb, grabs the screen while it shows a folder, and
checks that it drew the folder and closed cleanly."""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402


def grab(display):
    """The root window as rows of (r, g, b), through xwd; None when xwd is missing."""
    if not shutil.which("xwd"):
        return None
    data = subprocess.run(["xwd", "-root", "-silent", "-display", display], check=True,
                          capture_output=True).stdout
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bpp, bpl, ncolors = fields[7], fields[11], fields[12], fields[19]
    if bpp != 32:
        return None
    off = header_size + ncolors * 12
    fmt = "<I" if byte_order == 0 else ">I"
    rows = []
    for y in range(0, height, 4):
        row = []
        base = off + y * bpl
        for x in range(0, width, 4):
            (px,) = struct.unpack_from(fmt, data, base + x * 4)
            row.append(((px >> 16) & 255, (px >> 8) & 255, px & 255))
        rows.append(row)
    return rows


def drawn_counts(rows):
    pixels = [p for row in rows for p in row]
    light = sum(1 for p in pixels if min(p) > 230)
    dark = sum(1 for p in pixels if max(p) < 90)
    return light, dark, len(pixels)


def looks_drawn(light, dark, total):
    return light >= total * 0.4 and dark >= 40


def ask_ready(sock):
    try:
        return harness.ask_observer(sock)["ready"]
    except (OSError, ValueError, KeyError):
        return False


def relaid_out_after_shrinking(display, sock):
    env = dict(os.environ, DISPLAY=display)
    if not harness.poll(lambda: ask_ready(sock), 15, 0.1):
        return False
    # The status bubble fades out 1.9 s after the first frame; until then the window redraws on
    # its own and would pick up the new size anyway. A slow machine can only make this check
    # pass without proving anything, never fail.
    time.sleep(2.5)
    found = subprocess.run(["xdotool", "search", "--name", "Files"], env=env, capture_output=True, text=True)
    windows = found.stdout.split()
    if not windows:
        return False
    subprocess.run(["xdotool", "windowsize", "--sync", windows[0], "500", "400"], env=env, check=True)

    def shrunk():
        try:
            return [round(v) for v in harness.ask_observer(sock)["root_rect"]] == [0, 0, 500, 400]
        except (OSError, ValueError, KeyError):
            return False

    return bool(harness.poll(shrunk, 15, 0.1))


def main():
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="files-window-")
    home = tempfile.mkdtemp(prefix="files-window-home-")
    for name in ["Projects", "Photos"]:
        os.mkdir(os.path.join(folder, name))
    for name in ["notes.txt", "budget.ods", "diagram.png"]:
        open(os.path.join(folder, name), "w").close()
    xvfb, display = harness.start_xvfb()
    try:
        # No session bus, said plainly: without any address libdbus would try to start one.
        env = dict(os.environ, DISPLAY=display, HOME=home, ORVO_WORKSPACE_ROOTS="",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   DBUS_SESSION_BUS_ADDRESS=harness.NO_SESSION_BUS)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("ORVO_UI_EXIT_AFTER_MS", None)
        sock = os.path.join(home, "observer.sock")
        app = subprocess.Popen([program, folder, "--observer-socket", sock], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
        # Look until the window is drawn (a sanitized build on a busy machine is slow to start),
        # then close it as a session manager would.
        rows, counts = None, (0, 0, 1)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and app.poll() is None:
            rows = grab(display)
            if rows is None:
                break
            counts = drawn_counts(rows)
            if looks_drawn(*counts):
                break
            time.sleep(0.1)
        # A window made smaller is laid out again at once, with no other event to prompt it.
        resized = None
        if app.poll() is None and shutil.which("xdotool"):
            resized = relaid_out_after_shrinking(display, sock)
        if app.poll() is None:
            app.send_signal(signal.SIGTERM)
        out, err = app.communicate(timeout=30)
        if app.returncode != 0:
            print("window exited with", app.returncode, err.decode(errors="replace"))
            return 1
        noise = [l for l in err.decode(errors="replace").splitlines() if "actor of the UI document" not in l]
        if noise:
            print("unexpected output on standard error:\n" + "\n".join(noise))
            return 1
        if rows is None:
            print("xwd is not installed: checked only that the window opened and closed cleanly")
            return 0
        light, dark, total = counts
        if not looks_drawn(light, dark, total):
            print(f"the window does not look drawn: {light} light and {dark} dark of {total} samples")
            return 1
        if resized is False:
            print("the window was made smaller but not laid out again")
            return 1
        print(f"window drawn ({light} light, {dark} dark samples) and closed cleanly")
        return 0
    finally:
        harness.stop(xvfb)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
