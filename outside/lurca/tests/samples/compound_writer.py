#!/usr/bin/python3
# Writes a compound file with libgsf from a description on stdin (JSON):
# {"out": path, "clsid": 32 hex digits as stored, "items": [{"path": "a/b", "hex": "..."} |
#  {"path": "a", "storage": true}]}. Storages are made as the paths need them.
import json
import sys

import gi

gi.require_version("Gsf", "1")
from gi.repository import Gsf  # noqa: E402

spec = json.load(sys.stdin)
out = Gsf.OutputStdio.new(spec["out"])
ole = Gsf.OutfileMSOle.new_full(out, spec.get("block", 512), 64)
if "clsid" in spec:
    ole.set_class_id(bytes.fromhex(spec["clsid"]))
folders = {"": ole}


def folder(path):
    if path not in folders:
        parent, _, name = path.rpartition("/")
        folders[path] = folder(parent).new_child(name, True)
    return folders[path]


for item in spec["items"]:
    if item.get("storage"):
        folder(item["path"])
        continue
    parent, _, name = item["path"].rpartition("/")
    stream = folder(parent).new_child(name, False)
    stream.write(bytes.fromhex(item["hex"]))
    stream.close()
for path in sorted(folders, key=len, reverse=True):
    folders[path].close()
