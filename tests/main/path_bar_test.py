#!/usr/bin/python3
"""The location field in the real window under a private Xvfb: Primary+L, a typed absolute path
and Enter open it; "~/docs" opens the home's docs; Escape opens nothing; Backspace goes up once
the field is closed."""
import os
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402


check = harness.check


def main():
    program = sys.argv[1]
    if not shutil.which("xdotool"):
        print("xdotool is not installed")
        return harness.SKIP
    with harness.Sandbox() as box:
        folder = os.path.join(box.root, "work")
        elsewhere = os.path.join(box.root, "far", "other place")
        docs = os.path.join(box.home, "docs")
        for d in (folder, elsewhere, docs):
            os.makedirs(d)
        with harness.AppWindow(box, program, folder) as w:
            snapshot, key, type_text = w.snapshot, w.key, w.type_text

            def directory():
                return (snapshot() or {}).get("directory")

            check(harness.poll(lambda: directory() == folder, 10, 0.05), f"started in {directory()!r}")

            # Escape closes the field and opens nothing, though a path was typed.
            key("ctrl+l", "ctrl+a")
            type_text(elsewhere)
            key("Escape")
            # Were the field still open, Enter would open the typed path and Backspace would edit it.
            key("Return", "BackSpace")
            check(harness.poll(lambda: directory() == box.root, 10, 0.05),
                  f"after Escape, Enter and Backspace the window shows {directory()!r}")
            print("Escape in the field opened nothing")

            key("ctrl+l", "ctrl+a")
            type_text(elsewhere)
            key("Return")
            check(harness.poll(lambda: directory() == elsewhere, 10, 0.05),
                  f"a typed absolute path opened {directory()!r}")
            print(f"Primary+L, {elsewhere!r} and Enter opened it")

            key("ctrl+l", "ctrl+a")
            type_text("~/docs")
            key("Return")
            check(harness.poll(lambda: directory() == docs, 10, 0.05), f"~/docs opened {directory()!r}")
            print("~/docs opened the home's docs")

            key("BackSpace")
            check(harness.poll(lambda: directory() == box.home, 10, 0.05), f"Backspace went to {directory()!r}")
            print("Backspace went up to the home")
            return 0


if __name__ == "__main__":
    sys.exit(main())
