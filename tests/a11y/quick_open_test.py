#!/usr/bin/python3
"""Quick-open in the real window under a private Xvfb: Primary+K opens the field, typing part of a
favourite's path finds it, Enter goes there; typing in the list jumps to a name. Read through
AT-SPI; exits 77 (skipped) when AT-SPI or xdotool cannot run here."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_test as at  # noqa: E402
import harness  # noqa: E402

check = harness.check


def run(program, box, started):
    display, env, pyatspi = at.start_atspi(box, started)
    atlas = os.path.join(box.root, "data", "Projects", "Atlas")
    os.makedirs(atlas)
    config = os.path.join(box.home, ".config", "orvo-files")
    os.makedirs(config)
    with open(os.path.join(config, "favorites"), "w") as f:
        f.write(box.home + "\n" + atlas)
    app, root, wins = at.launch_window(program, box.folder, env, started, pyatspi)
    key = at.key

    def typed(text):
        subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)

    def folder_shown():
        return at.value_of(root) or ""

    def focused_row():
        table = at.find_table(pyatspi, root)
        if table is None:
            return None
        for cell in at.cells_of(pyatspi, table):
            if cell.getState().contains(pyatspi.STATE_FOCUSED) or cell.getState().contains(pyatspi.STATE_SELECTED):
                return cell.name
        return None

    # Type-ahead: the fixture's names; "no" jumps to the first starting so.
    names = [r.name for r in at.cells_of(pyatspi, at.find_table(pyatspi, root))]
    target = next(n for n in names if n.lower().startswith("no"))
    typed("no")
    check(at.poll(lambda: focused_row() == target, 5, 0.1), f"typing 'no' focused {focused_row()!r}, not {target!r}")
    print(f"typing in the list focused {target!r}")

    key("ctrl+k")
    dialog = at.poll(lambda: at.find(root, lambda a: a.getRole() == pyatspi.ROLE_DIALOG and a.name == "Quick open"),
                          5, 0.1)
    check(dialog is not None, "Primary+K showed no quick-open dialog")
    typed("projects/atl")

    def results():
        node = at.find(dialog, lambda a: a.getRole() == pyatspi.ROLE_LIST)
        return [node.getChildAtIndex(i).name for i in range(node.childCount)] if node is not None else []
    check(at.poll(lambda: results()[:1] == ["Atlas"], 5, 0.1), f"typing part of the path found {results()}")
    key("Return")
    check(at.poll(lambda: folder_shown().endswith(atlas), 10, 0.1), f"Enter went to {folder_shown()!r}")
    print(f"Primary+K, 'projects/atl' and Enter went to {atlas}")
    at.finish(app, display, wins)


def main():
    return at.run_in_sandbox(run)


if __name__ == "__main__":
    sys.exit(main())
