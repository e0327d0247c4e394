// Layout at the window sizes that matter, long content, fonts, reduced motion, an accessibility audit
// of every view, and screenshots of every view and of the open dialog for a person to look at
// (written to test-output/).

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { UI_ROOT } from "../scripts/build.mjs";
import { Harness } from "./support/browser.mjs";
import {
  askAnswered,
  compose,
  connect,
  MARKED_PREVIEW,
  MARKED_PROPOSAL,
  openRepository,
  REPOSITORY,
  revise,
  SESSION,
  tick,
  toApplied,
  toPreview,
  toReview,
  toRevisionPreview,
  waitIdle,
  withWorktreeList,
  WORKTREES,
} from "./support/scenario.mjs";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const OUTPUT = join(UI_ROOT, "test-output");

let harness;
before(async () => {
  mkdirSync(OUTPUT, { recursive: true });
  harness = await Harness.start();
});
after(async () => {
  await harness?.stop();
});

async function withPage(options, body) {
  const { page, bridge, problems } = await harness.open({
    ...options,
    beforeLoad: (p) => p.addInitScript({ path: AXE }),
  });
  try {
    await body(page, bridge);
    assert.deepEqual(problems, []);
    assert.deepEqual(await bridge.violations(), []);
  } finally {
    await page.close();
  }
}

const box = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
  }, selector);

