"""The desktop around the app for tests that drive it as a screen reader does: a private
system bus with the stand-in login manager, the local backend with one account, and the
app with the accessibility bridge on. Runs under tests/support/with-pulse, with-xvfb-tray
and with-keyring, whose session bus starts the accessibility bus on demand."""

import os
import signal
import subprocess
import tempfile
import time

import pyatspi
from gi.repository import GLib

APP_NAME = "Aurvane Velliq"


def pump(seconds=0.0):
    """Lets the accessibility bus deliver what it has (events, replies) for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(predicate, seconds, what):
    """Polls `predicate` (pumping events) until it holds; fails with `what` after `seconds`."""
    end = time.monotonic() + seconds
    last_error = None
    while time.monotonic() < end:
        pump()
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the tree changes under the client
            last_error = error
        time.sleep(0.1)
    raise AssertionError("timed out: %s%s" % (what, " (%s)" % last_error if last_error else ""))


def role_of(node):
    return node.getRoleName()


def states_of(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def describe(node):
    text = "%s %r" % (role_of(node), node.name)
    try:
        value = node.queryValue()
        text += " value=%g [%g..%g step %g]" % (value.currentValue, value.minimumValue, value.maximumValue,
                                                 value.minimumIncrement)
    except NotImplementedError:
        pass
    try:
        t = node.queryText()
        if role_of(node) in ("combo box", "text", "entry", "password text"):
            text += " text=%r" % t.getText(0, -1)
    except NotImplementedError:
        pass
    interesting = states_of(node) & {"checked", "focused", "focusable", "showing", "enabled", "checkable"}
    return text + " {" + ",".join(sorted(interesting)) + "}"


def dump(node, depth=0):
    lines = ["  " * depth + describe(node)]
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            lines.append(dump(child, depth + 1))
    return "\n".join(lines)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


class Rig:
    def __init__(self, build, deployment, email="reader@example.com", password="reader-secret-7"):
        self.build = build
        self.deployment = deployment
        self.email = email
        self.password = password
        self.dir = tempfile.mkdtemp(prefix="velliq-a11y.")
        self.processes = []
        self.app = None

    def _spawn(self, args, name, env=None, **kwargs):
        out = open(os.path.join(self.dir, name + ".out"), "wb")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env, **kwargs)
        self.processes.append(process)
        return process

    def output(self, name):
        with open(os.path.join(self.dir, name + ".out"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def app_output(self):
        return self.output("app")

    def start(self):
        bin_dir = os.path.join(self.build, "bin")
        socket = os.path.join(self.dir, "system_bus_socket")
        self.system_bus = "unix:path=" + socket
        self._spawn(["dbus-daemon", "--session", "--nofork", "--address=" + self.system_bus], "bus")
        wait_for(lambda: os.path.exists(socket), 20, "the private system bus")
        logind_env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.system_bus)
        self._spawn([os.path.join(bin_dir, "fake-logind")], "logind", env=logind_env)
        wait_for(lambda: "fake-logind ready" in self.output("logind"), 20, "the stand-in login manager")

        read_end, write_end = os.pipe()
        os.set_inheritable(write_end, True)
        backend_args = [os.path.join(bin_dir, "velliq-dev-backend"), "--port", "0", "--data",
                        os.path.join(self.dir, "backend"), "--deployment", self.deployment,
                        "--pbkdf2-iterations", "1000", "--ready-fd", str(write_end),
                        "--seed-user", "%s:%s" % (self.email, self.password)]
        self._spawn(backend_args, "backend", pass_fds=(write_end,))
        os.close(write_end)
        ready = b""
        end = time.monotonic() + 30
        while ready.count(b"\n") < 2 and time.monotonic() < end:
            chunk = os.read(read_end, 128)
            if not chunk:
                break
            ready += chunk
        os.close(read_end)
        port = int(ready.split(b"\n")[0])
        self.base_url = "http://127.0.0.1:%d/v0" % port

        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", DBUS_SYSTEM_BUS_ADDRESS=self.system_bus,
                   VELLIQ_BASE_URL=self.base_url)
        self.app = self._spawn([os.path.join(bin_dir, "aurvane-velliq")], "app", env=env)
        wait_for(lambda: "Tray icon shown" in self.app_output(), 60, "the tray icon")
        wait_for(self.app_node, 30, "the app on the accessibility bus")

    def app_node(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME:
                return app
        return None

    def window(self, name):
        app = self.app_node()
        if app is None:
            return None
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.name == name and "showing" in states_of(w):
                return w
        return None

    def start_noise(self):
        """Steady noise, the same in both channels, played to the default sink."""
        import array
        import random
        rng = random.Random(7)
        path = os.path.join(self.dir, "noise.raw")
        frames = array.array("f")
        for _ in range(48000 * 60):
            v = rng.uniform(-0.1, 0.1)
            frames.append(v)
            frames.append(v)
        with open(path, "wb") as f:
            frames.tofile(f)
        self.noise = self._spawn(["pacat", "--raw", "--format=float32le", "--rate=48000", "--channels=2", path],
                                 "pacat")

    def stop_noise(self):
        if getattr(self, "noise", None) is not None and self.noise.poll() is None:
            self.noise.terminate()
            self.noise.wait(10)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
