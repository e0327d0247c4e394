// The file filter of long lists: whatever is left to count between frames, the answer made whole is
// what a full scan of every path gives, for every text typed, deleted or edited.

import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { loadLogic } from "./support/compile.mjs";

let L;
before(async () => {
  L = await loadLogic();
});

const naive = (paths, filter) => {
  const needle = filter.trim().toLowerCase();
  const all = paths.filter((p) => p.toLowerCase().includes(needle));
  return { shown: all.slice(0, 150), rest: Math.max(0, all.length - 150) };
};

// The answer once nothing is left to count, and how many slices that took.
function settle(filter, answer) {
  let slices = 0;
  while (!answer.complete) {
    answer = filter.proceed();
    slices++;
  }
  return { answer: { shown: answer.shown, rest: answer.rest }, slices };
}

describe("file filter", () => {
  // Long enough that a scan of every path is not made at once; "İ" lowercases to two code units.
  const paths = Array.from({ length: 120_000 }, (_, i) =>
    i % 997 === 0 ? `docs/İndex-${i}.MD` : `pkg-${i % 17}/Src/${["a", "bb", "Ab"][i % 3]}/file-${i}.TS`);

  test("typing, deleting and editing give what a full scan gives, each key answered or finished later", () => {
    const filter = new L.FileFilter(paths);
    const typed = "pkg-1/src/ab/file-1";
    const sequence = [];
    for (let i = 1; i <= typed.length; i++) sequence.push(typed.slice(0, i));
    for (let i = typed.length - 1; i >= 0; i--) sequence.push(typed.slice(0, i));
    sequence.push("file-12", "e-12", "FILE-12", "ile-1", "src/ab", "c/a", "pkg-16/", " pkg-16/src ", "", ".ts",
      "x.ts", "i̇ndex", "İNDEX-99", "no-such-name");
    let deferred = 0;
    for (const text of sequence) {
      const { answer, slices } = settle(filter, filter.query(text));
      assert.deepEqual(answer, naive(paths, text), JSON.stringify(text));
      if (slices > 0) deferred++;
    }
    assert.ok(deferred > 0, "some answers of a long list are finished in later slices");
  });

  test("a key typed while the previous answer is still being counted", () => {
    const filter = new L.FileFilter(paths);
    for (const [first, second] of [["s", "sr"], ["file", "file-11"], ["a", "b"], ["pkg-1", "pkg"], ["ts", "ts"]]) {
      const early = filter.query(first);
      if (!early.complete) filter.proceed(); // a slice, not the whole
      assert.deepEqual(settle(filter, filter.query(second)).answer, naive(paths, second), `${first} then ${second}`);
      assert.deepEqual(settle(filter, filter.query(first)).answer, naive(paths, first), `back to ${first}`);
    }
  });

  test("a short list is answered whole at once", () => {
    const few = paths.slice(0, 3000);
    const filter = new L.FileFilter(few);
    for (const text of ["", "SRC/A", "file-1", "none"]) {
      const answer = filter.query(text);
      assert.equal(answer.complete, true, text);
      assert.deepEqual({ shown: answer.shown, rest: answer.rest }, naive(few, text), text);
    }
  });
});
