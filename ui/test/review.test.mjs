// The review in Debian's Chromium with a scripted bridge: changed words inside paired lines, code
// colours by file name with the text and its copy exact, the hunks' check boxes by keyboard, the
// count line, the narrowed proposal asked for before the dialog and the dialog's count, and the hunk
// list with `n` / `p`.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { UI_ROOT } from "../scripts/build.mjs";
import { Harness } from "./support/browser.mjs";
import { PREVIEW, toPreview, toReview, waitIdle, WORKTREE } from "./support/scenario.mjs";

let harness;
before(async () => {
  harness = await Harness.start();
  await harness.context.grantPermissions(["clipboard-read", "clipboard-write"]);
});
after(async () => {
  await harness?.stop();
});

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const OUTPUT = join(UI_ROOT, "test-output", "review");

async function withPage(body) {
  const { page, bridge, problems } = await harness.open({ beforeLoad: (p) => p.addInitScript({ path: AXE }) });
  try {
    await body(page, bridge);
    assert.deepEqual(problems, []);
    assert.deepEqual(await bridge.violations(), []);
  } finally {
    await page.close();
  }
}

const proposalOf = (id, diff) => ({ id, summary: "要点", diff });

// Each line of the diff: its text and the texts of its changed-word spans.
function shownLines(page) {
  return page.$$eval("#diff-view > div", (divs) =>
    divs.map((d) => [d.textContent, [...d.querySelectorAll(".word-changed")].map((s) => s.textContent)]),
  );
}

// Copies the drawn lines from `first` to `last` (inclusive) as a selection, the way a user does.
function copyLines(page, first, last) {
  return page.evaluate(
    async ([from, to]) => {
      const lines = document.querySelectorAll("#diff-view > div");
      const range = document.createRange();
      range.setStart(lines[from], 0);
      range.setEnd(lines[to], lines[to].childNodes.length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      document.execCommand("copy");
      return navigator.clipboard.readText();
    },
    [first, last],
  );
}

describe("changed words", () => {
  const LONG = "const total = sumEveryValueAcrossTheWholeRepository(alpha, beta, gamma, delta, epsilon);";
  const CASES = [
    // [removed, added, removed's spans, added's spans]
    ["one character in a long line", [`-${LONG}`], [`+${LONG.replace("epsilon", "epsilom")}`], [["epsilon"]], [["epsilom"]]],
    ["spacing only", ["-  return total;"], ["+    return total;"], [["  "]], [["    "]]],
    ["a trailing space", ["-let a = 1;"], ["+let a = 1; "], [[]], [[" "]]],
    ["lines that do not pair", ['-let name = "user";'], ['+let name = "admin";', '+let role = "owner";'], [["user"]], [["admin"], []]],
    ["lines that share no word", ["-foo();"], ["+bar"], [[]], [[]]],
    ["an invisible character in a changed word", ["-  return admin;"], ["+  return ad\u200bmin;"], [["admin"]], [["ad\u200bmin"]]],
  ];

  test("paired lines mark what differs, spacing included; other lines stay plain; marks stay on top", async () => {
    const body = CASES.flatMap(([, removed, added]) => [" context", ...removed, ...added]);
    const oldCount = CASES.reduce((n, [, removed]) => n + 1 + removed.length, 0);
    const newCount = CASES.reduce((n, [, , added]) => n + 1 + added.length, 0);
    const header = `@@ -1,${oldCount + 1} +1,${newCount + 2} @@`;
    const lines = ["--- a/src/words.ts", "+++ b/src/words.ts", header, ...body, " only added after this", "+export const more = 1;"];
    const diff = [...lines, ""].join("\n");
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { proposal: proposalOf("w1", diff) });
      const shown = await shownLines(page);
      const expected = [["--- a/src/words.ts", []], ["+++ b/src/words.ts", []], [header, []]];
      for (const [, removed, added, removedSpans, addedSpans] of CASES) {
        expected.push([" context", []]);
        removed.forEach((line, i) => expected.push([line, removedSpans[i]]));
        added.forEach((line, i) => expected.push([line, addedSpans[i]]));
      }
      expected.push([" only added after this", []], ["+export const more = 1;", []], [" ", []]);
      assert.deepEqual(shown, expected);
      // The hidden character keeps its chip, inside the changed word.
      const chips = await page.$$eval("#diff-view .word-changed .invisible-mark", (m) => m.map((e) => e.dataset.mark));
      assert.deepEqual(chips, ["U+200B"]);
      // The changed words are tinted apart from their line.
      const tints = await page.$$eval("#diff-view .word-changed", (spans) =>
        spans.map((s) => getComputedStyle(s).backgroundColor !== getComputedStyle(s.closest(".diff-line")).backgroundColor),
      );
      assert.ok(tints.length > 0 && tints.every(Boolean));
    });
  });
});

