#!/usr/bin/python3
"""Favourites in the real window under a private Xvfb, read by a screen reader's client: the
Places list names each row with its section and path; Add to Favourites from the context menu and
a folder dragged onto the sidebar both append to the favourites file; the place opened is the one
selected. Exits 77 (skipped) when AT-SPI or xdotool cannot run here."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_test as at  # noqa: E402
import harness  # noqa: E402

check = harness.check


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode()
    except OSError:
        return None


def run(program, box, started):
    display, env, pyatspi = at.start_atspi(box, started)
    from gi.repository import GLib
    favourites = os.path.join(box.home, ".config", "orvo-files", "favorites")
    trash = os.path.join(box.home, ".local", "share", "Trash", "files")
    projects = os.path.join(box.folder, "Projects")
    photos = os.path.join(box.folder, "Photos")
    app, root, wins = at.launch_window(program, box.folder, env, started, pyatspi)

    def xdo(*args):
        subprocess.run(["xdotool", *map(str, args)], check=True)

    def places():
        return at.find(root, lambda a: a.getRole() == pyatspi.ROLE_LIST and a.name in at.PLACES_NAMES)

    def rows():
        # The tree changes under a walk (a menu closing, a row added); what went away is read again
        # at the next poll.
        try:
            node = places()
            if node is None:
                return []
            kids = [node.getChildAtIndex(i) for i in range(node.childCount)]
            return [(k.name, k.description, k.getState().contains(pyatspi.STATE_SELECTED))
                    for k in kids if k is not None]
        except GLib.GError:
            return []

    def centre(acc):
        box_ = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box_.x + box_.width // 2, box_.y + box_.height // 2, box_

    # An empty home: Home alone among the favourites, then Root and Trash; none is shown.
    expected = [("Home", f"Favourite, {box.home}", False), ("Root", "System location, /", False),
                ("Trash", f"System location, {trash}", False)]
    check(at.poll(lambda: rows() == expected, 10, 0.1), f"the places are {rows()}, not {expected}")
    check(places().getRole() == pyatspi.ROLE_LIST and all(
        places().getChildAtIndex(i).getRole() == pyatspi.ROLE_LIST_ITEM for i in range(3)), "places are no list items")
    check(read(favourites) is None, "a favourites file was written before anything changed")
    print(f"the places at start: {[r[0] for r in rows()]}")

    # Add to Favourites from the context menu of Projects (the list holds Photos, then Projects).
    table = at.poll(lambda: at.find_table(pyatspi, root), 5, 0.1)
    xdo("key", "Down", "Down")

    def selected_row():
        for c in at.cells_of(pyatspi, table):
            if c.getState().contains(pyatspi.STATE_SELECTED):
                return c.name
        return None
    check(at.poll(lambda: selected_row() == "Projects", 5, 0.1), f"Down Down selected {selected_row()!r}")
    xdo("key", "Menu")
    menu = at.poll(lambda: at.find(root, lambda a: a.getRole() == pyatspi.ROLE_POPUP_MENU
                                        and a.name in at.MENU_NAMES, 2), 5, 0.1)
    check(menu is not None, "the Menu key opened no menu")
    items = {menu.getChildAtIndex(i).name: menu.getChildAtIndex(i) for i in range(menu.childCount)}
    check("Add to Favourites" in items, f"the folder's menu holds {sorted(items)}")
    items["Add to Favourites"].queryAction().doAction(0)
    want = f"{box.home}\n{projects}"
    check(at.poll(lambda: read(favourites) == want, 10, 0.1),
          f"after Add to Favourites the file holds {read(favourites)!r}, not {want!r}")
    check(at.poll(lambda: ("Projects", f"Favourite, {projects}", False) in rows(), 5, 0.1),
          f"the places after Add to Favourites are {rows()}")
    print("Add to Favourites appended Projects to the file, with no line break after it")

    # Photos dragged from the list onto the sidebar, below its rows: pinned, and still in its folder.
    cell = next(c for c in at.cells_of(pyatspi, table) if c.name == "Photos")
    x, y, _ = centre(cell)
    _, _, side = centre(places())
    tx, ty = side.x + side.width // 2, side.y + side.height - 60
    xdo("mousemove", "--sync", x, y)
    xdo("mousedown", 1)
    xdo("mousemove", "--sync", x + 12, y + 2)
    xdo("mousemove", "--sync", x + 30, y + 6)
    xdo("mousemove", "--sync", tx, ty)
    xdo("mouseup", 1)
    want = f"{box.home}\n{projects}\n{photos}"
    check(at.poll(lambda: read(favourites) == want, 10, 0.1),
          f"after the drag onto the sidebar the file holds {read(favourites)!r}, not {want!r}")
    check(os.path.isdir(photos), "pinning Photos moved it")
    names = ["Home", "Projects", "Photos", "Root", "Trash"]
    check(at.poll(lambda: [r[0] for r in rows()] == names, 5, 0.1), f"the places after pinning are {rows()}")
    print("Photos dragged onto the sidebar was pinned")

    # A place opened through the reader becomes the current folder and the selected place.
    node = places()
    node.getChildAtIndex(2).queryAction().doAction(0)
    check(at.poll(lambda: (at.value_of(root) or "").endswith(photos), 5, 0.1),
          f"activating the Photos place opened {at.value_of(root)!r}")
    check(at.poll(lambda: [r[2] for r in rows()] == [False, False, True, False, False], 5, 0.1),
          f"the selected places are {rows()}")
    print("activating Photos opened it and selected its place")
    at.finish(app, display, wins)


def main():
    return at.run_in_sandbox(run)


if __name__ == "__main__":
    sys.exit(main())
