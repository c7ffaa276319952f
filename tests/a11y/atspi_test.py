#!/usr/bin/python3
"""Reads the real window's accessibility tree over AT-SPI, as a screen reader would: a private
session bus and accessibility bus, the program under a private Xvfb, and pyatspi as the client.
Exits 77 (skipped) when AT-SPI cannot run here."""
import ctypes
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
REGISTRY = "/usr/libexec/at-spi2-registryd"
ROOT_NAMES = {"Files activity", "files-a11y-activity"}
LIST_NAMES = {"Files", "files-a11y-list"}
PLACES_NAMES = {"Places", "files-a11y-places"}
HOME_NAMES = {"Home", "files-place-home"}
ROOT_PLACE_NAMES = {"Root", "files-place-root"}
TRASH_PLACE_NAMES = {"Trash", "files-place-trash"}
NAME_COLUMN = {"Name", "files-column-name"}
STATUS_NAMES = {"Status", "files-a11y-status"}
RETRY_NAMES = {"Try Again", "files-try-again"}
MENU_NAMES = {"Context menu", "files-a11y-context-menu"}
TOOLBAR_NAMES = {"Toolbar", "files-a11y-toolbar"}
BREADCRUMB_NAMES = {"Breadcrumbs", "files-a11y-breadcrumbs"}
# The toolbar's buttons by name, and whether each can act in a window started on a folder.
TOOLBAR_BUTTONS = {"Back": True, "Forward": False, "Up one folder": True, "View options": True}
# Files in the fixture's Projects folder: far more rows than fit on screen.
MANY = 300


def skip(why):
    print("SKIPPED:", why)
    return harness.SKIP


check = harness.check


def start_session_bus(env):
    proc = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                          env=env, capture_output=True, text=True, timeout=20)
    lines = proc.stdout.split()
    if proc.returncode != 0 or len(lines) < 2:
        raise RuntimeError("dbus-daemon did not start: " + proc.stderr.strip())
    return lines[0], int(lines[1])


def a11y_bus_address(env):
    probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True)
    if probe.returncode != 0 or '"' not in probe.stdout:
        return None
    return probe.stdout.split('"')[1]


def has_owner(address, name, env):
    probe = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                           env=env, capture_output=True, text=True)
    return probe.returncode == 0 and "boolean true" in probe.stdout


def value_of(acc):
    try:
        text = acc.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def describe(acc, depth=0, limit=4):
    """A few levels of the tree as indented lines, for the log."""
    value = value_of(acc)
    line = "  " * depth + f"{acc.getRoleName()} {acc.name!r}" + (f" value={value!r}" if value else "")
    if acc.description:
        line += f" description={acc.description!r}"
    lines = [line]
    if depth < limit:
        for i in range(min(acc.childCount, 40)):
            child = acc.getChildAtIndex(i)
            if child is not None:
                lines += describe(child, depth + 1, limit)
    return lines


def vanished(e):
    """Whether an error says a node left the tree while we read it (rows are replaced when a
    folder reloads); callers poll, so such a node is simply not there this time."""
    return type(e).__name__ == "GError" and "No such object" in str(e)


def poll(fn, timeout, step=0.1):
    """harness.poll over a live tree: a node read as it vanished means "not yet"."""
    return harness.poll(fn, timeout, step, transient=vanished)


def find(acc, pred, depth=0):
    try:
        if pred(acc):
            return acc
        if depth > 8:
            return None
        count = acc.childCount
    except Exception as e:
        if vanished(e):
            return None
        raise
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception as e:
            if vanished(e):
                continue
            raise
        if child is not None and (hit := find(child, pred, depth + 1)):
            return hit
    return None


def inside(inner, outer):
    return (inner.x >= outer.x and inner.y >= outer.y and inner.x + inner.width <= outer.x + outer.width
            and inner.y + inner.height <= outer.y + outer.height)


