// Drawing a proposal's diff for review: every line, always (nothing is folded away), with the changed
// words of paired lines tinted more strongly, code coloured by its file's language and the marks of
// invisible and lookalike characters on top of both; the hunks' check boxes and the list beside the
// diff that jumps to each hunk. Copying any part of the drawn diff gives its exact text: every mark
// and colour is a span around the text itself.

import type { DiffLine, WalkedDiff } from "./change";
import { highlightRuns, languageFor, RunCursor, type Run } from "./highlight";
import { chosenCountText, chosenNumbers, hunkCheckLabel, hunkPlaceText, hunksOf, stepHunk, type Hunk } from "./hunks";
import { markPieces } from "./invisible";
import { markChip, writeMarked } from "./render";
import { changedSpans, type Span } from "./word-diff";

// What a line is drawn with beyond its own text.
export interface DrawOptions {
  words: boolean;
  colours: boolean;
}

// `text` as nodes: token spans for `runs`, a "word-changed" span around each changed stretch in
// `spans`, and every marked character as its chip, which no other span cuts in two. Indexes of runs
// and spans count in `text`.
export function layeredNodes(text: string, runs: readonly Run[], spans: readonly Span[], lineFeedFollows = false): (string | Node)[] {
  const pieces = markPieces(text, lineFeedFollows);
  const cuts = new Set<number>([0, text.length]);
  let at = 0;
  const starts: number[] = [];
  for (const piece of pieces) {
    starts.push(at);
    cuts.add(at);
    at += piece.text.length;
  }
  for (const run of runs) cuts.add(run.start).add(run.end);
  for (const span of spans) cuts.add(span.start).add(span.end);
  const order = [...cuts].filter((cut) => cut >= 0 && cut <= text.length).sort((a, b) => a - b);
  const out: (string | Node)[] = [];
  let word: HTMLElement | null = null;
  let piece = 0;
  let run = 0;
  let span = 0;
  for (let k = 0; k + 1 < order.length; k++) {
    const start = order[k]!;
    while (piece + 1 < pieces.length && starts[piece + 1]! <= start) piece += 1;
    const marked = pieces[piece]!.mark;
    // A marked character is one piece: a cut inside it (a lone half of a pair) is passed over.
    if (marked !== null && start !== starts[piece]) continue;
    const end = marked !== null ? starts[piece]! + pieces[piece]!.text.length : order[k + 1]!;
    while (run < runs.length && runs[run]!.end <= start) run += 1;
    while (span < spans.length && spans[span]!.end <= start) span += 1;
    const piece_ = text.slice(start, end);
    let node: string | Node = marked !== null ? markChip(piece_, marked) : piece_;
    const token = runs[run];
    if (token !== undefined && token.start <= start) {
      const coloured = document.createElement("span");
      coloured.className = token.className;
      coloured.append(node);
      node = coloured;
    }
    const changed = spans[span];
    if (changed !== undefined && changed.start <= start) {
      if (word === null) {
        word = document.createElement("span");
        word.className = "word-changed";
        out.push(word);
      }
      word.append(node);
    } else {
      word = null;
      out.push(node);
    }
  }
  return out;
}

// The token runs of each line of every hunk, by line index, from highlighting each side of the hunk
// (its context and removed lines, its context and added lines) as one text in its file's language.
function colourRuns(walked: WalkedDiff, hunks: readonly Hunk[]): Map<number, Run[]> {
  const runs = new Map<number, Run[]>();
  for (const hunk of hunks) {
    const language = hunk.path === null ? null : languageFor(hunk.path);
    if (language === null) continue;
    for (const side of ["removed", "added"] as const) {
      const members: { at: number; start: number; end: number }[] = [];
      let text = "";
      for (let at = hunk.first + 1; at <= hunk.last; at++) {
        const line = walked.lines[at]!;
        if (line.kind !== side && !(line.kind === "" && line.text.startsWith(" "))) continue;
        if (text !== "") text += "\n";
        members.push({ at, start: text.length, end: text.length + line.text.length - 1 });
        text += line.text.slice(1);
      }
      const found = members.length === 0 ? null : highlightRuns(language, text);
      if (found === null) continue;
      const cursor = new RunCursor(found);
      for (const member of members) {
        const line = walked.lines[member.at]!;
        // A context line takes its colours from the new side.
        if (line.kind === "" && side === "removed") continue;
        const taken = cursor.take(member.start, member.end, 1);
        if (taken.length > 0) runs.set(member.at, taken);
      }
    }
  }
  return runs;
}

function drawLine(line: DiffLine, runs: readonly Run[], spans: readonly Span[]): HTMLElement {
  const block = document.createElement("div");
  block.className = line.kind === "" ? "diff-line" : `diff-line ${line.kind}`;
  // A CR LF line keeps its CR as before; a line that ends in a lone CR shows it as a mark.
  const text = line.end === "\r\n" ? `${line.text}\r` : line.text;
  if (text === "" && line.end !== "\r") block.textContent = " ";
  else if (runs.length === 0 && spans.length === 0) writeMarked(block, text, true);
  else block.append(...layeredNodes(text, runs, spans, true));
  if (line.end === "\r") block.append(markChip("\r", markPieces("\r")[0]!.mark!));
  return block;
}

