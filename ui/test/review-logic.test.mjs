// The review's decisions without a browser: where hunks start and what they name, moving between
// them, and which parts of a paired line changed.

import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadLogic } from "./support/compile.mjs";

let L;
before(async () => {
  L = await loadLogic();
});

const hunks = (lines) => L.hunksOf(L.walkDiff([...lines, ""].join("\n"))).map((h) => [h.index, h.path, h.line, h.first, h.last]);

describe("hunksOf", () => {
  test("numbers hunks in diff order across files, each with its file, line and lines", () => {
    const shown = hunks([
      "--- a/a.ts",
      "+++ b/a.ts",
      "@@ -1,2 +1,2 @@",
      "-x",
      "+y",
      " z",
      "@@ -10 +10,2 @@",
      " w",
      "+v",
      "--- a/gone.ts",
      "+++ b/gone.ts",
      "@@ -4,2 +3,0 @@",
      "-p",
      "-q",
      "\\ No newline at end of file",
    ]);
    assert.deepEqual(shown, [
      [0, "a.ts", 1, 2, 5],
      [1, "a.ts", 10, 6, 8],
      // Nothing of the new side remains: the old side's line is named.
      [2, "gone.ts", 4, 11, 14],
    ]);
  });

  test("a diff that cannot be walked has no hunks to choose", () => {
    assert.deepEqual(hunks(["--- a/a.ts", "+++ b/a.ts", "@@ -1,3 +1,1 @@", "-x"]), []);
  });

  test("texts and steps", () => {
    assert.equal(L.chosenCountText(3, 2), "3件中2件の変更を反映します");
    assert.equal(L.approvalHunksText(3, 2), "反映する変更: 3件中2件");
    assert.deepEqual(L.chosenNumbers([true, false, true]), [0, 2]);
    const steps = [
      [3, -1, "n", 0],
      [3, 0, "n", 1],
      [3, 2, "n", 2],
      [3, 2, "p", 1],
      [3, 0, "p", 0],
      [3, -1, "p", 0],
      [0, -1, "n", -1],
    ];
    for (const [count, current, key, next] of steps) assert.equal(L.stepHunk(count, current, key), next, `${count} ${current} ${key}`);
  });
});

describe("changed words", () => {
  // [removed, added, removed's changed texts, added's changed texts] (null: no marks at all)
  const CASES = [
    ["-a.b(c);", "+a.b(d);", ["c"], ["d"]],
    ["-  go();", "+    go();", ["  "], ["    "]],
    ["-x = 1", "+x = 1  ", [], ["  "]],
    ["-first second", "+first  second", [" "], ["  "]],
    ["-foo();", "+bar", null, null],
    ["-same", "+same", null, null],
    ["-名前 = 1", "+名前 = 2", ["1"], ["2"]],
    ["-return ad\u200bmin;", "+return admin;", ["ad\u200bmin"], ["admin"]],
  ];

  test("only what differs is marked, spacing included, whole words at a time", () => {
    for (const [removed, added, oldTexts, newTexts] of CASES) {
      const found = L.pairSpans(removed, added);
      const texts = (line, spans) => spans.map((s) => line.slice(s.start, s.end));
      assert.deepEqual(found === null ? null : texts(removed, found.removed), oldTexts, removed);
      assert.deepEqual(found === null ? null : texts(added, found.added), newTexts, added);
    }
  });

  test("removed and added runs pair in order; extra lines and other lines stay unpaired", () => {
    const diff = ["--- a/f", "+++ b/f", "@@ -1,5 +1,5 @@", " k", "-a", "-b", "+A", "+B", "+C", " k", "-z", ""].join("\n");
    const lines = L.walkDiff(diff).lines;
    assert.deepEqual([...L.pairLines(lines)].sort((x, y) => x[0] - y[0]), [
      [4, 6],
      [5, 7],
      [6, 4],
      [7, 5],
    ]);
  });
});
