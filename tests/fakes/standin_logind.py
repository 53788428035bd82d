#!/usr/bin/python3
"""A stand-in for logind on a private bus.

Usage: standin_logind.py BUS_ADDRESS

Owns logind's name on the bus at BUS_ADDRESS and announces a sleep on
SIGUSR1 and a resume on SIGUSR2, as logind does: the signal PrepareForSleep
of org.freedesktop.login1.Manager at /org/freedesktop/login1, with true
before the sleep and false after it. Prints "ready" once the name is owned
and "sent true" or "sent false" after each signal has left; ends on SIGTERM.
"""
import signal
import sys

import dbus
import dbus.bus
import dbus.lowlevel


def main():
    bus = dbus.bus.BusConnection(sys.argv[1])
    reply = bus.request_name("org.freedesktop.login1", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("name taken", flush=True)
        return 1

    def emit(going_to_sleep):
        msg = dbus.lowlevel.SignalMessage(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep")
        msg.append(dbus.Boolean(going_to_sleep))
        bus.send_message(msg)
        bus.flush()
        print("sent", "true" if going_to_sleep else "false", flush=True)

    signal.signal(signal.SIGUSR1, lambda *_: emit(True))
    signal.signal(signal.SIGUSR2, lambda *_: emit(False))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.exit(main())
