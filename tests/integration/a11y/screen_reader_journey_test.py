#!/usr/bin/python3
"""A screen-reader and keyboard user's way through the app, driven from outside the
process as the desktop does: every control is read and operated through the
accessibility bus (AT-SPI) and real key presses (xdotool); the pointer is used only on
the tray icon, which the tray host draws. Runs under tests/support/with-pulse,
with-xvfb-tray and with-keyring:
    screen_reader_journey_test.py BUILD_DIR DEPLOYMENT_JSON
"""

import math
import os
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyatspi  # noqa: E402
from rig import Rig, describe, dump, pump, role_of, states_of, wait_for, walk  # noqa: E402


def sh(command):
    return subprocess.run(command, shell=True, capture_output=True, text=True).stdout.strip()


class Events:
    """Every event of the app's objects the test listens to, as (kind, role, name, detail)."""

    KINDS = ("focus:", "object:state-changed:focused", "object:state-changed:checked",
             "object:property-change:accessible-value", "object:property-change:accessible-name",
             "object:value-changed", "object:announcement", "object:state-changed:showing")

    def __init__(self):
        self.seen = []
        pyatspi.Registry.registerEventListener(self._heard, *self.KINDS)

    def _heard(self, event):
        try:
            source = event.source
            self.seen.append((event.type, role_of(source), source.name or "", event.detail1, str(event.any_data)))
        except Exception:  # the object may be gone already
            self.seen.append((event.type, "", "", event.detail1, ""))

    def mark(self):
        pump(0.3)
        return len(self.seen)

    def since(self, mark):
        return self.seen[mark:]

    def wait(self, mark, match, seconds, what):
        return wait_for(lambda: [e for e in self.since(mark) if match(e)], seconds, what)