describe("code colours", () => {
  const FILES = [
    ["tool/run.py", ["-def run(path):", "+def run(path, quiet=False):", '     return open(path).read()  # "text"']],
    ["src/app.ts", ["-export function main(): number {", "+export async function main(): Promise<number> {", "   return 0;\r"]],
    ["native/io.c", ["-int read_all(int fd) {", "+static int read_all(int fd) {", '     return printf("%d", fd);']],
    ["notes/plan.zzq", ["-def class return if", "+def class return while", " int void"]],
  ];
  const DIFF = FILES.flatMap(([path, body]) => [`--- a/${path}`, `+++ b/${path}`, "@@ -1,2 +1,2 @@", ...body]).concat([""]).join("\n");

  test("a known file name is coloured, an unknown one is not; the text and its copy stay exact", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { proposal: proposalOf("c1", DIFF) });
      const perFile = await page.$$eval("#diff-view > div", (divs) => {
        const counts = [];
        for (const div of divs) {
          if (div.textContent.startsWith("--- ")) counts.push(0);
          counts[counts.length - 1] += div.querySelectorAll('[class^="hljs-"]').length;
        }
        return counts;
      });
      assert.ok(perFile[0] > 0 && perFile[1] > 0 && perFile[2] > 0, `coloured: ${perFile}`);
      assert.equal(perFile[3], 0);
      // Keywords and types of each language are found as such.
      const keywords = await page.$$eval("#diff-view :is(.hljs-keyword, .hljs-type)", (spans) => [...new Set(spans.map((s) => s.textContent))].sort());
      for (const word of ["def", "export", "function", "int", "return", "static"]) assert.ok(keywords.includes(word), word);

      const texts = DIFF.split("\n").slice(0, -1);
      // A CR LF line shows its CR as part of its text, as before.
      assert.deepEqual(
        await page.$$eval("#diff-view > div", (divs) => divs.map((d) => d.textContent)),
        [...texts.map((line) => line), " "],
      );
      assert.equal(await copyLines(page, 0, 6), texts.slice(0, 7).join("\n"));
      assert.equal(await copyLines(page, 8, 12), texts.slice(8, 13).join("\n"));
    });
  });

  test("the send preview is coloured by file name once a file is opened, its text exact", async () => {
    const preview = {
      ...PREVIEW,
      files: [PREVIEW.files[0], { path: "notes/plan.zzq", content: "export function main() {}\n" }],
    };
    await withPage(async (page, bridge) => {
      await toPreview(page, bridge, { preview });
      for (const summary of await page.$$("#preview-files summary")) await summary.click();
      await page.waitForFunction(() => document.querySelector('#preview-files pre [class^="hljs-"]') !== null);
      const shown = await page.$$eval("#preview-files pre", (pres) =>
        pres.map((pre) => [pre.textContent, pre.querySelectorAll('[class^="hljs-"]').length > 0]),
      );
      assert.deepEqual(shown, [
        [preview.files[0].content, true],
        [preview.files[1].content, false],
      ]);
    });
  });
});

// Three hunks across two files.
const THREE = [
  "--- a/src/app.ts",
  "+++ b/src/app.ts",
  "@@ -1,3 +1,3 @@",
  " export function main(): number {",
  "-  return run();",
  "+  return run(1);",
  " }",
  "@@ -20,3 +20,3 @@",
  " export function stop(): void {",
  "-  halt();",
  "+  halt(true);",
  " }",
  "--- a/src/handlers/errors.ts",
  "+++ b/src/handlers/errors.ts",
  "@@ -1,2 +1,2 @@",
  " // エラー処理",
  "-export const failures = [];",
  "+export const failures: string[] = [];",
  "",
].join("\n");
const THREE_PROPOSAL = proposalOf("p-three", THREE);

