"""End-to-end tests of kelvo-desktop: the real app in a real window under Xvfb,
driven through WebKitWebDriver.

    desktop_e2e.py --app BIN --driver BIN --out DIR [--gateway-sim BIN --ca-dir DIR] [TestClass ...]

Exits 77 (skipped) when no X display is set or WebKitWebDriver is missing.
"""

import argparse
import contextlib
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from gateway_sim import GatewaySim
from webdriver import Driver, Session, WebDriverError, free_port

SKIP = 77
OPTIONS = None
APP_ORIGIN = "kelvo://app/"
PICKER_TITLE = "Gitリポジトリを選択"
CSP = ("default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
       "script-src 'self'")


def app_environment(home):
    env = dict(os.environ)
    env["HOME"] = home
    env.pop("XDG_DATA_HOME", None)
    env["GDK_BACKEND"] = "x11"
    return env


def wait_for_exit(pid, timeout=20):
    """True once `pid` has ended (gone, or a zombie waiting for its parent)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.1)
    return False


class LoopbackServer:
    """An HTTP server on 127.0.0.1 that counts the requests reaching it."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"reached")

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            block_on_close = False

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class AppCase(unittest.TestCase):
    """One launch of the app for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="kelvo-desktop-home-")
        log = os.path.join(OPTIONS.out, f"{cls.__name__}-webdriver.log")
        cls.driver = Driver(OPTIONS.driver, app_environment(cls.home), log)
        try:
            cls.session = Session(cls.driver, OPTIONS.app)
            cls.wait_for_page(cls.session)
        except Exception:
            cls.driver.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.delete()
        cls.driver.stop()
        shutil.rmtree(cls.home, ignore_errors=True)

    @staticmethod
    def wait_for_page(session, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            state = session.execute("return [location.href, document.readyState, typeof window.kelvo];")
            if state[0].startswith(APP_ORIGIN) and state[1] == "complete" and state[2] == "object":
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"the page did not load: {state}")
            time.sleep(0.1)

    def app_pid(self):
        for pid in self.driver.children():
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(OPTIONS.app):
                    return pid
            except OSError:
                pass
        self.fail("the app process was not found")


class BridgeTests(AppCase):
    def test_page_comes_from_the_app_scheme(self):
        loaded = self.session.execute_async("""
            const done = arguments[0];
            const scripts = Array.from(document.scripts).map((s) => s.src).filter((src) => src);
            const sheets = Array.from(document.styleSheets).map((s) => [s.href, s.cssRules.length]);
            const images = Array.from(document.images).map((i) => [i.src, i.complete && i.naturalWidth > 0]);
            const head = (src) => fetch(src).then((r) => [src, r.status, r.headers.get('content-type'),
                                                            r.headers.get('content-security-policy')]);
            Promise.all([head('/'), ...scripts.map(head)])
              .then(([page, ...fetched]) => done({ href: location.href, title: document.title, page, fetched,
                                                   sheets, images }),
                    (error) => done({ error: String(error) }));
        """)
        self.assertTrue(loaded["href"].startswith(APP_ORIGIN), loaded)
        self.assertEqual(loaded["title"], "Kelvo")
        self.assertEqual(loaded["page"], ["/", 200, "text/html", CSP])
        self.assertTrue(loaded["fetched"], "the page has a script")
        for src, status, content_type, policy in loaded["fetched"]:
            self.assertTrue(src.startswith(APP_ORIGIN), src)
            self.assertEqual([status, content_type, policy], [200, "text/javascript", None], src)
        self.assertTrue(loaded["sheets"], "the page has a style sheet")
        for href, rules in loaded["sheets"]:
            self.assertTrue(href.startswith(APP_ORIGIN), href)
            self.assertGreater(rules, 0, href)
        for src, ok in loaded["images"]:
            self.assertTrue(ok, f"image did not load: {src}")

    def test_disconnect_gateway_resolves_null(self):
        self.assertEqual(self.session.invoke("disconnect_gateway"), ["ok", None])

    def test_bridge_failures_reject_with_plain_strings(self):
        cases = [
            ("nope", {}, "Command nope not found"),
            ("Disconnect_gateway", None, "Command Disconnect_gateway not found"),
            ("plugin:dialog|save", {"options": {}}, "Command plugin:dialog|save not allowed by ACL"),
            ("plugin:dialog|open", {}, "command plugin:dialog|open missing required key options"),
            ("open_repository", {}, "command open_repository missing required key path"),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.session.invoke(command, args), ["error", expected])

    def test_command_errors_keep_their_member_order(self):
        outcome = self.session.execute_async("""
            const done = arguments[0];
            window.kelvo.invoke('open_repository', { path: '/nonexistent/kelvo-e2e' }).then(
              (value) => done(['ok', value]),
              (error) => done(['error', error !== null && typeof error === 'object' ? Object.keys(error) : error]));
        """)
        self.assertEqual(outcome, ["error", ["code", "message"]])

    def test_forged_key_is_refused(self):
        outcome = self.session.execute_async("""
            const done = arguments[0];
            const message = { command: 'disconnect_gateway', args: '{}', key: '0'.repeat(64), id: 1 };
            window.webkit.messageHandlers.kelvo.postMessage(message).then(
              (value) => done(['ok', value]), (error) => done(['error', String(error && error.message || error)]));
        """)
        self.assertEqual(outcome, ["error", "Kelvo bridge: call refused"])

    def test_bridge_object_is_frozen_and_holds_no_key(self):
        seen = self.session.execute("""
            const before = window.kelvo;
            try { window.kelvo = null; } catch (e) {}
            try { window.kelvo.invoke = null; } catch (e) {}
            const hex = /^[0-9a-f]{64}$/;
            const leaked = Object.getOwnPropertyNames(window).filter((name) => {
              try { return typeof window[name] === 'string' && hex.test(window[name]); } catch (e) { return false; }
            });
            return [window.kelvo === before, Object.isFrozen(window.kelvo), Object.keys(window.kelvo),
                    typeof window.kelvo.invoke, leaked];
        """)
        self.assertEqual(seen, [True, True, ["invoke"], "function", []])

    def test_content_security_policy_blocks_loopback_fetch(self):
        server = LoopbackServer()
        try:
            outcome = self.session.execute_async("""
                const [url, done] = arguments;
                let violated = null;
                document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
                fetch(url).then(
                  () => done(['fetched', violated]),
                  () => setTimeout(() => done(['blocked', violated]), 200));
            """, server.url)
            self.assertEqual(outcome, ["blocked", "connect-src"])
            self.assertEqual(server.hits, [])
        finally:
            server.close()

    def test_view_loads_nothing_but_its_own_scheme(self):
        server = LoopbackServer()
        try:
            # A refused load never finishes, so the driver waits only briefly for it. (WebKit opens a
            # TCP connection ahead of a load that the embedder itself asks for; no request follows.)
            self.session.call("POST", "/timeouts", {"pageLoad": 3000})
            try:
                self.session.navigate(server.url)
            except WebDriverError:
                pass
            finally:
                self.session.call("POST", "/timeouts", {"pageLoad": 30000})
            self.assertTrue(self.session.url().startswith(APP_ORIGIN))
            opened = self.session.execute("""
                const w = window.open(arguments[0]);
                location.href = arguments[0];
                return w === null;""", server.url)
            self.assertTrue(opened)
            time.sleep(1.0)
            self.assertTrue(self.session.url().startswith(APP_ORIGIN))
            self.assertEqual(server.hits, [])
        finally:
            server.close()
            self.wait_for_page(self.session)

    def test_about_blank_has_no_bridge(self):
        try:
            self.session.navigate("about:blank")
            self.assertEqual(self.session.url(), "about:blank")
            self.assertEqual(self.session.execute("return typeof window.kelvo;"), "undefined")
        finally:
            self.session.navigate(APP_ORIGIN)
            self.wait_for_page(self.session)
        self.assertEqual(self.session.invoke("disconnect_gateway"), ["ok", None])


class WindowTests(AppCase):
    def test_title_and_initial_size(self):
        self.assertEqual(self.session.title(), "Kelvo")
        inner = self.session.execute("return [window.innerWidth, window.innerHeight];")
        self.assertEqual(inner, [1360, 900])
        rect = self.session.window_rect()
        self.assertEqual(rect["width"], 1360)
        names = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelvo$"],
                               capture_output=True, text=True, timeout=10).stdout.split()
        self.assertEqual(len(names), 1, "one visible window titled Kelvo")

    def test_minimum_size_holds(self):
        try:
            self.session.set_window_rect(width=600, height=400)
        except WebDriverError:
            pass
        time.sleep(0.5)
        inner = self.session.execute("return [window.innerWidth, window.innerHeight];")
        self.assertGreaterEqual(inner[0], 980)
        self.assertGreaterEqual(inner[1], 650)
        self.session.set_window_rect(width=1360, height=self.session.window_rect()["height"] + 900 - inner[1])

    def test_screenshot(self):
        path = os.path.join(OPTIONS.out, "desktop-window.png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
        self.assertGreater(os.path.getsize(path), 0)

    def test_zz_closing_the_window_ends_the_process(self):
        pid = self.app_pid()
        try:
            self.session.close_window()
        except (OSError, WebDriverError):
            pass  # the session may go away with the app
        self.assertTrue(wait_for_exit(pid), "the app kept running after its window closed")


class MenuTests(AppCase):
    """The standard menu's keyboard shortcuts, pressed as real X key events."""

    def key(self, *keys):
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelvo$"],
                                capture_output=True, text=True, timeout=10).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        for k in keys:
            subprocess.run(["xdotool", "key", k], check=True, timeout=10)
            time.sleep(0.3)

    def test_edit_commands_reach_the_focused_field(self):
        self.session.execute("""
            const field = document.createElement('textarea');
            field.id = 'menu-test-field';
            document.body.prepend(field);
            field.value = 'kelvo';
            field.focus();""")
        self.key("ctrl+a", "ctrl+x")
        self.assertEqual(self.session.execute("return document.getElementById('menu-test-field').value;"), "")
        self.key("ctrl+v", "ctrl+v")
        self.assertEqual(self.session.execute("return document.getElementById('menu-test-field').value;"),
                         "kelvokelvo")
        self.key("ctrl+z")
        self.assertNotEqual(self.session.execute("return document.getElementById('menu-test-field').value;"),
                            "kelvokelvo")

    def test_about_opens_from_the_application_menu(self):
        self.key()  # focus the window
        subprocess.run(["xdotool", "mousemove", "20", "9", "click", "1"], check=True, timeout=10)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True, timeout=10)
        about = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^About Kelvo$"],
                               capture_output=True, text=True, timeout=20).stdout.split()
        self.assertEqual(len(about), 1)
        subprocess.run(["import", "-window", "root", os.path.join(OPTIONS.out, "about.png")], timeout=30)
        subprocess.run(["xdotool", "windowfocus", "--sync", about[0], "key", "Escape"], check=True, timeout=10)

    def test_zz_quit_ends_the_process(self):
        pid = self.app_pid()
        self.key("ctrl+q")
        self.assertTrue(wait_for_exit(pid), "the app kept running after Quit")


