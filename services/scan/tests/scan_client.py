#!/usr/bin/python3
"""An independent client of the scan service for tests: subscribes to its signals on the
system bus (DBUS_SYSTEM_BUS_ADDRESS may name a private one), calls the methods named on
the command line in order, and prints one line per reply, error and signal.

  scan_client.py [--listen SECONDS] [--hang] METHOD[=ARGUMENT] ...

It ends after CleanerResultsReady, after --listen seconds, or (with --hang) only when
killed."""
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.harrowind.HarrowindScanSvc"
PATH = "/org/harrowind/HwScanControl"
INTERFACE = "org.harrowind.IHwScanControl"


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def main(argv):
    listen, hang, calls = None, False, []
    args = iter(argv)
    for arg in args:
        if arg == "--listen":
            listen = float(next(args))
        elif arg == "--hang":
            hang = True
        else:
            calls.append(arg)

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    loop = GLib.MainLoop()
    say("connected", bus.get_unique_name())

    def on_signal(*args, member=None):
        say("signal", member, *[str(a) for a in args])
        if member == "CleanerResultsReady" and not hang and listen is None:
            loop.quit()

    bus.add_signal_receiver(on_signal, dbus_interface=INTERFACE, member_keyword="member")
    control = dbus.Interface(bus.get_object(BUS_NAME, PATH, introspect=False), INTERFACE)
    for call in calls:
        name, _, argument = call.partition("=")
        try:
            if argument:
                getattr(control, name)(argument)
            else:
                getattr(control, name)()
            say("called", name)
        except dbus.exceptions.DBusException as error:
            say("error", name, error.get_dbus_name())
    if listen is not None:
        GLib.timeout_add(int(listen * 1000), loop.quit)
    loop.run()
    say("done")


if __name__ == "__main__":
    main(sys.argv[1:])
