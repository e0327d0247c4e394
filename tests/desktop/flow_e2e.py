"""The whole desktop flow of kelvo-desktop, walked as a person would: the real app in a real window
under Xvfb, driven through WebKitWebDriver with element clicks and typed keys, against the gateway
simulator over TLS on 127.0.0.1, with real git on a temporary repository and the real GTK folder
dialog answered through X input.

    flow_e2e.py --app BIN --driver BIN --out DIR --gateway-sim BIN --gateway-url URL --ca-dir DIR

The steps build on each other and run in order; the first failure stops the walk. A screenshot of
every step goes to DIR. Exits 77 (skipped) when no X display is set or WebKitWebDriver is missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
from gateway_sim import GatewaySim  # noqa: E402
from webdriver import Driver, Session, WebDriverError  # noqa: E402

SKIP = 77
OPTIONS = None
APP_ORIGIN = "kelvo://app/"
PICKER_TITLE = "Gitリポジトリを選択"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
BACKSPACE = "\ue003"
ESCAPE = "\ue00c"

ACCESS_CODE = "demo-code"  # the simulator's default; typed into the field, never logged
WRONG_CODE = "not-the-code"
MODEL = "kelvo-demo-small"
QUESTION = "gitで直前のコミットを取り消す方法は?"
TASK = "ログ出力を追加してください"

# The repository the user opens. The first file ticked is the one the demo model changes; the second
# carries a byte-order mark, CRLF line ends, a tab, trailing blanks and no final line feed, all of
# which the preview must show unchanged. ".env" is tracked but must never be offered.
REPO_FILES = {
    "src/app.py": 'def main():\n    print("hello")\n\n\nif __name__ == "__main__":\n    main()\n',
    "docs/notes.md": "\ufeffメモ\r\n\tタブ付きの行  \r\n最後の行に改行なし",
    "README.md": "# shop\n",
    "src/util.py": "LIMIT = 3\n",
    ".env": "TOKEN=never-offered\n",
}
OFFERED = ["README.md", "docs/notes.md", "src/app.py", "src/util.py"]  # git's order
FIRST, SECOND = "src/app.py", "docs/notes.md"
DEMO_LINE = f"# Kelvo demo: {TASK}"

UNAUTHORIZED = "アクセスコードが拒否されました。入力し直してください（401）"
NODE_BUSY = "ノードが満杯です。待ち行列はないので、少し待ってから送り直してください（429）"
SESSION_ENDED = "この接続は終了しました。接続し直してください"


def run_git(*args, cwd=None, check=True):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cwd or "/nonexistent",
           "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "Flow", "GIT_AUTHOR_EMAIL": "flow@example.invalid",
           "GIT_COMMITTER_NAME": "Flow", "GIT_COMMITTER_EMAIL": "flow@example.invalid", "LC_ALL": "C"}
    return subprocess.run(["git", *args], env=env, capture_output=True, text=True, check=check, timeout=60)


def choose_in_folder_dialog(folder, shot=lambda name: None, delay_ms=15):
    """Answers the GTK folder dialog once it shows with X input, as a person does: Ctrl+L, FOLDER typed,
    Return. SHOT(name) is called with the dialog shown and with the path typed. Answers the wall-clock
    second at which Return was sent."""
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{PICKER_TITLE}$"],
                            capture_output=True, text=True, timeout=30).stdout.split()[0]
    time.sleep(0.5)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
    shot("folder-dialog")
    subprocess.run(["xdotool", "key", "--window", window, "ctrl+l"], check=True, timeout=10)
    time.sleep(0.3)
    subprocess.run(["xdotool", "type", "--delay", str(delay_ms), folder], check=True, timeout=60)
    # The location bar completes a folder name inline with a selected "/", and Return on "shop/"
    # would open the folder instead of choosing it: Delete removes the selected completion (a second
    # one catches a late completion; without a selection at the end of the text it deletes nothing).
    for _ in range(2):
        time.sleep(0.8)
        subprocess.run(["xdotool", "key", "Delete"], check=True, timeout=10)
    time.sleep(0.3)
    shot("folder-typed")
    returned = time.time()
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
    return returned


def snapshot(root):
    """Every file below `root` (outside .git) with its bytes."""
    found = {}
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


class Page:
    """The page as the user handles it: WebDriver element clicks and typed keys. Scripts only read."""

    def __init__(self, session):
        self.session = session

    def find(self, css):
        return self.session.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        # The driver scrolls the page to a control but not the sidebar's or the stage's own scrolling
        # area, so a row far down the file list can sit under the sidebar's foot (and a row of the
        # worktree list below the stage's edge): then turn the mouse wheel over that area towards it,
        # as a person would, and click again.
        for attempt in range(6):
            try:
                self.session.call("POST", f"/element/{self.find(css)}/click", {})
                return
            except WebDriverError as e:
                error = e
                if e.error != "element not interactable" or not self.wheel_towards(css):
                    break
        where = self.read("""
            const e = document.querySelector(arguments[0]);
            const r = e.getBoundingClientRect();
            const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
            return {rect: [r.x, r.y, r.width, r.height], at_centre: hit && hit.outerHTML.slice(0, 80)};""", css)
        raise AssertionError(f"cannot click {css}: {error}; {where}")

    def wheel_towards(self, css):
        """Three wheel notches over the sidebar or the stage (whichever scrolls the element) towards it;
        False when it is in neither."""
        place = self.read("""
            const e = document.querySelector(arguments[0]);
            const area = ['.sidebar-scroll', '.stage'].map((s) => document.querySelector(s)).find((a) => a.contains(e));
            if (!area) return null;
            const r = e.getBoundingClientRect(), a = area.getBoundingClientRect();
            return [r.top > a.bottom - r.height, a.left + a.width / 2, a.top + a.height / 2];""", css)
        if place is None:
            return False
        down, x, y = place
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kelvo$"],
                                capture_output=True, text=True, timeout=10).stdout.split()[0]
        offset = self.read("return [window.outerHeight - window.innerHeight, window.outerWidth - window.innerWidth];")
        subprocess.run(["xdotool", "mousemove", "--window", window, str(int(x + offset[1])), str(int(y + offset[0])),
                        "click", "--repeat", "3", "--delay", "50", "5" if down else "4"], check=True, timeout=10)
        time.sleep(0.6)  # the page scrolls smoothly
        print(f"(wheel {'down' if down else 'up'} towards {css})", file=sys.stderr)
        return True

    def type(self, css, text):
        self.session.call("POST", f"/element/{self.find(css)}/value", {"text": text})

    def erase(self, css):
        """Deletes the field's text with Backspace, as a person would."""
        length = self.read(f"return document.querySelector({json.dumps(css)}).value.length;")
        if length:
            self.type(css, "\ue010" + BACKSPACE * length)  # End, then one Backspace per character

    def read(self, script, *args):
        return self.session.execute(script, *args)

    def text(self, element_id):
        return self.read("return document.getElementById(arguments[0]).textContent;", element_id)

    def shown(self, element_id):
        return self.read("const e = document.getElementById(arguments[0]);"
                         "return e !== null && e.getClientRects().length > 0;", element_id)

    def disabled(self, element_id):
        return self.read("return document.getElementById(arguments[0]).disabled;", element_id)

    def status(self):
        return self.read("""
            const t = (id) => document.getElementById(id).textContent;
            const notice = document.getElementById('notice');
            return {chip: t('status-label'), tone: document.getElementById('status-chip').className,
                    nodes: t('status-nodes'), queue: t('status-queue'), detail: t('status-detail'),
                    progress: t('progress-label'), notice: notice.hidden ? null : notice.textContent,
                    noticeError: notice.classList.contains('error'),
                    view: ['ask', 'compose', 'preview', 'review', 'applied'].find(
                      (v) => !document.getElementById('view-' + v).hidden)};""")

    def watch_notices(self):
        """Keeps every notice text the page shows, so that a short-lived one is not missed."""
        self.read("""
            window.flowNotices = [];
            const notice = document.getElementById('notice');
            new MutationObserver(() => {
              if (!notice.hidden) window.flowNotices.push([notice.textContent, notice.classList.contains('error')]);
            }).observe(notice, {attributes: true, childList: true, characterData: true, subtree: true});""")

    def notices(self):
        return self.read("return window.flowNotices;")

    def wait(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}; page: {self.status()}; "
                                     f"notices: {self.notices()}")
            time.sleep(0.1)

    def wait_status(self, what, timeout=30, **expected):
        """Waits until every given member of status() has its expected value."""
        return self.wait(lambda: (lambda s: s if all(s[k] == v for k, v in expected.items()) else None)(
            self.status()), what, timeout)

    def file_rows(self):
        return self.read("""return Array.from(document.querySelectorAll('#file-list .file-row')).map(
            (row) => [row.querySelector('span').textContent, row.querySelector('input').checked]);""")

    def file_list_note(self):
        return self.read("const n = document.querySelector('#file-list .empty-files');"
                         "return n === null ? null : n.textContent;")


