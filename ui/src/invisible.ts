// Characters of outside text (file contents, diffs, summaries, paths) that a reader cannot see or
// that reorder what is around them: control characters, bidirectional controls and zero-width and
// other invisible characters. The same set that the command-line tool marks on a terminal. Pure;
// render.ts draws each as a visible mark that still holds the character itself.

const NAMES: Record<number, string> = {
  0x061c: "ARABIC LETTER MARK",
  0x180e: "MONGOLIAN VOWEL SEPARATOR",
  0x200b: "ZERO WIDTH SPACE",
  0x200c: "ZERO WIDTH NON-JOINER",
  0x200d: "ZERO WIDTH JOINER",
  0x200e: "LEFT-TO-RIGHT MARK",
  0x200f: "RIGHT-TO-LEFT MARK",
  0x2028: "LINE SEPARATOR",
  0x2029: "PARAGRAPH SEPARATOR",
  0x202a: "LEFT-TO-RIGHT EMBEDDING",
  0x202b: "RIGHT-TO-LEFT EMBEDDING",
  0x202c: "POP DIRECTIONAL FORMATTING",
  0x202d: "LEFT-TO-RIGHT OVERRIDE",
  0x202e: "RIGHT-TO-LEFT OVERRIDE",
  0x2060: "WORD JOINER",
  0x2061: "FUNCTION APPLICATION",
  0x2062: "INVISIBLE TIMES",
  0x2063: "INVISIBLE SEPARATOR",
  0x2064: "INVISIBLE PLUS",
  0x2066: "LEFT-TO-RIGHT ISOLATE",
  0x2067: "RIGHT-TO-LEFT ISOLATE",
  0x2068: "FIRST STRONG ISOLATE",
  0x2069: "POP DIRECTIONAL ISOLATE",
  0xfeff: "ZERO WIDTH NO-BREAK SPACE",
};

// The name of a marked code point, or null for one that is shown as it is. Tab and line feed are
// ordinary; a carriage return is decided by the caller (see `markPieces`).
function markName(code: number): string | null {
  if ((code < 0x20 && code !== 0x09 && code !== 0x0a) || (code >= 0x7f && code <= 0x9f)) return "制御文字";
  if (code >= 0xe0000 && code <= 0xe007f) return "TAG";
  return NAMES[code] ?? null;
}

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
  let plain = "";
  let index = 0;
  for (const char of text) {
    const code = char.codePointAt(0)!;
    const next = index + char.length;
    index = next;
    const lineEnd = code === 0x0d && (text[next] === "\n" || (next === text.length && lineFeedFollows));
    const name = lineEnd ? null : markName(code);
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
