"""Drives the real window program as a person would, on a desktop of the test's own.

A `Session` starts an X server (Xvfb on a free display), a D-Bus session bus and the
accessibility bus, each in a process group of its own, and ends them by their ids. Tests run side
by side under ctest: each has its own display, buses and folder, and its own copy of the program
with PLOVIK.INI beside it, since the program reads its settings beside its executable.

Controls are found through the accessibility interface (AT-SPI, as a screen reader finds them) by
name and role; xdotool and Xlib are used only for what that interface cannot do: keys typed on
the keyboard, a close from the window manager, a screenshot.

Run with Debian's /usr/bin/python3: pyatspi and Xlib are its packages.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEFAULT_TIMEOUT = 30.0
PROGRAM_NAME = "RemoverFornecedores"
MAIN_TITLE = "Remover Fornecedores duplicados"

# Roles whose children are rows: searched only when a row is what is looked for.
_ROW_CONTAINERS = {"list", "table", "tree table", "tree"}
_ROW_ROLES = {"list item", "table cell", "tree item", "table row"}


class DesktopError(AssertionError):
    pass


def _need(tool):
    path = shutil.which(tool) if not os.path.isabs(tool) else (tool if os.access(tool, os.X_OK) else None)
    if not path:
        raise DesktopError(f"{tool} is missing: scripts/install-deps installs it")
    return path


def _end_group(proc, grace=5.0):
    """Ends a process started in a group of its own, and what it started there."""
    if proc is None or proc.poll() is not None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=grace)
            return
        except subprocess.TimeoutExpired:
            pass


def wait_for(predicate, timeout=DEFAULT_TIMEOUT, what="a condition", interval=0.1):
    """The first true value `predicate` returns within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as e:  # the accessible tree changes under the search
            last_error = e
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise DesktopError(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


class Session:
    """Xvfb, a session bus and the accessibility bus; a folder for the test's files."""

    def __init__(self, name="desktop", size="1024x768"):
        scratch = os.environ.get("RFD_SCRATCH") or tempfile.gettempdir()
        os.makedirs(scratch, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix=f"{name}-", dir=scratch)
        os.chmod(self.folder, 0o777)
        self.size = size
        self.display = None
        self.env = None
        self._procs = []
        self.programs = []
        self._kept = False

    # -- the desktop ---------------------------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self._report_failure()
        self._stop()
        if kind is None and not os.environ.get("RFD_KEEP_DESKTOP"):
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print(f"desktop: files kept in {self.folder}", file=sys.stderr)
        return False

    def _spawn(self, argv, env, log, **kwargs):
        out = open(os.path.join(self.folder, log), "ab")
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True, **kwargs)
        out.close()
        self._procs.append(proc)
        return proc

    def _start(self):
        xvfb = _need("Xvfb")
        dbus = _need("dbus-daemon")
        launcher = _need("/usr/libexec/at-spi-bus-launcher")
        for tool in ("xdotool", "import"):
            _need(tool)

        runtime = os.path.join(self.folder, "run")
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "AT_SPI", "WAYLAND", "XDG_SESSION", "XAUTHORITY"))}
        env.update({"XDG_RUNTIME_DIR": runtime, "NO_AT_BRIDGE": "0", "GTK_A11Y": "atspi"})
        env.pop("DISPLAY", None)

        # Xvfb picks a display no one uses and writes its number to the pipe.
        r, w = os.pipe()
        self._spawn([xvfb, "-displayfd", str(w), "-screen", "0", f"{self.size}x24", "-nolisten", "tcp",
                     "-noreset"], env, "xvfb.log", pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as pipe:
            number = pipe.readline().strip()
        if not number.isdigit():
            raise DesktopError("Xvfb did not start: " + self._log("xvfb.log"))
        self.display = ":" + number
        env["DISPLAY"] = self.display

        r, w = os.pipe()
        self._spawn([dbus, "--session", "--nofork", "--nopidfile", f"--print-address={w}"], env, "dbus.log",
                    pass_fds=(w,))
        os.close(w)
        with os.fdopen(r) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise DesktopError("dbus-daemon did not start: " + self._log("dbus.log"))
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        self._spawn([launcher, "--launch-immediately"], env, "at-spi.log")
        wait_for(lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0,
            what="the accessibility bus")

        self.env = env
        # pyatspi finds the buses through this process's environment when it is first imported.
        os.environ.update(env)
        for k in list(os.environ):
            if k not in env:
                del os.environ[k]

    def _stop(self):
        for program in self.programs:
            program.end()
        for proc in reversed(self._procs):
            _end_group(proc)
        self._procs.clear()

    def _log(self, name):
        try:
            with open(os.path.join(self.folder, name), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def _report_failure(self):
        try:
            shot = self.screenshot(os.path.join(self.folder, "falha.png"))
            print(f"desktop: screen at the failure: {shot}", file=sys.stderr)
        except Exception as e:
            print(f"desktop: no screenshot ({e})", file=sys.stderr)
        for program in self.programs:
            print(f"desktop: output of {program.folder}:\n{program.output()}", file=sys.stderr)
            try:
                print(dump_tree(program.application()), file=sys.stderr)
            except Exception:
                pass

    # -- programs ------------------------------------------------------------------------------

    def install(self, executable=None, database_folder=None, journal_folder=None, extra_ini=""):
        """A copy of the program in a folder of its own with PLOVIK.INI beside it, pointing the local
        engine at `database_folder` (where KELMORA.FDB is) and the journals at `journal_folder`."""
        executable = executable or os.environ["RFD_WINDOW_PROGRAM"]
        return Program(self, executable, database_folder, journal_folder, extra_ini)

    def screenshot(self, path, window=None):
        """The whole screen, or one X window (an id from `Program.window_id`), as a PNG."""
        target = str(window) if window else "root"
        subprocess.run(["import", "-display", self.display, "-window", target, path], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        return path

    def key(self, *keys):
        """Keys pressed on the keyboard, as xdotool names them ("Tab", "Return", "alt+s")."""
        subprocess.run(["xdotool", "key", "--delay", "50", *keys], env=self.env, check=True, timeout=30)

    def click_at(self, acc):
        """A click of the mouse in the middle of a control, where its accessible interface has
        nothing to press (a cell of a view: the click makes it the current one)."""
        e = acc.queryComponent().getExtents(0)  # screen coordinates
        subprocess.run(["xdotool", "mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2),
                        "click", "1"], env=self.env, check=True, timeout=30)

    def type(self, text):
        """Text typed on the keyboard into what has the focus."""
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.env, check=True, timeout=60)


class Program:
    """The window program, installed for one test."""

    def __init__(self, session, executable, database_folder, journal_folder, extra_ini):
        self.session = session
        self.folder = tempfile.mkdtemp(prefix="programa-", dir=session.folder)
        self.executable = os.path.join(self.folder, os.path.basename(executable))
        shutil.copy2(executable, self.executable)
        self.name = os.path.basename(executable)
        ini = "[BASE]\r\n"
        if database_folder is not None:
            ini += f"DIR={database_folder.rstrip('/')}/\r\nLOCAL=\r\n"
        if journal_folder is not None:
            os.makedirs(journal_folder, exist_ok=True)
            ini += f"[DIARIO]\r\nPASTA={journal_folder}\r\n"
        ini += extra_ini
        with open(os.path.join(self.folder, "PLOVIK.INI"), "w", encoding="utf-8", newline="") as f:
            f.write(ini)
        self.data_home = os.path.join(self.folder, "dados")
        self.proc = None
        self._app = None
        session.programs.append(self)

    def start(self, *args, env=None):
        if self.proc is not None and self.proc.poll() is None:
            raise DesktopError("the program is already running: one instance per bus")
        full = dict(self.session.env)
        full.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb",
                     "QT_ACCESSIBILITY": "1", "XDG_DATA_HOME": self.data_home})
        full.pop("QT_QPA_PLATFORMTHEME", None)
        full.update(env or {})
        self._app = None
        self.proc = self.session._spawn([self.executable, *args], full, f"{os.path.basename(self.folder)}.log",
                                        cwd=self.folder)
        return self

    def run(self, *args, timeout=300):
        """Runs a console program (the command line) to its end, without a display; its outcome."""
        env = {k: v for k, v in self.session.env.items() if k != "DISPLAY"}
        env["XDG_DATA_HOME"] = self.data_home
        return subprocess.run([self.executable, *args], env=env, cwd=self.folder, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    def output(self):
        return self.session._log(f"{os.path.basename(self.folder)}.log")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def application(self, timeout=DEFAULT_TIMEOUT):
        """The program's accessible application, once it is on the bus."""
        import pyatspi

        def look():
            if not self.running():
                raise DesktopError(f"the program ended ({self.proc.returncode}):\n{self.output()}")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == self.name:
                    try:
                        if app.get_process_id() != self.proc.pid:
                            continue
                    except Exception:
                        pass
                    return app
            return None

        if self._app is None:
            try:
                self._app = wait_for(look, timeout, f"{self.name} on the accessibility bus")
            except DesktopError as e:
                if not self.running():
                    raise DesktopError(f"the program ended ({self.proc.returncode}):\n{self.output()}") from e
                raise
        return self._app

    def find(self, name=None, role=None, within=None, timeout=DEFAULT_TIMEOUT, showing=True):
        """The first control with this accessible name and role (e.g. "push button", "alert", "label",
        "list item", "check box", "table cell"), waited for. `name` may be a function of the name."""
        what = f"{role or 'control'} {name!r}" if not callable(name) else f"{role or 'control'} by its name"
        return wait_for(lambda: find_in(within or self.application(), name, role, showing), timeout, what)

    def find_all(self, name=None, role=None, within=None, showing=True):
        return list(_walk(within or self.application(), name, role, showing, first=False))

    def window(self, title=MAIN_TITLE, timeout=DEFAULT_TIMEOUT):
        """A top-level window (a frame, filler, dialog) by its title."""
        return wait_for(lambda: next((w for w in _children(self.application())
                                      if w.name == title and _showing(w)), None), timeout, f"the window {title!r}")

    def click(self, name, role="push button", within=None, timeout=DEFAULT_TIMEOUT):
        """Presses a control as a person would: it must be enabled."""
        control = self.find(name, role, within, timeout)
        press(control, timeout)
        return control

    def alert(self, text=None, timeout=DEFAULT_TIMEOUT):
        """A message box that is open, whose text holds `text`."""
        def look():
            for box in _walk(self.application(), None, "alert", True, first=False):
                if text is None or text in alert_text(box):
                    return box
            return None
        return wait_for(look, timeout, f"a message box saying {text!r}")

    def answer(self, text, button, timeout=DEFAULT_TIMEOUT):
        """Waits for a message box saying `text`, presses its `button`, and gives the box's text."""
        box = self.alert(text, timeout)
        said = alert_text(box)
        press(find_in(box, button, "push button", True) or self.find(button, "push button", box, timeout))
        wait_for(lambda: not _showing(box) or not _alive(box), timeout, f"the box {text!r} to close")
        return said

    def window_id(self, title=MAIN_TITLE, timeout=DEFAULT_TIMEOUT):
        """The X window of one of the program's windows."""
        def look():
            out = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name",
                                  "^" + _regex_escape(title) + "$"], env=self.session.env, capture_output=True,
                                 text=True, timeout=30)
            ids = [int(x) for x in out.stdout.split()]
            return ids[-1] if ids else None
        return wait_for(look, timeout, f"the X window {title!r}")

    def close(self, title=MAIN_TITLE):
        """Asks a window to close as a window manager does (WM_DELETE_WINDOW)."""
        from Xlib import X, display, protocol
        d = display.Display(self.session.display)
        try:
            window = d.create_resource_object("window", self.window_id(title))
            protocols = d.intern_atom("WM_PROTOCOLS")
            delete = d.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            window.send_event(event, event_mask=X.NoEventMask, propagate=False)
            d.sync()
        finally:
            d.close()

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise DesktopError(f"the program did not end within {timeout:.0f} s:\n{self.output()}")

    def quit(self, timeout=DEFAULT_TIMEOUT):
        """Closes the main window and waits for the program to end; its exit status."""
        self.close()
        return self.wait_exit(timeout)

    def end(self):
        # The Firebird client catches SIGTERM: a program that will not close is killed.
        if self.running():
            try:
                self.close()
                self.proc.wait(timeout=5)
            except Exception:
                pass
        if self.running():
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(timeout=10)


