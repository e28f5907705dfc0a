"""Drives the installed console's custom scan and its results over the accessibility bus, as
the member clicks them. Run inside the container, in the member's session (a session bus,
an X server in DISPLAY, Qt's accessibility bridge on), by the case console_member_custom_scan,
beside console_ui.py (whose helpers it uses):

console_scan_ui.py FOLDER

Starts HwGui (its window shown: no tray host) and reads the rows of the Reports' Quarantine
page; on the Custom Scan page, with nothing ticked, presses Scan and reads the message box
that follows; then adds FOLDER with "Add Item" (typed into the folder chooser), presses Scan
and reads the result (files scanned, what was not opened, the threat rows, whether "Threat
Details..." is enabled once a row is selected), closes it, and watches the Quarantine page
(left open) for the item the scan quarantined. Prints one JSON object of what it saw; exits 1
with the tree it saw when a control was not found."""
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_ui import NotFound, application, find, press, run_console, showing, texts, wait  # noqa: E402


def window_named(app, name):
    return next((child for child in app if child is not None and child.name == name and showing(child)), None)


def main_window(app):
    """The console's main window, told by its Reports tab whatever its title."""
    return next((child for child in app if child is not None and showing(child) and
                 find(child, pyatspi.ROLE_PAGE_TAB, "Reports") is not None), None)


def result_window(app):
    """A scan's result, told by its summary whatever its title."""
    return next((child for child in app if child is not None and showing(child) and
                 find(child, pyatspi.ROLE_LABEL, "Files Scanned:") is not None), None)


def main_tab(window, name):
    """A tab of the main window's own sheet (the Reports page has tabs of the same names)."""
    lists = pyatspi.findAllDescendants(window, lambda node: node is not None and
                                       node.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
    sheet = next((tabs for tabs in lists if any(tab is not None and tab.name == "System Status" for tab in tabs)), None)
    return next((tab for tab in sheet if tab is not None and tab.name == name), None) if sheet is not None else None


def other_windows(app, main):
    return [child for child in app if child is not None and showing(child) and child != main]


def rows_of(window, column_title):
    """The quarantine list's texts in the column, top to bottom."""
    # The list beside the Unquarantine button, once the page shows.
    page = find(window, pyatspi.ROLE_PUSH_BUTTON, "Unquarantine").parent
    table = find(page, pyatspi.ROLE_TREE).queryTable()
    if table.nRows == 0:
        return []  # an empty list has no header cells to ask
    headers = [table.getColumnHeader(col).name.strip() for col in range(table.nColumns)]
    if column_title not in headers:
        raise NotFound(f"the column {column_title} among {headers}")
    column = headers.index(column_title)
    return [table.getAccessibleAt(row, column).name for row in range(table.nRows)]


def drive(gui, folder):
    seen = {}
    app = wait("the console on the accessibility bus", lambda: application(gui.pid), timeout=30)
    window = wait("the main window", lambda: main_window(app))
    press(wait("the tab Reports", lambda: main_tab(window, "Reports")))
    press(wait("the tab Quarantine", lambda: find(window, pyatspi.ROLE_PAGE_TAB, "Quarantine")))
    seen["quarantine_before"] = wait("the quarantine list", lambda: (rows_of(window, "Original Path"),),
                                     timeout=10)[0]

    press(wait("the tab Manual Scan", lambda: main_tab(window, "Manual Scan")))
    press(wait("the tab Custom Scan", lambda: find(window, pyatspi.ROLE_PAGE_TAB, "Custom Scan")))
    # Nothing ticked: the scan of nothing.
    press(wait("the button Scan", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Scan")))
    answer = wait("a window after Scan of nothing", lambda: other_windows(app, window), timeout=30)[0]
    seen["empty_scan_window"] = answer.name
    seen["empty_scan_texts"] = texts(answer)
    scanning = find(answer, pyatspi.ROLE_PUSH_BUTTON, "Stop") is not None or result_window(app) is not None
    if not scanning:
        press(wait("the box's OK", lambda: find(answer, pyatspi.ROLE_PUSH_BUTTON, "OK")))
        wait("the box closed", lambda: not other_windows(app, window))
    else:
        # A scan started after all: its result closed as the user would, when it comes.
        result = wait("the result of the scan of nothing", lambda: result_window(app), timeout=120)
        seen["empty_scan_texts"] += texts(result)
        press(wait("the result's OK", lambda: find(result, pyatspi.ROLE_PUSH_BUTTON, "OK")))
        wait("the result closed", lambda: result_window(app) is None)

    # The member's folder, typed into the folder chooser.
    press(wait("the button Add Item", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Add Item")))
    chooser = wait("the folder chooser", lambda: window_named(app, "Select for Scan"), timeout=30)
    field = wait("the chooser's text field", lambda: find(chooser, pyatspi.ROLE_TEXT))
    field.queryEditableText().setTextContents(folder)
    press(wait("the chooser's Choose", lambda: find(chooser, pyatspi.ROLE_PUSH_BUTTON, "Choose")))
    wait("the chooser closed", lambda: window_named(app, "Select for Scan") is None)
    press(wait("the button Scan", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Scan")))
    result = wait("the scan's result", lambda: result_window(app), timeout=300)
    shown = texts(result)
    seen["result_texts"] = shown
    at = shown.index("Files Scanned:") if "Files Scanned:" in shown else -1
    seen["files_scanned"] = int(shown[at + 1]) if 0 <= at < len(shown) - 1 and shown[at + 1].isdigit() else -1
    listing = find(result, pyatspi.ROLE_TREE)
    table = listing.queryTable()
    seen["threat_rows"] = table.nRows
    details = wait("the button Threat Details...", lambda: find(result, pyatspi.ROLE_PUSH_BUTTON, "Threat Details..."))
    if table.nRows > 0:
        press(table.getAccessibleAt(0, 0))  # its Toggle: the row selected, as a click does
        wait("the row selected", lambda: list(table.getSelectedRows()) == [0])
        time.sleep(0.5)
    seen["details_enabled"] = details.getState().contains(pyatspi.STATE_ENABLED)
    press(wait("the result's OK", lambda: find(result, pyatspi.ROLE_PUSH_BUTTON, "OK")))
    wait("the result closed", lambda: result_window(app) is None)

    # The Quarantine page, left open, follows the item the scan quarantined.
    press(wait("the tab Reports", lambda: main_tab(window, "Reports")))
    press(wait("the tab Quarantine", lambda: find(window, pyatspi.ROLE_PAGE_TAB, "Quarantine")))
    before = len(seen["quarantine_before"])
    try:
        seen["quarantine_after"] = wait("the new item listed", lambda: (lambda rows: rows if len(rows) > before
                                                                        else None)(rows_of(window, "Original Path")),
                                        timeout=10)
    except NotFound:
        seen["quarantine_after"] = rows_of(window, "Original Path")
    return seen


def main():
    return run_console(lambda gui: drive(gui, sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
