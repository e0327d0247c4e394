"""kelvo-desktop for the keyboard and screen readers, in the real window under Xvfb: keys pressed as
X input, the page read through WebKitWebDriver and through the accessibility bus, against the gateway
simulator over TLS on 127.0.0.1 and a real git repository of 40 files.

    a11y_e2e.py --app BIN --driver BIN --out DIR --gateway-sim BIN --gateway-url URL --ca-dir DIR

The app runs under a Japanese locale when one can be built (localedef into a temporary folder), so
that the menu bar can be checked in the user's language. The steps build on each other and run in
order; the first failure stops the walk. Exits 77 (skipped) when no X display is set or
WebKitWebDriver is missing.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
import flow_e2e  # noqa: E402
from flow_e2e import APP_ORIGIN, PICKER_TITLE, Page, run_git  # noqa: E402
from gateway_sim import GatewaySim  # noqa: E402
from webdriver import Driver, Session  # noqa: E402

SKIP = 77
OPTIONS = None
ACCESS_CODE = "demo-code"  # the simulator's default; typed as X keys, never logged
QUESTION = "How do I undo the last commit?"
FILES = [f"src/module{i:02d}/file{i:02d}.py" for i in range(40)]
JAPANESE = "ja_JP.UTF-8"

# Records events from the accessibility bus, one JSON line each, until it is stopped. Runs in the
# system's Python, which has the GObject bindings.
LISTENER = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib
out = open(sys.argv[1], "a", buffering=1)
def describe(node):
    try:
        return {"role": node.get_role_name(), "name": node.get_name() or ""}
    except Exception:
        return {"role": "", "name": ""}
def text_of(node):
    try:
        text = node.get_text_iface()
        return text.get_text(0, text.get_character_count()) if text is not None else ""
    except Exception:
        return ""
def on_event(event):
    if event.type.startswith("object:state-changed:focused") and event.detail1 != 1:
        return
    data = event.any_data
    record = {"type": event.type, "source": describe(event.source), "detail1": event.detail1}
    if isinstance(data, str):
        record["data"] = data
    elif isinstance(data, Atspi.Accessible):
        record["child"] = describe(data)
        record["data"] = text_of(data)
    record["text"] = text_of(event.source)
    out.write(json.dumps(record, ensure_ascii=False) + "\n")
listener = Atspi.EventListener.new(on_event)
for kind in ("object:text-changed", "object:announcement", "object:children-changed",
             "object:property-change:accessible-name", "object:state-changed:focused"):
    listener.register(kind)
print("ready", flush=True)
GLib.MainLoop().run()
"""

# The accessible tree of the app's window: every node's role and name, the page's nodes included,
# as a flat list. Runs in the system's Python.
TREE = r"""
import json, sys
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
found = []
def walk(node, depth):
    if node is None or depth > 60:
        return
    try:
        found.append([node.get_role_name(), node.get_name() or ""])
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except Exception:
        return
    for child in children:
        walk(child, depth + 1)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    application = desktop.get_child_at_index(i)
    if application is not None and application.get_process_id() == int(sys.argv[1]):
        walk(application, 0)
print(json.dumps(found, ensure_ascii=False))
"""


class BusListener:
    """The listener above in its own process, writing to `path`."""

    def __init__(self, path):
        self.path = path
        if os.path.exists(path):
            os.remove(path)
        self.process = subprocess.Popen(["/usr/bin/python3", "-c", LISTENER, path], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        if self.process.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the accessibility listener did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)

    def events(self):
        with open(self.path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]


def accessible_tree(pid):
    """[role, name] of every node of the app `pid` on the accessibility bus, the page's included."""
    run = subprocess.run(["/usr/bin/python3", "-c", TREE, str(pid)], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"cannot read the app through the accessibility bus: {run.stderr}")
    return json.loads(run.stdout)


def japanese_locale(folder):
    """A compiled Japanese locale in `folder` for LOCPATH, or None when it cannot be built."""
    os.makedirs(folder, exist_ok=True)
    try:
        build = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(folder, JAPANESE)],
                               capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return folder if os.path.isdir(os.path.join(folder, JAPANESE)) and build.returncode in (0, 1) else None


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