class FolderPickerTests(AppCase):
    def pick(self, answer):
        """Opens the picker from the page and answers it with X input."""
        result = {}
        options = {"options": {"directory": True, "multiple": False, "title": PICKER_TITLE}}
        caller = threading.Thread(
            target=lambda: result.update(value=self.session.invoke("plugin:dialog|open", options)))
        caller.start()
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{PICKER_TITLE}$"],
                                capture_output=True, text=True, timeout=30).stdout.split()[0]
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        subprocess.run(["import", "-window", "root", os.path.join(OPTIONS.out, "folder-picker.png")], timeout=30)
        answer(window)
        caller.join(60)
        self.assertFalse(caller.is_alive(), "the picker's call did not resolve")
        return result["value"]

    def test_typed_folder_resolves_with_its_path(self):
        folder = tempfile.mkdtemp(prefix="kelvo-picked-")
        try:
            def type_path(window):
                subprocess.run(["xdotool", "key", "--window", window, "ctrl+l"], check=True, timeout=10)
                time.sleep(0.3)
                subprocess.run(["xdotool", "type", "--delay", "15", folder], check=True, timeout=30)
                time.sleep(0.3)
                subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
            self.assertEqual(self.pick(type_path), ["ok", folder])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_escape_resolves_null(self):
        def escape(window):
            subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        self.assertEqual(self.pick(escape), ["ok", None])


