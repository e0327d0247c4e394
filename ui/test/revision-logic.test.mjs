// Revision decisions without a browser: the reading of a revision preview from the back end, whose
// every member is outside input, and the round that decides the limit.

import assert from "node:assert/strict";
import { before, test } from "node:test";
import { loadLogic } from "./support/compile.mjs";

let L;
before(async () => {
  L = await loadLogic();
});

test("a revision preview is read member by member; anything else is empty, a bad round is 0", () => {
  const file = { path: "a.ts", content: "x\n" };
  const read = { id: "r1", round: 2, task: "t", files: [file], proposed: [file], feedback: "f" };
  const empty = { id: "", round: 0, task: "", files: [], proposed: [], feedback: "" };
  const cases = [
    [{ ...read, extra: 1 }, read],
    [null, empty],
    ["text", empty],
    [[], empty],
    [{ ...read, round: 5 }, { ...read, round: 5 }],
    ...[0, 6, 1.5, "3", null].map((round) => [{ ...read, round }, { ...read, round: 0 }]),
    [{ ...read, task: 7, feedback: { text: "f" } }, { ...read, task: "", feedback: "" }],
    [{ ...read, proposed: "a.ts" }, { ...read, proposed: [] }],
    [{ ...read, proposed: [null, { path: 1, content: ["x"] }] }, { ...read, proposed: [{ path: "", content: "" }, { path: "", content: "" }] }],
  ];
  for (const [given, expected] of cases) assert.deepEqual(L.readRevisionPreview(given), expected, JSON.stringify(given));
});

test("five revisions may be made; the label names the round", () => {
  assert.deepEqual([0, 1, 4, 5, 6].map(L.canRevise), [true, true, true, false, false]);
  assert.deepEqual([L.roundText(2), L.revisionTitleText(2), L.revisionTitleText(0)], ["修正 2回目", "修正 2回目の依頼", "修正の依頼"]);
  assert.equal(L.REVISION_LIMIT_TEXT, "修正は5回までです");
});
