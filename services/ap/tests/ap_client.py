#!/usr/bin/python3
"""An independent client of the protection service for tests: subscribes to ThreatDetected
on the system bus (DBUS_SYSTEM_BUS_ADDRESS may name a private one), calls the methods
named on the command line in order, and prints one line per reply, error and signal.

  ap_client.py [--listen SECONDS] [Interface.]METHOD[=JSON ARGUMENTS] ...

Methods of IHwApControl by name, of IHwQuarantineControl as Quarantine.METHOD; arguments
are a JSON list ("AllowPids=[[7,9]]"). Replies print as "reply METHOD <JSON>", signals as
"signal ThreatDetected <JSON list>". With --listen it stays that long (or until killed)."""
import json
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.harrowind.HarrowindAPSvc"
OBJECTS = {
    "": ("/org/harrowind/HwApControl", "org.harrowind.IHwApControl"),
    "Quarantine": ("/org/harrowind/HwQuarantineControl", "org.harrowind.IHwQuarantineControl"),
}


def plain(value):
    if isinstance(value, (list, tuple, dbus.Array, dbus.Struct)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Int32, dbus.UInt32, int)):
        return int(value)
    return str(value)


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def main(argv):
    listen, calls = None, []
    args = iter(argv)
    for arg in args:
        if arg == "--listen":
            listen = float(next(args))
        else:
            calls.append(arg)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    loop = GLib.MainLoop()

    def on_signal(*values, member=None):
        say("signal", member, json.dumps(plain(values)))

    bus.add_signal_receiver(on_signal, dbus_interface=OBJECTS[""][1], member_keyword="member")
    say("connected", bus.get_unique_name())
    for call in calls:
        target, _, arguments = call.partition("=")
        where, _, name = target.rpartition(".")
        path, interface = OBJECTS[where]
        control = dbus.Interface(bus.get_object(BUS_NAME, path, introspect=False), interface)
        try:
            if name == "AllowPids":
                values = [dbus.Array(json.loads(arguments)[0], signature="i")]
            else:
                values = json.loads(arguments) if arguments else []
            say("reply", name, json.dumps(plain(getattr(control, name)(*values))))
        except dbus.exceptions.DBusException as error:
            say("error", name, error.get_dbus_name())
    if listen is not None:
        GLib.timeout_add(int(listen * 1000), loop.quit)
        loop.run()
    say("done")


if __name__ == "__main__":
    main(sys.argv[1:])