def start_gateway_sim():
    """The simulator on the build's gateway port; skips the class when there is none."""
    if not OPTIONS.gateway_sim or not os.path.exists(OPTIONS.gateway_sim):
        raise unittest.SkipTest("no gateway simulator")
    port = int(OPTIONS.gateway_url.rsplit(":", 1)[1])
    return GatewaySim(OPTIONS.gateway_sim, port, OPTIONS.ca_dir, os.path.join(OPTIONS.out, "gateway-sim.log"))


class GatewayTests(AppCase):
    """The whole road through a command that reaches the gateway simulator."""

    @classmethod
    def setUpClass(cls):
        cls.sim = start_gateway_sim()
        try:
            super().setUpClass()
        except Exception:
            cls.sim.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.sim.stop()

    def test_page_connects_through_its_form(self):
        self.session.execute("""
            document.getElementById('access-code').value = 'demo-code';
            document.getElementById('connect-submit').click();""")
        deadline = time.monotonic() + 20
        while not self.session.execute("return !document.getElementById('disconnect').hidden;"):
            self.assertLess(time.monotonic(), deadline, "the page did not connect")
            time.sleep(0.2)
        time.sleep(1)
        subprocess.run(["import", "-window", "root", os.path.join(OPTIONS.out, "connected.png")], timeout=30)
        self.session.execute("document.getElementById('disconnect').click();")

    def test_connect_then_disconnect(self):
        outcome, value = self.session.invoke("connect_gateway", {"accessCode": "demo-code"})
        self.assertEqual(outcome, "ok", value)
        self.assertIsInstance(value, dict)
        outcome, status = self.session.invoke("gateway_status")
        self.assertEqual(outcome, "ok", status)
        self.assertEqual(self.session.invoke("disconnect_gateway"), ["ok", None])


