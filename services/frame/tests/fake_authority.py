#!/usr/bin/python3
"""A stand-in for the system's authorisation service, for tests on a private bus: serves
CheckAuthorization of org.freedesktop.PolicyKit1.Authority with polkit's signature,
knows only the actions of the policy file it is given, and grants an action to a caller
only when the command line says so.

  fake_authority.py POLICY_FILE UID:ACTION ...

The subject must be a system-bus-name; its user is asked of the bus. "ready" is printed
once the name is taken."""
import sys
import xml.etree.ElementTree as ElementTree

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.PolicyKit1.Authority"


class Authority(dbus.service.Object):
    def __init__(self, bus, actions, grants):
        super().__init__(bus, "/org/freedesktop/PolicyKit1/Authority")
        self.bus, self.actions, self.grants = bus, actions, grants

    @dbus.service.method(INTERFACE, in_signature="(sa{sv})sa{ss}us", out_signature="(bba{ss})")
    def CheckAuthorization(self, subject, action, details, flags, cancellation):
        kind, properties = subject
        if kind != "system-bus-name" or "name" not in properties:
            raise dbus.exceptions.DBusException("subject kind " + kind, name="org.freedesktop.PolicyKit1.Error.Failed")
        if action not in self.actions:
            raise dbus.exceptions.DBusException("no action " + action, name="org.freedesktop.PolicyKit1.Error.Failed")
        uid = int(self.bus.get_unix_user(str(properties["name"])))
        return (dbus.Boolean((uid, action) in self.grants), dbus.Boolean(False), dbus.Dictionary({}, signature="ss"))


def main(argv):
    actions = {element.get("id") for element in ElementTree.parse(argv[0]).getroot().iter("action")}
    grants = set()
    for grant in argv[1:]:
        uid, _, action = grant.partition(":")
        grants.add((int(uid), action))
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName("org.freedesktop.PolicyKit1", bus)
    Authority(bus, actions, grants)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main(sys.argv[1:])
