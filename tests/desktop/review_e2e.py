"""Taking only some hunks of a proposal in kelvo-desktop, walked as a person would: the real app in a
real window under Xvfb, driven through WebKitWebDriver, against the gateway simulator over TLS on
127.0.0.1, with real git on a temporary repository and the real GTK folder dialog.

    review_e2e.py --app BIN --driver BIN --out DIR --gateway-sim BIN --gateway-url URL --ca-dir DIR

The model's answer changes two files in three places (three hunks). One hunk is unticked in the
review; approving first asks the back end for the proposal of the two others, shows its diff, and the
dialog names the count; the worktree then holds exactly the two chosen changes. Connecting and opening
the folder are the whole-flow test's own steps. A screenshot of every step goes to DIR. Exits 77
(skipped) when no X display is set or WebKitWebDriver is missing.
"""

import json
import os
import sys
import unittest

sys.dont_write_bytecode = True  # no cache folder in the source tree
import flow_e2e  # noqa: E402
from flow_e2e import FIRST, REPO_FILES, SKIP, FlowTests, run_git  # noqa: E402

TASK = "メッセージと上限を直してください"
UTIL = "src/util.py"

# src/util.py long enough that a change near its top and one near its end are two hunks.
UTIL_BEFORE = "LIMIT = 3\n" + "".join(f"STEP_{i} = {i}\n" for i in range(1, 25)) + "NAME = 'shop'\n"
UTIL_AFTER = UTIL_BEFORE.replace("LIMIT = 3\n", "LIMIT = 5\n").replace("NAME = 'shop'\n", "NAME = 'store'\n")
APP_BEFORE = REPO_FILES[FIRST]
APP_AFTER = APP_BEFORE.replace('print("hello")', 'print("hello, shop")')

# The three hunks in diff order (files in the order the proposal names them): app.py's one, then
# util.py's top and end. The second is left out.
ANSWER = {"summary": "挨拶と上限と名前を変えます",
          "files": [{"path": FIRST, "content": APP_AFTER}, {"path": UTIL, "content": UTIL_AFTER}]}
LEFT_OUT = 1
UTIL_CHOSEN = UTIL_BEFORE.replace("NAME = 'shop'\n", "NAME = 'store'\n")


class ReviewTests(FlowTests):
    """One launch of the app; connect and open the folder as the whole flow does, then choose hunks."""

    @classmethod
    def make_repository(cls):
        original = REPO_FILES[UTIL]
        REPO_FILES[UTIL] = UTIL_BEFORE
        try:
            super().make_repository()
        finally:
            REPO_FILES[UTIL] = original

    def dialog_open(self):
        return self.page.read("return document.getElementById('approval-dialog').open;")

    def diff_lines(self, kind):
        return self.page.read("return Array.from(document.querySelectorAll('#diff-view .diff-line.' + arguments[0]))"
                              ".map((l) => l.textContent);", kind)

    # 1. Ask for the change of both files; the review shows three hunks, all ticked.
    def test_10_three_hunks_in_review(self):
        page = self.page
        for path in (FIRST, UTIL):
            page.click(f"#file-list input[value='{path}']")
        page.wait(lambda: page.text("selected-count") == "2 / 3", "both ticks")
        page.type("#task", TASK)
        page.wait(lambda: not page.disabled("preview-send"), "the preview button")
        page.click("#preview-send")
        page.wait_status("the preview", view="preview")
        self.sim.set_scenario({"behaviours": {"chat": [{"answer": json.dumps(ANSWER, ensure_ascii=False)}]}})
        page.click("#confirm-send")
        page.wait_status("the review", view="review", notice="差分を確認してから承認してください", timeout=60)
        self.assertEqual(page.text("hunk-count"), "3件中3件の変更を反映します")
        places = page.read("return Array.from(document.querySelectorAll('#hunk-list .hunk-jump'))"
                           ".map((b) => b.textContent);")
        self.assertEqual([place.split(":")[0] for place in places], [FIRST, UTIL, UTIL])
        self.assertEqual(page.read("return Array.from(document.querySelectorAll('#hunk-list input'))"
                                   ".map((b) => b.checked);"), [True, True, True])
        self.assertEqual(self.diff_lines("added"),
                         ['+    print("hello, shop")', "+LIMIT = 5", "+NAME = 'store'"])
        self.shot("review-three-hunks")

    # 2. Untick the second hunk: the count follows; approving shows the narrowed diff, then the dialog
    # with the count; confirming writes the worktree.
    def test_11_untick_one_and_approve(self):
        page = self.page
        page.click(f"#hunk-list input[value='{LEFT_OUT}']")
        page.wait(lambda: page.text("hunk-count") == "3件中2件の変更を反映します", "the count line")
        self.shot("review-one-left-out")
        page.click("#approve")
        page.wait(self.dialog_open, "the dialog after the narrowed proposal", timeout=30)
        self.assertEqual(page.text("approval-hunks"), "反映する変更: 3件中2件")
        self.assertEqual(self.diff_lines("added"), ['+    print("hello, shop")', "+NAME = 'store'"])
        self.assertEqual(self.diff_lines("removed"), ['-    print("hello")', "-NAME = 'shop'"])
        self.assertEqual(page.text("diff-paths"), f"{FIRST} · {UTIL}")
        self.shot("dialog-two-of-three")
        page.click("#approval-confirm")
        shown = page.wait_status("the applied view", view="applied", notice="独立したworktreeへ変更を反映しました",
                                 timeout=60)
        self.assertFalse(shown["noticeError"])
        type(self).worktree = page.text("worktree-path")
        self.shot("applied-two-of-three")

    # 3. On disk: the worktree holds exactly the chosen hunks; the repository is untouched.
    def test_12_worktree_holds_the_chosen_hunks(self):
        wt = self.worktree
        for path, content in ((FIRST, APP_AFTER), (UTIL, UTIL_CHOSEN)):
            with open(os.path.join(wt, path), encoding="utf-8", newline="") as f:
                self.assertEqual(f.read(), content, path)
        self.assertEqual(run_git("-C", wt, "status", "--porcelain").stdout, f" M {FIRST}\n M {UTIL}\n")
        self.assertEqual(run_git("-C", self.repo, "status", "--porcelain").stdout, "")
        self.assertEqual(run_git("-C", self.repo, "rev-parse", "HEAD").stdout.strip(), self.head)


STEPS = ["test_02_right_code_connects_and_a_model_is_chosen", "test_04_folder_through_the_folder_dialog",
         "test_10_three_hunks_in_review", "test_11_untick_one_and_approve", "test_12_worktree_holds_the_chosen_hunks"]


def main():
    if flow_e2e.window_test_options() is None:
        return SKIP
    return flow_e2e.run_steps(unittest.TestSuite(ReviewTests(step) for step in STEPS))


if __name__ == "__main__":
    sys.exit(main())