# -- the accessible tree -------------------------------------------------------------------------

def _children(acc):
    out = []
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            out.append(child)
    return out


def _states(acc):
    return acc.getState()


def _showing(acc):
    import pyatspi
    try:
        return _states(acc).contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _alive(acc):
    try:
        acc.getRoleName()
        return True
    except Exception:
        return False


def _matches(acc, name, role):
    if role is not None and acc.getRoleName() != role:
        return False
    if name is None:
        return True
    return name(acc.name) if callable(name) else acc.name == name


def _walk(root, name, role, showing, first=True):
    looking_for_rows = role in _ROW_ROLES
    stack = [root]
    while stack:
        acc = stack.pop()
        try:
            if acc is not root and _matches(acc, name, role) and (not showing or _showing(acc)):
                yield acc
                if first:
                    return
            if acc.getRoleName() in _ROW_CONTAINERS and not looking_for_rows:
                continue
            stack.extend(reversed(_children(acc)))
        except Exception:
            continue


def find_in(root, name=None, role=None, showing=True):
    return next(_walk(root, name, role, showing), None)


def is_enabled(acc):
    import pyatspi
    return _states(acc).contains(pyatspi.STATE_SENSITIVE)


def is_checked(acc):
    import pyatspi
    return _states(acc).contains(pyatspi.STATE_CHECKED)


