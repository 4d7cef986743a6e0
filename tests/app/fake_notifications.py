#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the session bus.

usage: fake_notifications.py LOG [--invoke KEY]

Owns org.freedesktop.Notifications, answers Notify with a new id and writes each call as one
JSON line to LOG. With --invoke, it answers each notification a moment later by emitting
ActionInvoked(id, KEY), as a user's click on that action would. Prints "ready" once the name is
owned. Needs python3-dbus and python3-gi (Debian's /usr/bin/python3).
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus, log, invoke):
        super().__init__(bus, PATH)
        self.log = log
        self.invoke = invoke
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        record = {
            "id": self.last_id,
            "app_name": str(app_name),
            "replaces_id": int(replaces_id),
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): str(v) for k, v in hints.items()},
            "timeout": int(timeout),
        }
        with open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, ensure_ascii=False) + "\n")
        if self.invoke:
            notification = self.last_id
            GLib.timeout_add(200, lambda: self.ActionInvoked(notification, self.invoke) and False)
        return self.last_id

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ["fake", "mizuru tests", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, id):
        self.NotificationClosed(id, 3)

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, id, key):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, id, reason):
        pass


def main():
    log = sys.argv[1]
    invoke = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--invoke" else None
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    Notifications(bus, log, invoke)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