def find_table(pyatspi, root):
    return find(root, lambda a: a.getRole() == pyatspi.ROLE_TABLE and a.name in LIST_NAMES)


def cells_of(pyatspi, table):
    """The row cells a table lists, without its column headers."""
    cells = [table.getChildAtIndex(i) for i in range(table.childCount)]
    return [c for c in cells if c is not None and c.getRole() == pyatspi.ROLE_TABLE_CELL]


def read_tree(pyatspi, app_pid, box):
    """Checks the tree and, with xdotool, the keyboard focus; returns the program's windows when
    it has them, for closing."""
    folder = box.folder
    desktop = pyatspi.Registry.getDesktop(0)
    app = app_root(pyatspi, app_pid)
    if app is None:
        seen = []
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None:
                seen.append(f"{a.name!r} pid {a.get_process_id()} with {a.childCount} children")
        raise AssertionError(f"the program (pid {app_pid}) never showed a window on the accessibility bus; "
                             f"registered: {seen or 'nothing'}")
    check(app.getRole() == pyatspi.ROLE_APPLICATION, f"application role is {app.getRoleName()}")

    window = app.getChildAtIndex(0)
    check(window.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW), f"window role is {window.getRoleName()}")
    check(window.childCount == 1, f"the window has {window.childCount} children, not the one root node")
    root = window.getChildAtIndex(0)
    print("\n".join(describe(app)))

    check(root.name in ROOT_NAMES, f"root node is named {root.name!r}")
    value = value_of(root)
    check(value == "files-a11y-current-folder" or (value or "").startswith("Current folder: ")
          and folder in value, f"root node value is {value!r}")
    check(root.getIndexInParent() == 0 and root.parent == window, "the root node does not lead back to the window")
    states = root.getState()
    check(states.contains(pyatspi.STATE_ENABLED) and states.contains(pyatspi.STATE_SHOWING),
          "the root node is not enabled and showing")
    win_box = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    root_box = root.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(win_box.width > 0 and win_box.height > 0, f"window extents {win_box}")
    check(root_box.width > 0 and root_box.height > 0 and inside(root_box, win_box),
          f"root extents {root_box} are not inside the window {win_box}")

    file_table = find_table(pyatspi, root)
    check(file_table is not None, "no file table under the root node")
    rows = cells_of(pyatspi, file_table)
    names = [r.name for r in rows]
    expected = sorted(name for name, _ in harness.ENTRIES)
    check(sorted(names) == expected, f"rows are {names}, expected {expected}")
    headers = [file_table.getChildAtIndex(i) for i in range(file_table.childCount)]
    headers = [h.name for h in headers if h.getRole() == pyatspi.ROLE_TABLE_COLUMN_HEADER]
    check(headers and headers[0] in NAME_COLUMN, f"column headers are {headers}")
    table = file_table.queryTable()
    check(table.nRows == len(rows), f"the table counts {table.nRows} rows for {len(rows)} entries")
    for r in rows:
        check(r.getRole() == pyatspi.ROLE_TABLE_CELL, f"row {r.name!r} has role {r.getRoleName()}")
        check(r.getState().contains(pyatspi.STATE_SELECTABLE), f"row {r.name!r} is not selectable")
        check(r.description, f"row {r.name!r} has no description")
        actions = r.queryAction()
        names_of = [actions.getName(i) for i in range(actions.nActions)]
        check("Press" in names_of, f"row {r.name!r} offers the actions {names_of}, not Press (activate)")
    for r in rows:
        box_r = r.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        check(box_r.width > 0 and box_r.height > 0 and inside(box_r, win_box),
              f"row {r.name!r} extents {box_r} are not inside the window {win_box}")
    # On start the list has the focus, on its first row.
    check(poll(lambda: rows[0].getState().contains(pyatspi.STATE_FOCUSED), 5, 0.1),
          f"the first row {rows[0].name!r} is not focused on start")
    status = find(root, lambda a: a.getRole() == pyatspi.ROLE_STATUS_BAR)
    check(status is not None and status.name in STATUS_NAMES, "no named status line")
    check(status.getState().contains(pyatspi.STATE_SHOWING), "the status line is not showing")

    # The toolbar: its buttons by name with their states, and the breadcrumbs ending in the folder.
    toolbar = find(root, lambda a: a.getRole() == pyatspi.ROLE_TOOL_BAR and a.name in TOOLBAR_NAMES)
    check(toolbar is not None, "no toolbar under the root node")
    buttons = {}
    for i in range(toolbar.childCount):
        b = toolbar.getChildAtIndex(i)
        if b is not None and b.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            buttons[b.name] = b
    for name, can_act in TOOLBAR_BUTTONS.items():
        check(name in buttons, f"the toolbar has no button {name!r}; it has {sorted(buttons)}")
        enabled = buttons[name].getState().contains(pyatspi.STATE_ENABLED)
        check(enabled == can_act, f"the toolbar button {name!r} is {'enabled' if enabled else 'disabled'}")
    crumbs = find(toolbar, lambda a: a.name in BREADCRUMB_NAMES)
    check(crumbs is not None and crumbs.childCount >= 2, "no breadcrumbs in the toolbar")
    current = crumbs.getChildAtIndex(crumbs.childCount - 1)
    check(current.name.startswith("Current folder, ") and folder in current.name,
          f"the last crumb is named {current.name!r}")
    parent = crumbs.getChildAtIndex(crumbs.childCount - 2)
    check(parent.name == "Open " + os.path.dirname(folder), f"the parent crumb is named {parent.name!r}")
    print(f"toolbar buttons {sorted(buttons)}; last crumb {current.name!r}")
    # Pressing a crumb opens its folder; Back through the toolbar returns.
    parent.queryAction().doAction(0)
    check(poll(lambda: value_of(root).endswith(os.path.dirname(folder)), 5, 0.1),
          f"pressing the parent crumb opened {value_of(root)!r}")
    buttons["Back"].queryAction().doAction(0)
    check(poll(lambda: value_of(root).endswith(folder), 5, 0.1), f"Back opened {value_of(root)!r}")
    file_table = poll(lambda: find_table(pyatspi, root), 5, 0.1)
    rows = cells_of(pyatspi, file_table)
    print("pressing a crumb and Back over AT-SPI moved the window there and back")

    # A change on disk reaches the client through the bridge's change notifications.
    with open(os.path.join(folder, "added later.txt"), "w") as f:
        f.write("new")
    def grown():
        return "added later.txt" in {r.name for r in cells_of(pyatspi, file_table)}
    check(poll(grown, 8, 0.2), "a new file never appeared in the list seen over AT-SPI")

    if not shutil.which("xdotool"):
        print("xdotool is not installed: keyboard focus and selection not checked")
        return
    wins = subprocess.run(["xdotool", "search", "--pid", str(app_pid)], capture_output=True, text=True).stdout.split()
    check(wins, "xdotool found no window of the program")
    subprocess.run(["xdotool", "windowfocus", "--sync", wins[-1]], check=True)

    def key(*names):
        subprocess.run(["xdotool", "key", *names], check=True)

    def focused_under(acc):
        return lambda: find(acc, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED))

    def current_folder():
        return value_of(root) or ""

    # Keyboard selection reaches the client as row states.
    key("Down")
    def selected():
        for r in cells_of(pyatspi, file_table):
            if r.getState().contains(pyatspi.STATE_SELECTED):
                return r.name
        return None
    name = poll(selected, 5, 0.2)
    check(name, "after Down no row is selected over AT-SPI")
    print(f"Down selected {name!r}")

    # The Menu key opens the selection's menu: a menu node whose items a reader can list, the
    # separators left out; Escape takes it away again.
    def open_menu():
        return find(root, lambda a: a.getRole() == pyatspi.ROLE_POPUP_MENU and a.name in MENU_NAMES, 2)
    key("Menu")
    menu = poll(open_menu, 5, 0.1)
    check(menu is not None, "the Menu key opened no menu seen over AT-SPI")
    items = [menu.getChildAtIndex(i) for i in range(menu.childCount)]
    check(all(i.getRole() == pyatspi.ROLE_MENU_ITEM for i in items),
          f"the menu holds {[i.getRoleName() for i in items]}")
    labels = [i.name for i in items]
    check(labels[:4] in (["Open", "Rename", "Cut", "Copy"],
                         ["files-menu-open", "files-menu-rename", "files-menu-cut", "files-menu-copy"]),
          f"the menu's items are {labels}")
    menu_box = menu.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    check(menu_box.width > 0 and menu_box.height > 0 and inside(menu_box, win_box),
          f"the menu's extents {menu_box} are not inside the window {win_box}")
    print(f"the Menu key opened a menu of {labels}")
    key("Escape")
    check(poll(lambda: open_menu() is None, 5, 0.1), "Escape left the menu open")

    # Tab reaches the sidebar, which lists the places by name; Enter opens the focused one, and it
    # becomes the selected place.
    places = find(root, lambda a: a.getRole() == pyatspi.ROLE_LIST and a.name in PLACES_NAMES)
    check(places is not None, "no places list")
    place_names = [places.getChildAtIndex(i).name for i in range(places.childCount)]
    check(len(place_names) >= 3 and place_names[0] in HOME_NAMES and place_names[-2] in ROOT_PLACE_NAMES
          and place_names[-1] in TRASH_PLACE_NAMES, f"the places are {place_names}")
    key("Tab")
    place = poll(focused_under(places), 5, 0.1)
    check(place is not None, "Tab did not move the focus to a place in the sidebar")
    print(f"Tab focused the place {place.name!r}")
    key("Home", "Return")
    check(poll(lambda: current_folder().endswith(box.home), 5, 0.1),
          f"Enter on Home opened {current_folder()!r}")
    home = places.getChildAtIndex(0)
    check(poll(lambda: home.getState().contains(pyatspi.STATE_SELECTED), 5, 0.1),
          "the current place is not selected in the sidebar")
    key("alt+Left")
    check(poll(lambda: current_folder().endswith(folder), 5, 0.1), "Alt+Left did not go back")
    # Tab goes on through the toolbar and the breadcrumbs and comes back to the list.
    key("Tab", "Tab", "Tab")
    file_table = poll(lambda: find_table(pyatspi, root), 5, 0.1)
    check(poll(focused_under(file_table), 5, 0.1), "Tab past the toolbar and the breadcrumbs did not bring the focus back to the list")

    # Inside Projects the table counts every row though only those on screen are children, and
    # the focused last row knows its place among all.
    key("Home", "Down", "Return")
    projects = os.path.join(folder, "Projects")
    check(poll(lambda: current_folder().endswith(projects), 5, 0.1),
          f"Enter on Projects opened {current_folder()!r}")
    def big_table():
        t = find_table(pyatspi, root)
        return t if t is not None and t.queryTable().nRows == MANY else None
    file_table = poll(big_table, 5, 0.1)
    check(file_table is not None, f"the table does not report {MANY} rows")
    check(len(cells_of(pyatspi, file_table)) < MANY, "every row is a child, not only those on screen")
    # Rows off screen answer through the table without being children (Qt asks a cell of each).
    table = file_table.queryTable()
    check(not table.isSelected(MANY - 1, 0) and table.getRowExtentAt(MANY - 1, 0) == 1
          and table.getRowExtentAt(-1, 0) == 1, "a row off screen does not answer through the table")
    # The table's row selection: adding a row selects it, for the client and in the window.
    check(table.addRowSelection(2), "the table refused to select row 3")
    check(poll(lambda: file_table.queryTable().getSelectedRows() == [2], 5, 0.1),
          f"the selected rows are {file_table.queryTable().getSelectedRows()}, not [2]")
    third = cells_of(pyatspi, file_table)[2]
    check(poll(lambda: third.getState().contains(pyatspi.STATE_SELECTED), 5, 0.1),
          f"row 3 {third.name!r} is not selected after the client selected it")
    key("End")
    def last_focused():
        cell = find(file_table, lambda a: a.getRole() == pyatspi.ROLE_TABLE_CELL
                    and a.getState().contains(pyatspi.STATE_FOCUSED), 1)
        if cell is None:
            return None
        return file_table.queryTable().getRowAtIndex(cell.getIndexInParent()) == MANY - 1 and cell
    cell = poll(last_focused, 5, 0.1)
    check(cell, f"after End the focused row is not row {MANY} of {MANY}")
    print(f"End focused {cell.name!r}, row {MANY} of {file_table.queryTable().nRows}")

    # The rename field is focused editable text while a rename is open.
    key("F2")
    def rename_field():
        hit = poll(focused_under(root), 0.5, 0.1)
        return hit if hit is not None and hit.getRole() == pyatspi.ROLE_TEXT else None
    field = poll(rename_field, 5, 0.1)
    check(field is not None, "F2 did not focus a text field")
    check(field.getState().contains(pyatspi.STATE_EDITABLE), "the rename field is not editable")
    check(value_of(field) == cell.name, f"the rename field holds {value_of(field)!r}, not {cell.name!r}")
    key("Escape")
    check(poll(lambda: find(root, lambda a: a.getRole() == pyatspi.ROLE_TEXT) is None, 5, 0.1),
          "Escape left the rename field")

    # Without the folder Try Again stands in for the list, and Tab reaches it from the sidebar.
    shutil.rmtree(projects)
    key("F5")
    def retry():
        return find(root, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name in RETRY_NAMES)
    button = poll(retry, 5, 0.1)
    check(button is not None, "no Try Again button after the folder went away")
    key("Tab")
    check(poll(focused_under(places), 5, 0.1), "Tab from Try Again did not reach the sidebar")
    key("shift+Tab")
    check(poll(lambda: button.getState().contains(pyatspi.STATE_FOCUSED), 5, 0.1),
          "Shift+Tab did not reach the Try Again button")
    os.mkdir(projects)
    key("Return")
    check(poll(lambda: find_table(pyatspi, root), 5, 0.1), "Enter on Try Again did not bring the list back")
    print("Tab reached the sidebar, the list and Try Again")
    return wins