WEB_PROCESS = "WebKitWebProces"  # the web process's name as /proc keeps it (15 characters)
RELOADED_NOTICE = "画面を再読み込みしました。もう一度接続してください"
PAGE_LOST = "画面を表示できません。アプリを再起動してください"
NOT_CONNECTED = "先にゲートウェイへ接続してください"


def descendants(pid):
    """Every process below `pid`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, frontier = [], [pid]
    while frontier:
        children = [child for child, parent in parents.items() if parent in frontier]
        found += children
        frontier = children
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


# Lists the label texts of the GTK windows of one process through the accessibility bus. Runs in the
# system's Python, which has the GObject bindings.
WINDOW_TEXTS = """
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
texts = []
def walk(node, depth):
    if node is None or depth > 12:
        return
    try:
        role = node.get_role()
        if role == Atspi.Role.LABEL:
            texts.append(node.get_name())
        if role == Atspi.Role.DOCUMENT_WEB:
            return  # the page's own tree is not the window's
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except gi.repository.GLib.GError:
        return  # the tree of a web process that is gone
    for child in children:
        walk(child, depth + 1)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    application = desktop.get_child_at_index(i)
    if application is not None and application.get_process_id() == int(sys.argv[1]):
        walk(application, 0)
print(json.dumps(texts))
"""


def window_texts(pid):
    run = subprocess.run(["/usr/bin/python3", "-c", WINDOW_TEXTS, str(pid)], capture_output=True, text=True,
                         timeout=60)
    if run.returncode != 0:
        raise AssertionError(f"cannot read the window through the accessibility bus: {run.stderr}")
    return json.loads(run.stdout)


class PageLossTests(unittest.TestCase):
    """Losing the web process of a running app. A WebDriver session ends with the web process it
    drove, so the app is started as a user starts it and each look at its page is a new session that
    attaches to the app's inspector port; typing goes through X."""

    @classmethod
    def setUpClass(cls):
        cls.sim = start_gateway_sim()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kelvo-desktop-home-")
        self.inspector = f"127.0.0.1:{free_port()}"
        self.env = dict(app_environment(self.home), WEBKIT_INSPECTOR_SERVER=self.inspector)
        self.log = open(os.path.join(OPTIONS.out, f"{self._testMethodName}-app.log"), "ab")
        self.app = subprocess.Popen([OPTIONS.app, "--automation"], env=self.env, stdout=self.log, stderr=self.log)
        self.first = self.wait_for_web_process()

    def tearDown(self):
        self.app.terminate()
        try:
            self.app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.app.kill()
            self.app.wait()
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def web_processes(self):
        return [pid for pid in descendants(self.app.pid) if process_name(pid) == WEB_PROCESS]

    def wait_for_web_process(self, other_than=(), timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            fresh = [pid for pid in self.web_processes() if pid not in other_than]
            if fresh:
                return fresh[0]
            self.assertIsNone(self.app.poll(), "the app ended")
            time.sleep(0.1)
        self.fail("no web process started")

    def look(self, check):
        """Runs `check(session)` in a WebDriver session attached to the running app."""
        log = os.path.join(OPTIONS.out, f"{self._testMethodName}-webdriver.log")
        driver = Driver(OPTIONS.driver, self.env, log, args=[f"--target={self.inspector}"])
        try:
            session = Session(driver, OPTIONS.app)
            AppCase.wait_for_page(session)
            return check(session)
        finally:
            driver.stop()

    def key_in(self, *xdotool_args):
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelvo$"],
                                capture_output=True, text=True, timeout=10).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        subprocess.run(["xdotool", *xdotool_args], check=True, timeout=30)

    def shot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(OPTIONS.out, name)], timeout=30)

    @staticmethod
    def wait_until_connected(session):
        deadline = time.monotonic() + 20
        while session.execute("return document.getElementById('disconnect').hidden;"):
            if time.monotonic() > deadline:
                raise AssertionError("the page did not connect")
            time.sleep(0.2)

    def test_lost_page_comes_back_disconnected_with_a_notice(self):
        def connect(session):
            session.execute("""
                document.getElementById('access-code').value = 'demo-code';
                document.getElementById('connect-submit').click();""")
            self.wait_until_connected(session)
            return session.invoke("gateway_status")[0]
        self.assertEqual(self.look(connect), "ok")

        os.kill(self.first, signal.SIGKILL)
        self.wait_for_web_process(other_than=[self.first])
        self.sim.clear()

        def reloaded(session):
            seen = session.execute("""
                const notice = document.getElementById('notice');
                return [location.href, notice.textContent, notice.hidden, document.activeElement.id,
                        document.getElementById('disconnect').hidden, document.getElementById('view-ask').hidden,
                        document.getElementById('access-code').value];""")
            self.shot("page-reloaded.png")
            return seen, session.invoke("gateway_status")
        seen, status = self.look(reloaded)
        self.assertEqual(seen, [APP_ORIGIN, RELOADED_NOTICE, False, "access-code", True, False, ""])
        self.assertEqual(status, ["error", {"code": None, "message": NOT_CONNECTED}], "the old code is gone")
        self.assertEqual(self.sim.requests(), [], "nothing reached the gateway with the old code")

        # The reloaded page has the access-code field focused: type the code and press Return.
        self.key_in("type", "--delay", "30", "demo-code")
        self.key_in("key", "Return")
        self.look(self.wait_until_connected)
        self.assertIn("/v1/models", [r["path"] for r in self.sim.requests()])

    def test_unresponsive_page_is_ended_and_reloaded(self):
        def connect(session):
            return session.invoke("connect_gateway", {"accessCode": "demo-code"})[0]
        self.assertEqual(self.look(connect), "ok")
        os.kill(self.first, signal.SIGSTOP)
        try:
            # Input is what makes WebKit notice that the web process no longer answers.
            self.key_in("key", "shift")
            started = time.monotonic()
            self.wait_for_web_process(other_than=[self.first], timeout=90)
            self.assertGreaterEqual(time.monotonic() - started, 30, "ended before 30 s of unresponsiveness")
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.first, signal.SIGKILL)

        def reloaded(session):
            notice = session.execute("return document.getElementById('notice').textContent;")
            return notice, session.invoke("gateway_status")
        notice, status = self.look(reloaded)
        self.assertEqual(notice, RELOADED_NOTICE)
        self.assertEqual(status, ["error", {"code": None, "message": NOT_CONNECTED}])

    def test_two_losses_within_ten_seconds_end_in_a_message(self):
        # Each kill waits for the page to be shown: a sandboxed web process that dies while it is
        # still being launched takes the whole app down inside WebKit.
        self.look(lambda session: None)
        os.kill(self.first, signal.SIGKILL)
        second = self.wait_for_web_process(other_than=[self.first])
        self.look(lambda session: None)
        os.kill(second, signal.SIGKILL)
        time.sleep(12)
        self.assertIsNone(self.app.poll(), "the app keeps running")
        self.assertEqual(self.web_processes(), [], "no third web process")
        self.shot("page-lost-message.png")
        self.assertIn(PAGE_LOST, window_texts(self.app.pid))


