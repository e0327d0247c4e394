// The changed words inside changed lines: where a run of removed lines meets the run of added lines
// that follows it, the lines pair up in order, and the parts of each pair that differ are found by
// words, with every run of spaces a word of its own so that a change of spacing shows too. Pure;
// diff-view.ts draws the spans.

import { diffWordsWithSpace } from "diff";
import type { DiffLine } from "./change";

// A changed part of a line's text, from `start` up to `end` (string indexes, the "+" or "-" in front
// counted).
export interface Span {
  start: number;
  end: number;
}

// Lines longer than this are left without word marks: comparing them would hold the page.
const WORD_DIFF_LIMIT = 10_000;

// The changed spans of each paired line, by its index in `lines`. Lines that do not pair, and pairs
// with nothing in common, have none.
export function changedSpans(lines: readonly DiffLine[]): Map<number, Span[]> {
  const spans = new Map<number, Span[]>();
  for (let at = 0; at < lines.length; ) {
    if (lines[at]!.kind !== "removed") {
      at += 1;
      continue;
    }
    const removed = runOf(lines, at, "removed");
    const added = runOf(lines, removed.end, "added");
    for (let k = 0; k < removed.indexes.length && k < added.indexes.length; k++) {
      pairSpans(lines, removed.indexes[k]!, added.indexes[k]!, spans);
    }
    at = Math.max(added.end, at + 1);
  }
  return spans;
}

// The lines of one kind from `at` on; a "\ No newline" note inside the run is passed over.
function runOf(lines: readonly DiffLine[], at: number, kind: "removed" | "added"): { indexes: number[]; end: number } {
  const indexes: number[] = [];
  let end = at;
  while (end < lines.length) {
    const line = lines[end]!;
    if (line.kind === kind) indexes.push(end);
    else if (!(line.kind === "" && line.text.startsWith("\\"))) break;
    end += 1;
  }
  return { indexes, end };
}

function pairSpans(lines: readonly DiffLine[], old: number, now: number, spans: Map<number, Span[]>): void {
  const before = lines[old]!.text.slice(1);
  const after = lines[now]!.text.slice(1);
  if (before === after || before.length > WORD_DIFF_LIMIT || after.length > WORD_DIFF_LIMIT) return;
  const oldSpans: Span[] = [];
  const newSpans: Span[] = [];
  let oldAt = 1;
  let newAt = 1;
  let common = false;
  for (const change of diffWordsWithSpace(before, after)) {
    const length = change.value.length;
    if (change.removed) {
      push(oldSpans, oldAt, oldAt + length);
      oldAt += length;
    } else if (change.added) {
      push(newSpans, newAt, newAt + length);
      newAt += length;
    } else {
      common ||= change.value.trim() !== "";
      oldAt += length;
      newAt += length;
    }
  }
  // Two lines that share no word are a replacement, not an edit: the line's own tint says it all.
  if (!common) return;
  if (oldSpans.length > 0) spans.set(old, oldSpans);
  if (newSpans.length > 0) spans.set(now, newSpans);
}

// Adds a span, joined to the one before when they touch.
function push(spans: Span[], start: number, end: number): void {
  const last = spans[spans.length - 1];
  if (last !== undefined && last.end === start) last.end = end;
  else spans.push({ start, end });
}