def press(control, timeout=DEFAULT_TIMEOUT):
    """The control's own action ("Press", "Toggle", "click"), once it is enabled."""
    wait_for(lambda: is_enabled(control), timeout, f"{control.getRoleName()} {control.name!r} to be enabled")
    action = control.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click", "Toggle", "toggle", "SetFocus"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    if names:
        action.doAction(0)
        return
    raise DesktopError(f"{control.getRoleName()} {control.name!r} has no action")


def text_of(acc):
    """The text a label, an edit or a text view shows."""
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return acc.name or ""


def set_text(acc, text):
    """Replaces the text of an edit through the accessibility interface."""
    acc.queryEditableText().setTextContents(text)


def alert_text(box):
    """What a message box says: its labels, one a line."""
    return "\n".join(text_of(label) for label in _walk(box, None, "label", False, first=False)
                     if text_of(label))


def rows(view):
    """The texts of a list's or table's items, in order."""
    out = []
    for child in _children(view):
        role = child.getRoleName()
        if role in _ROW_ROLES:
            out.append(child.name)
        elif role == "table row":
            out.extend(c.name for c in _children(child))
    return out


def dump_tree(acc, depth=0, limit=400):
    """The accessible tree as text, for a test that fails."""
    lines = []

    def walk(a, d):
        if len(lines) >= limit:
            return
        try:
            lines.append("  " * d + f"{a.getRoleName()} {a.name!r}")
            if a.getRoleName() in _ROW_CONTAINERS and d > 0:
                lines.append("  " * (d + 1) + f"... {a.childCount} items")
                return
            for c in _children(a):
                walk(c, d + 1)
        except Exception as e:
            lines.append("  " * d + f"<{e!r}>")
    walk(acc, depth)
    return "\n".join(lines)


def _regex_escape(text):
    import re
    return re.escape(text)


# -- the databases ---------------------------------------------------------------------------------

def fixture(*args, check=True):
    """desktop_fixture (tests/desktop/DesktopFixture.cpp): creates, dumps and queries databases."""
    tool = os.environ["RFD_DESKTOP_FIXTURE"]
    done = subprocess.run([tool, *args], capture_output=True, timeout=300)
    if check and done.returncode != 0:
        raise DesktopError(f"desktop_fixture {' '.join(args[:2])} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode("utf-8", "surrogateescape")


def create_database(folder, identities=12):
    """KELMORA.FDB in `folder`, filled with the sample suppliers; its path."""
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o777)
    path = os.path.join(folder, "KELMORA.FDB")
    fixture("create", path, str(identities))
    return path


def dump(path):
    return fixture("dump", path)


def query(path, sql):
    return [line.split("\t") for line in fixture("query", path, sql).splitlines()]
