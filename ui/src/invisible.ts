// Characters of outside text (file contents, diffs, summaries, paths) that a reader cannot see, that
// reorder what is around them, or that pass for Latin letters: control characters, the hidden
// characters (default-ignorable code points, bidirectional controls, line and paragraph separators;
// a variation selector 16 or a zero-width joiner inside an emoji sequence stays as it is), and the
// lookalike letters of a word that mixes Latin with a script that may not mix with it (Cyrillic,
// Greek, ...; Han, kana and Hangul may). The same rule that the command-line tool applies on a
// terminal: its tables are generated from it (generated/unicode-marks.ts). Pure; render.ts draws
// each marked character as a visible mark that still holds the character itself.

import { EMOJI_RANGES, HIDDEN_NAMES, HIDDEN_RANGES, WORD_CLASSES, WORD_CLASS_STARTS } from "./generated/unicode-marks";

const VS16 = 0xfe0f;
const ZWJ = 0x200d;

// Whether `code` lies in one of `ranges` (first and last of each range, in order).
function inRanges(ranges: readonly number[], code: number): boolean {
  let low = 0;
  let high = ranges.length / 2;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (code < ranges[2 * middle]!) high = middle;
    else if (code > ranges[2 * middle + 1]!) low = middle + 1;
    else return true;
  }
  return false;
}

const LATIN = 1;
const FOREIGN = 2;
const NEUTRAL = 3;

// The word class of `code`: 0 breaks words, LATIN, FOREIGN or NEUTRAL.
function wordClass(code: number): number {
  if (code < 0x80) {
    if ((code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a)) return LATIN;
    return (code >= 0x30 && code <= 0x39) || code === 0x5f ? NEUTRAL : 0;
  }
  let low = 0;
  let high = WORD_CLASS_STARTS.length;
  while (high - low > 1) {
    const middle = (low + high) >> 1;
    if (WORD_CLASS_STARTS[middle]! <= code) low = middle;
    else high = middle;
  }
  return WORD_CLASSES.charCodeAt(low) - 0x30;
}

function isHidden(code: number): boolean {
  return code >= 0xad && inRanges(HIDDEN_RANGES, code);
}

function isEmoji(code: number): boolean {
  return inRanges(EMOJI_RANGES, code);
}

// Whether the hidden `code` is part of an emoji sequence: a VS16 right after an emoji character,
// or a ZWJ between two emoji characters outside ASCII, the first of them perhaps with its VS16.
// `before2` and `before` are the code points in front of it, `after` the one behind; -1 for none.
function keptInEmoji(before2: number, before: number, code: number, after: number): boolean {
  const pictographic = (x: number) => x >= 0x80 && isEmoji(x);
  if (code === VS16) return before >= 0 && isEmoji(before);
  if (code !== ZWJ || !pictographic(after)) return false;
  return pictographic(before) || (before === VS16 && before2 >= 0 && isEmoji(before2));
}

// The string indexes of the lookalike letters in `text`.
function lookalikeIndexes(text: string): Set<number> {
  const found = new Set<number>();
  let start = 0;
  let latin = false;
  let foreign = false;
  const endWord = (end: number) => {
    if (latin && foreign) {
      for (let i = start; i < end; ) {
        const code = text.codePointAt(i)!;
        if (wordClass(code) === FOREIGN) found.add(i);
        i += code > 0xffff ? 2 : 1;
      }
    }
    latin = foreign = false;
  };
  for (let i = 0; i < text.length; ) {
    const code = text.codePointAt(i)!;
    const length = code > 0xffff ? 2 : 1;
    // A lone surrogate belongs to no word.
    const kind = code >= 0xd800 && code <= 0xdfff ? 0 : wordClass(code);
    if (kind === 0) {
      endWord(i);
      start = i + length;
    } else {
      latin ||= kind === LATIN;
      foreign ||= kind === FOREIGN;
    }
    i += length;
  }
  endWord(text.length);
  return found;
}

// The name of a marked hidden character.
function hiddenName(code: number): string {
  if (code >= 0xfe00 && code <= 0xfe0f) return `VARIATION SELECTOR-${code - 0xfe00 + 1}`;
  if (code >= 0xe0100 && code <= 0xe01ef) return `VARIATION SELECTOR-${code - 0xe0100 + 17}`;
  if (code >= 0xe0000 && code <= 0xe007f) return "TAG";
  return HIDDEN_NAMES[code] ?? "不可視文字";
}

const LOOKALIKE_NAME = "ラテン文字に混じった別の文字体系の文字";

export function codePointLabel(code: number): string {
  return `U+${code.toString(16).toUpperCase().padStart(4, "0")}`;
}

export interface TextPiece {
  text: string;
  // For a marked character: its "U+202E" label and its accessible name; null for plain text.
  mark: { label: string; name: string } | null;
}

// `text` cut into runs of plain text and single marked characters, in order. A carriage return
// directly before a line feed is an ordinary line end; so is one at the very end when the caller
// says a line feed follows there (`lineFeedFollows`, for a line cut out of a longer text).
export function markPieces(text: string, lineFeedFollows = false): TextPiece[] {
  const pieces: TextPiece[] = [];
  // Lookalikes are decided per word, which may lie on both sides of a letter: found first.
  const lookalikes = /^[\u0000-\u007f]*$/.test(text) ? null : lookalikeIndexes(text);
  let plain = "";
  let index = 0;
  let before2 = -1;
  let before = -1;
  for (const char of text) {
    const code = char.codePointAt(0)!;
    const at = index;
    const next = index + char.length;
    index = next;
    let name: string | null = null;
    if ((code < 0x20 && code !== 0x09 && code !== 0x0a) || (code >= 0x7f && code <= 0x9f)) {
      const lineEnd = code === 0x0d && (text[next] === "\n" || (next === text.length && lineFeedFollows));
      if (!lineEnd) name = "制御文字";
    } else if (isHidden(code) && !keptInEmoji(before2, before, code, text.codePointAt(next) ?? -1)) {
      name = hiddenName(code);
    } else if (lookalikes?.has(at)) {
      name = LOOKALIKE_NAME;
    }
    before2 = before;
    before = code;
    if (name === null) {
      plain += char;
      continue;
    }
    if (plain !== "") pieces.push({ text: plain, mark: null });
    plain = "";
    const label = codePointLabel(code);
    pieces.push({ text: char, mark: { label, name: `${label} ${name}` } });
  }
  if (plain !== "") pieces.push({ text: plain, mark: null });
  return pieces;
}

export function hasMarks(text: string, lineFeedFollows = false): boolean {
  return markPieces(text, lineFeedFollows).some((piece) => piece.mark !== null);
}

// The warning of the approval dialog, naming where the marked characters are.
export function marksWarningText(places: readonly string[]): string {
  return `注意: 不可視または制御文字を含む行があります: ${places.join("、")}`;
}
