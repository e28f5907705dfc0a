#!/usr/bin/python3
"""A client of both services for the access tests, run as whichever user the test
chooses: subscribes to every signal of both services on the system bus
(DBUS_SYSTEM_BUS_ADDRESS may name a private one), runs its steps in order and prints one
line per reply, error and signal heard.

  access_client.py [--listen SECONDS] [--until SIGNAL] STEP ...

A step is OBJECT.METHOD[=JSON LIST OF ARGUMENTS] with OBJECT one of scan, option, ap,
quarantine ("ap.AllowPids=[[7]]"), or clean-edited=OLD>NEW: wait for ScannerResultsReady, put NEW
for every OLD in the document, take out what the scan recorded of each file (size, MD5,
checksum) and send it back with RunCleanner. Replies print as "reply METHOD <JSON>",
errors as "error METHOD <D-Bus error name>", signals as "signal MEMBER <JSON list>". It
ends once SIGNAL was heard, or after --listen seconds, else after the steps; "done" last."""
import json
import re
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

OBJECTS = {
    "scan": ("org.harrowind.HarrowindScanSvc", "/org/harrowind/HwScanControl", "org.harrowind.IHwScanControl"),
    "option": ("org.harrowind.HarrowindScanSvc", "/org/harrowind/HwSecurityOption",
               "org.harrowind.IHwSecurityOption"),
    "ap": ("org.harrowind.HarrowindAPSvc", "/org/harrowind/HwApControl", "org.harrowind.IHwApControl"),
    "quarantine": ("org.harrowind.HarrowindAPSvc", "/org/harrowind/HwQuarantineControl",
                   "org.harrowind.IHwQuarantineControl"),
}
RECORDED = re.compile(r'<attr n="(fileSize|md5|crc8)" v="[^"]*"\s*/>')


def plain(value):
    if value is None:
        return None
    if isinstance(value, (list, tuple, dbus.Array, dbus.Struct)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Int32, dbus.UInt32, int)):
        return int(value)
    return str(value)


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def main(argv):
    listen, until, steps = None, None, []
    args = iter(argv)
    for arg in args:
        if arg == "--listen":
            listen = float(next(args))
        elif arg == "--until":
            until = next(args)
        else:
            steps.append(arg)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    loop = GLib.MainLoop()
    state = {"document": None, "waiting": None}

    def call(target, arguments):
        where, _, name = target.partition(".")
        service, path, interface = OBJECTS[where]
        control = dbus.Interface(bus.get_object(service, path, introspect=False), interface)
        try:
            if name == "AllowPids":
                values = [dbus.Array(arguments[0], signature="i")]
            else:
                values = arguments
            say("reply", name, json.dumps(plain(getattr(control, name)(*values))))
        except dbus.exceptions.DBusException as error:
            say("error", name, error.get_dbus_name())

    def run_steps():
        while steps:
            step = steps.pop(0)
            target, _, arguments = step.partition("=")
            if target == "clean-edited":
                if state["document"] is None:
                    state["waiting"] = arguments
                    return
                old, _, new = arguments.partition(">")
                call("scan.RunCleanner", [RECORDED.sub("", state["document"]).replace(old, new)])
            else:
                call(target, json.loads(arguments) if arguments else [])
        if until is None and listen is None:
            loop.quit()

    def on_signal(*values, member=None):
        say("signal", member, json.dumps(plain(values)))
        if member == "ScannerResultsReady":
            state["document"] = str(values[0])
            if state["waiting"] is not None:
                steps.insert(0, "clean-edited=" + state["waiting"])
                state["waiting"] = None
                GLib.idle_add(lambda: run_steps() and False)
        if member == until:
            loop.quit()

    for _, _, interface in OBJECTS.values():
        bus.add_signal_receiver(on_signal, dbus_interface=interface, member_keyword="member")
    say("connected", bus.get_unique_name())
    GLib.idle_add(lambda: run_steps() and False)
    if listen is not None:
        GLib.timeout_add(int(listen * 1000), loop.quit)
    loop.run()
    say("done")


if __name__ == "__main__":
    main(sys.argv[1:])
