"""One revision through the real window: the real app under Xvfb, driven through WebKitWebDriver
with element clicks and typed keys, against the gateway simulator's demo model over TLS on
127.0.0.1, with real git on a temporary repository and the real GTK folder dialog.

    revision_e2e.py --app BIN --driver BIN --out DIR --gateway-sim BIN --gateway-url URL --ca-dir DIR

A first proposal is asked for and reviewed; the review's revision is written, previewed (nothing
goes out before it is seen) and sent; the revised proposal replaces the first with its round label;
approving it writes exactly the revised diff into a new worktree and leaves the repository as it
was. The steps build on each other and run in order; the first failure stops the walk. A
screenshot of every step goes to DIR. Exits 77 (skipped) without an X display or WebKitWebDriver.
"""

import json
import os
import subprocess
import sys
import threading
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
import flow_e2e  # noqa: E402
from flow_e2e import FIRST as FILE, REPO_FILES, TASK, Page, run_git, snapshot  # noqa: E402

SKIP = 77
OPTIONS = None

ACCESS_CODE = "demo-code"  # the simulator's default; typed into the field, never logged
MODEL = "kelvo-demo-small"
CONTENT = REPO_FILES[FILE]
# A change the demo model can make from the feedback alone. The test never assumes what the change
# is: it checks that what is approved is exactly what the revised review showed.
FEEDBACK = "「hello」を「こんにちは」に"


def strings(value):
    """Every text inside a JSON value, so that a request's members can be looked for by content."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)


def changed_lines(diff_lines):
    """The added and removed lines of a unified diff, its file headers left out."""
    return [line for line in diff_lines if line.startswith(("+", "-")) and not line.startswith(("+++", "---"))]


class RevisionPage(Page):
    def view(self):
        return self.read("""return ['compose', 'preview', 'review', 'revise', 'applied'].find(
            (v) => !document.getElementById('view-' + v).hidden) ?? null;""")

    def wait_view(self, view, what, timeout=30):
        return self.wait(lambda: self.view() == view, what, timeout)

    def focused(self):
        return self.read("return document.activeElement.id;")

    def diff(self):
        """The review's diff lines as drawn."""
        return self.read("return Array.from(document.querySelectorAll('#diff-view .diff-line')).map((l) => l.textContent);")

    def rows(self, container):
        return self.read("""return Array.from(document.querySelectorAll(arguments[0] + ' details')).map(
            (d) => [d.querySelector('.row-path').textContent, d.querySelector('pre').textContent]);""", container)


