#!/usr/bin/python3
# Lists a compound file as an independent reader sees it: one line per entry,
# "S path" for storages and "F path size hex" for streams, paths joined with "/" and
# control characters written as \xNN; then "C" and the root's class id.
import sys

import olefile

ole = olefile.OleFileIO(sys.argv[1])


def show(parts):
    return "/".join("".join(c if " " < c < "\x7f" else "\\x%02x" % ord(c) for c in p) for p in parts)


for parts in ole.listdir(streams=True, storages=True):
    if ole.get_type(parts) == olefile.STGTY_STORAGE:
        print("S", show(parts))
    else:
        data = ole.openstream(parts).read()
        print("F", show(parts), len(data), data.hex())
print("C", ole.root.clsid)
