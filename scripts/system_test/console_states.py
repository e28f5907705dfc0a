"""Reads the states the installed console shows, over the accessibility bus, while others
change them. Run inside the container, in a user's session (a session bus, an X server in
DISPLAY, Qt's accessibility bridge on), by the cases console_member_follows_the_services and
console_outsider_told_why, beside console_ui.py (whose helpers it uses):

console_states.py member STEPS    the member's console while root and the member act
console_states.py outsider        an outsider's console, its first run

For the member, each change made outside the console is a step: the script prints
"step NAME" and waits for the file STEPS/NAME, which the case makes once the change is
done. Prints one JSON object of what it saw (a state not seen in time is null); exits 1
with the tree it saw when a control was not found."""
import os
import sys
import time

import pyatspi

from console_ui import NotFound, application, find, press, run_console, showing, texts, wait

BOX_TITLE = "Harrowind Antivirus System"
FOLLOW_S = 6  # a change must show within 2 s: 6 s tell a slow bus from a console that never follows


def labels(window):
    """The names of the showing labels, in the window's order (a row's label, then its value)."""
    return [node.name for node in pyatspi.findAllDescendants(
        window, lambda node: node is not None and node.getRole() == pyatspi.ROLE_LABEL and showing(node))]


def value_after(window, label):
    shown = labels(window)
    return shown[shown.index(label) + 1] if label in shown and shown.index(label) + 1 < len(shown) else None


def buttons(window):
    return [(node.name, node.getState().contains(pyatspi.STATE_ENABLED)) for node in pyatspi.findAllDescendants(
        window, lambda node: node is not None and node.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(node))]


def tab(window, name):
    press(wait(f"the tab {name}", lambda: find(window, pyatspi.ROLE_PAGE_TAB, name)))
    time.sleep(0.3)


def seen_within(test, timeout=FOLLOW_S):
    """Seconds until test() held, or None."""
    start = time.monotonic()
    try:
        wait("", test, timeout=timeout)
    except NotFound:
        return None
    return round(time.monotonic() - start, 1)


def step(steps, name):
    print(f"step {name}", flush=True)
    wait(f"the case's step {name}", lambda: os.path.exists(os.path.join(steps, name)), timeout=120)


def main_window(app):
    """The window with the sheet, whatever its title."""
    return wait("the console's window", lambda: next((child for child in app if child is not None and showing(child)
                                                      and find(child, pyatspi.ROLE_PAGE_TAB, "System Status")), None),
                timeout=30)


def box_of(app):
    return next((child for child in app if child is not None and child.name == BOX_TITLE and showing(child)), None)


def as_member(app, steps):
    seen = {}
    window = main_window(app)
    seen["title"] = window.name
    tab(window, "Realtime Protection")
    seen["realtime_before"] = labels(window)
    # Root turns protection off, then on again.
    step(steps, "stop")
    seen["realtime_off_in"] = seen_within(lambda: "Disabled" in labels(window) and "Enabled" not in labels(window))
    tab(window, "System Status")
    seen["status_off"] = value_after(window, "Status")
    step(steps, "start")
    seen["status_on_in"] = seen_within(lambda: value_after(window, "Status") == "Enabled")
    # The member scans: the last scan shown follows.
    seen["last_scan_before"] = value_after(window, "Last Scan Performed")
    seen["last_update"] = value_after(window, "Last Update Performed")
    step(steps, "scan")
    seen["last_scan_in"] = seen_within(
        lambda: value_after(window, "Last Scan Performed") not in (None, seen["last_scan_before"]))
    seen["last_scan_after"] = value_after(window, "Last Scan Performed")
    # The e-mail switch, pressed when it can be: whatever answers it is kept.
    tab(window, "Realtime Protection")
    disables = [node for node in pyatspi.findAllDescendants(
        window, lambda node: node is not None and node.getRole() == pyatspi.ROLE_PUSH_BUTTON and
        node.name == "Disable" and showing(node))]
    if len(disables) != 2:
        raise NotFound(f"two Disable buttons (there are {len(disables)})")
    seen["mail_enabled"] = disables[1].getState().contains(pyatspi.STATE_ENABLED)
    seen["mail_box"] = None
    if seen["mail_enabled"]:
        press(disables[1])
        try:
            shown = wait("the message box after the e-mail Disable", lambda: box_of(app), timeout=15)
            seen["mail_box"] = texts(shown)
            press(wait("the box's OK", lambda: find(shown, pyatspi.ROLE_PUSH_BUTTON, "OK")))
            wait("the message box closed", lambda: box_of(app) is None)
        except NotFound:
            pass
    seen["realtime_after_mail"] = labels(window)
    return seen


def as_outsider(app):
    seen = {}
    # Its first run updates first: the update's window, closed once it ended.
    update = wait("the first run's update", lambda: next((child for child in app if child is not None and
                                                          child.name == "Harrowind Update" and showing(child)), None),
                  timeout=30)
    ok = wait("the update's OK", lambda: find(update, pyatspi.ROLE_PUSH_BUTTON, "OK"))
    wait("the update ended", lambda: ok.getState().contains(pyatspi.STATE_ENABLED), timeout=60)
    seen["first_update"] = texts(update)
    press(ok)
    window = main_window(app)
    seen["title"] = window.name
    tab(window, "System Status")
    seen["status"] = value_after(window, "Status")
    tab(window, "Realtime Protection")
    seen["realtime"] = labels(window)
    seen["realtime_buttons"] = buttons(window)
    return seen


def main():
    def drive(gui):
        app = wait("the console on the accessibility bus", lambda: application(gui.pid), timeout=30)
        return as_member(app, sys.argv[2]) if sys.argv[1] == "member" else as_outsider(app)
    return run_console(drive)


if __name__ == "__main__":
    sys.exit(main())
