"""Real processes for the tray tests, started and always cleaned up.

A Harness owns a temporary folder (the program's home and runtime folder)
and every process it starts: an X server (Xvfb), a private session bus
(dbus-daemon), the stand-in StatusNotifierWatcher, tray hosts and the
program itself. Each runs in its own process group and dies with the test
(PR_SET_PDEATHSIG), so not even a killed test leaves one behind; close()
stops them all and removes the folder.

Readiness is polled for, never slept on: Xvfb reports its display number,
dbus-daemon its address and the watcher a "ready" line.

A scene that needs the connectivity checks to pass runs in a network and
mount namespace of its own (enter_private_network, before anything is
started): only loopback, up, and a scratch hosts file mapping the check
hosts to 127.0.0.1, where start_check_server answers as they do. The
program under test is the shipped one; only its surroundings differ.
close() returns the test to the namespaces it came from.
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
CHECK_SERVER = HERE / "check_server.py"
FAKE_XDG_OPEN = HERE.parent / "fakes" / "linux" / "xdg-open"
# The hosts that the program's connectivity checks ask, all plain HTTP on
# port 80.
CHECK_HOSTS = ("www.gstatic.com", "cp.cloudflare.com", "www.baidu.com", "connect.rom.miui.com")
PYTHON = "/usr/bin/python3"  # the interpreter that has Debian's dbus and gi modules
TIMEOUT = 30.0               # seconds; generous, for slow shared machines

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_CLONE_NEWNS = 0x00020000
_CLONE_NEWNET = 0x40000000
_MS_BIND = 0x1000
_MS_REC = 0x4000
_MS_PRIVATE = 0x40000


def _check(result, what):
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def _die_with_test():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(predicate, what, timeout=TIMEOUT, interval=0.05):
    """Polls predicate every `interval` seconds until it returns a true
    value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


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
        self._home_namespaces = None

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

    def enter_private_network(self, names=CHECK_HOSTS):
        """Moves this test process (and so all it starts later) into a new
        network namespace holding only loopback, and a new mount namespace
        whose /etc/hosts maps `names` to 127.0.0.1. Needs root; call it
        before starting any process."""
        if self.procs:
            raise AssertionError("enter the private network before starting processes")
        hosts = self.tmp / "hosts"
        hosts.write_text("127.0.0.1 localhost\n::1 localhost\n" +
                         "".join(f"127.0.0.1 {n}\n" for n in names))
        saved = [os.open(f"/proc/self/ns/{ns}", os.O_RDONLY | os.O_CLOEXEC) for ns in ("net", "mnt")]
        try:
            _check(_libc.unshare(_CLONE_NEWNET | _CLONE_NEWNS), "unshare")
        except OSError:
            for fd in saved:
                os.close(fd)
            raise
        self._home_namespaces = saved
        # Private propagation first, so the bind below stays in this namespace.
        _check(_libc.mount(None, b"/", None, _MS_REC | _MS_PRIVATE, None), "mount --make-rprivate /")
        _check(_libc.mount(str(hosts).encode(), b"/etc/hosts", None, _MS_BIND, None),
               "bind the scratch hosts file")
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=TIMEOUT,
                       capture_output=True)

    def _leave_private_network(self):
        if self._home_namespaces is None:
            return
        net, mnt = self._home_namespaces
        self._home_namespaces = None
        try:
            _check(_libc.setns(net, _CLONE_NEWNET), "return to the network namespace")
            _check(_libc.setns(mnt, _CLONE_NEWNS), "return to the mount namespace")
        finally:
            os.close(net)
            os.close(mnt)

    def start_check_server(self, port=80):
        """The check endpoints on 127.0.0.1:port; its requests are logged
        as "HOST PATH STATUS" lines in log("checks")."""
        proc = self.spawn([PYTHON, str(CHECK_SERVER), str(port)], "checks", stdout=subprocess.PIPE)
        line = _read_line(proc.stdout, "the check server to listen")
        if line != "ready":
            raise AssertionError(f"check server said {line!r}: {self.log('checks')}")
        return proc

    def use_fake_opener(self):
        """Puts the recording xdg-open first on the program's PATH; returns
        the folder where each of its runs leaves an xdg-open.* record."""
        bin_dir = self.tmp / "fakebin"
        state = self.tmp / "opened"
        bin_dir.mkdir(exist_ok=True)
        state.mkdir(exist_ok=True)
        (bin_dir / "xdg-open").symlink_to(FAKE_XDG_OPEN)
        self.env["PATH"] = f"{bin_dir}:{self.env.get('PATH', '/usr/bin:/bin')}"
        self.env["MIRAKON_FAKE_STATE"] = str(state)
        return state

    def opened(self):
        """The argument lists the fake xdg-open was started with, oldest first."""
        state = self.tmp / "opened"
        records = sorted(state.glob("xdg-open.*"), key=lambda p: p.stat().st_mtime_ns)
        return [p.read_bytes().split(b"\0")[:-1] for p in records]

    def set_clipboard(self, text):
        """Makes `text` the X clipboard's content, owned by an xclip that
        serves it until close(); returns once the clipboard reads it back."""
        source = self.tmp / "clipboard.txt"
        source.write_text(text)
        self.spawn(["xclip", "-selection", "clipboard", "-quiet", str(source)], "xclip")

        def reads_back():
            done = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                                  capture_output=True, timeout=TIMEOUT)
            return done.returncode == 0 and done.stdout.decode() == text
        wait_for(reads_back, "xclip to own the clipboard")

    def install_with_core(self, app, core):
        """Lays the program out as an install folder with `core` beside it as
        the core (and an empty rulesets folder), the stand-in keeping its
        records in this scene's folder; returns the program's path there."""
        folder = self.tmp / "bin"
        folder.mkdir()
        (folder / "rulesets").mkdir()
        shutil.copy(core, folder / "sing-box")
        os.chmod(folder / "sing-box", 0o755)
        (folder / "mirakon-vpn").symlink_to(Path(app).resolve())
        self.env["MIRAKON_STANDIN_DIR"] = str(self.tmp)
        return str(folder / "mirakon-vpn")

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
        try:
            self._leave_private_network()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)
