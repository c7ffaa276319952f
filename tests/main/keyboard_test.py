#!/usr/bin/python3
"""The file operations at the keyboard, in the real window under a private Xvfb: copy and paste
number the copy, Delete moves to the Trash, Primary+Z brings it back, Primary+Shift+N makes
"New Folder" in rename mode and typing a name renames it."""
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
        os.mkdir(folder)
        with open(os.path.join(folder, "Report.pdf"), "w") as f:
            f.write("%PDF-1.4 report")
        trash = os.path.join(box.home, ".local", "share", "Trash", "files")
        with harness.AppWindow(box, program, folder) as w:
            snapshot, key = w.snapshot, w.key

            def exists(*parts):
                return os.path.lexists(os.path.join(*parts))

            def selected(name):
                return lambda: (snapshot() or {}).get("selected_names") == [name]

            # Copy and paste: the copy takes the next free name.
            key("Down")
            check(harness.poll(selected("Report.pdf"), 10, 0.05), "Down did not select Report.pdf")
            key("ctrl+c")
            key("ctrl+v")
            check(harness.poll(lambda: exists(folder, "Report 2.pdf"), 20, 0.05), "the paste made no Report 2.pdf")
            check(harness.poll(lambda: (snapshot() or {}).get("entry_count") == 2, 10, 0.05),
                  "the window does not list the copy")
            print("Primary+C, Primary+V made Report 2.pdf")

            # Delete moves the selection to the Trash; Primary+Z brings it back.
            # The listing was read again after the paste; the copy is first or last by name.
            key("Home")
            if not harness.poll(selected("Report 2.pdf"), 5, 0.05):
                key("End")
            check(harness.poll(selected("Report 2.pdf"), 10, 0.05), "Home or End did not select Report 2.pdf")
            key("Delete")
            check(harness.poll(lambda: not exists(folder, "Report 2.pdf") and exists(trash, "Report 2.pdf"), 10,
                               0.05), "Delete did not move Report 2.pdf to the Trash")
            key("ctrl+z")
            check(harness.poll(lambda: exists(folder, "Report 2.pdf") and not exists(trash, "Report 2.pdf"), 10,
                               0.05), "Primary+Z did not bring Report 2.pdf back")
            print("Delete trashed it and Primary+Z restored it")

            # A new folder opens in rename mode with its name selected; typing renames it.
            key("ctrl+shift+n")
            check(harness.poll(lambda: exists(folder, "New Folder"), 10, 0.05), "Primary+Shift+N made no folder")
            w.type_text("Projects")
            key("Return")
            check(harness.poll(lambda: exists(folder, "Projects") and not exists(folder, "New Folder"), 10, 0.05),
                  "typing a name and Enter did not rename the new folder")
            check(os.path.isdir(os.path.join(folder, "Projects")), "Projects is not a folder")
            check(harness.poll(selected("Projects"), 10, 0.05), "the renamed folder is not the selection")
            print("Primary+Shift+N and typing made the folder Projects")
            return 0


if __name__ == "__main__":
    sys.exit(main())