// The drawn lines of `walked`, in order.
export function diffLines(walked: WalkedDiff, hunks: readonly Hunk[], options: DrawOptions): HTMLElement[] {
  const spans = options.words && walked.walked ? changedSpans(walked.lines) : new Map<number, Span[]>();
  const runs = options.colours ? colourRuns(walked, hunks) : new Map<number, Run[]>();
  return walked.lines.map((line, at) => drawLine(line, runs.get(at) ?? [], spans.get(at) ?? []));
}

// The review on show: its hunks, which of them are ticked and the drawn line of each header. `total`
// is the number of hunks of the proposal as first generated, kept when a choice replaced it.
interface Review {
  hunks: Hunk[];
  ticked: boolean[];
  lines: HTMLElement[];
  total: number;
  // The hunk last moved to; -1 before any.
  current: number;
}

let review: Review | null = null;

export interface ReviewElements {
  diffView: HTMLElement;
  hunkCount: HTMLElement;
  hunkList: HTMLElement;
}

// Draws the diff, the count line and the hunk list, every hunk ticked. `narrowed`: the diff replaces
// one of the same proposal after a choice of hunks, so the count keeps the first diff's total.
export function drawReview(el: ReviewElements, walked: WalkedDiff, narrowed: boolean): void {
  const hunks = hunksOf(walked);
  const lines = diffLines(walked, hunks, { words: true, colours: true });
  const total = narrowed && review !== null ? review.total : hunks.length;
  review = { hunks, ticked: hunks.map(() => true), lines, total, current: -1 };
  el.diffView.replaceChildren(...lines);
  el.hunkList.replaceChildren(
    ...hunks.map((hunk) => {
      const item = document.createElement("li");
      item.className = "hunk-item";
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = true;
      box.value = String(hunk.index);
      box.className = "hunk-check";
      box.setAttribute("aria-label", hunkCheckLabel(hunk));
      const jump = document.createElement("button");
      jump.type = "button";
      jump.className = "hunk-jump";
      jump.dataset.hunk = String(hunk.index);
      writeMarked(jump, hunkPlaceText(hunk));
      item.append(box, jump);
      return item;
    }),
  );
  el.hunkList.hidden = hunks.length === 0;
  updateCount(el);
}

export function forgetReview(el: ReviewElements): void {
  review = null;
  el.hunkList.replaceChildren();
  el.hunkList.hidden = true;
  el.hunkCount.textContent = "";
  el.hunkCount.hidden = true;
}

function updateCount(el: ReviewElements): void {
  el.hunkCount.hidden = review === null || review.hunks.length === 0;
  if (review !== null) el.hunkCount.textContent = chosenCountText(review.total, chosenNumbers(review.ticked).length);
}

// A tick or untick of a hunk's box: the count follows, and a hunk left out is drawn as such.
export function tickHunk(el: ReviewElements, box: HTMLInputElement): void {
  const index = Number(box.value);
  if (review === null || !(index in review.ticked)) return;
  review.ticked[index] = box.checked;
  const hunk = review.hunks[index]!;
  for (let at = hunk.first; at <= hunk.last; at++) {
    const line = review.lines[at]!;
    if (box.checked) delete line.dataset.leftOut;
    else line.dataset.leftOut = "";
  }
  updateCount(el);
}

export interface HunkChoice {
  // The proposal's hunks as first generated, and those of the diff on show.
  total: number;
  shown: number;
  // The ticked ones of the diff on show, in diff order.
  chosen: number[];
}

export function hunkChoice(): HunkChoice {
  if (review === null) return { total: 0, shown: 0, chosen: [] };
  return { total: review.total, shown: review.hunks.length, chosen: chosenNumbers(review.ticked) };
}

// Scrolls the diff so that hunk `index` starts at its top, and marks its header as the one moved to.
export function showHunk(diffView: HTMLElement, index: number): void {
  const header = review?.lines[review.hunks[index]?.first ?? -1];
  if (review === null || header === undefined) return;
  diffView.scrollTop += header.getBoundingClientRect().top - diffView.getBoundingClientRect().top - diffView.clientTop;
  const before = review.lines[review.hunks[review.current]?.first ?? -1];
  if (before !== undefined) delete before.dataset.current;
  header.dataset.current = "";
  review.current = index;
}

// `n` and `p` in the diff move to the next and the previous hunk.
export function stepThroughHunks(diffView: HTMLElement, event: KeyboardEvent): void {
  if ((event.key !== "n" && event.key !== "p") || event.ctrlKey || event.metaKey || event.altKey || review === null) return;
  event.preventDefault();
  showHunk(diffView, stepHunk(review.hunks.length, review.current, event.key));
}