class RevisionTests(flow_e2e.FlowTests):
    """One launch of the app, set up as the whole flow's walk (its repository, simulator and window);
    only the steps below run, each continuing where the previous one left the window."""

    STEPS = ("test_01_first_proposal", "test_02_revision_preview", "test_03_send_the_revision",
             "test_04_approve_the_revision")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page = RevisionPage(cls.session)

    def shot(self, name):
        type(self).shots += 1
        path = os.path.join(OPTIONS.out, f"revision-{self.shots:02d}-{name}.png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)

    def choose_folder(self):
        """The folder button, answered in the GTK folder dialog with X input as a person would."""
        page = self.page
        failed = []
        clicker = threading.Thread(target=lambda: self.collect(failed, page.click, "#choose-repo"))
        clicker.start()
        flow_e2e.choose_in_folder_dialog(self.repo)
        clicker.join(60)
        self.assertFalse(clicker.is_alive(), "the click on the folder button did not return")
        self.assertEqual(failed, [])

    # 1. Connect, open the repository, send a task and review the first proposal.
    def test_01_first_proposal(self):
        page = self.page
        page.type("#access-code", ACCESS_CODE)
        page.click("#connect-submit")
        page.wait_status("the connection", chip="利用可能")
        page.click(f"#model-select option[value='{MODEL}']")
        page.wait(lambda: page.read("return document.getElementById('model-select').value;") == MODEL, "the model")
        page.click("#mode-code")
        page.wait_view("compose", "the compose view")
        self.choose_folder()
        page.wait_status("the opened repository", notice="リポジトリを選択しました")
        page.click(f"#file-list input[value='{FILE}']")
        page.wait(lambda: page.text("selected-count") == "1 / 3", "the tick")
        page.type("#task", TASK)
        page.wait(lambda: not page.disabled("preview-send"), "the preview button")
        page.click("#preview-send")
        page.wait_view("preview", "the preview")
        page.click("#confirm-send")
        page.wait_view("review", "the first review", timeout=60)
        self.assertFalse(page.shown("review-round"), "a first proposal has no round")
        self.assertFalse(page.disabled("revise-open"))
        type(self).first_diff = page.diff()
        self.assertTrue(changed_lines(self.first_diff))
        self.assertEqual(len(self.chats()), 1)
        self.shot("first-review")

    # 2. The feedback, and the revision preview: the task, the files as on disk, the first proposal's
    # contents and the feedback, before anything is sent.
    def test_02_revision_preview(self):
        page = self.page
        page.click("#revise-open")
        page.wait(lambda: page.shown("revision-block"), "the feedback field")
        self.assertEqual(page.focused(), "revision-feedback")
        self.assertTrue(page.disabled("revision-preview"), "no feedback yet")
        page.type("#revision-feedback", FEEDBACK)
        page.wait(lambda: page.text("revision-count") == f"{len(FEEDBACK)} / 4000", "the count")
        self.shot("feedback")
        self.sim.clear()
        page.click("#revision-preview")
        page.wait_view("revise", "the revision preview")
        page.wait(lambda: page.focused() == "revise-back", "the keyboard on the way back")
        self.assertEqual(page.text("revise-title"), "修正 1回目の依頼")
        self.assertEqual(page.text("revise-task"), TASK)
        self.assertEqual(page.text("revise-feedback"), FEEDBACK)
        self.assertEqual(page.rows("#revise-files"), [[FILE, CONTENT]])
        (proposed,) = page.rows("#revise-proposed")
        self.assertEqual(proposed[0], FILE)
        type(self).proposed = proposed[1]
        self.assertNotEqual(self.proposed, CONTENT, "the first proposal's contents, not the file on disk")
        self.assertEqual(self.chats(), [], "the preview sends nothing")
        self.shot("revision-preview")

    # 3. Sending it: what goes out is what the preview showed; the revised proposal replaces the first.
    def test_03_send_the_revision(self):
        page = self.page
        page.click("#revise-send")
        page.wait(lambda: page.text("review-round") == "修正 1回目" and page.view() == "review",
                  "the revised review", timeout=60)
        (chat,) = self.chats()
        self.assertEqual(chat["model"], MODEL)
        sent = set(strings(json.loads(chat["messages"][-1]["content"])))
        self.assertTrue({TASK, CONTENT, self.proposed, FEEDBACK} <= sent, sent)
        self.assertTrue(page.shown("review-round"))
        self.assertFalse(page.shown("revision-block"), "the field closes with the revision")
        self.assertFalse(page.disabled("approve"))
        type(self).revised_diff = page.diff()
        self.assertNotEqual(changed_lines(self.revised_diff), changed_lines(self.first_diff))
        self.shot("revised-review")

    # 4. Approving writes exactly the revised diff into a new worktree; the repository stays as it was.
    def test_04_approve_the_revision(self):
        page = self.page
        page.click("#approve")
        page.wait(lambda: page.read("return document.getElementById('approval-dialog').open;"), "the dialog")
        page.click("#approval-confirm")
        page.wait_status("the applied view", notice="独立したworktreeへ変更を反映しました", timeout=60)
        self.assertEqual(page.view(), "applied")
        path = page.text("worktree-path")
        self.assertEqual(os.path.dirname(path), os.path.realpath(self.worktrees))
        self.assertEqual(run_git("-C", path, "rev-parse", "HEAD").stdout.strip(), self.head)
        self.assertEqual(run_git("-C", path, "diff", "--name-only").stdout, f"{FILE}\n")
        written = run_git("-C", path, "diff").stdout.splitlines()
        self.assertEqual(changed_lines(written), changed_lines(self.revised_diff))
        self.assertEqual(snapshot(self.repo), self.files_before)
        self.assertEqual(run_git("-C", self.repo, "status", "--porcelain").stdout, "")
        self.shot("applied")


def main():
    global OPTIONS
    OPTIONS = flow_e2e.window_test_options("revision")
    if OPTIONS is None:
        return SKIP
    return flow_e2e.run_steps(unittest.TestSuite(RevisionTests(step) for step in RevisionTests.STEPS))


if __name__ == "__main__":
    sys.exit(main())