const count = (page) => page.textContent("#hunk-count");
const dialogOpen = (page) => page.evaluate(() => document.getElementById("approval-dialog").open);
const calls = async (bridge, command) => (await bridge.calls(command)).map((c) => c.args);

describe("choosing hunks", () => {
  test("boxes by keyboard, the count, the narrowed proposal before the dialog, its count, then approval", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { proposal: THREE_PROPOSAL });
      assert.equal(await count(page), "3件中3件の変更を反映します");
      assert.deepEqual(await page.$$eval("#hunk-list .hunk-jump", (b) => b.map((e) => e.textContent)), [
        "src/app.ts:1",
        "src/app.ts:20",
        "src/handlers/errors.ts:1",
      ]);
      assert.deepEqual(await page.$$eval("#hunk-list input", (b) => b.map((e) => e.checked)), [true, true, true]);

      // From the diff, Tab reaches the first box, its jump, then the second box; Space unticks it.
      await page.focus("#diff-view");
      for (let i = 0; i < 3; i++) await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.value), "1");
      await page.keyboard.press("Space");
      assert.equal(await count(page), "3件中2件の変更を反映します");
      assert.deepEqual(await page.$$eval("#diff-view [data-left-out]", (d) => d.map((e) => e.textContent)), [
        "@@ -20,3 +20,3 @@",
        " export function stop(): void {",
        "-  halt();",
        "+  halt(true);",
        " }",
      ]);
      await page.keyboard.press("Space");
      assert.equal(await count(page), "3件中3件の変更を反映します");
      await page.keyboard.press("Space");

      await bridge.on("approve_proposal", { result: WORKTREE });
      await bridge.clearCalls();
      await page.click("#approve");
      await page.waitForFunction(() => document.getElementById("approval-dialog").open);
      assert.deepEqual(await bridge.calls(), [{ command: "choose_hunks", argCount: 2, args: { id: "p-three", hunks: [0, 2] } }]);
      // The narrowed diff is on show behind the dialog, which names the count.
      const narrowed = (await page.$$eval("#diff-view > div", (d) => d.map((e) => e.textContent))).join("\n");
      assert.equal(narrowed, [...THREE.split("\n").slice(0, 7), ...THREE.split("\n").slice(12, 18), " "].join("\n"));
      assert.equal(await page.textContent("#approval-hunks"), "反映する変更: 3件中2件");
      assert.equal(await count(page), "3件中2件の変更を反映します");
      await page.click("#approval-confirm");
      await page.waitForFunction(() => !document.getElementById("view-applied").hidden);
      await waitIdle(page);
      assert.deepEqual(await calls(bridge, "approve_proposal"), [{ id: "p-three-0.2" }]);
    });
  });

  test("every hunk ticked asks nothing more; none ticked opens nothing; a refusal keeps the review", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { proposal: THREE_PROPOSAL });
      await bridge.clearCalls();
      await page.click("#approve");
      assert.equal(await dialogOpen(page), true);
      assert.equal(await page.textContent("#approval-hunks"), "反映する変更: 3件中3件");
      await page.click("#approval-cancel");
      assert.deepEqual(await bridge.calls(), []);

      for (const box of await page.$$("#hunk-list input")) await box.uncheck();
      assert.equal(await count(page), "3件中0件の変更を反映します");
      await page.click("#approve");
      assert.equal(await page.textContent("#notice"), "反映する変更を1つ以上選んでください");
      assert.equal(await dialogOpen(page), false);
      assert.deepEqual(await bridge.calls(), []);

      await page.locator("#hunk-list input").first().check();
      await bridge.once("choose_hunks", { error: { code: null, message: "ファイルが大きすぎます" } });
      await page.click("#approve");
      await page.waitForFunction(() => document.getElementById("notice").textContent === "ファイルが大きすぎます");
      await waitIdle(page);
      assert.equal(await dialogOpen(page), false);
      assert.deepEqual(await calls(bridge, "choose_hunks"), [{ id: "p-three", hunks: [0] }]);
      assert.equal(await count(page), "3件中1件の変更を反映します");
      assert.equal((await page.$$("#diff-view [data-left-out]")).length, 9);
    });
  });
});

