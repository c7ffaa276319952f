#!/usr/bin/python3
"""The context menu in the real window under a private Xvfb: a right-click on a file selects it and
opens its menu, Copy there and Paste from the folder's background menu make a numbered copy."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

# The list's column header and row heights at item and text scale 1.
HEADER = 30
ROW = 34


check = harness.check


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
        no_templates = os.path.join(box.root, "no-templates")
        with harness.AppWindow(box, program, folder, XDG_TEMPLATES_DIR=no_templates) as w:
            snapshot, key = w.snapshot, w.key
            ready = harness.poll(snapshot, 10, 0.05)
            check(ready, "the window gave no snapshot")

            def right_click(x, y):
                w.xdo("mousemove", "--window", w.win, int(x), int(y))
                w.xdo("click", "3")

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


if __name__ == "__main__":
    sys.exit(main())