class PlainLaunchTests(unittest.TestCase):
    """The app started as a user starts it, without a WebDriver session (which changes how the web
    view hands the focus on): Tab goes round the page, and every stop is one of the page's controls,
    as the accessibility bus reports the focus."""

    def test_tab_cycle_stays_in_the_page(self):
        home = tempfile.mkdtemp(prefix="kelvo-a11y-plain-")
        listener = BusListener(os.path.join(OPTIONS.out, "a11y-focus.jsonl"))
        app = subprocess.Popen([OPTIONS.app], env=dict(os.environ, HOME=home, GDK_BACKEND="x11"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kelvo$"],
                                    capture_output=True, text=True, timeout=60).stdout.split()[0]
            # The page is in once its access-code field is on the bus.
            deadline = time.monotonic() + 60
            while ["password text", "アクセスコード"] not in accessible_tree(app.pid):
                self.assertLess(time.monotonic(), deadline, "the page never reached the accessibility bus")
                time.sleep(0.5)
            xdotool("windowfocus", "--sync", window)
            time.sleep(1.5)  # the window's own focus events come and go first
            stops = []
            for _ in range(12):  # three rounds of the four stops of the start page
                seen = len(listener.events())
                xdotool("key", "Tab")
                time.sleep(0.5)  # a stop may come with more than one focus event: the last one counts
                deadline = time.monotonic() + 10
                while True:
                    focused = [e["source"] for e in listener.events()[seen:]
                               if e["type"].startswith("object:state-changed:focused")]
                    if focused:
                        break
                    self.assertLess(time.monotonic(), deadline, f"Tab moved the focus nowhere: {stops}")
                    time.sleep(0.1)
                stops.append([focused[-1]["role"], focused[-1]["name"]])
            self.assertEqual([role for role, _ in stops[:4]], ["radio button", "password text", "push button", "entry"],
                             stops)
            self.assertEqual(stops[4:], stops[:4] * 2, "every round is the same four stops")
        finally:
            app.terminate()
            app.wait(timeout=30)
            listener.stop()
            shutil.rmtree(home, ignore_errors=True)


class A11yTests(unittest.TestCase):
    """One launch of the app; each step continues where the previous one left the window."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="kelvo-a11y-")
        cls.home = os.path.join(cls.temp, "home")
        cls.repo = os.path.join(cls.temp, "forty")
        os.makedirs(cls.home)
        cls.make_repository()
        cls.locales = japanese_locale(os.path.join(cls.temp, "locales"))
        cls.listener = BusListener(os.path.join(OPTIONS.out, "a11y-events.jsonl"))
        port = int(OPTIONS.gateway_url.rsplit(":", 1)[1])
        try:
            cls.sim = GatewaySim(OPTIONS.gateway_sim, port, OPTIONS.ca_dir,
                                 os.path.join(OPTIONS.out, "gateway-sim.log"))
        except Exception:
            cls.listener.stop()
            raise
        env = dict(os.environ, HOME=cls.home, XDG_DATA_HOME=os.path.join(cls.temp, "data"), GDK_BACKEND="x11")
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                     "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            env.pop(name, None)
        if cls.locales is not None:
            env.update(LOCPATH=cls.locales, LANG=JAPANESE)
        try:
            cls.driver = Driver(OPTIONS.driver, env, os.path.join(OPTIONS.out, "webdriver.log"))
        except Exception:
            cls.listener.stop()
            cls.sim.stop()
            raise
        try:
            cls.session = Session(cls.driver, OPTIONS.app)
            cls.page = Page(cls.session)
            cls.page.wait(lambda: (lambda s: s[0].startswith(APP_ORIGIN) and s[1] == "complete" and s[2])(
                cls.session.execute("return [location.href, document.readyState,"
                                    " document.getElementById('status-label') !== null];")), "the page to load")
            cls.page.watch_notices()
            cls.window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Kelvo$"],
                                        capture_output=True, text=True, timeout=30).stdout.split()[0]
        except Exception:
            cls.driver.stop()
            cls.listener.stop()
            cls.sim.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.delete()
        cls.driver.stop()
        cls.listener.stop()
        cls.sim.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    @classmethod
    def make_repository(cls):
        os.makedirs(cls.repo)
        run_git("init", "-q", "-b", "main", cls.repo)
        for path in FILES:
            os.makedirs(os.path.join(cls.repo, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(cls.repo, path), "w", encoding="utf-8") as f:
                f.write(f"NAME = {path!r}\n")
        run_git("-C", cls.repo, "add", "-A")
        run_git("-C", cls.repo, "commit", "-q", "-m", "start")

    def shot(self, name):
        """The page as drawn now, at the window's size, from the web view itself."""
        png = base64.b64decode(self.session.call("GET", "/screenshot"))
        with open(os.path.join(OPTIONS.out, f"a11y-{name}.png"), "wb") as f:
            f.write(png)

    def key(self, *keys):
        xdotool("windowfocus", "--sync", self.window)
        for k in keys:
            xdotool("key", k)
            time.sleep(0.25)

    def focused(self):
        """What has the keyboard in the page: its id (or kind and value), whether it is enabled, and
        whether it is drawn inside the window and inside every scroll box around it; None for nothing."""
        return self.page.read("""
            const element = document.activeElement;
            if (element === null || element === document.body || !document.hasFocus()) return null;
            const box = element.getBoundingClientRect();
            let inSight = box.width > 0 && box.height > 0 && box.top >= 0 && box.bottom <= innerHeight
                          && box.left >= 0 && box.right <= innerWidth;
            for (let parent = element.parentElement; parent !== null; parent = parent.parentElement) {
              if (getComputedStyle(parent).overflowY === 'visible') continue;
              const clip = parent.getBoundingClientRect();
              if (box.top < clip.top - 1 || box.bottom > clip.bottom + 1) inSight = false;
            }
            return {name: element.id || (element.type + ':' + element.value), enabled: !element.disabled,
                    inSight: inSight};""")

    def assert_focus_shown(self, where, name=None):
        """A focused element exists, is enabled and is in sight (and is `name` when given)."""
        shown = self.page.wait(lambda: (lambda f: f if f is not None and f["enabled"] and f["inSight"] else None)(
            self.focused()), f"a visible focus {where}", timeout=10)
        if name is not None:
            self.assertEqual(shown["name"], name, where)
        return shown["name"]

    def tab_to(self, name, key="Tab"):
        """Presses `key` until `name` has the focus; every stop on the way is a control in sight."""
        stops = []
        for _ in range(40):
            self.key(key)
            stops.append(self.assert_focus_shown(f"after {key} ({stops})"))
            if stops[-1] == name:
                return stops
        self.fail(f"{name} never got the focus with {key}: {stops}")

    def events(self):
        return self.listener.events()

    def wait_event(self, what, text, timeout=20):
        """Waits for an event that brings `text` to a reader: a node added, text inserted or an
        announcement."""
        def brings(event):
            kind = event["type"]
            return text in event.get("data", "") and (kind.startswith("object:children-changed:add")
                                                      or kind.startswith("object:text-changed:insert")
                                                      or kind.startswith("object:announcement"))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [e for e in self.events() if brings(e)]
            if found:
                return found
            time.sleep(0.2)
        kinds = sorted({(e["type"], e["source"]["role"]) for e in self.events()})
        self.fail(f"no accessibility event for {what}; seen: {kinds}")

    def tree(self):
        return accessible_tree(self.app_pid())

    def app_pid(self):
        pid = subprocess.run(["xdotool", "getwindowpid", self.window], capture_output=True, text=True,
                             timeout=10).stdout.strip()
        return int(pid)

    # 1. Tab goes round the page: every stop is a control in sight, none of them outside the page.
    def test_01_tab_cycle_has_no_invisible_stop(self):
        self.key("Tab")
        first = self.assert_focus_shown("after the first Tab")
        stops = [first]
        for _ in range(30):
            self.key("Tab")
            stops.append(self.assert_focus_shown(f"after Tab ({stops})"))
            if stops[-1] == first:
                break
        self.assertEqual(stops[-1], first, f"the cycle did not come round: {stops}")
        self.assertIn("access-code", stops)

    # 2. Connect with the keyboard alone; the focus moves on and the notice reaches the bus.
    def test_02_keyboard_connect(self):
        # A screen reader reads the window before it listens: the web view reports changes only in the
        # parts of the page that a reader has seen.
        self.tree()
        self.tab_to("access-code")
        # An empty code: the page's own message, and the field stays focused.
        self.key("Return")
        self.page.wait(lambda: self.page.shown("access-code-error"), "the page's own message")
        self.assertEqual(self.page.text("access-code-error"), "アクセスコードを入力してください")
        self.assert_focus_shown("after an empty code", "access-code")
        self.shot("empty-code")
        xdotool("type", "--delay", "30", ACCESS_CODE)
        self.key("Return")
        self.page.wait_status("the connection", chip="利用可能")
        self.assertFalse(self.page.shown("access-code-error"))
        self.assertIsNone(self.page.read("return document.getElementById('access-code').getAttribute('aria-invalid');"))
        self.assert_focus_shown("after connecting", "model-select")
        self.wait_event("the connect notice", "ゲートウェイへ接続しました。ノードの状態を確認しています。")
        self.shot("connected")

    # 3. A question asked with the keyboard: its answer's arrival reaches the bus.
    def test_03_answer_arrives_on_the_bus(self):
        # The answer takes long enough for the progress line to be announced once.
        self.sim.set_scenario({"behaviours": {"chat": [{"delay_ms": 2500}]}})
        self.tab_to("question")
        xdotool("type", "--delay", "20", QUESTION)
        self.tab_to("ask-send")
        self.key("Return")
        self.page.wait(lambda: self.page.shown("answer-block"), "the answer")
        self.assert_focus_shown("after the answer", "answer-text")
        self.wait_event("the progress announcement", "受信 ")
        self.wait_event("the answer's arrival", "回答が届きました")

    # 4. A folder opened with the keyboard alone: the typed path is chosen by the first Return, the
    # focus moves on, and the first rows of the list are in sight at the default size.
    def test_04_keyboard_open_folder(self):
        self.tab_to("mode-ask", "shift+Tab")
        self.key("Down")
        self.page.wait_status("the compose view", view="compose")
        self.assert_focus_shown("after the purpose switch")
        self.tab_to("choose-repo", "shift+Tab")
        self.key("Return")
        picker = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{PICKER_TITLE}$"],
                                capture_output=True, text=True, timeout=30).stdout.split()[0]
        time.sleep(0.5)
        xdotool("windowfocus", "--sync", picker)
        xdotool("key", "--window", picker, "ctrl+l")
        time.sleep(0.3)
        # The trailing "/" is what the location field's completion adds to a folder's name.
        xdotool("type", "--delay", "15", self.repo + "/")
        time.sleep(1)
        xdotool("key", "Return")
        self.page.wait(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                                   f"^{PICKER_TITLE}$"], capture_output=True,
                                                  timeout=10).stdout.strip(),
                       "the folder dialog to close on the first Return", timeout=10)
        shown = self.page.wait_status("the opened repository", notice="リポジトリを選択しました")
        self.assertEqual(shown["view"], "compose")
        self.assertEqual(self.page.text("repo-path"), os.path.realpath(self.repo))
        self.assert_focus_shown("after the folder opened", "file-filter")
        in_sight = self.page.read("""
            const scroller = document.querySelector('.sidebar-scroll').getBoundingClientRect();
            const list = document.getElementById('file-list').getBoundingClientRect();
            return Array.from(document.querySelectorAll('#file-list .file-row input')).filter((box) => {
              const b = box.getBoundingClientRect();
              return b.height > 0 && b.top >= Math.max(scroller.top, list.top)
                     && b.bottom <= Math.min(scroller.bottom, list.bottom, innerHeight);
            }).map((box) => box.value);""")
        self.assertGreaterEqual(len(in_sight), 3, in_sight)
        self.assertEqual(in_sight[:3], FILES[:3])
        self.shot("folder-open")
        # Filtering keeps the matching rows in sight.
        xdotool("type", "--delay", "30", "file3")
        self.page.wait(lambda: [r[0] for r in self.page.file_rows()] == [p for p in FILES if "file3" in p],
                       "the filtered list")
        self.assertTrue(self.page.read("""
            const row = document.querySelector('#file-list .file-row input').getBoundingClientRect();
            const scroller = document.querySelector('.sidebar-scroll').getBoundingClientRect();
            return row.top >= scroller.top && row.bottom <= scroller.bottom;"""), "the first match is in sight")
        self.shot("filtered")
        self.key("ctrl+a", "BackSpace")
        self.page.wait(lambda: len(self.page.file_rows()) == len(FILES), "the whole list again")

    # 5. Every check box of the 40-file list is named by its path on the bus, in view or not.
    def test_05_every_check_box_is_named(self):
        boxes = [name for role, name in self.tree() if role == "check box"]
        self.assertEqual(sorted(boxes), sorted(FILES))

    # 6. The menu bar speaks the user's language through GTK's own translations.
    def test_06_menu_in_japanese(self):
        if self.locales is None:
            self.skipTest("no Japanese locale could be built")
        names = {name for role, name in self.tree() if role in ("menu", "menu item")}
        for expected in ("ファイル(F)", "編集(E)", "コピー(C)", "貼り付け(P)", "Kelvo を終了", "Kelvo を隠す"):
            self.assertIn(expected, names)
        self.assertNotIn("Quit Kelvo", names)


def main():
    global OPTIONS
    OPTIONS = flow_e2e.window_test_options()
    if OPTIONS is None:
        return SKIP
    loader = unittest.defaultTestLoader
    return flow_e2e.run_steps(unittest.TestSuite([loader.loadTestsFromTestCase(PlainLaunchTests),
                                                  loader.loadTestsFromTestCase(A11yTests)]))


if __name__ == "__main__":
    sys.exit(main())
