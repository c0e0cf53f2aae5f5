"""The review window's bench (rfd_bench_review) on a display of its own, without the
accessibility layer, with it, and with it while an accessibility client listens to every event
of the program, as a screen reader does. Uses the desktop tests' session (tests/desktop).

    /usr/bin/python3 bench/review_accessible.py build/bench/rfd_bench_review BANCO
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
import desktop  # noqa: E402

LISTENER = """
import pyatspi
pyatspi.Registry.registerEventListener(lambda event: None, "object:", "window:", "focus:")
pyatspi.Registry.start()
"""


def bench(s, program, database, accessible):
    env = dict(s.env)
    env.update({"QT_QPA_PLATFORM": "xcb"})
    if accessible:
        env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    done = subprocess.run([program, database], env=env, capture_output=True, text=True, timeout=900,
                          cwd=s.folder)
    return [line for line in done.stderr.splitlines() if ": " in line and "propagateSizeHints" not in line]


def main(program, database):
    with desktop.Session("bench-revisar") as s:
        for label, accessible, listening in (("sem acessibilidade", False, False),
                                             ("com acessibilidade", True, False),
                                             ("com um cliente ouvindo", True, True)):
            listener = None
            if listening:
                listener = subprocess.Popen(["/usr/bin/python3", "-c", LISTENER], env=s.env, start_new_session=True)
            try:
                print(f"== {label}")
                for line in bench(s, program, database, accessible):
                    print("  " + line)
            finally:
                if listener:
                    desktop._end_group(listener)
            sys.stdout.flush()


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
