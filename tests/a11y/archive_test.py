#!/usr/bin/python3
"""Archives in the real window under a private Xvfb, read by a screen reader's client: Enter on a
ZIP browses into it with the read-only status, Enter on a member file only says to extract first,
and Extract archive… from the context menu writes the folder beside it. Exits 77 (skipped) when
AT-SPI or xdotool cannot run here."""
import os
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_test as at  # noqa: E402
import harness  # noqa: E402

check = harness.check
READ_ONLY = "Archives are read-only until extracted"
OPEN_AFTER = "Extract this archive to open or edit files inside it"
MEMBERS = {"Photos/Coast/IMG_2048.jpg": b"photo", "Documents/Itinerary.pdf": b"document",
           "Read me.txt": b"A trip archive", "Grüße/Übersicht.txt": "äöü".encode()}


def run(program, box, started):
    display, env, pyatspi = at.start_atspi(box, started)
    folder = os.path.join(box.root, "work")
    os.mkdir(folder)
    archive = os.path.join(folder, "trip.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, body in MEMBERS.items():
            z.writestr(name, body)
    app, root, wins = at.launch_window(program, folder, env, started, pyatspi)
    key = at.key

    def status():
        # The line the status bubble shows, the selection's count after the message.
        node = at.find(root, lambda a: a.getRole() == pyatspi.ROLE_STATUS_BAR)
        return at.value_of(node) if node is not None else None

    def folder_shown():
        return at.value_of(root) or ""

    def rows():
        table = at.find_table(pyatspi, root)
        return [r.name for r in at.cells_of(pyatspi, table)] if table is not None else []

    # The only entry: Down selects it, Enter browses into it.
    key("Down", "Return")
    check(at.poll(lambda: folder_shown().endswith("trip.zip"), 10, 0.1),
          f"Enter on trip.zip opened {folder_shown()!r}")
    check(at.poll(lambda: (status() or "").startswith(READ_ONLY), 5, 0.1), f"the status inside the archive is {status()!r}")
    check(at.poll(lambda: rows() == ["Documents", "Grüße", "Photos", "Read me.txt"], 5, 0.1),
          f"the archive's top lists {rows()}")
    print(f"Enter on trip.zip browsed into it: {rows()}, status {status()!r}")

    # The last row is the member file: Enter opens nothing and says why.
    key("End", "Return")
    check(at.poll(lambda: (status() or "").startswith(OPEN_AFTER), 5, 0.1), f"Enter on a member file left the status {status()!r}")
    check(folder_shown().endswith("trip.zip"), f"Enter on a member file moved to {folder_shown()!r}")
    print(f"Enter on Read me.txt: {status()!r}")

    # The selection's menu inside an archive: Open, then Extract archive….
    key("Menu")
    def menu():
        return at.find(root, lambda a: a.getRole() == pyatspi.ROLE_POPUP_MENU and a.name in at.MENU_NAMES, 2)
    m = at.poll(menu, 5, 0.1)
    check(m is not None, "the Menu key opened no menu")
    labels = [m.getChildAtIndex(i).name for i in range(m.childCount)]
    check(labels == ["Open", "Extract archive…"], f"the menu inside an archive holds {labels}")
    key("Down", "Down", "Return")
    target = os.path.join(folder, "trip")
    check(at.poll(lambda: (status() or "").startswith("Extracted 4 files"), 20, 0.1), f"after Extract the status is {status()!r}")
    for name, body in MEMBERS.items():
        with open(os.path.join(target, name), "rb") as f:
            check(f.read() == body, f"{name} was extracted with other bytes")
    check(sorted(os.listdir(folder)) == ["trip", "trip.zip"], f"the folder holds {sorted(os.listdir(folder))}")
    print("Extract archive… from the menu wrote trip/ beside the archive, byte for byte")
    at.finish(app, display, wins)


def main():
    return at.run_in_sandbox(run)


if __name__ == "__main__":
    sys.exit(main())
