"""Drives the installed console through its own windows, as the member clicks them, over
the accessibility bus. Run inside the container, in the member's session (a session bus,
an X server in DISPLAY, Qt's accessibility bridge on), by the case console_member_clicks:

console_ui.py RESTORED_PATH THREAT

Starts HwGui (its window shown: no tray host), presses Disable on the real-time page,
reads the message box that follows and closes it, then on the Reports' Quarantine page
selects the one row of THREAT (its original path read), presses Unquarantine and waits for RESTORED_PATH to come
back. Prints one JSON object of what it saw; exits 1 with the tree it saw when a control
was not found."""
import json
import os
import subprocess
import sys
import time

import pyatspi

PROGRAM = "/usr/lib/harrowind/HwGui"
BOX_TITLE = "Harrowind Antivirus System"


class NotFound(Exception):
    pass


def wait(what, test, timeout=15, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = test()
        except Exception:  # an object gone between two calls of the bus: ask again
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise NotFound(what)
        time.sleep(step)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name=None):
    """The first showing node of the role (and name) below root, in the tree's order."""
    return pyatspi.findDescendant(root, lambda node: node is not None and node.getRole() == role and
                                  (name is None or node.name == name) and showing(node))


def press(node):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    wanted = next((i for i, name in enumerate(names) if name in ("Press", "press", "click")), 0)
    actions.doAction(wanted)


def texts(node):
    """Every name below node, node's own first."""
    if node is None:
        return []
    return ([node.name] if node.name else []) + [text for child in node for text in texts(child)]


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    return next((app for app in desktop if app is not None and app.get_process_id() == pid), None)


def tree(node, depth=0):
    if node is None or depth > 12:
        return ""
    line = f"{'  ' * depth}{node.getRoleName()} '{node.name}'\n"
    return line + "".join(tree(child, depth + 1) for child in node)


def drive(gui, restored, threat):
    seen = {}
    app = wait("the console on the accessibility bus", lambda: application(gui.pid), timeout=30)
    window = wait("the window Harrowind Console",
                  lambda: next((child for child in app if child is not None and child.name == "Harrowind Console" and
                                showing(child)), None))
    press(wait("the tab Realtime Protection", lambda: find(window, pyatspi.ROLE_PAGE_TAB, "Realtime Protection")))
    press(wait("the button Disable", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Disable")))

    def box():
        return next((child for child in app if child is not None and child.name == BOX_TITLE and showing(child)),
                    None)

    shown = wait("the message box after Disable", box, timeout=30)
    seen["box_role"] = shown.getRoleName()
    seen["box_texts"] = texts(shown)
    press(wait("the box's OK", lambda: find(shown, pyatspi.ROLE_PUSH_BUTTON, "OK")))
    wait("the message box closed", lambda: box() is None)
    seen["button_after"] = [node.name for node in pyatspi.findAllDescendants(
        window, lambda node: node is not None and node.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(node))]

    press(wait("the tab Reports", lambda: find(window, pyatspi.ROLE_PAGE_TAB, "Reports")))
    press(wait("the tab Quarantine", lambda: find(window, pyatspi.ROLE_PAGE_TAB, "Quarantine")))
    table = wait("the quarantine list", lambda: find(window, pyatspi.ROLE_TREE)).queryTable()
    headers = [table.getColumnHeader(col).name.strip() for col in range(table.nColumns)]
    if "Threat Name" not in headers:
        raise NotFound(f"the column Threat Name among {headers}")
    if "Original Path" not in headers:
        raise NotFound(f"the column Original Path among {headers}")
    column, where = headers.index("Threat Name"), headers.index("Original Path")
    rows = [row for row in range(table.nRows) if table.getAccessibleAt(row, column).name == threat]
    if len(rows) != 1:
        raise NotFound(f"one row of {threat} (there are {len(rows)})")
    seen["original_path"] = table.getAccessibleAt(rows[0], where).name
    press(table.getAccessibleAt(rows[0], column))  # its Toggle: the row selected, as a click does
    wait("the row selected", lambda: list(table.getSelectedRows()) == rows)
    press(wait("the button Unquarantine", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Unquarantine")))
    try:
        wait("the item restored", lambda: os.path.lexists(restored), timeout=15)
        seen["restored"] = True
    except NotFound:
        seen["restored"] = False
    return seen


def run_console(drive):
    """Starts the console, drives it (drive(gui) gives what was seen) and ends it; prints
    what was seen, and the console's exit status on SIGTERM, as one JSON line."""
    gui = subprocess.Popen([PROGRAM], stdin=subprocess.DEVNULL)
    try:
        seen = drive(gui)
        code = 0
    except NotFound as missing:
        app = application(gui.pid)
        seen = {"not_found": str(missing), "tree": tree(app) if app is not None else "no console on the bus"}
        code = 1
    finally:
        gui.terminate()
        try:
            seen_exit = gui.wait(timeout=10)
        except subprocess.TimeoutExpired:
            gui.kill()
            seen_exit = gui.wait()
    seen["exit"] = seen_exit
    print(json.dumps(seen), flush=True)
    return code


def main():
    return run_console(lambda gui: drive(gui, sys.argv[1], sys.argv[2]))


if __name__ == "__main__":
    sys.exit(main())