def close_window(display, windows):
    """Asks each window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, f"cannot open the display {display}")
    try:
        protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        delete = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        for w in windows:
            ev = XEvent()
            ev.xclient.type = 33  # ClientMessage
            ev.xclient.window = int(w)
            ev.xclient.message_type = protocols
            ev.xclient.format = 32
            ev.xclient.data[0] = delete
            x11.XSendEvent(dpy, int(w), 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class Skip(Exception):
    """AT-SPI cannot run here."""


def start_atspi(box, started):
    """A private X server, session bus, accessibility bus and registry for the sandbox; returns the
    display, the environment for the program and pyatspi. Every process started is appended to
    `started` for the caller to stop. Raises Skip when something needed is missing."""
    for tool in ("Xvfb", "dbus-daemon", "dbus-send"):
        if not shutil.which(tool):
            raise Skip(f"{tool} is not installed")
    for tool in (BUS_LAUNCHER, REGISTRY):
        if not os.access(tool, os.X_OK):
            raise Skip(f"{tool} is not installed (Debian package at-spi2-core)")
    xvfb, display = harness.start_xvfb()
    started.append(xvfb)
    env = box.env(display)
    try:
        address, bus_pid = start_session_bus(env)
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        raise Skip(str(e))
    started.append(bus_pid)
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(launcher)

    # pyatspi finds the accessibility bus through the session bus when it is imported.
    os.environ.update(DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=display)
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    a11y_bus = harness.poll(lambda: a11y_bus_address(env), 10, 0.2)
    if not a11y_bus:
        raise Skip("the accessibility bus did not come up")
    # Started here rather than activated by the bus, so that its PID is ours to stop.
    registry = subprocess.Popen([REGISTRY], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(registry)
    if not harness.poll(lambda: has_owner(a11y_bus, "org.a11y.atspi.Registry", env), 10, 0.2):
        raise Skip("the AT-SPI registry did not start")
    try:
        import pyatspi
    except ImportError as e:
        raise Skip(f"pyatspi is not available to {sys.executable}: {e} (Debian package python3-pyatspi)")
    return display, dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"), pyatspi


def app_root(pyatspi, app_pid, timeout=20):
    """The program's root node once the registry lists it."""
    desktop = pyatspi.Registry.getDesktop(0)

    def registered():
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == app_pid and a.childCount > 0:
                    return a
            except Exception:  # an application going away mid-query
                continue
        return None
    return harness.poll(registered, timeout, 0.2)


