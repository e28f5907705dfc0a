#!/usr/bin/python3
"""An independent client of the update control (python3-dbus) on the system bus that
DBUS_SYSTEM_BUS_ADDRESS names.

update_client.py BUS_NAME version: prints "version V DATE".
update_client.py BUS_NAME apply PATH: calls ApplyUpdate, prints "ApplyUpdate N", then
every signal as "Name arg|arg...", and ends after ManualUpdateCompleted.
update_client.py BUS_NAME apply-twice PATH: the same, with a second ApplyUpdate right after
the first, printed as "ApplyUpdate N" or "error ERROR_NAME"."""
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

PATH = "/org/harrowind/HwUpdateControl"
INTERFACE = "org.harrowind.IHwUpdateControl"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
name = sys.argv[1]
control = dbus.Interface(bus.get_object(name, PATH), INTERFACE)

if sys.argv[2] == "version":
    version, date = control.GetUpdateVersion()
    print("version", version, date, flush=True)
    sys.exit(0)

loop = GLib.MainLoop()


def on_signal(*args, member=None):
    print(member + " " + "|".join(str(a) for a in args), flush=True)
    if member == "ManualUpdateCompleted":
        loop.quit()


bus.add_signal_receiver(on_signal, dbus_interface=INTERFACE, member_keyword="member")
print("ApplyUpdate", int(control.ApplyUpdate(sys.argv[3])), flush=True)
if sys.argv[2] == "apply-twice":
    try:
        print("ApplyUpdate", int(control.ApplyUpdate(sys.argv[3])), flush=True)
    except dbus.exceptions.DBusException as error:
        print("error", error.get_dbus_name(), flush=True)
GLib.timeout_add_seconds(10, loop.quit)
loop.run()
