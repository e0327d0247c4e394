// The hunks of a proposal's diff: where each starts, which file and line it changes, and the texts of
// choosing among them. A hunk is numbered in diff order across all files, from 0, as every "@@ "
// header of a walked diff starts one. Pure; diff-view.ts draws what these return.

import type { WalkedDiff } from "./change";

export interface Hunk {
  // Its number in diff order, from 0.
  index: number;
  // The path of its file section; null for a section without one.
  path: string | null;
  // The first line it covers in the new file (the old file's when nothing of the new one remains).
  line: number;
  // The indexes in `walked.lines` of its header and of its last line.
  first: number;
  last: number;
}

const HEADER = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,(\d+))? @@/;

// The hunks of `walked`; none when the diff could not be walked, since then nothing in it is trusted
// to mark where a hunk starts.
export function hunksOf(walked: WalkedDiff): Hunk[] {
  if (!walked.walked) return [];
  const hunks: Hunk[] = [];
  walked.lines.forEach((line, at) => {
    const header = line.kind === "header" ? HEADER.exec(line.text) : null;
    if (header !== null) {
      const [, oldStart, newStart, newCount] = header;
      const line = newCount === "0" ? Number(oldStart) : Number(newStart);
      hunks.push({ index: hunks.length, path: walked.lines[at]!.path, line, first: at, last: at });
      return;
    }
    const open = hunks[hunks.length - 1];
    // The empty piece after the last line end belongs to no hunk.
    if (open !== undefined && open.last === at - 1 && line.kind !== "header" && line.text !== "") open.last = at;
  });
  return hunks;
}

// The hunk that line `at` belongs to, or -1.
export function hunkAt(hunks: readonly Hunk[], at: number): number {
  for (const hunk of hunks) if (at >= hunk.first && at <= hunk.last) return hunk.index;
  return -1;
}

export function chosenCountText(total: number, chosen: number): string {
  return `${total}件中${chosen}件の変更を反映します`;
}

export const NO_HUNK_CHOSEN = "反映する変更を1つ以上選んでください";

// The line of the approval dialog naming how many of the proposal's changes are written.
export function approvalHunksText(total: number, chosen: number): string {
  return `反映する変更: ${total}件中${chosen}件`;
}

// "src/app.ts:12", the place a hunk of the list names.
export function hunkPlaceText(hunk: Hunk): string {
  return `${hunk.path ?? "差分"}:${hunk.line}`;
}

export function hunkCheckLabel(hunk: Hunk): string {
  return `${hunkPlaceText(hunk)} の変更を反映する`;
}

// The numbers of the ticked hunks, in diff order.
export function chosenNumbers(ticked: readonly boolean[]): number[] {
  const chosen: number[] = [];
  ticked.forEach((on, index) => {
    if (on) chosen.push(index);
  });
  return chosen;
}

// The hunk to move to from `current` (-1 before the first) by `n` (forward) or `p` (back); the same
// one at either end.
export function stepHunk(count: number, current: number, key: "n" | "p"): number {
  if (count === 0) return -1;
  if (key === "n") return Math.min(count - 1, current + 1);
  return Math.max(0, current - 1);
}
