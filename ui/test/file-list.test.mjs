// The file list of a long repository in the page (Chromium): whatever the filter leaves to count
// between frames, the list settles on the rows and closing note that a scan of every path gives, and
// a tick made meanwhile is kept.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Harness } from "./support/browser.mjs";
import { openRepository, REPOSITORY } from "./support/scenario.mjs";

let harness;
before(async () => {
  harness = await Harness.start();
});
after(async () => {
  await harness?.stop();
});

// Long enough that Chromium, too, leaves some answers to finish between frames.
const PATHS = Array.from({ length: 300_000 }, (_, i) =>
  i % 1000 === 7 ? `docs/Guide-${i}.MD` : `pkg-${i % 13}/src/module-${i % 29}/File${i}.ts`);

function expected(filter) {
  const needle = filter.trim().toLowerCase();
  const all = PATHS.filter((p) => p.toLowerCase().includes(needle));
  const rows = all.slice(0, 150);
  const note = all.length > 150 ? `ほか${all.length - 150}件。検索で絞り込んでください。`
    : all.length === 0 ? "一致するファイルはありません" : null;
  return { rows, note };
}

// The list once its closing note (or, with none due, its last row) is drawn.
async function settledList(page, note) {
  await page.waitForFunction((want) => {
    const last = document.querySelector("#file-list > :last-child");
    return want === null ? last?.classList.contains("file-row") : last?.textContent === want;
  }, note);
  return page.$$eval("#file-list > *", (nodes) => {
    const rows = nodes.filter((n) => n.classList.contains("file-row"));
    const tail = nodes.filter((n) => !n.classList.contains("file-row"));
    return {
      rows: rows.map((r) => [r.querySelector("input").getAttribute("aria-label"), r.textContent]),
      note: tail.length === 0 ? null : tail.map((n) => n.textContent).join("|"),
      last: nodes.at(-1)?.className,
    };
  });
}

describe("file list of a long repository", () => {
  test("each filter settles on the rows and note of a full scan, the note last", async () => {
    const { page, bridge, problems } = await harness.open({});
    try {
      await openRepository(page, bridge, { ...REPOSITORY, files: PATHS });
      for (const filter of ["", "p", "pkg-1", "pkg-12/src", "file59", "GUIDE", "guide-7", "nothing", "  src/MODULE-2 "]) {
        await page.fill("#file-filter", filter);
        const want = expected(filter);
        const list = await settledList(page, want.note);
        assert.deepEqual(list.rows, want.rows.map((p) => [p, p]), JSON.stringify(filter));
        assert.equal(list.note, want.note, JSON.stringify(filter));
      }
      // Typed one key at a time, as a person does, with a tick in the rows drawn first.
      await page.fill("#file-filter", "");
      await page.locator("#file-filter").pressSequentially("file1");
      await page.locator("#file-list input[value='pkg-1/src/module-1/File1.ts']").check();
      const list = await settledList(page, expected("file1").note);
      assert.deepEqual(list.rows.map(([p]) => p), expected("file1").rows);
      assert.equal(await page.isChecked("#file-list input[value='pkg-1/src/module-1/File1.ts']"), true);
      assert.equal(await page.textContent("#selected-count"), "1 / 3");
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