const visibleRail = (page) =>
  page.evaluate(() => {
    const rail = [...document.querySelectorAll(".rail")].find((r) => !r.hidden);
    const r = rail.getBoundingClientRect();
    return { id: rail.id, left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
  });

const visibleView = (page) =>
  page.evaluate(() => {
    const view = [...document.querySelectorAll(".panel")].find((v) => !v.hidden);
    const r = view.getBoundingClientRect();
    return { id: view.id, left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
  });

// Does an element's content fit its box (nothing pushed out sideways)?
const fitsWidth = (page, selector) =>
  page.$$eval(selector, (elements) => elements.every((e) => e.scrollWidth <= e.clientWidth + 1));

// The audit: serious and critical findings, described so a failure says what and where.
async function audit(page) {
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
  return found;
}

const LONG_ROOT = "/Users/aiko/" + "a-very-long-folder-name-without-any-break-".repeat(6) + "kelvo";
const LONG_FILE = "src/" + "deeply/nested/".repeat(6) + "a-file-with-an-extremely-long-name-that-goes-on-and-on.ts";

describe("layout at 1360 × 900", () => {
  test("sidebar, top bar, two columns and the rail widths of each view", async () => {
    await withPage({}, async (page, bridge) => {
      assert.equal((await box(page, ".sidebar")).width, 252);
      const title = await box(page, ".title-block");
      const status = await box(page, ".status-block");
      assert.ok(status.left >= title.right, "status block beside the title block");
      assert.ok(Math.abs(status.right - (1360 - (await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector(".topbar")).paddingRight))))) < 1);
      const frame = await box(page, ".app");
      assert.equal(frame.height, 900);

      await connect(page, bridge);
      const widths = {};
      const check = async (name) => {
        const view = await visibleView(page);
        const rail = await visibleRail(page);
        assert.ok(rail.left >= view.right + 27.5, `${name}: rail beside the view, 28 px apart`);
        assert.ok(Math.abs(rail.top - view.top) < 1, `${name}: rail and view start together`);
        widths[name] = rail.width;
      };
      await check("ask");
      await toReview(page, bridge);
      await check("review");
      await page.click("#restart-request");
      await page.waitForFunction(() => !document.getElementById("view-compose").hidden);
      await waitIdle(page);
      await check("compose");
      await page.click("#preview-send");
      await page.waitForFunction(() => !document.getElementById("view-preview").hidden);
      await waitIdle(page);
      await check("preview");
      assert.deepEqual(widths, { ask: 340, review: 313, compose: 340, preview: 367 });
      const position = await page.evaluate(() => getComputedStyle(document.querySelector(".rail-column")).position);
      assert.equal(position, "sticky");
    });
  });

  test("long paths wrap inside their boxes; long diff lines scroll sideways", async () => {
    await withPage({}, async (page, bridge) => {
      const repository = { root: LONG_ROOT, branch: "feature/" + "x".repeat(80), files: [LONG_FILE, ...REPOSITORY.files] };
      await connect(page, bridge);
      await openRepository(page, bridge, repository);
      await tick(page, LONG_FILE);
      await page.fill("#task", "長いパスでも崩れないこと");
      assert.equal((await box(page, ".sidebar")).width, 252);
      assert.ok(await fitsWidth(page, "#repo-path"));
      assert.ok(await fitsWidth(page, "#file-list"));
      assert.ok(await fitsWidth(page, "#file-list .file-row"));
      assert.ok((await box(page, "#repo-path")).height > 40, "the repository path wraps onto several lines");

      const longLine = "+" + "const value = compute(alpha, beta, gamma, delta);".repeat(8);
      const diff = `--- a/${LONG_FILE}\n+++ b/${LONG_FILE}\n@@ -1 +1 @@\n-old\n${longLine}\n`;
      await bridge.on("preview_context", {
        result: { id: "p1", files: [{ path: LONG_FILE, content: "x".repeat(300) + "\n" + "y ".repeat(400) }] },
      });
      await page.click("#preview-send");
      await page.waitForFunction(() => !document.getElementById("view-preview").hidden);
      await waitIdle(page);
      await page.click("#preview-files summary");
      assert.ok(await fitsWidth(page, "#preview-files .row-path"));
      assert.ok(await fitsWidth(page, "#preview-files pre"));
      assert.ok(await fitsWidth(page, "#view-preview"));
      assert.ok((await visibleRail(page)).left >= (await visibleView(page)).right);

      await bridge.on("generate_proposal", { result: { session: SESSION, id: "r1", summary: "s", diff } });
      await page.click("#confirm-send");
      await page.waitForFunction(() => !document.getElementById("view-review").hidden);
      await waitIdle(page);
      const diffBox = await page.evaluate(() => {
        const view = document.getElementById("diff-view");
        const line = view.querySelector(".diff-line.added");
        return {
          scrollWidth: view.scrollWidth,
          clientWidth: view.clientWidth,
          lineWidth: line.getBoundingClientRect().width,
          lineHeight: line.getBoundingClientRect().height,
          overflowX: getComputedStyle(view).overflowX,
        };
      });
      assert.ok(diffBox.scrollWidth > diffBox.clientWidth + 100, "the diff scrolls sideways");
      assert.equal(diffBox.overflowX, "auto");
      assert.ok(diffBox.lineHeight < 25, "a diff line never wraps");
      assert.ok(Math.abs(diffBox.lineWidth - diffBox.scrollWidth) < 2, "the line's tint spans the whole scroll width");
      assert.ok(await fitsWidth(page, "#view-review"), "the review panel itself is not widened");
      assert.ok(await fitsWidth(page, "#diff-paths"));
      assert.ok((await visibleRail(page)).left >= (await visibleView(page)).right);

      await page.click("#approve");
      assert.ok(await fitsWidth(page, "#approval-dialog"));
      assert.ok(await fitsWidth(page, "#approval-scope"));
      assert.ok(await fitsWidth(page, "#approval-target"));
      assert.ok((await box(page, "#approval-dialog")).width <= 560);
      await page.keyboard.press("Escape");
    });
  });

  test("Japanese renders in Noto Sans CJK JP and headings in Noto Serif CJK JP", async () => {
    await withPage({}, async (page) => {
      const session = await page.context().newCDPSession(page);
      await session.send("DOM.enable");
      await session.send("CSS.enable");
      const { root } = await session.send("DOM.getDocument");
      const fontsOf = async (selector) => {
        const { nodeId } = await session.send("DOM.querySelector", { nodeId: root.nodeId, selector });
        const { fonts } = await session.send("CSS.getPlatformFontsForNode", { nodeId });
        return fonts.map((f) => f.familyName);
      };
      assert.ok((await fontsOf(".panel-lead")).includes("Noto Sans CJK JP"), "body text in Gothic");
      assert.ok((await fontsOf("#view-title")).includes("Noto Serif CJK JP"), "headings in Mincho");
      assert.ok((await fontsOf(".rail-title")).includes("Noto Serif CJK JP"), "rail titles in Mincho");
      await session.detach();
    });
  });
});

