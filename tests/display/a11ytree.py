#!/usr/bin/env python3
"""Prints what a screen reader finds in one window of a running program, read through AT-SPI.

    a11ytree.py TITLE SECONDS

Waits up to SECONDS for a showing window named TITLE in any program on the accessibility bus
(the session bus in DBUS_SESSION_BUS_ADDRESS starts it), then prints its tree (the trees of all
showing windows of that name, without hidden objects), one object a line: depth, role, name, description and what a screen reader tells of its state
("focused", "selected", "active", "value=N" for an object with a value), separated by tabs (tabs and line
ends in them become blanks).
Exits with 1, naming the windows it did see, when the window does not appear.

    a11ytree.py --reader-events

Prints "ready" once it listens, then, until it is ended, one line (role and name, separated by a
tab) for each event a screen reader speaks without being asked: an object that takes the focus,
a notification that appears.
"""
import sys
import time

import pyatspi


def clean(text):
    return (text or "").replace("\t", " ").replace("\n", " ")


def showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # the window went while we looked
        return False


def windows():
    desktop = pyatspi.Registry.getDesktop(0)
    for application in desktop:
        if application is None:
            continue
        for window in application:
            if window is not None:
                yield window


def extras(accessible):
    told = []
    try:
        states = accessible.getState()
        told += [word for state, word in ((pyatspi.STATE_FOCUSED, "focused"), (pyatspi.STATE_SELECTED, "selected"),
                                          (pyatspi.STATE_ACTIVE, "active")) if states.contains(state)]
    except Exception:
        pass
    try:
        told.append(f"value={accessible.queryValue().currentValue:g}")
    except NotImplementedError:
        pass
    except Exception:
        pass
    return " ".join(told)


def dump(accessible, depth):
    """Prints the object and what of it is shown (a screen reader passes over hidden objects)."""
    print(f"{depth}\t{accessible.getRoleName()}\t{clean(accessible.name)}\t{clean(accessible.description)}"
          f"\t{extras(accessible)}")
    for child in accessible:
        if child is not None and showing(child):
            dump(child, depth + 1)


def reader_events():
    def told(event):
        if event.detail1 == 1:
            print(f"{event.source.getRoleName()}\t{clean(event.source.name)}", flush=True)

    def appeared(event):
        try:
            notification = event.source.getRole() == pyatspi.ROLE_NOTIFICATION
        except Exception:  # gone again already
            return
        if notification:
            told(event)

    pyatspi.Registry.registerEventListener(told, "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(appeared, "object:state-changed:showing")
    print("ready", flush=True)
    pyatspi.Registry.start()
    return 0


def main():
    if sys.argv[1] == "--reader-events":
        return reader_events()
    title, seconds = sys.argv[1], float(sys.argv[2])
    end = time.monotonic() + seconds
    seen = set()
    while True:
        found = []
        for window in windows():
            try:
                name = window.name
            except Exception:
                continue
            seen.add(name)
            if name == title and showing(window):
                found.append(window)
        if found:
            for window in found:
                dump(window, 0)
            return 0
        if time.monotonic() > end:
            print(f"no showing window {title!r}; seen: {sorted(seen)!r}")
            return 1
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main())
