// Decisions and texts of the code-change request: names derived from the repository, the file list
// and its filter, the selection limit, sizes, the changed paths of a diff and the class of each
// diff line. Pure; render.ts draws what these return.

import { MAX_SELECTED, type RepositorySummary } from "./state";
import { gatewayHost } from "./gateway-host";
import { hasMarks } from "./invisible";

export const FILE_LIST_LIMIT = 150;

// The last non-empty segment of the root, the root itself when it has none; empty without a repository.
export function repoName(repository: RepositorySummary | null): string {
  if (repository === null) return "";
  const segments = repository.root.split("/").filter((segment) => segment !== "");
  return segments.length > 0 ? segments[segments.length - 1]! : repository.root;
}

export function branchText(repository: RepositorySummary | null): string {
  const branch = repository?.branch;
  return typeof branch === "string" && branch !== "" ? branch : "detached HEAD";
}

export type DiffLineClass = "header" | "added" | "removed" | "";

export interface DiffLine {
  // The line without its terminator.
  text: string;
  // How it ends: the diff's lines end at a line feed, a CR LF or a lone CR, as its files' lines do;
  // the last piece after the final terminator ends with nothing.
  end: "\n" | "\r\n" | "\r" | "";
  kind: DiffLineClass;
  // The path of the file section the line belongs to, from its "+++ b/" header; null before any.
  path: string | null;
}

export interface WalkedDiff {
  lines: DiffLine[];
  // The paths of the "+++ b/" headers, each once, in order of first appearance.
  paths: string[];
  // False when the diff does not follow its own structure; then no line is a header and no path is named.
  walked: boolean;
}

const HUNK_HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

type Piece = Pick<DiffLine, "text" | "end">;

function splitLines(diff: string): Piece[] {
  const pieces: Piece[] = [];
  const terminator = /\r\n|\r|\n/g;
  let start = 0;
  for (let match = terminator.exec(diff); match !== null; match = terminator.exec(diff)) {
    pieces.push({ text: diff.slice(start, match.index), end: match[0] as DiffLine["end"] });
    start = match.index + match[0].length;
  }
  pieces.push({ text: diff.slice(start), end: "" });
  return pieces;
}

// Classifies a unified diff by its structure rather than by first characters: headers only outside
// hunks, and each hunk's counts decide how many context, removed and added lines follow, so that an
// added line reading "++ b/x" or a removed "-- comment" is never taken for a file header.
export function walkDiff(diff: string): WalkedDiff {
  const pieces = splitLines(diff);
  const lines: DiffLine[] = [];
  const paths: string[] = [];
  let path: string | null = null;
  let oldLeft = 0;
  let newLeft = 0;
  let afterBody = false;
  for (let i = 0; i < pieces.length; i++) {
    const { text, end } = pieces[i]!;
    let kind: DiffLineClass | null = null;
    const inHunk = oldLeft > 0 || newLeft > 0;
    if (text.startsWith("\\") && (inHunk || afterBody)) {
      kind = ""; // "\ No newline at end of file" belongs to the line before it
    } else if (inHunk) {
      if (text.startsWith(" ") && oldLeft > 0 && newLeft > 0) [kind, oldLeft, newLeft] = ["", oldLeft - 1, newLeft - 1];
      else if (text.startsWith("-") && oldLeft > 0) [kind, oldLeft] = ["removed", oldLeft - 1];
      else if (text.startsWith("+") && newLeft > 0) [kind, newLeft] = ["added", newLeft - 1];
    } else if (end === "\r") {
      kind = null; // structure lines end at a line feed
    } else if (text.startsWith("--- ")) {
      kind = "header";
      path = null;
    } else if (text.startsWith("+++ ")) {
      kind = "header";
      path = text.startsWith("+++ b/") ? text.slice(6).split("\t")[0]! : null;
      if (path !== null && path !== "" && !paths.includes(path)) paths.push(path);
    } else if (HUNK_HEADER.test(text)) {
      const [, , oldCount, , newCount] = HUNK_HEADER.exec(text)!;
      oldLeft = oldCount === undefined ? 1 : Number(oldCount);
      newLeft = newCount === undefined ? 1 : Number(newCount);
      kind = oldLeft + newLeft > 0 ? "header" : null;
    } else if (text === "" && i === pieces.length - 1) {
      kind = "";
    }
    if (kind === null) return unwalked(pieces);
    afterBody = inHunk && !text.startsWith("\\");
    lines.push({ text, end, kind, path });
  }
  if (oldLeft > 0 || newLeft > 0) return unwalked(pieces);
  return { lines, paths, walked: true };
}