describe("narrow windows", () => {
  test("1180 px: the rail moves under the view and no longer sticks", async () => {
    await withPage({ width: 1180, height: 900 }, async (page, bridge) => {
      for (const step of [async () => {}, async () => toReview(page, bridge)]) {
        await step();
        const view = await visibleView(page);
        const rail = await visibleRail(page);
        assert.ok(rail.top >= view.bottom + 19.5, `${rail.id} below the view, 20 px apart`);
        assert.ok(Math.abs(rail.left - view.left) < 1 && Math.abs(rail.width - view.width) < 1, `${rail.id} as wide as the view`);
      }
      const position = await page.evaluate(() => getComputedStyle(document.querySelector(".rail-column")).position);
      assert.equal(position, "static");
      const title = await box(page, ".title-block");
      const status = await box(page, ".status-block");
      assert.ok(status.left >= title.right, "the top bar stays in one row above 900 px");
    });
  });

  test("1181 px still has two columns", async () => {
    await withPage({ width: 1181, height: 900 }, async (page) => {
      const view = await visibleView(page);
      const rail = await visibleRail(page);
      assert.ok(rail.left >= view.right);
    });
  });

  test("900 px: narrow sidebar, stacked top bar and status strip", async () => {
    await withPage({ width: 900, height: 900 }, async (page, bridge) => {
      await connect(page, bridge);
      assert.equal((await box(page, ".sidebar")).width, 200);
      const padding = await page.evaluate(() => getComputedStyle(document.querySelector(".sidebar")).padding);
      assert.equal(padding, "16px 14px 14px");
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".brand-title")).fontSize), "17px");
      const title = await box(page, ".title-block");
      const status = await box(page, ".status-block");
      assert.ok(status.top >= title.bottom + 13.5, "status block under the title block, 14 px apart");
      assert.ok(Math.abs(status.left - title.left) < 1, "both left-aligned");
      const badge = await box(page, ".progress-badge");
      const texts = await box(page, ".status-texts");
      assert.ok(texts.top >= badge.bottom + 9.5, "texts under the badge, 10 px apart");
      const view = await visibleView(page);
      const rail = await visibleRail(page);
      assert.ok(rail.top >= view.bottom);
      assert.ok(await fitsWidth(page, ".main"));
    });
  });

  test("900 px: the worktree list keeps long paths and names inside its rows", async () => {
    await withPage({ width: 900, height: 900 }, async (page, bridge) => {
      const long = { ...WORKTREES.worktrees[1], path: `${LONG_ROOT}/kelvo-1f0e9d8c7b6a5f4e3d2c1b0a99887766`, files: [LONG_FILE], changes: [LONG_FILE] };
      await withWorktreeList(page, bridge, { root: LONG_ROOT, worktrees: [long, WORKTREES.worktrees[2]] });
      await page.locator(".worktree-item.is-changed").getByRole("button", { name: "削除", exact: true }).click();
      await page.locator(".worktree-item.is-changed").getByRole("button", { name: "続ける" }).click();
      assert.ok(await fitsWidth(page, ".worktree-item, .worktree-actions, .worktree-branch, .worktree-confirm"));
      assert.ok(await fitsWidth(page, ".main"));
      const row = await box(page, ".worktree-item.is-changed");
      const path = await box(page, ".worktree-item.is-changed .worktree-item-path");
      assert.ok(path.right <= row.right, "the path wraps inside its row");
    });
  });

  test("901 px does not stack the top bar", async () => {
    await withPage({ width: 901, height: 900 }, async (page) => {
      assert.equal((await box(page, ".sidebar")).width, 252);
      const title = await box(page, ".title-block");
      const status = await box(page, ".status-block");
      assert.ok(status.left >= title.right);
    });
  });

  test("reduced motion: scrolling is never animated", async () => {
    await withPage({ reducedMotion: "reduce" }, async (page) => {
      const behaviours = await page.evaluate(() =>
        [document.documentElement, document.getElementById("stage"), document.getElementById("file-list")].map(
          (e) => getComputedStyle(e).scrollBehavior,
        ),
      );
      assert.deepEqual(behaviours, ["auto", "auto", "auto"]);
    });
    await withPage({ reducedMotion: "no-preference" }, async (page) => {
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("stage")).scrollBehavior), "smooth");
    });
  });
});

describe("marks of invisible characters", () => {
  test("a marked line keeps its height and its characters' order", async () => {
    await withPage({}, async (page, bridge) => {
      await toReview(page, bridge, { preview: MARKED_PREVIEW, proposal: MARKED_PROPOSAL });
      const shown = await page.evaluate(() => {
        const lines = [...document.querySelectorAll("#diff-view > div")];
        const marked = lines[5];
        // Every character's box, in the order of the text: a reordering would send one back left.
        const lefts = [];
        const walker = document.createTreeWalker(marked, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
          if (node.parentElement.classList.contains("invisible-mark")) {
            lefts.push(node.parentElement.getBoundingClientRect().left);
            continue;
          }
          for (let i = 0; i < node.length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            lefts.push(range.getBoundingClientRect().left);
          }
        }
        return {
          heights: [lines[3], marked, lines[6]].map((line) => line.getBoundingClientRect().height),
          ordered: lefts.every((left, i) => i === 0 || left >= lefts[i - 1]),
        };
      });
      assert.deepEqual(shown.heights, [shown.heights[0], shown.heights[0], shown.heights[0]]);
      assert.equal(shown.ordered, true);
    });
  });
});