class Journey:
    def __init__(self, build, deployment):
        self.rig = Rig(build, deployment)
        self.failures = []

    # ---------------------------------------------------------------- helpers

    def check(self, condition, message):
        if condition:
            print("  ok  ", message, flush=True)
        else:
            print("  FAIL", message, flush=True)
            self.failures.append(message)
        return condition

    def step(self, text):
        print("[a11y] " + text, flush=True)

    def keys(self, *names):
        """Real key presses, to whichever window has the keyboard."""
        subprocess.run(["xdotool", "key", "--delay", "80"] + list(names), check=True)
        pump(0.4)

    def focus_window(self, frame):
        """Gives the keyboard to an app window as a window manager would (there is none):
        the X window of the app that lies where the frame is gets the input focus."""
        box = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        best = None
        for wid in sh("xdotool search --onlyvisible --pid %d" % self.rig.app.pid).split():
            geometry = sh("xdotool getwindowgeometry %s" % wid)
            try:
                at = geometry.split("Position: ")[1].split(" ")[0].split(",")
                size = geometry.split("Geometry: ")[1].split()[0].split("x")
            except IndexError:
                continue
            score = (abs(int(at[0]) - box.x) + abs(int(at[1]) - box.y) + abs(int(size[0]) - box.width) +
                     abs(int(size[1]) - box.height))
            if best is None or score < best[0]:
                best = (score, wid)
        assert best is not None, "no X window for %s" % describe(frame)
        subprocess.run(["xdotool", "windowfocus", "--sync", best[1]], check=False)
        pump(0.3)

    def window(self, name, seconds=20):
        return wait_for(lambda: self.rig.window(name), seconds, "the window %r on the bus" % name)

    def find(self, root, role=None, name=None, showing=True):
        for node in walk(root):
            if role is not None and role_of(node) != role:
                continue
            if name is not None and node.name != name:
                continue
            if showing and "showing" not in states_of(node):
                continue
            return node
        return None

    def need(self, root, role, name, seconds=10):
        return wait_for(lambda: self.find(root, role, name), seconds, "%s %r" % (role, name))

    def focused(self, root):
        """The control with the keyboard: the deepest focused object (the frame reads focused too)."""
        found = None
        for node in walk(root):
            if "focused" in states_of(node):
                found = node
        return found

    def tab_to(self, root, role, name, limit=40, back=False):
        """Presses Tab (or Shift+Tab) until the control has the keyboard; the stops it passed."""
        passed = []
        for _ in range(limit):
            now = self.focused(root)
            if now is not None and role_of(now) == role and now.name == name:
                return passed
            passed.append((role_of(now), now.name) if now is not None else None)
            self.keys("shift+Tab" if back else "Tab")
        raise AssertionError("Tab never reached %s %r; passed %r" % (role, name, passed))

    def press(self, node):
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("press", "Press", "click"):
                action.doAction(i)
                pump(0.3)
                return
        raise AssertionError("%s has no press action" % describe(node))

    def measure(self, sink):
        """The level of a sink's monitor over a second, in dB of full scale per channel."""
        raw = os.path.join(self.rig.dir, "monitor.raw")
        sh("timeout 1.2 parec -d %s.monitor --format=float32le --channels=2 --rate=48000 --raw > %s" % (sink, raw))
        import array
        samples = array.array("f")
        with open(raw, "rb") as f:
            data = f.read()
        samples.frombytes(data[: len(data) // 8 * 8])
        frames = samples[2 * 9600:]
        if len(frames) < 2 * 4800:
            return -200.0, -200.0
        left = sum(x * x for x in frames[0::2]) / (len(frames) / 2)
        right = sum(x * x for x in frames[1::2]) / (len(frames) / 2)
        return 10 * math.log10(left + 1e-20), 10 * math.log10(right + 1e-20)

    # ---------------------------------------------------------------- the journey

    def run(self):
        rig = self.rig
        rig.start()
        events = Events()
        self.events = events

        self.step("The first-run hint: named, dismissed from the keyboard")
        hint = self.window("Aurvane Velliq lives here")
        got_it = self.need(hint, "push button", "Got It")
        mark = events.mark()
        self.focus_window(hint)
        self.keys("Tab")
        self.check("focused" in states_of(got_it), "Tab gives the hint's button the keyboard")
        self.check(any(e[0].startswith("focus") or e[0] == "object:state-changed:focused"
                       for e in events.since(mark) if e[2] == "Got It"),
                   "a focus event on the hint's button")
        self.keys("space")
        wait_for(lambda: rig.window("Aurvane Velliq lives here") is None, 10, "the hint goes away")
        self.check(True, "Space on the hint's button dismisses it")

        self.step("Sign in with the e-mail login, by keyboard")
        self.open_sign_in()
        self.sign_in_by_keyboard()

        self.step("The switch hint: named, dismissed from the keyboard")
        switch_hint = self.window("Sound processing on and off")
        self.focus_window(switch_hint)
        self.keys("Escape")
        wait_for(lambda: rig.window("Sound processing on and off") is None, 10, "the switch hint goes away")
        self.check(True, "Escape dismisses the switch hint")

        self.tuning_window()
        self.wizard_first_steps()
        return not self.failures

    # Every control the tuning window shows, as (role, name) in reading order.
    TUNING_CONTROLS = [
        ("combo box", "Profile"), ("push button", "Profile actions"), ("combo box", "Listening device"),
        ("panel", "Ear"), ("slider", "Comfort Slider for both ears"), ("slider", "Boost Slider for both ears"),
        ("slider", "Fullness Slider for both ears"), ("slider", "Richness Slider for both ears"),
        ("slider", "Vowels Slider for both ears"), ("slider", "Consonants Slider for both ears"),
        ("slider", "Sharpness Slider for both ears"), ("push button", "Velliq"), ("slider", "Volume"),
    ]

    def tuning_window(self):
        rig, events = self.rig, self.events
        self.step("Tuning window: roles, names, values")
        tuning = self.window("Aurvane Velliq")
        for role, name in self.TUNING_CONTROLS:
            node = self.find(tuning, role, name)
            if not self.check(node is not None, "%s %r is on the bus" % (role, name)):
                continue
            self.check("focusable" in states_of(node), "%s %r takes the keyboard" % (role, name))
            if role == "slider":
                value = node.queryValue()
                self.check(value.minimumValue < value.maximumValue and value.minimumIncrement > 0,
                           "%r has a range and a step: %s" % (name, describe(node)))
        profile = self.find(tuning, "combo box", "Profile")
        self.check(profile.queryText().getText(0, -1) != "", "the profile picker's value is its current item")
        device = self.find(tuning, "combo box", "Listening device")
        self.check(device.queryText().getText(0, -1) == "Headphones", "the device picker reads Headphones")
        switch = self.find(tuning, "push button", "Velliq")
        self.check("checked" in states_of(switch), "the processing switch reads on")
        ear = self.find(tuning, "panel", "Ear")
        radios = [ear.getChildAtIndex(i) for i in range(ear.childCount)]
        self.check([(role_of(r), r.name) for r in radios] ==
                   [("radio button", "Left"), ("radio button", "Both"), ("radio button", "Right")],
                   "the ear selector is three radio buttons")
        self.check([r.name for r in radios if "checked" in states_of(r)] == ["Both"], "Both is the checked ear")
        self.check(self.find(tuning, "image") is None, "images without meaning are not on the bus")
        offline = self.find(tuning, "push button", "Offline", showing=False)
        self.check(offline is not None and "showing" not in states_of(offline),
                   "a button drawn fully transparent is not showing")

        self.step("Tuning window: Tab reaches every control in reading order")
        self.focus_window(tuning)
        self.tab_to(tuning, "combo box", "Profile")
        stops = []
        for _ in range(len(self.TUNING_CONTROLS)):
            node = self.focused(tuning)
            stops.append((role_of(node), node.name) if node is not None else None)
            self.keys("Tab")
        self.check(stops == self.TUNING_CONTROLS, "Tab order: %r" % stops)
        back = self.focused(tuning)
        self.check(back is not None and back.name == "Profile", "Tab goes round to the first control")
        self.keys("shift+Tab")
        last = self.focused(tuning)
        self.check(last is not None and last.name == "Volume", "Shift+Tab goes back to the last control")

        self.step("Boost set through the Value interface is heard at the sink")
        rig.start_noise()
        wait_for(lambda: self.measure("Headphones")[0] > -60, 15, "noise at the listening sink")
        boost = self.find(tuning, "slider", "Boost Slider for both ears")
        before = self.settled("Headphones")
        start = boost.queryValue().currentValue
        mark = events.mark()
        boost.queryValue().currentValue = start - 6
        pump(0.5)
        self.check(abs(boost.queryValue().currentValue - (start - 6)) < 0.01, "the Boost slider took the value")
        events.wait(mark, lambda e: "Boost" in e[2] and "value" in e[0], 5, "a value event from Boost")
        self.check(True, "a value-changed event from Boost")
        wait_for(lambda: self.measure("Headphones")[0] < before[0] - 1, 15, "the sound gets quieter")
        after = self.settled("Headphones")
        self.check(after[0] < before[0] - 1 and after[1] < before[1] - 1,
                   "6 dB less boost is heard: %.1f -> %.1f dB" % (before[0], after[0]))

        self.step("Sliders by keyboard")
        self.tab_to(tuning, "slider", "Boost Slider for both ears", back=True)
        value = boost.queryValue()
        low, step = value.minimumValue, value.minimumIncrement
        now = value.currentValue
        self.keys("Up")
        self.check(abs(value.currentValue - (now + step)) < 0.01, "Up steps the slider up")
        self.keys("Down", "Down")
        self.check(abs(value.currentValue - (now - step)) < 0.01, "Down steps the slider down")
        self.keys("Home")
        self.check(abs(value.currentValue - low) < 0.01, "Home goes to the minimum")
        self.keys("Page_Up")
        self.check(value.currentValue > low + step, "Page Up moves by more than a step")
        value.currentValue = start
        pump(0.3)

        self.step("The ear by the arrow keys, then the shortcut")
        self.tab_to(tuning, "panel", "Ear", back=True)

        def ear_by_key(key, ear, what):
            """Presses `key`, waits for `ear` to be the one checked ear and for its checked event."""
            mark = events.mark()
            self.keys(key)
            wait_for(lambda: [r.name for r in radios if "checked" in states_of(r)] == [ear], 5, ear + " checked")
            self.check(True, what)
            events.wait(mark, lambda e: e[0] == "object:state-changed:checked" and e[2] == ear, 5,
                        ear + " checked event")
            self.check(True, "a checked event from the " + ear + " radio button")
            return mark

        mark = ear_by_key("Left", "Left", "Left arrow checks Left")
        wait_for(lambda: self.find(tuning, "slider", "Boost Slider for left ear"), 5, "Boost names the left ear")
        self.check(any(e[0] == "object:property-change:accessible-name" and "left ear" in e[2]
                       for e in events.since(mark)), "the sliders' new names are announced")
        ear_by_key("ctrl+Right", "Both", "Ctrl+Right still moves the ear")

        self.step("A profile chosen from its picker by keyboard")
        self.tab_to(tuning, "combo box", "Profile", back=True)
        was = profile.queryText().getText(0, -1)
        mark = events.mark()
        items = [profile.getChildAtIndex(i).name for i in range(profile.childCount)]
        self.check(was in items and len(items) > 1, "the picker lists its items: %r" % items)
        self.check([profile.getChildAtIndex(i).name for i in range(profile.childCount)
                    if "selected" in states_of(profile.getChildAtIndex(i))] == [was], "the current item is selected")
        target = items[(items.index(was) + 1) % len(items)]
        self.keys("space")
        # The menu opens with nothing chosen: the first Down reaches the first item.
        self.keys(*(["Down"] * (items.index(target) + 1) + ["Return"]))
        wait_for(lambda: profile.queryText().getText(0, -1) == target, 10, "the profile %r" % target)
        self.check(True, "Space opens the picker, the arrows and Return choose: %r -> %r"
                   % (was, profile.queryText().getText(0, -1)))
        events.wait(mark, lambda e: e[2] == "Profile" and "value" in e[0] or e[0].endswith("accessible-value"), 5,
                    "a value event from the profile picker")
        self.check(True, "the new profile is announced")

        self.step("The processing switch by keyboard and by its action")
        self.tab_to(tuning, "push button", "Velliq")
        mark = events.mark()
        self.keys("space")
        wait_for(lambda: sh("pactl get-default-sink") != "LoopbackDevice", 15, "LoopbackDevice is no longer the default")
        self.check("checked" not in states_of(switch), "Space turns processing off: the default sink is %s"
                   % sh("pactl get-default-sink"))
        events.wait(mark, lambda e: e[0] == "object:state-changed:checked" and e[2] == "Velliq", 5, "switch event")
        self.check(True, "the switch's change is announced")
        self.press(switch)
        wait_for(lambda: sh("pactl get-default-sink") == "LoopbackDevice", 15, "LoopbackDevice is the default again")
        self.check("checked" in states_of(switch), "the press action turns processing back on")

        self.step("Save As a new name, by keyboard")
        self.tab_to(tuning, "push button", "Profile actions", back=True)
        self.keys("space")
        actions = self.window("Profile actions", 10)
        self.focus_window(actions)
        self.tab_to(actions, "push button", "Save As…")
        self.keys("space")
        dialog_field = wait_for(lambda: self.find_dialog_field(), 15, "the Save As dialog's field")
        field = describe(dialog_field)
        subprocess.run(["xdotool", "type", "--delay", "40", "Reader kitchen"], check=True)
        self.keys("Return")
        wait_for(lambda: profile.queryText().getText(0, -1) == "Reader kitchen", 30, "the new profile is chosen")
        self.check(True, "Save As by keyboard made and chose 'Reader kitchen' (%s)" % field)
        rig.stop_noise()

    def wizard_first_steps(self):
        """The first three steps: each one's text is announced when it shows; OK and Next,
        reached with Tab and pressed with Space, move on."""
        events = self.events
        self.step("The wizard's first three steps by keyboard")
        wizard = self.window("Tuning Wizard")
        self.focus_window(wizard)
        for button in ("OK", "Next"):
            self.need(wizard, "push button", button, 20)
            shown = [n.name for n in walk(wizard) if role_of(n) == "label" and n.name]
            mark = events.mark()
            self.tab_to(wizard, "push button", button)
            self.keys("space")
            spoken = events.wait(mark, lambda e: e[1] == "notification" and e[2] and e[2] not in shown, 20,
                                 "the next step is announced")
            words = spoken[-1][2]
            self.check(True, "%s moves on; the next step is announced: %r" % (button, words[:60]))
            self.check("**" not in words and "__" not in words, "the announcement is plain text: %r" % words[:60])
            label = wait_for(lambda: [n.name for n in walk(wizard) if role_of(n) == "label" and n.name
                                      and n.name not in shown], 10, "the next step's text on the bus")
            self.check(bool(label), "the next step's text is on the bus: %r" % label[0][:60])

    def open_sign_in(self):
        # The tray icon lives in the tray host, which has no accessibility of its own: it is
        # clicked, and its menu is used by keyboard (Sign In is its eleventh entry).
        icon = ""
        for _ in range(50):
            for wid in sh("xdotool search --pid %d" % self.rig.app.pid).split():
                if "Geometry: 22x22" in sh("xdotool getwindowgeometry %s" % wid):
                    icon = wid
            if icon:
                break
            time.sleep(0.2)
        assert icon, "no tray icon window"
        sh("xdotool mousemove --window %s 11 11 click 1" % icon)
        time.sleep(1)
        self.keys(*(["Down"] * 11 + ["Return"]))

    def sign_in_by_keyboard(self):
        rig, events = self.rig, self.events
        sign_in = self.window("Sign In")
        self.focus_window(sign_in)
        mark = events.mark()
        self.tab_to(sign_in, "push button", "Log in with e-mail")
        self.check(any(e[2] == "Log in with e-mail" for e in events.since(mark) if "focus" in e[0]),
                   "focus events name the focused button")
        self.keys("space")
        email = wait_for(lambda: self.find_in_app("text", "Email"), 15, "the e-mail field")
        login = self.frame_of(email)
        self.focus_window(login)
        print(dump(login))
        # Through the EditableText interface first: the text stays in the field.
        email.queryEditableText().setTextContents(rig.email)
        pump(0.5)
        self.check(email.queryText().getText(0, -1) == rig.email, "text set through EditableText stays")
        self.tab_to(login, "password text", self.find(login, "password text").name)
        self.check(email.queryText().getText(0, -1) == rig.email, "the e-mail survives leaving the field")
        subprocess.run(["xdotool", "type", "--delay", "40", "wrong-secret-0"], check=True)
        mark = events.mark()
        self.keys("Return")
        error = wait_for(lambda: [e for e in events.since(mark) if e[1] == "notification" and e[2]], 20,
                         "the failed log-in is announced")
        self.check(True, "the failed log-in is announced: %r" % error[0][2])
        self.keys("ctrl+a")
        subprocess.run(["xdotool", "type", "--delay", "40", rig.password], check=True)
        self.keys("Return")
        wait_for(lambda: "Login succeeded" in rig.app_output() or self.find_in_app("text", "Email") is None, 30,
                 "signed in")

    def settled(self, sink):
        last = self.measure(sink)
        for _ in range(8):
            now = self.measure(sink)
            if abs(now[0] - last[0]) < 0.2 and abs(now[1] - last[1]) < 0.2:
                return now
            last = now
        return last

    def find_dialog_field(self):
        app = self.rig.app_node()
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and role_of(w) == "dialog" and "showing" in states_of(w):
                for node in walk(w):
                    if role_of(node) == "text" and "focused" in states_of(node):
                        return node
        return None

    def find_in_app(self, role, name):
        app = self.rig.app_node()
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and "showing" in states_of(w):
                found = self.find(w, role, name)
                if found is not None:
                    return found
        return None

    def frame_of(self, node):
        while node is not None and role_of(node) not in ("frame", "dialog", "window"):
            node = node.parent
        return node


def main():
    build, deployment = sys.argv[1], sys.argv[2]
    journey = Journey(build, deployment)
    ok = False
    try:
        ok = journey.run()
    except Exception:
        traceback.print_exc()
        try:
            print(dump(journey.rig.app_node()))
        except Exception:
            pass
        print(journey.rig.app_output()[-4000:])
        if os.environ.get("VELLIQ_A11Y_KEEP_LOG"):
            with open(os.environ["VELLIQ_A11Y_KEEP_LOG"], "w") as f:
                f.write(journey.rig.app_output())
    finally:
        journey.rig.stop()
    for failure in journey.failures:
        print("FAILED:", failure)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