// A diff that could not be walked is drawn line by line and trusted for nothing: no header, no path.
function unwalked(pieces: readonly Piece[]): WalkedDiff {
  const kindOf = (text: string): DiffLineClass => (text.startsWith("+") ? "added" : text.startsWith("-") ? "removed" : "");
  return { lines: pieces.map((piece) => ({ ...piece, kind: kindOf(piece.text), path: null })), paths: [], walked: false };
}

// Whether a diff line holds a marked character, a line that ends in a lone CR included.
export function lineHasMarks(line: DiffLine): boolean {
  return line.end === "\r" || hasMarks(line.text);
}

// Paths named by the file headers of a unified diff, each once, in order of first appearance.
export function changedPaths(diff: string): string[] {
  return walkDiff(diff).paths;
}

// Where a review holds marked characters: each file section's path (the diff itself for lines
// outside any), then the summary; each once, in order.
export function markedPlaces(walked: WalkedDiff, summary: string): string[] {
  const places: string[] = [];
  const add = (place: string) => {
    if (!places.includes(place)) places.push(place);
  };
  for (const line of walked.lines) if (lineHasMarks(line)) add(line.path ?? "変更案の差分");
  if (hasMarks(summary)) add("変更の要点");
  return places;
}

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export function formatSize(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}

export interface FileMatches {
  shown: string[];
  // How many matches lie beyond the shown ones.
  rest: number;
}

// The closing note of the file list, or null when the list needs none.
export function fileListNote(matches: FileMatches): string | null {
  if (matches.rest > 0) return `ほか${matches.rest}件。検索で絞り込んでください。`;
  if (matches.shown.length === 0) return "一致するファイルはありません";
  return null;
}

export interface SelectionChange {
  selected: string[];
  refused: boolean;
}

// Ticking adds a path at the end unless MAX_SELECTED are already chosen; unticking removes it.
export function toggleSelection(selected: readonly string[], path: string, checked: boolean): SelectionChange {
  if (!checked) return { selected: selected.filter((chosen) => chosen !== path), refused: false };
  if (selected.includes(path)) return { selected: [...selected], refused: false };
  if (selected.length >= MAX_SELECTED) return { selected: [...selected], refused: true };
  return { selected: [...selected, path], refused: false };
}

export const SELECTION_LIMIT_NOTICE = "対象ファイルは3件までです";

export function selectedCountText(selected: readonly string[]): string {
  return `${selected.length} / ${MAX_SELECTED}`;
}

export function requestSelectionText(selected: readonly string[]): string {
  if (selected.length === 0) return "左のCONTEXTで対象ファイルを選択してください";
  return `送信対象 ${selected.length}件 · ${selected.join(" / ")}`;
}

export function destinationText(): string {
  return `社内Mac StudioのゲートウェイのローカルLLM（${gatewayHost}）`;
}

export function previewTitleText(fileCount: number): string {
  return `送信する${fileCount}ファイル`;
}

export function previewScopeText(repository: RepositorySummary | null): string {
  return `対象: ${repoName(repository)} / ${branchText(repository)} · 追跡済み通常ファイルのみ · 各20 KB以下 / 合計40 KB以下`;
}

export function previewIndexText(position: number): string {
  return String(position + 1).padStart(2, "0");
}

export function sendPayloadText(fileCount: number, model: string): string {
  return `依頼文 + 選択した${fileCount}ファイルの全文 · モデル ${model}`;
}

export function diffPathsText(paths: readonly string[]): string {
  return paths.join(" · ");
}

export function checkScopeText(paths: readonly string[]): string {
  return `対象ファイル（${paths.length}件）`;
}

export interface ApprovalTexts {
  operation: string;
  target: string;
  scope: string;
  destination: string;
}

export function approvalTexts(repository: RepositorySummary | null, paths: readonly string[]): ApprovalTexts {
  return {
    operation: "操作種別: 変更案を独立worktreeへ反映（ファイルの書き込み）",
    target: `対象: ${repoName(repository)} / ${branchText(repository)}`,
    scope: `変更範囲: ${paths.length}ファイル（${paths.join("、")}）`,
    destination: "反映先: 独立worktree。元の作業ツリー・commit・push・PRには触れません",
  };
}