// An answer with the Markdown a model writes most: a heading, a list, inline code, a link, a table
// and a highlighted block.
const FORMATTED_ANSWER = [
  "## 直前のコミットを取り消す",
  "",
  "変更を残したまま取り消すには **`--soft`** を使います（[説明](https://git-scm.example/reset)）。",
  "",
  "```bash",
  "# 直前のコミットだけを取り消す",
  'git reset --soft HEAD~1 && echo "done"',
  "```",
  "",
  "| オプション | 作業ツリー |",
  "|---|---|",
  "| `--soft` | そのまま |",
  "",
  "> 共有済みのコミットには `git revert` を使ってください。",
].join("\n");

describe("every view: accessibility audit and screenshot at 1360 × 900", () => {
  const views = [
    ["01-ask-start", async () => {}],
    ["02-ask-answer", (page, bridge) => askAnswered(page, bridge)],
    [
      "02-ask-formatted",
      async (page, bridge) => {
        await askAnswered(page, bridge, FORMATTED_ANSWER);
        await page.waitForSelector("#answer-text .hljs-comment");
        await page.locator("#answer-block").scrollIntoViewIfNeeded();
      },
    ],
    [
      "03-ask-error",
      async (page, bridge) => {
        await connect(page, bridge);
        await bridge.on("ask_question", { error: { code: "internal_error", message: "ゲートウェイで異常が起きました" } });
        await page.fill("#question", "このエラーの意味は？");
        await page.click("#ask-send");
        await page.waitForFunction(() => !document.getElementById("ask-error").hidden);
        await waitIdle(page);
      },
    ],
    ["04-compose", (page, bridge) => compose(page, bridge)],
    ["05-preview", (page, bridge) => toPreview(page, bridge)],
    ["06-review", (page, bridge) => toReview(page, bridge)],
    [
      "07-approval-dialog",
      async (page, bridge) => {
        await toReview(page, bridge);
        await page.click("#approve");
      },
    ],
    ["08-applied", (page, bridge) => toApplied(page, bridge)],
    [
      "10-generating",
      async (page, bridge) => {
        await toPreview(page, bridge);
        await bridge.on("generate_proposal", { defer: true });
        await page.click("#confirm-send");
        // The first figures arrive with the first poll, a second after sending.
        await page.waitForFunction(() => document.getElementById("generation-progress").textContent.includes("1 秒"));
      },
    ],
    ["10-review-marks", (page, bridge) => toReview(page, bridge, { preview: MARKED_PREVIEW, proposal: MARKED_PROPOSAL })],
    [
      "11-approval-marks",
      async (page, bridge) => {
        await toReview(page, bridge, { preview: MARKED_PREVIEW, proposal: MARKED_PROPOSAL });
        await page.click("#approve");
      },
    ],
    [
      "12-worktree-list",
      async (page, bridge) => {
        await withWorktreeList(page, bridge);
        const changed = page.locator(".worktree-item.is-changed");
        await changed.getByRole("button", { name: "削除", exact: true }).click();
        await changed.getByRole("button", { name: "続ける" }).click();
      },
    ],
    [
      "13-revision-preview",
      async (page, bridge) => {
        await toReview(page, bridge);
        await toRevisionPreview(page, bridge);
        await page.click("#revise-proposed details:first-child summary");
      },
    ],
    [
      "14-review-round-2",
      async (page, bridge) => {
        await toReview(page, bridge);
        await revise(page, bridge, 1);
        await revise(page, bridge, 2, { feedback: "ログの書式をそろえてください。" });
      },
    ],
  ];

  for (const [name, reach] of views) {
    test(name, async () => {
      await withPage({}, async (page, bridge) => {
        await reach(page, bridge);
        if (name === "05-preview") await page.click("#preview-files details:first-child summary");
        // Notices fade on their own; hold them still for the picture.
        await page.screenshot({ path: join(OUTPUT, `${name}.png`), animations: "disabled" });
        assert.deepEqual(await audit(page), []);
      });
    });
  }

  test("narrow screenshots", async () => {
    for (const width of [1180, 900]) {
      await withPage({ width, height: 900 }, async (page, bridge) => {
        await toReview(page, bridge);
        await page.screenshot({ path: join(OUTPUT, `09-review-${width}.png`), fullPage: true });
        assert.deepEqual(await audit(page), []);
      });
    }
  });
});
