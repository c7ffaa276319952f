#!/usr/bin/python3
"""The context menu in the real window under a private Xvfb: a right-click on a file selects it and
opens its menu, Copy there and Paste from the folder's background menu make a numbered copy."""
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

# The list's column header and row heights at item and text scale 1.
HEADER = 30
ROW = 34


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def main():
    program = sys.argv[1]
    if not shutil.which("xdotool"):
        print("xdotool is not installed")
        return harness.SKIP
    with harness.Sandbox() as box:
        folder = os.path.join(box.root, "work")
        os.mkdir(folder)
        with open(os.path.join(folder, "Report.pdf"), "w") as f:
            f.write("%PDF-1.4 report")
        xvfb, display = harness.start_xvfb()
        app = None
        try:
            sock = os.path.join(box.runtime, "observer.sock")
            env = box.env(display, XDG_TEMPLATES_DIR=os.path.join(box.root, "no-templates"))
            app = subprocess.Popen([program, folder, "--observer-socket", sock], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)

            def snapshot():
                try:
                    return harness.ask_observer(sock, timeout=2.0)
                except (OSError, ValueError):
                    return None

            ready = harness.poll(lambda: (s := snapshot()) and s.get("ready") and s, 60, 0.1)
            check(ready, "the window never became ready")
            xenv = dict(os.environ, DISPLAY=display)
            wins = subprocess.run(["xdotool", "search", "--pid", str(app.pid)], env=xenv, capture_output=True,
                                  text=True).stdout.split()
            check(wins, "xdotool found no window of the program")
            win = wins[-1]
            subprocess.run(["xdotool", "windowfocus", "--sync", win], env=xenv, check=True)

            def key(*names):
                subprocess.run(["xdotool", "key", "--clearmodifiers", *names], env=xenv, check=True)

            def right_click(x, y):
                subprocess.run(["xdotool", "mousemove", "--window", win, str(int(x)), str(int(y))], env=xenv,
                               check=True)
                subprocess.run(["xdotool", "click", "3"], env=xenv, check=True)

            left, top, right, bottom = ready["content_rect"]
            vleft, vtop, vright, vbottom = ready["viewport_rect"]
            row_y = top + HEADER + ROW / 2
            check(row_y < vbottom, f"the first row is not in the viewport {ready['viewport_rect']}")

            # A right-click on the file selects it and opens its menu; the menu's keys choose Copy,
            # the fourth item (Open, Rename, Cut, Copy).
            right_click(left + 60, row_y)
            check(harness.poll(lambda: (snapshot() or {}).get("selected_names") == ["Report.pdf"], 10, 0.05),
                  "the right-click did not select Report.pdf")
            key("Down", "Down", "Down", "Down", "Return")

            # The background below the row: its menu starts with Paste now that something is copied.
            right_click(left + 60, min(row_y + ROW * 2, vbottom - 10))
            key("Down", "Return")
            check(harness.poll(lambda: os.path.exists(os.path.join(folder, "Report 2.pdf")), 20, 0.05),
                  "Copy from the file's menu and Paste from the background menu made no Report 2.pdf")
            check(harness.poll(lambda: (snapshot() or {}).get("entry_count") == 2, 10, 0.05),
                  "the window does not list the copy")
            print("a right-click, Copy, a right-click on the background and Paste made Report 2.pdf")
            return 0
        finally:
            if app is not None:
                if app.poll() is None:
                    app.send_signal(signal.SIGTERM)
                try:
                    app.wait(30)
                except subprocess.TimeoutExpired:
                    harness.stop(app)
            harness.stop(xvfb)


if __name__ == "__main__":
    sys.exit(main())