def finish(app, display, windows):
    """Closes the window as a window manager would and checks that it exits cleanly."""
    if windows:
        close_window(display, windows)
    # With a client attached, the bridge must still shut down cleanly.
    try:
        err = app.communicate(timeout=60)[1].decode(errors="replace")
    except subprocess.TimeoutExpired:
        raise AssertionError("the window did not close")
    check(app.returncode == 0, f"the window exited with {app.returncode}: {err}")


def launch_window(program, folder, env, started, pyatspi):
    """Starts the program on the folder in English, at the screen's corner (so that desktop
    coordinates are the pointer's) with the keyboard focus; answers the process, the root widget's
    node and the program's X windows. Needs xdotool."""
    if not shutil.which("xdotool"):
        raise Skip("xdotool is not installed")
    app = subprocess.Popen([program, folder], env=dict(env, LANGUAGE="en"), stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    started.append(app)
    program_node = app_root(pyatspi, app.pid)
    check(program_node is not None, "the program never showed a window on the accessibility bus")
    root = program_node.getChildAtIndex(0).getChildAtIndex(0)
    wins = subprocess.run(["xdotool", "search", "--pid", str(app.pid)], capture_output=True, text=True).stdout.split()
    check(wins, "xdotool found no window of the program")
    subprocess.run(["xdotool", "windowmove", "--sync", wins[-1], "0", "0"], check=True)
    subprocess.run(["xdotool", "windowfocus", "--sync", wins[-1]], check=True)
    return app, root, wins


def key(*names):
    subprocess.run(["xdotool", "key", *names], check=True)


def run_in_sandbox(run):
    """Runs run(program, box, started) in a fresh sandbox: 0 when it passes, the skip status when
    the machine lacks what it needs, 1 on a failed check; stops what it started in every case."""
    program = sys.argv[1]
    started = []
    with harness.Sandbox() as box:
        try:
            run(program, box, started)
            return 0
        except Skip as e:
            return skip(str(e))
        except AssertionError as e:
            print("FAILED:", e)
            return 1
        finally:
            for pid in reversed(started):
                harness.stop(pid)


def run_window(program, box, started):
    display, app_env, pyatspi = start_atspi(box, started)
    projects = os.path.join(box.folder, "Projects")
    for i in range(MANY):
        open(os.path.join(projects, f"plan {i:03}.txt"), "w").close()
    if not shutil.which("xdotool"):
        app_env["ORVO_UI_EXIT_AFTER_MS"] = "10000"  # nothing else will close it
    app = subprocess.Popen([program, box.folder], env=app_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    started.append(app)
    finish(app, display, read_tree(pyatspi, app.pid, box))


def main():
    return run_in_sandbox(run_window)


if __name__ == "__main__":
    sys.exit(main())