class FlowTests(unittest.TestCase):
    """One launch of the app; each step continues where the previous one left the window."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="kelvo-flow-")
        cls.home = os.path.join(cls.temp, "home")
        cls.data_home = os.path.join(cls.temp, "data")
        cls.worktrees = os.path.join(cls.data_home, "app.kelvo.Desktop", "worktrees")
        cls.repo = os.path.join(cls.temp, "shop")
        os.makedirs(cls.home)
        os.makedirs(cls.data_home)
        cls.make_repository()
        cls.shots = 0
        port = int(OPTIONS.gateway_url.rsplit(":", 1)[1])
        cls.sim = GatewaySim(OPTIONS.gateway_sim, port, OPTIONS.ca_dir, os.path.join(OPTIONS.out, "gateway-sim.log"))
        env = dict(os.environ, HOME=cls.home, XDG_DATA_HOME=cls.data_home, GDK_BACKEND="x11")
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env.pop(name, None)
        try:
            cls.driver = Driver(OPTIONS.driver, env, os.path.join(OPTIONS.out, "webdriver.log"))
        except Exception:
            cls.sim.stop()
            raise
        try:
            cls.session = Session(cls.driver, OPTIONS.app)
            cls.page = Page(cls.session)
            cls.page.wait(lambda: (lambda s: s[0].startswith(APP_ORIGIN) and s[1] == "complete" and s[2])(
                cls.session.execute("return [location.href, document.readyState,"
                                    " document.getElementById('status-label') !== null];")), "the page to load")
            cls.page.watch_notices()
        except Exception:
            cls.driver.stop()
            cls.sim.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.delete()
        cls.driver.stop()
        cls.sim.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    @classmethod
    def make_repository(cls):
        os.makedirs(cls.repo)
        run_git("init", "-q", "-b", "main", cls.repo)
        for path, content in REPO_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(cls.repo, path)) or cls.repo, exist_ok=True)
            with open(os.path.join(cls.repo, path), "w", encoding="utf-8", newline="") as f:
                f.write(content)
        run_git("-C", cls.repo, "add", "-A")
        run_git("-C", cls.repo, "commit", "-q", "-m", "start")
        cls.head = run_git("-C", cls.repo, "rev-parse", "HEAD").stdout.strip()
        cls.files_before = snapshot(cls.repo)

    def shot(self, name):
        type(self).shots += 1
        path = os.path.join(OPTIONS.out, f"flow-{self.shots:02d}-{name}.png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)

    @staticmethod
    def collect(failures, action, *args):
        try:
            action(*args)
        except Exception as e:  # reported by the waiting thread
            failures.append(repr(e))

    def chats(self):
        return [json.loads(r["body"]) for r in self.sim.requests() if r["path"] == "/v1/chat"]

    # 1. A wrong code is refused: the notice names the refusal and the chip asks for authentication.
    def test_01_wrong_code_is_refused(self):
        page = self.page
        self.assertEqual(page.status()["chip"], "確認中")
        page.type("#access-code", WRONG_CODE)
        page.click("#connect-submit")
        shown = page.wait_status("the refusal", notice=UNAUTHORIZED, noticeError=True, chip="認証が必要")
        self.assertEqual(shown["tone"], "chip is-warn")
        self.assertEqual(shown["detail"],
                         "ゲートウェイが資格情報を受け付けませんでした。アクセスコードでログインし直してください。")
        self.assertEqual([shown["nodes"], shown["queue"]], ["不明", "不明"])
        # Still disconnected, and the typed code stays for another try.
        self.assertFalse(page.shown("disconnect"))
        self.assertTrue(page.disabled("model-select"))
        self.assertEqual(page.read("return document.getElementById('access-code').value.length;"), len(WRONG_CODE))
        self.shot("wrong-code")

    # 2. The right code connects: status chip and counts, the model list, and the user's model choice.
    def test_02_right_code_connects_and_a_model_is_chosen(self):
        page = self.page
        page.erase("#access-code")
        page.type("#access-code", ACCESS_CODE)
        page.click("#connect-submit")
        shown = page.wait_status("the connection and its status", chip="利用可能",
                                 nodes="2 / 2 ノード稼働", queue="待ち行列なし（待ち 0 件）")
        self.assertEqual(shown["tone"], "chip is-ready")
        self.assertEqual(page.read("return document.getElementById('access-code').value;"), "",
                         "the field is emptied after a successful connect")
        self.assertTrue(page.shown("disconnect"))
        self.assertFalse(page.disabled("model-select"))
        options = page.read("return Array.from(document.querySelectorAll('#model-select option'))"
                            ".map((o) => [o.value, o.textContent]);")
        self.assertEqual(options, [["kelvo-demo", "kelvo-demo · node-a, node-b"],
                                   ["kelvo-demo-small", "kelvo-demo-small · node-b"]])
        self.assertEqual(page.read("return document.getElementById('model-select').value;"), "kelvo-demo")
        page.click(f"#model-select option[value='{MODEL}']")
        page.wait(lambda: page.read("return document.getElementById('model-select').value;") == MODEL,
                  "the chosen model")
        self.assertEqual(page.status()["chip"], "利用可能", "node-b has a free slot for the small model")
        self.shot("connected")

    # 3. A question goes out alone with the chosen model, and its answer is shown in the answer box.
    def test_03_question_and_answer(self):
        page = self.page
        self.sim.clear()
        self.assertTrue(page.disabled("ask-send"), "nothing to send yet")
        page.type("#question", f"  {QUESTION}  ")
        page.wait(lambda: not page.disabled("ask-send"), "the send button")
        page.click("#ask-send")
        page.wait(lambda: page.shown("answer-block"), "the answer")
        expected = f"これはデモモデル {MODEL} の回答です。「{QUESTION}」を受け取りました。"
        self.assertEqual(page.text("answer-text"), expected)
        self.assertFalse(page.shown("ask-error"))
        shown = page.wait_status("the answer's notice", notice="回答が届きました", chip="利用可能")
        self.assertFalse(shown["noticeError"])
        self.assertEqual(self.chats(), [{"messages": [{"content": QUESTION, "role": "user"}], "model": MODEL}])
        self.shot("answer")

    # 4. The code change: the purpose switch, then a folder through the real GTK folder dialog.
    def test_04_folder_through_the_folder_dialog(self):
        page = self.page
        page.click("#mode-code")
        page.wait_status("the compose view", view="compose")
        self.assertTrue(page.shown("workspace-section"))
        self.assertFalse(page.shown("context-section"), "no repository yet")
        self.assertFalse(page.shown("answer-block"), "the purpose switch clears the answer")
        # The click runs beside the dialog, which this thread answers with X input.
        failed = []
        clicker = threading.Thread(target=lambda: self.collect(failed, page.click, "#choose-repo"))
        clicker.start()
        choose_in_folder_dialog(self.repo, self.shot)
        page.wait(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{PICKER_TITLE}$"],
                                             capture_output=True, timeout=10).stdout.strip(),
                  "the folder dialog to close", timeout=10)
        clicker.join(60)
        self.assertFalse(clicker.is_alive(), "the click on the folder button did not return")
        self.assertEqual(failed, [])
        shown = page.wait_status("the opened repository", notice="リポジトリを選択しました")
        self.assertEqual(shown["view"], "compose")
        self.assertEqual([page.text("repo-name"), page.text("repo-branch"), page.text("repo-path")],
                         ["shop", "main", os.path.realpath(self.repo)])
        self.assertTrue(page.shown("context-section"))
        # Every tracked file but the credential file, in git's order, none ticked.
        self.assertEqual(page.file_rows(), [[path, False] for path in OFFERED])
        self.shot("repository")

    # 5a. Ticking files through the filter (any part of the path, any letter case); a ticked file that
    # the filter hides stays selected.
    def test_05_files_filter_and_task(self):
        page = self.page
        page.type("#file-filter", "SRC")
        page.wait(lambda: [r[0] for r in page.file_rows()] == ["src/app.py", "src/util.py"], "the filtered list")
        page.click("#file-list input[value='src/app.py']")
        page.wait(lambda: page.text("selected-count") == "1 / 3", "the first tick")
        page.erase("#file-filter")
        page.type("#file-filter", "Notes")
        page.wait(lambda: page.file_rows() == [[SECOND, False]], "the second filter")
        page.click(f"#file-list input[value='{SECOND}']")
        page.wait(lambda: page.text("selected-count") == "2 / 3", "the second tick")
        page.erase("#file-filter")
        page.type("#file-filter", "nothing-like-this")
        page.wait(lambda: page.file_list_note() == "一致するファイルはありません", "the no-match note")
        self.assertEqual(page.file_rows(), [])
        self.assertEqual(page.text("selected-count"), "2 / 3", "hidden files stay selected")
        self.shot("filter-no-match")
        page.erase("#file-filter")
        page.wait(lambda: len(page.file_rows()) == len(OFFERED), "the whole list again")
        self.assertEqual({path for path, ticked in page.file_rows() if ticked}, {FIRST, SECOND})
        self.assertEqual(page.text("request-selection"), f"送信対象 2件 · {FIRST} / {SECOND}")
        self.assertTrue(page.disabled("preview-send"), "no task yet")
        page.type("#task", f"  {TASK}\n")
        page.wait(lambda: not page.disabled("preview-send"), "the preview button")
        self.shot("compose")

    # 5b. The preview shows every file exactly as it is on disk, and nothing has been sent yet.
    def test_06_preview_shows_the_files_as_on_disk(self):
        page = self.page
        self.sim.clear()
        page.click("#preview-send")
        page.wait_status("the preview", view="preview")
        self.assertEqual(page.text("preview-title"), "送信する2ファイル")
        self.assertEqual(page.text("preview-scope"),
                         "対象: shop / main · 追跡済み通常ファイルのみ · 各20 KB以下 / 合計40 KB以下")
        self.assertEqual(page.text("preview-task"), TASK)
        self.assertEqual(page.text("send-payload"), f"依頼文 + 選択した2ファイルの全文 · モデル {MODEL}")
        rows = page.read("""return Array.from(document.querySelectorAll('#preview-files details')).map((d) =>
            ['.row-index', '.row-path', '.row-size'].map((c) => d.querySelector('summary ' + c).textContent));""")
        sizes = [f"{len(REPO_FILES[p].encode())} B" for p in (FIRST, SECOND)]
        self.assertEqual(rows, [["01", FIRST, sizes[0]], ["02", SECOND, sizes[1]]])
        for position, path in enumerate((FIRST, SECOND), start=1):
            page.click(f"#preview-files details:nth-child({position}) summary")
            page.wait(lambda: page.read(
                f"return document.querySelector('#preview-files details:nth-child({position})').open;"),
                f"row {position} to open")
            content = page.read(f"const pre = document.querySelector('#preview-files details:nth-child({position}) pre');"
                                "return pre.getClientRects().length > 0 ? pre.textContent : null;")
            with open(os.path.join(self.repo, path), "rb") as f:
                self.assertEqual(content, f.read().decode("utf-8"), f"{path} as shown")
        self.assertEqual([r["path"] for r in self.sim.requests() if r["path"] == "/v1/chat"], [],
                         "the preview sends nothing")
        self.shot("preview")

    # 5c. Sending: what goes out is what the preview showed; the diff comes back for review.
    def test_07_send_and_review_the_diff(self):
        page = self.page
        page.click("#confirm-send")
        page.wait_status("the review", view="review", notice="差分を確認してから承認してください", timeout=60)
        (chat,) = self.chats()
        self.assertEqual(chat["model"], MODEL)
        sent = json.loads(chat["messages"][-1]["content"])
        self.assertEqual(sent["task"], TASK)
        self.assertEqual(sent["selected_files"], [{"content": REPO_FILES[p], "path": p} for p in (FIRST, SECOND)])
        self.assertEqual(page.text("diff-paths"), FIRST)
        self.assertEqual(page.text("check-scope"), "対象ファイル（1件）")
        self.assertEqual(page.text("proposal-summary"), f"デモ: {FIRST} の末尾に依頼内容を一行追加します")
        lines = page.read("return Array.from(document.querySelectorAll('#diff-view .diff-line'))"
                          ".map((l) => [l.className, l.textContent]);")
        self.assertIn(["diff-line header", f"--- a/{FIRST}"], lines)
        self.assertIn(["diff-line header", f"+++ b/{FIRST}"], lines)
        self.assertEqual([text for cls, text in lines if cls == "diff-line added"], [f"+{DEMO_LINE}"])
        self.assertEqual([text for cls, text in lines if cls == "diff-line removed"], [])
        self.assertFalse(page.disabled("approve"))
        self.shot("review")

    # 6. The approval dialog: cancelling writes nothing; approving writes the worktree and shows its path.
    def test_08_cancel_then_approve(self):
        page = self.page
        page.click("#approve")
        page.wait(lambda: page.read("return document.getElementById('approval-dialog').open;"), "the dialog")
        self.assertEqual([page.text(i) for i in ("approval-operation", "approval-target", "approval-scope",
                                                 "approval-destination")],
                         ["操作種別: 変更案を独立worktreeへ反映（ファイルの書き込み）", "対象: shop / main",
                          f"変更範囲: 1ファイル（{FIRST}）",
                          "反映先: 独立worktree。元の作業ツリー・commit・push・PRには触れません"])
        self.assertEqual(page.read("return document.activeElement.id;"), "approval-cancel")
        self.shot("approval-dialog")
        for way in ("button", "Escape"):
            with self.subTest(cancel=way):
                if not page.read("return document.getElementById('approval-dialog').open;"):
                    page.click("#approve")
                    page.wait(lambda: page.read("return document.getElementById('approval-dialog').open;"),
                              "the dialog")
                if way == "button":
                    page.click("#approval-cancel")
                else:
                    page.type("#approval-cancel", ESCAPE)
                page.wait(lambda: not page.read("return document.getElementById('approval-dialog').open;"),
                          "the dialog to close")
                time.sleep(1)
                self.assertEqual(page.status()["view"], "review", "the proposal stays after cancelling")
                self.assertFalse(page.disabled("approve"))
                self.assertFalse(os.path.exists(self.worktrees) and os.listdir(self.worktrees),
                                 "cancelling wrote nothing")
                self.assertEqual(run_git("-C", self.repo, "worktree", "list", "--porcelain").stdout
                                 .count("worktree "), 1)

        page.click("#approve")
        page.wait(lambda: page.read("return document.getElementById('approval-dialog').open;"), "the dialog again")
        page.click("#approval-confirm")
        shown = page.wait_status("the applied view", view="applied", notice="独立したworktreeへ変更を反映しました",
                                 timeout=60)
        self.assertFalse(shown["noticeError"])
        path = page.text("worktree-path")
        self.assertRegex(path, r"/kelvo-[0-9a-f]{32}$")
        self.assertEqual(os.path.dirname(path), os.path.realpath(self.worktrees))
        self.assertEqual(os.listdir(self.worktrees), [os.path.basename(path)])
        type(self).worktree = path
        self.shot("applied")
        page.click("#new-request")
        page.wait_status("the next request", view="compose")
        self.assertEqual([page.text("repo-name"), page.text("selected-count")], ["shop", "2 / 3"])
        self.assertEqual(page.read("return document.getElementById('task').value.trim();"), TASK)
        self.assertFalse(page.disabled("preview-send"), "the next request starts from the previous one")

    # 7. On disk: a detached worktree at the base commit holding exactly the proposal; the user's
    # repository untouched.
    def test_09_worktree_and_repository_on_disk(self):
        wt = self.worktree
        self.assertEqual(run_git("-C", wt, "rev-parse", "HEAD").stdout.strip(), self.head)
        self.assertNotEqual(run_git("-C", wt, "symbolic-ref", "-q", "HEAD", check=False).returncode, 0,
                            "the worktree's HEAD is detached")
        self.assertEqual(run_git("-C", wt, "status", "--porcelain").stdout, f" M {FIRST}\n")
        diff = run_git("-C", wt, "diff").stdout
        changed = [line for line in diff.splitlines()
                   if line.startswith(("+", "-")) and not line.startswith(("+++", "---"))]
        self.assertEqual(changed, [f"+{DEMO_LINE}"], diff)
        self.assertEqual(run_git("-C", wt, "diff", "--name-only").stdout, f"{FIRST}\n")
        with open(os.path.join(wt, FIRST), encoding="utf-8", newline="") as f:
            self.assertEqual(f.read(), REPO_FILES[FIRST] + DEMO_LINE + "\n")

        self.assertEqual(run_git("-C", self.repo, "status", "--porcelain").stdout, "")
        self.assertEqual(run_git("-C", self.repo, "rev-parse", "HEAD").stdout.strip(), self.head)
        self.assertEqual(run_git("-C", self.repo, "symbolic-ref", "HEAD").stdout.strip(), "refs/heads/main")
        self.assertEqual(snapshot(self.repo), self.files_before)

    # 8. A slow generation shows its progress and can be cancelled: the page goes back to the preview
    # with the notice, and the same preview can be sent again and approved.
    def test_09b_cancel_a_slow_generation_then_send_again(self):
        page = self.page
        self.sim.set_scenario({"behaviours": {"chat": [{"event_ms": 2500}]}})
        self.sim.clear()
        page.click("#preview-send")
        page.wait_status("the preview", view="preview")
        page.click("#confirm-send")
        page.wait(lambda: page.shown("cancel-generation"), "the cancel button")
        self.assertEqual(page.text("cancel-generation").strip(), "生成を取り消す")
        first = page.wait(lambda: (lambda t: t if "受信" in t else None)(page.text("generation-progress")),
                          "the progress line")
        page.wait(lambda: page.text("generation-progress") not in ("", first), "the progress line to change")
        self.shot("generating")
        page.click("#cancel-generation")
        shown = page.wait_status("the preview after the cancel", view="preview", notice="依頼を取り消しました",
                                 timeout=10)
        self.assertNotEqual(shown["chip"], "生成中")
        self.assertFalse(page.shown("cancel-generation"))
        self.assertEqual(page.text("preview-task"), TASK, "the preview stays as it was")
        page.wait(lambda: self.sim.abandoned() == 1, "the cancelled answer's connection to close", timeout=10)
        self.shot("cancelled")

        page.click("#confirm-send")  # the same preview, nothing chosen again
        page.wait_status("the review", view="review", notice="差分を確認してから承認してください", timeout=60)
        self.assertEqual(len(self.chats()), 2)
        page.click("#approve")
        page.wait(lambda: page.read("return document.getElementById('approval-dialog').open;"), "the dialog")
        page.click("#approval-confirm")
        page.wait_status("the applied view", view="applied", notice="独立したworktreeへ変更を反映しました", timeout=60)
        self.assertEqual(len(os.listdir(self.worktrees)), 2)
        page.click("#new-request")
        page.wait_status("the next request", view="compose")

    # 8. The repository's Kelvo worktrees, listed on request: one becomes a branch (the same name for
    # the other is refused with git's own text), an edited one is removed only after the second
    # confirmation, an unchanged one after one. The user's repository keeps its files and gains the branch.
    def test_09c_worktree_list_branch_and_remove(self):
        page = self.page
        before = snapshot(self.repo)
        page.click("#show-worktrees")
        page.wait(lambda: page.read("return document.querySelectorAll('#worktree-list .worktree-item').length;") == 2,
                  "the worktree list")
        rows = page.read("""return Array.from(document.querySelectorAll('#worktree-list .worktree-item')).map(
            (row) => [row.dataset.path, row.querySelector('.worktree-state').textContent,
                      row.querySelector('.worktree-files').textContent, row.querySelector('.worktree-branch input').value]);""")
        paths = sorted(os.path.join(os.path.realpath(self.worktrees), name) for name in os.listdir(self.worktrees))
        self.assertEqual(sorted(row[0] for row in rows), paths)
        for path, state, files, branch in rows:
            self.assertEqual([state, files], ["未変更", f"変更したファイル: {FIRST}"])
            self.assertEqual(branch, "kelvo/" + os.path.basename(path)[6:14])
        self.shot("worktree-list")
        first, second = rows[0][0], rows[1][0]
        name = rows[0][3]
        row = lambda path: f'#worktree-list .worktree-item[data-path={json.dumps(path)}]'  # noqa: E731

        page.click(row(first) + " .worktree-branch button")
        page.wait(lambda: [f"ブランチ {name} を作りました", False] in page.notices(), "the branch notice")
        self.assertEqual(run_git("-C", first, "symbolic-ref", "HEAD").stdout, f"refs/heads/{name}\n")
        self.assertEqual(run_git("-C", first, "status", "--porcelain").stdout, f" M {FIRST}\n")
        page.erase(row(second) + " .worktree-branch input")
        page.type(row(second) + " .worktree-branch input", name + "\ue007")  # Enter
        error = row(second) + " .worktree-error"
        page.wait(lambda: page.read(f"return !document.querySelector({json.dumps(error)}).hidden;"), "git's refusal")
        refused = page.read(f"return document.querySelector({json.dumps(error)}).textContent;")
        self.assertEqual(refused, f"fatal: a branch named '{name}' already exists")
        self.shot("worktree-branch-refused")

        with open(os.path.join(second, "mine.txt"), "w") as f:
            f.write("kept only until removed\n")
        page.click("#show-worktrees")
        page.wait(lambda: page.read(f"return document.querySelector({json.dumps(row(second) + ' .worktree-state')})"
                                    "?.textContent;") == "変更あり", "the changed state")
        page.click(row(second) + ' [data-action="remove"]')
        page.click(row(second) + ' [data-action="confirm"]')
        lost = page.read(f"return document.querySelector({json.dumps(row(second) + ' .worktree-confirm-text')}).textContent;")
        self.assertEqual(lost, "次の変更が失われ、元に戻せません: mine.txt")
        self.assertTrue(os.path.exists(second), "nothing is removed before the second confirmation")
        self.shot("worktree-remove-changed")
        page.click(row(second) + ' [data-action="confirm"]')
        page.wait(lambda: not os.path.exists(second), "the changed worktree removed")
        page.wait(lambda: page.read("return document.querySelectorAll('#worktree-list .worktree-item').length;") == 1,
                  "the list without it")
        page.click(row(first) + ' [data-action="remove"]')
        page.click(row(first) + ' [data-action="confirm"]')
        page.wait(lambda: page.text("worktree-note") == "このリポジトリのKelvoのworktreeはありません", "the empty list")
        self.assertEqual(os.listdir(self.worktrees), [])
        self.assertEqual(run_git("-C", self.repo, "worktree", "list", "--porcelain").stdout.count("worktree "), 1)
        self.assertEqual(run_git("-C", self.repo, "rev-parse", "--verify", "-q", name).returncode, 0,
                         "the branch outlives its worktree")
        self.assertEqual(snapshot(self.repo), before)
        self.shot("worktree-list-empty")

    # (a) A node_busy refusal turns the chip to "処理枠なし", whether it answers a status refresh or a
    # question; the next good refresh turns it back.
    def test_10_node_busy_refusal(self):
        page = self.page
        busy = {"status": 429, "json": {"code": "node_busy"}}
        page.click("#mode-ask")
        page.wait_status("the question view", view="ask")
        for endpoint in ("status", "chat"):
            with self.subTest(endpoint=endpoint):
                self.sim.set_scenario({"behaviours": {endpoint: [busy]}})
                if endpoint == "status":
                    page.click("#refresh-status")
                else:
                    page.wait(lambda: not page.disabled("ask-send"), "the send button")
                    page.click("#ask-send")
                shown = page.wait_status("the node_busy refusal", notice=NODE_BUSY, noticeError=True,
                                         chip="処理枠なし")
                self.assertEqual(shown["tone"], "chip is-warn")
                if endpoint == "status":
                    self.assertEqual([shown["nodes"], shown["queue"]], ["不明", "不明"])
                else:
                    self.assertEqual(page.text("ask-error"), NODE_BUSY)
                    self.assertFalse(page.shown("answer-block"))
                self.shot(f"node-busy-{endpoint}")
                page.click("#refresh-status")
                page.wait_status("the status after the refusal", chip="利用可能", nodes="2 / 2 ノード稼働")

    # (b) A disconnect while a slow answer is pending drops the answer. The page keeps its own
    # disconnect button disabled while the question holds the busy gate, so a click on it does nothing;
    # the back end's disconnect (the one command that button would call) comes through the bridge.
    def test_11_disconnect_drops_a_pending_answer(self):
        page = self.page
        self.sim.set_scenario({"behaviours": {"chat": [{"delay_ms": 4000}]}})
        self.sim.clear()
        page.click("#ask-send")
        page.wait_status("the pending answer", chip="生成中", progress="生成中")
        self.assertTrue(page.disabled("disconnect"))
        page.click("#disconnect")
        time.sleep(0.3)
        self.assertEqual(page.status()["chip"], "生成中", "a disabled button does nothing")
        self.assertEqual(self.session.invoke("disconnect_gateway"), ["ok", None])
        self.shot("answer-pending")
        page.wait(lambda: page.shown("ask-error"), "the dropped answer", timeout=20)
        self.assertEqual(page.text("ask-error"), SESSION_ENDED)
        self.assertFalse(page.shown("answer-block"), "the late answer is not shown")
        self.assertEqual(page.text("answer-text"), "")
        self.assertEqual(len(self.chats()), 1, "the question did reach the gateway")
        self.shot("answer-dropped")
        page.click("#disconnect")
        page.wait_status("the disconnect", notice="接続を切断しました", chip="確認中", nodes="不明")
        self.assertFalse(page.shown("disconnect"))
        self.assertEqual(page.read("return Array.from(document.querySelectorAll('#model-select option'))"
                                   ".map((o) => o.textContent);"), ["接続後に選択"])
        self.assertTrue(page.disabled("ask-send"))
        self.shot("disconnected")


def window_test_options(shots=None):
    """Reads the options every window test takes and sets this module's OPTIONS (the flow steps other
    tests reuse read them); None, after saying why, when the test must be skipped. Removes the
    screenshots named `shots`-*.png left by an earlier run."""
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--driver", default="WebKitWebDriver")
    parser.add_argument("--out", required=True)
    parser.add_argument("--gateway-sim", required=True)
    parser.add_argument("--gateway-url", default="https://127.0.0.1:18443")
    parser.add_argument("--ca-dir", required=True)
    OPTIONS = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("skipped: no X display (run under scripts/with-display)")
        return None
    if shutil.which(OPTIONS.driver) is None:
        print(f"skipped: {OPTIONS.driver} is not installed")
        return None
    os.makedirs(OPTIONS.out, exist_ok=True)
    if shots is not None:
        for name in os.listdir(OPTIONS.out):
            if name.startswith(shots + "-") and name.endswith(".png"):
                os.remove(os.path.join(OPTIONS.out, name))
    return OPTIONS


def run_steps(suite):
    """Runs the steps in order, stopping at the first failure; the exit status."""
    result = unittest.TextTestRunner(verbosity=2, failfast=True).run(suite)
    return 0 if result.wasSuccessful() else 1


def main():
    if window_test_options("flow") is None:
        return SKIP
    return run_steps(unittest.defaultTestLoader.loadTestsFromTestCase(FlowTests))


if __name__ == "__main__":
    sys.exit(main())