class StartupTests(unittest.TestCase):
    def test_inspector_port_stays_closed_without_the_automation_flag(self):
        port = free_port()
        home = tempfile.mkdtemp(prefix="kelvo-desktop-home-")
        env = dict(app_environment(home), WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")
        app = subprocess.Popen([OPTIONS.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(5)
            self.assertIsNone(app.poll(), "the app is running")
            import socket
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
        finally:
            app.terminate()
            app.wait(timeout=20)
            shutil.rmtree(home, ignore_errors=True)

    def test_without_a_display_start_up_fails_with_101(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env["GDK_BACKEND"] = "x11"
        run = subprocess.run([OPTIONS.app], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 101, run.stderr)
        self.assertTrue(run.stderr.startswith("Kelvo could not start"), run.stderr)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--driver", default="WebKitWebDriver")
    parser.add_argument("--out", required=True)
    parser.add_argument("--gateway-sim", default="")
    parser.add_argument("--gateway-url", default="https://127.0.0.1:18443")
    parser.add_argument("--ca-dir", default="")
    parser.add_argument("tests", nargs="*")
    OPTIONS, rest = parser.parse_known_args()
    if not os.environ.get("DISPLAY"):
        print("skipped: no X display (run under scripts/with-display)")
        return SKIP
    if shutil.which(OPTIONS.driver) is None:
        print(f"skipped: {OPTIONS.driver} is not installed")
        return SKIP
    os.makedirs(OPTIONS.out, exist_ok=True)
    names = OPTIONS.tests or None
    suite = (unittest.defaultTestLoader.loadTestsFromNames(names, sys.modules[__name__]) if names
             else unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