describe("the hunk list", () => {
  test("jumps to a hunk, and n / p move between hunks while the diff has the focus", async () => {
    const filler = (n, mark) => Array.from({ length: n }, (_, i) => `${mark}line ${i}`);
    const diff = [
      "--- a/src/long.ts",
      "+++ b/src/long.ts",
      "@@ -1,40 +1,40 @@",
      ...filler(40, "-"),
      ...filler(40, "+"),
      "@@ -100,40 +100,40 @@",
      ...filler(40, "-"),
      ...filler(40, "+"),
      "@@ -200,40 +200,40 @@",
      ...filler(40, "-"),
      ...filler(40, "+"),
      "",
    ].join("\n");
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { proposal: proposalOf("l1", diff) });
      // Which hunk header is at the top of the diff's view, and whether the diff has the focus.
      const atTop = () =>
        page.evaluate(() => {
          const view = document.getElementById("diff-view");
          const top = view.getBoundingClientRect().top + view.clientTop;
          const header = [...view.querySelectorAll("div")].find((d) => Math.abs(d.getBoundingClientRect().top - top) < 1);
          return [header?.textContent, document.activeElement === view, view.querySelectorAll("[data-current]").length];
        });
      await page.click('#hunk-list .hunk-jump >> text="src/long.ts:100"');
      assert.deepEqual(await atTop(), ["@@ -100,40 +100,40 @@", true, 1]);
      await page.keyboard.press("n");
      assert.deepEqual(await atTop(), ["@@ -200,40 +200,40 @@", true, 1]);
      // A long diff is coloured a block at a time: the last lines once they come into view.
      const lastNumber = () => page.evaluate(() => document.querySelector("#diff-view > div:nth-last-child(2) .hljs-number")?.textContent);
      await page.waitForFunction(() => document.querySelector("#diff-view > div:nth-last-child(2) .hljs-number") !== null);
      assert.equal(await lastNumber(), "39");
      await page.keyboard.press("p");
      await page.keyboard.press("p");
      assert.deepEqual(await atTop(), ["@@ -1,40 +1,40 @@", true, 1]);
      await page.keyboard.press("p");
      assert.deepEqual(await atTop(), ["@@ -1,40 +1,40 @@", true, 1]);
      // Every line is drawn: nothing is folded away.
      assert.equal(await page.$$eval("#diff-view > div", (d) => d.length), diff.split("\n").length);
    });
  });
});

describe("the look of a review", () => {
  // Changed words, code colours, a marked character inside a changed word and a hunk left out, in
  // pictures (test-output/review/) and through the accessibility audit.
  const diff = [
    "--- a/src/app.ts",
    "+++ b/src/app.ts",
    "@@ -1,4 +1,4 @@",
    " export function main(): number {",
    '-  const total = sumAll(alpha, beta, "gamma"); // sum',
    '+  const total = sumAll(alpha, beta, "gamma", delta); // sum of all',
    "-  return run();",
    "+    return ad\u200bmin();",
    " }",
    "@@ -20,3 +20,3 @@",
    " export function stop(): void {",
    "-  halt();",
    "+  halt(true);",
    " }",
    "--- a/tool/run.py",
    "+++ b/tool/run.py",
    "@@ -1,2 +1,2 @@",
    "-def run(path):",
    "+def run(path, quiet=False):",
    '     return open(path).read()  # "text"',
    "",
  ].join("\n");

  test("pictures, and the audit finds nothing serious", async () => {
    mkdirSync(OUTPUT, { recursive: true });
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { proposal: proposalOf("look", diff) });
      await page.locator("#hunk-list input").nth(1).uncheck();
      const audit = () =>
        page.evaluate(async () =>
          (await window.axe.run(document, { resultTypes: ["violations"] })).violations
            .filter((v) => v.impact === "serious" || v.impact === "critical")
            .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
        );
      await page.screenshot({ path: join(OUTPUT, "review-words-colours-one-left-out.png"), animations: "disabled" });
      assert.deepEqual(await audit(), []);
      await bridge.on("approve_proposal", { result: WORKTREE });
      await page.click("#approve");
      await page.waitForFunction(() => document.getElementById("approval-dialog").open);
      await page.screenshot({ path: join(OUTPUT, "dialog-two-of-three.png"), animations: "disabled" });
      assert.deepEqual(await audit(), []);
    });
  });
});
