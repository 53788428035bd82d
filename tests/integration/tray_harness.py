"""Real processes for the tray tests, started and always cleaned up.

A Harness owns a temporary folder (the program's home and runtime folder)
and every process it starts: an X server (Xvfb), a private session bus
(dbus-daemon), the stand-in StatusNotifierWatcher, tray hosts and the
program itself. Each runs in its own process group and dies with the test
(PR_SET_PDEATHSIG), so not even a killed test leaves one behind; close()
stops them all and removes the folder.

Readiness is polled for, never slept on: Xvfb reports its display number,
dbus-daemon its address and the watcher a "ready" line.
"""
import ctypes
import os
import selectors
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
WATCHER = HERE.parent / "fakes" / "sni_watcher.py"
PYTHON = "/usr/bin/python3"  # the interpreter that has Debian's dbus and gi modules
TIMEOUT = 30.0               # seconds; generous, for slow shared machines

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_test():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(predicate, what, timeout=TIMEOUT):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.05)


def _read_line(stream, what, timeout=TIMEOUT):
    """One line from a pipe, without blocking past the timeout."""
    sel = selectors.DefaultSelector()
    sel.register(stream, selectors.EVENT_READ)
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not sel.select(left):
                raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
            chunk = os.read(stream.fileno(), 1)
            if not chunk:
                raise AssertionError(f"{what}: the process ended first")
            data += chunk
    finally:
        sel.close()
    return data.decode().strip()


class Harness:
    def __init__(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="mirakon-tray-"))
        self.home = self.tmp / "home"
        runtime = self.tmp / "run"
        self.home.mkdir()
        runtime.mkdir(mode=0o700)
        self.procs = []
        self.env = {
            k: v for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                         "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION",
                         "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "XAUTHORITY", "XDG_DATA_HOME",
                         "XDG_CONFIG_HOME")
        }
        self.env.update(HOME=str(self.home), XDG_RUNTIME_DIR=str(runtime), LANG="C.UTF-8")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def spawn(self, argv, name, env=None, stdout=None, stdin=subprocess.DEVNULL, pass_fds=()):
        """Starts a process that the harness stops in close()."""
        log = open(self.tmp / f"{name}.log", "ab")
        proc = subprocess.Popen(
            argv, env=env or self.env, stdin=stdin,
            stdout=stdout if stdout is not None else log, stderr=log,
            start_new_session=True, preexec_fn=_die_with_test, pass_fds=pass_fds)
        log.close()
        proc.name = name
        self.procs.append(proc)
        return proc

    def log(self, name):
        path = self.tmp / f"{name}.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def start_x(self, size="640x480x24"):
        read_fd, write_fd = os.pipe()
        try:
            self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size,
                        "-nolisten", "tcp", "-noreset"], "xvfb", pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        with os.fdopen(read_fd, "rb", buffering=0) as r:
            display = _read_line(r, "Xvfb to report its display")
        self.env["DISPLAY"] = f":{display}"
        return self.env["DISPLAY"]

    def start_bus(self):
        proc = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          "dbus", stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(proc.stdout, "the session bus address")
        return self.env["DBUS_SESSION_BUS_ADDRESS"]

    def start_watcher(self):
        proc = self.spawn([PYTHON, str(WATCHER)], "watcher", stdout=subprocess.PIPE)
        line = _read_line(proc.stdout, "the watcher to own its name")
        if line != "ready":
            raise AssertionError(f"watcher said {line!r}: {self.log('watcher')}")
        return proc

    def start_app(self, app, *args, name="app", env=None):
        return self.spawn([app, *args], name, env=env)

    def run_app(self, app, *args, env=None, timeout=TIMEOUT):
        """Runs the program to its end; returns (status, stdout, stderr)."""
        done = subprocess.run([app, *args], env=env or self.env, capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL,
                              preexec_fn=_die_with_test)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def stop(self, proc, sig=signal.SIGTERM, timeout=10):
        """Signals a process's group; returns its exit status."""
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        return proc.returncode

    def close(self):
        for proc in reversed(self.procs):
            self.stop(proc)
            for stream in (proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        self.procs.clear()
        shutil.rmtree(self.tmp, ignore_errors=True)
