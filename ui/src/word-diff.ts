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

// The partner of every paired line, both ways: the k-th removed line of a run with the k-th added
// line of the run right after it. Lines that do not pair have none.
export function pairLines(lines: readonly DiffLine[]): Map<number, number> {
  const partners = new Map<number, number>();
  for (let at = 0; at < lines.length; ) {
    if (lines[at]!.kind !== "removed") {
      at += 1;
      continue;
    }
    const removed = runOf(lines, at, "removed");
    const added = runOf(lines, removed.end, "added");
    for (let k = 0; k < removed.indexes.length && k < added.indexes.length; k++) {
      partners.set(removed.indexes[k]!, added.indexes[k]!).set(added.indexes[k]!, removed.indexes[k]!);
    }
    at = Math.max(added.end, at + 1);
  }
  return partners;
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

// 1 for a word character, 2 for a space, 0 for anything else (each such character is a word alone).
function charClass(code: number): number {
  if (code === 0x20 || code === 0x09) return 2;
  if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a) || code === 0x5f) return 1;
  return code >= 0xc0 && code !== 0xd7 && code !== 0xf7 ? 1 : 0;
}

// Whether a cut at `at` would split a word or a run of spaces of `text`.
function insideWord(text: string, at: number): boolean {
  if (at <= 0 || at >= text.length) return false;
  const before = charClass(text.charCodeAt(at - 1));
  return before !== 0 && before === charClass(text.charCodeAt(at));
}

// The changed spans of a removed line and of its added partner (their texts with the leading "-" and
// "+"); null when they share no word (a replacement, not an edit: the line's own tint says it all).
export function pairSpans(removed: string, added: string): { removed: Span[]; added: Span[] } | null {
  const before = removed.slice(1);
  const after = added.slice(1);
  if (before === after || before.length > WORD_DIFF_LIMIT || after.length > WORD_DIFF_LIMIT) return null;
  // The common start and end are set aside first, cut back to whole words, so that only the middle
  // that differs is compared word by word.
  let head = 0;
  const shorter = Math.min(before.length, after.length);
  while (head < shorter && before.charCodeAt(head) === after.charCodeAt(head)) head += 1;
  while (head > 0 && (insideWord(before, head) || insideWord(after, head))) head -= 1;
  let tail = 0;
  while (tail < shorter - head && before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail += 1;
  while (tail > 0 && (insideWord(before, before.length - tail) || insideWord(after, after.length - tail))) tail -= 1;
  const oldSpans: Span[] = [];
  const newSpans: Span[] = [];
  let common = /\S/u.test(before.slice(0, head)) || /\S/u.test(before.slice(before.length - tail));
  let oldAt = 1 + head;
  let newAt = 1 + head;
  for (const change of diffWordsWithSpace(before.slice(head, before.length - tail), after.slice(head, after.length - tail))) {
    const length = change.value.length;
    if (change.removed) {
      push(oldSpans, oldAt, oldAt + length);
      oldAt += length;
    } else if (change.added) {
      push(newSpans, newAt, newAt + length);
      newAt += length;
    } else {
      common ||= /\S/u.test(change.value);
      oldAt += length;
      newAt += length;
    }
  }
  return common ? { removed: oldSpans, added: newSpans } : null;
}

// Adds a span, joined to the one before when they touch.
function push(spans: Span[], start: number, end: number): void {
  const last = spans[spans.length - 1];
  if (last !== undefined && last.end === start) last.end = end;
  else spans.push({ start, end });
}
