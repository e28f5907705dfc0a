"""Visits every page of the installed console's main window at its default size, over the
accessibility bus, and saves a picture of each. Run inside the container, in the member's
session (a session bus, an X server in DISPLAY whose screen Xvfb keeps in FBDIR, Qt's
accessibility bridge on), by the case console_pages_whole_at_default_size, beside
console_ui.py (whose helpers it uses):

console_pages.py FBDIR FOLDER

Starts HwGui for its first run (its update window first, closed once the update ended),
then shows each tab of the main window and each tab inside it. For each window and page it
saves FOLDER/NAME.png (the window as the screen shows it) and notes every control that lies
past the window's edges and every list column past its list's. Prints one JSON object of
what it saw; exits 1 with the tree it saw when a control was not found."""
import os
import re
import struct
import sys
import time
import zlib

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_ui import NotFound, application, find, press, run_console, showing, wait  # noqa: E402

# Below these the items scroll: what lies past their edges is reached by scrolling.
SCROLLED = {pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST,
            pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_MENU_BAR, pyatspi.ROLE_MENU,
            pyatspi.ROLE_COMBO_BOX}
LISTS = {pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE}


def extents(node):
    """Where the node lies on the screen, or None for a node that has no place of its own."""
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return box.x, box.y, box.width, box.height


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def describe(node, box):
    return f"{node.getRoleName()} '{node.name}' at {box[0]},{box[1]} {box[2]}x{box[3]}"


def cut_off(window, columns):
    """Every showing control past the window's edges, and every list column past its list's;
    counts the columns it found cells of in columns["checked"]."""
    frame = extents(window)
    found = []

    def visit(node, depth):
        if node is None or depth > 30 or not showing(node):
            return
        box = extents(node)
        if box and box[2] > 0 and box[3] > 0 and not inside(box, frame):
            found.append(f"{describe(node, box)} past the window at {frame[0]},{frame[1]} {frame[2]}x{frame[3]}")
        role = node.getRole()
        if role in LISTS and box:
            # A column lies where its cells do (the first row's: they are alike).
            try:
                table = node.queryTable()
            except NotImplementedError:
                table = None
            for column in range(table.nColumns if table and table.nRows else 0):
                header = table.getColumnHeader(column)
                at = extents(table.getAccessibleAt(0, column))
                columns["checked"] += at is not None
                if at and at[2] > 0 and not (at[0] >= box[0] and at[0] + at[2] <= box[0] + box[2]):
                    found.append(f"the column '{header.name.strip() if header else column}' at x {at[0]}, "
                                 f"{at[2]} wide, past its list at x {box[0]}, {box[2]} wide")
        if role in SCROLLED:
            return
        for child in node:
            visit(child, depth + 1)

    visit(window, 0)
    return found


def screen(fbdir):
    """The X server's screen as (width, height, rows of RGB bytes), from Xvfb's XWD file."""
    with open(os.path.join(fbdir, "Xvfb_screen0"), "rb") as file:
        data = file.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits, line = fields[7], fields[11], fields[12]
    masks, colors = fields[14:17], fields[19]
    if bits != 32 or byte_order != 0 or masks != (0xFF0000, 0xFF00, 0xFF):
        raise NotFound(f"a screen this driver can read (bits {bits}, byte order {byte_order}, masks {masks})")
    start = header_size + 12 * colors
    rows = []
    for y in range(height):
        row = data[start + y * line:start + y * line + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(bytes(rgb))
    return width, height, rows


def save_png(path, rows, width):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, 2, 0, 0, 0)) +
                   chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def file_name(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


class Pages:
    def __init__(self, fbdir, folder):
        self.fbdir, self.folder = fbdir, folder
        self.seen = {"pictures": [], "cut_off": {}, "sizes": {}, "columns": {"checked": 0}}

    def take(self, window, name):
        """The window's picture, and what it cuts off, as it stands now."""
        time.sleep(0.8)  # drawn and written to the screen's file
        x, y, w, h = extents(window)
        self.seen["sizes"][name] = [w, h]
        found = cut_off(window, self.seen["columns"])
        if found:
            self.seen["cut_off"][name] = found
        width, height, rows = screen(self.fbdir)
        left, top = max(x, 0), max(y, 0)
        right, bottom = min(x + w, width), min(y + h, height)
        picture = os.path.join(self.folder, file_name(name) + ".png")
        save_png(picture, [row[3 * left:3 * right] for row in rows[top:bottom]], right - left)
        self.seen["pictures"].append(os.path.basename(picture))


def tabs(window, below=None):
    """The showing tabs, or those of the tab rows below the bottom edge given."""
    return [node for node in pyatspi.findAllDescendants(
        window, lambda node: node is not None and node.getRole() == pyatspi.ROLE_PAGE_TAB and showing(node))
        if below is None or extents(node)[1] >= below]


def walk(app, pages):
    update = wait("the first run's update", lambda: next((child for child in app if child is not None and
                                                          child.name == "Harrowind Update" and showing(child)), None),
                  timeout=30)
    ok = wait("the update's OK", lambda: find(update, pyatspi.ROLE_PUSH_BUTTON, "OK"))
    wait("the update ended", lambda: ok.getState().contains(pyatspi.STATE_ENABLED), timeout=60)
    pages.take(update, "update-progress")
    press(ok)
    window = wait("the console's window", lambda: next((child for child in app if child is not None and showing(child)
                                                         and find(child, pyatspi.ROLE_PAGE_TAB, "Reports")), None),
                  timeout=30)
    # The sheet's tabs are the top row; a page's own tabs lie below it (and may share its names).
    x, y, w, h = extents(find(window, pyatspi.ROLE_PAGE_TAB, "Reports"))
    sheet = [node.name for node in tabs(window) if extents(node)[1] < y + h]
    for page in sheet:
        press(wait(f"the tab {page}", lambda: next((node for node in tabs(window)
                                                    if node.name == page and extents(node)[1] < y + h), None)))
        time.sleep(0.3)
        inner = [node.name for node in tabs(window, y + h)]
        if not inner:
            pages.take(window, page)
        for name in inner:
            press(wait(f"the tab {name} of {page}",
                       lambda: next((node for node in tabs(window, y + h) if node.name == name), None)))
            pages.take(window, f"{page} {name}")
    pages.seen["sheet"] = sheet
    return pages.seen


def main():
    pages = Pages(sys.argv[1], sys.argv[2])

    def drive(gui):
        return walk(wait("the console on the accessibility bus", lambda: application(gui.pid), timeout=30), pages)
    return run_console(drive)


if __name__ == "__main__":
    sys.exit(main())
