#!/usr/bin/python3
"""What a screen reader finds in the real application, read through the accessibility bus, and the
menus' mnemonics tried with real key presses.

The application runs as a process of its own on an X server and a session bus of this test's own
(with no desktop portal on it); the accessibility bus comes up on that session bus as it does on a
desktop. The page reports the
Alt keys it receives to the test's server on 127.0.0.1.

    accessibility_test.py TEST_APP
"""
import http.server
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APP = None
SIZE = "1283x907"  # a screen size no other test uses
SCREEN = SIZE + "x24"
PAGE = b"""<!DOCTYPE html><title>Manager</title><p>page</p><script>
addEventListener('keydown', e => { if (e.altKey && e.key.length == 1) fetch('/key?' + e.key); });
</script>"""


class Site(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        self.keys = []
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/key?"):
            self.server.keys.append(self.path[5:])
        body = PAGE if self.path.startswith("/manager") else b""
        self.send_response(200 if body else 204)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def wait_for(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def start_xvfb():
    """An X server of this test's own, so that keys typed here meet no other test's windows.

    X clients reach a display through an abstract socket first, which a server in another mount
    namespace may hold under the same number: the server is taken only once a client reaches it by
    its name and finds its own screen size there. Without -noreset the server starts over when that
    client leaves, and a client arriving meanwhile (the application) is turned away."""
    for attempt in range(8):
        display = f":{random.randrange(200, 30000)}"
        server = subprocess.Popen(["Xvfb", display, "-screen", "0", SCREEN, "-nolisten", "tcp",
                                   "-noreset"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def ours():
            info = subprocess.run(["xdpyinfo", "-display", display], capture_output=True,
                                  text=True)
            return server.poll() is None and f"dimensions:    {SIZE} pixels" in info.stdout

        if wait_for(ours, 5):
            return server, display
        server.kill()
        server.wait()
    raise RuntimeError("Xvfb did not start")


def start_session_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, env=env, text=True)
    return bus, bus.stdout.readline().strip()


def descendants(node, skip_roles=()):
    """Every accessible under `node`, depth first, leaving out the subtrees of `skip_roles`."""
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        yield child
        if child.get_role() not in skip_roles:
            yield from descendants(child, skip_roles)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


class AccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tidewell-a11y-")
        cls.xvfb, display = start_xvfb()
        env = {k: v for k, v in os.environ.items() if k != "NO_AT_BRIDGE"}
        env["DISPLAY"] = display
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
            env[name] = os.path.join(cls.folder, name)
            os.makedirs(env[name], mode=0o700)
        cls.bus, env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(env)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        cls.env = env
        cls.site = Site()
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        env["TIDEWELL_TEST_SITE"] = f"http://127.0.0.1:{cls.site.server_address[1]}/"
        env["TIDEWELL_TEST_IDENTIFIER"] = f"com.tidewell.a11y-test-{os.getpid()}"
        # This process reads the accessibility bus of that session.
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        Atspi.init()
        for attempt in range(3):
            cls.app_errors = tempfile.TemporaryFile()
            cls.app = subprocess.Popen([APP], env=env, stderr=cls.app_errors)
            cls.application = wait_for(lambda: cls.app.poll() is not None or cls.find_application())
            if cls.app.poll() is None:
                break
            # Now and then a fresh server turns its first clients away: the application, which
            # cannot work without its display, ends at once. Another server, then.
            cls.app_errors.seek(0)
            print(f"the application ended on {env['DISPLAY']}: "
                  + cls.app_errors.read().decode(errors="replace"), file=sys.stderr)
            cls.app_errors.close()
            cls.xvfb.kill()
            cls.xvfb.wait()
            cls.xvfb, env["DISPLAY"] = start_xvfb()
            os.environ["DISPLAY"] = env["DISPLAY"]
        if cls.application is True:
            cls.application = None

    @classmethod
    def tearDownClass(cls):
        cls.app.send_signal(signal.SIGTERM)
        try:
            cls.app.wait(15)
        except subprocess.TimeoutExpired:
            cls.app.kill()
            cls.app.wait()
        cls.site.shutdown()
        cls.app_errors.close()
        for process in (cls.bus, cls.xvfb):
            process.terminate()
            process.wait()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def find_application(cls):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == cls.app.pid:
                return app
        return None

    def frame(self):
        return wait_for(lambda: next((c for c in descendants(self.application, (Atspi.Role.MENU,))
                                      if c.get_role() == Atspi.Role.FRAME and showing(c)), None))

    def xdotool(self, *args):
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tidewell$",
                        "windowfocus", "--sync", *args], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, timeout=60)

    def keys(self, *keys):
        """Types keys into the window, as a keyboard does (there is no window manager here)."""
        self.xdotool("key", "--delay", "100", *keys)

    def own_controls(self):
        """The window's own buttons and fields, outside the page."""
        roles = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.ENTRY,
                 Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT}
        return [c for c in descendants(self.frame(), (Atspi.Role.DOCUMENT_WEB, Atspi.Role.MENU_BAR))
                if c.get_role() in roles]

    def menus(self):
        """Each top-level menu item of the menu bar."""
        bar = next(c for c in descendants(self.frame(), (Atspi.Role.DOCUMENT_WEB,))
                   if c.get_role() == Atspi.Role.MENU_BAR)
        return [bar.get_child_at_index(i) for i in range(bar.get_child_count())]

    def test_1_the_application_is_named_tidewell(self):
        self.app_errors.seek(0)
        self.assertIsNotNone(self.application, "the application never reached the bus: "
                             + self.app_errors.read().decode(errors="replace"))
        self.assertEqual(self.application.get_name(), "Tidewell")
        self.assertEqual(self.frame().get_name(), "Tidewell")

    def test_2_every_button_and_field_of_the_window_has_a_name(self):
        self.keys("ctrl+f")
        self.assertTrue(wait_for(lambda: any(c.get_name() == "Find" and showing(c)
                                             for c in self.own_controls())))
        controls = self.own_controls()
        names = sorted(c.get_name() for c in controls)
        self.assertNotIn("", names, [(c.get_role_name(), c.get_name()) for c in controls])
        # The find bar's, and the not-responding bar's (Close, Stop, Wait), which is hidden until a page
        # stops answering.
        self.assertEqual(names, ["Close", "Close", "Find", "Next Match", "Previous Match", "Stop",
                                 "Wait"])
        self.keys("Escape")

    def test_3_alt_and_its_letter_opens_each_menu_whose_items_have_letters_of_their_own(self):
        expected = {"Tidewell": "t", "Edit": "e", "View": "v", "Window": "w"}
        opened, letters = {}, {}
        for menu in self.menus():
            # GTK shows a menu's items as the children of its title in the bar.
            items = [menu.get_child_at_index(i) for i in range(menu.get_child_count())]
            self.assertFalse(showing(items[0]), menu.get_name())
            self.keys("alt+" + expected[menu.get_name()])
            opened[menu.get_name()] = bool(wait_for(lambda: showing(items[0]), 10))
            # What a screen reader says of an item's keys: "mnemonic;full path;accelerator".
            letters[menu.get_name()] = [item.get_key_binding(0).split(";")[0] for item in items
                                        if item.get_role() != Atspi.Role.SEPARATOR]
            self.keys("Escape", "Escape")
            wait_for(lambda: not showing(items[0]), 10)
        self.assertEqual(opened, {name: True for name in expected})
        for name, keys in letters.items():
            self.assertTrue(keys and all(keys), (name, keys))
            self.assertEqual(len(keys), len(set(k.lower() for k in keys)), (name, keys))

    def test_4_an_item_is_chosen_by_its_letter(self):
        # Edit, then Find: the find bar opens with the keyboard in its field.
        self.keys("alt+e", "f")
        field = wait_for(lambda: next((c for c in self.own_controls() if c.get_name() == "Find"
                                       and c.get_state_set().contains(Atspi.StateType.FOCUSED)),
                                      None))
        self.assertIsNotNone(field)
        self.keys("Escape")

    def test_5_alt_with_a_letter_of_no_menu_reaches_the_page(self):
        self.xdotool("mousemove", "--window", "%1", "300", "300", "click", "1")
        self.keys("alt+j", "alt+k")
        self.assertTrue(wait_for(lambda: self.site.keys == ["j", "k"], 10), self.site.keys)

    def test_6_without_a_portal_on_the_bus_nothing_is_said(self):
        self.app_errors.seek(0)
        self.assertEqual(self.app_errors.read().decode(errors="replace"), "")


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main(verbosity=2)
