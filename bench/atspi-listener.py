#!/usr/bin/python3
# An accessibility client as a screen reader is one: it listens to every event the desktop's
# programs send and, for each, reads what it is about (name, role, child count), which makes the
# program answer on its own bus. Runs until it is ended; prints how many events it heard.
import signal
import sys

import pyatspi

heard = 0


def on_event(event):
    global heard
    heard += 1
    try:
        source = event.source
        source.name
        source.getRoleName()
        source.childCount
    except Exception:
        pass


def stop(*_):
    pyatspi.Registry.stop()


signal.signal(signal.SIGTERM, stop)
for kind in ("object:", "window:", "focus:"):
    pyatspi.Registry.registerEventListener(on_event, kind)
print("ouvindo", flush=True)
pyatspi.Registry.start()
print(f"eventos: {heard}", file=sys.stderr, flush=True)
