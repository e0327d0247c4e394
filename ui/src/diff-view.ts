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
import { pairLines, pairSpans, type Span } from "./word-diff";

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
    const part = text.slice(start, end);
    let node: string | Node = marked !== null ? markChip(part, marked) : part;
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

// Lines are coloured and their changed words marked a block at a time: the first block as the diff is
// drawn, each later one as it nears the diff's visible part, so that a long diff shows as fast as a
// plain one. Every line's text is drawn at once all the same: nothing is folded away.
const BLOCK = 50;

// Draws the lines of one diff and lays the colours and word marks over them, block by block.
export class DiffDrawing {
  readonly lines: HTMLElement[];
  private readonly partners: Map<number, number>;
  private readonly pairs = new Map<number, ReturnType<typeof pairSpans>>();
  private readonly done: boolean[];
  private observer: IntersectionObserver | null = null;

  constructor(
    private readonly walked: WalkedDiff,
    private readonly hunks: readonly Hunk[],
    private readonly options: DrawOptions,
  ) {
    this.lines = walked.lines.map(drawLine);
    this.partners = options.words && walked.walked ? pairLines(walked.lines) : new Map();
    this.done = Array.from({ length: Math.ceil(walked.lines.length / BLOCK) }, () => !options.words && !options.colours);
    this.enhance(0);
  }

  // Marks every later block as it comes within a screen of the visible part of `view`.
  watch(view: HTMLElement): void {
    if (this.done.every(Boolean)) return;
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting || !(entry.target instanceof HTMLElement)) continue;
          const block = Number(entry.target.dataset.block);
          this.enhance(block - 1);
          this.enhance(block);
          this.observer?.unobserve(entry.target);
        }
      },
      { root: view, rootMargin: "100% 0px" },
    );
    for (let block = 1; block < this.done.length; block++) {
      const first = this.lines[block * BLOCK]!;
      first.dataset.block = String(block);
      this.observer.observe(first);
    }
  }

  stop(): void {
    this.observer?.disconnect();
    this.observer = null;
  }

  // Colours and word marks of every block not yet drawn with them.
  enhanceAll(): void {
    for (let block = 0; block < this.done.length; block++) this.enhance(block);
  }

  enhance(block: number): void {
    if (block < 0 || block >= this.done.length || this.done[block]) return;
    this.done[block] = true;
    const from = block * BLOCK;
    const to = Math.min(this.walked.lines.length, from + BLOCK);
    const runs = this.options.colours ? this.colourRuns(from, to) : new Map<number, Run[]>();
    for (let at = from; at < to; at++) {
      const spans = this.options.words ? this.spansOf(at) : [];
      const coloured = runs.get(at) ?? [];
      if (spans.length > 0 || coloured.length > 0) redrawLine(this.lines[at]!, this.walked.lines[at]!, coloured, spans);
    }
  }

  private spansOf(at: number): readonly Span[] {
    const partner = this.partners.get(at);
    if (partner === undefined) return [];
    const removed = Math.min(at, partner);
    if (!this.pairs.has(removed)) {
      const lines = this.walked.lines;
      this.pairs.set(removed, pairSpans(lines[removed]!.text, lines[Math.max(at, partner)]!.text));
    }
    const found = this.pairs.get(removed);
    if (found === null || found === undefined) return [];
    return at === removed ? found.removed : found.added;
  }

  // The token runs of the lines from `from` up to `to`, by line index: each hunk's part of them
  // highlighted as one text per side (its context and removed lines, its context and added lines) in
  // its file's language. A context line takes its colours from the new side.
  private colourRuns(from: number, to: number): Map<number, Run[]> {
    const runs = new Map<number, Run[]>();
    for (const hunk of this.hunks) {
      const first = Math.max(from, hunk.first + 1);
      const last = Math.min(to - 1, hunk.last);
      const language = first > last || hunk.path === null ? null : languageFor(hunk.path);
      if (language === null) continue;
      for (const side of ["removed", "added"] as const) {
        const members: { at: number; start: number; end: number }[] = [];
        let text = "";
        let lines = 0;
        for (let at = first; at <= last; at++) {
          const line = this.walked.lines[at]!;
          const context = line.kind === "" && line.text.startsWith(" ");
          if (line.kind !== side && !context) continue;
          if (lines++ > 0) text += "\n";
          if (line.kind === side || side === "added") members.push({ at, start: text.length, end: text.length + line.text.length - 1 });
          text += line.text.slice(1);
        }
        const found = members.length === 0 ? null : highlightRuns(language, text);
        if (found === null) continue;
        const cursor = new RunCursor(found);
        for (const member of members) {
          const taken = cursor.take(member.start, member.end, 1);
          if (taken.length > 0) runs.set(member.at, taken);
        }
      }
    }
    return runs;
  }
}

function lineText(line: DiffLine): string {
  // A CR LF line keeps its CR as before; a line that ends in a lone CR shows it as a mark.
  return line.end === "\r\n" ? `${line.text}\r` : line.text;
}

function drawLine(line: DiffLine): HTMLElement {
  const block = document.createElement("div");
  block.className = line.kind === "" ? "diff-line" : `diff-line ${line.kind}`;
  const text = lineText(line);
  if (text === "" && line.end !== "\r") block.textContent = " ";
  else writeMarked(block, text, true);
  if (line.end === "\r") block.append(lineEndChip());
  return block;
}

// Draws a line again, in the same element, with its colours and changed words.
function redrawLine(block: HTMLElement, line: DiffLine, runs: readonly Run[], spans: readonly Span[]): void {
  block.replaceChildren(...layeredNodes(lineText(line), runs, spans, true));
  if (line.end === "\r") block.append(lineEndChip());
}

function lineEndChip(): HTMLElement {
  return markChip("\r", markPieces("\r")[0]!.mark!);
}

// The review on show: its hunks, which of them are ticked and the drawn line of each header. `total`
// is the number of hunks of the proposal as first generated, kept when a choice replaced it.
interface Review {
  drawing: DiffDrawing;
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
  const drawing = new DiffDrawing(walked, hunks, { words: true, colours: true });
  const lines = drawing.lines;
  const total = narrowed && review !== null ? review.total : hunks.length;
  review?.drawing.stop();
  review = { drawing, hunks, ticked: hunks.map(() => true), lines, total, current: -1 };
  el.diffView.replaceChildren(...lines);
  drawing.watch(el.diffView);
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
  review?.drawing.stop();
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
