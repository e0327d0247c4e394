// Syntax colours: the grammars, registered at the first use rather than while the page loads, the
// language of a file by its name, and a highlighted text as flat runs of token classes over its
// string indexes, so that a drawing can lay other marks over the same text.

import { common, createLowlight } from "lowlight";

type Lowlight = ReturnType<typeof createLowlight>;
type HastNode = ReturnType<Lowlight["highlight"]>["children"][number];

let lowlight: Lowlight | null = null;

// Longer text is drawn plain: highlighting it would hold the page for too long.
export const HIGHLIGHT_LIMIT = 100_000;

export function highlighter(): Lowlight {
  lowlight ??= createLowlight(common);
  return lowlight;
}

// The token classes of a tree node: only the grammar's own "hljs-" names.
export function tokenClasses(node: HastNode): string {
  if (node.type !== "element") return "";
  const classes = node.properties["className"];
  if (!Array.isArray(classes)) return "";
  return classes.filter((name): name is string => typeof name === "string" && /^hljs-[\w-]+$/u.test(name)).join(" ");
}

// The grammar for a file, by its extension (or its whole name, as for a Makefile); null for a name
// no grammar claims.
export function languageFor(path: string): string | null {
  const name = (path.split("/").pop() ?? "").toLowerCase();
  const dot = name.lastIndexOf(".");
  const key = dot > 0 ? name.slice(dot + 1) : name;
  if (key === "" || !/^[\w+-]+$/u.test(key)) return null;
  return highlighter().registered(key) ? key : null;
}

// A stretch of text in one token class.
export interface Run {
  start: number;
  end: number;
  className: string;
}

// `text` highlighted as `language`: the runs of text inside a token, each with its innermost class,
// in order. Null when the text is too long or the grammar fails on it.
export function highlightRuns(language: string, text: string): Run[] | null {
  if (text.length > HIGHLIGHT_LIMIT) return null;
  let tree;
  try {
    tree = highlighter().highlight(language, text);
  } catch {
    return null;
  }
  const runs: Run[] = [];
  let at = 0;
  const walk = (nodes: readonly HastNode[], className: string) => {
    for (const node of nodes) {
      if (node.type === "text") {
        if (className !== "" && node.value !== "") runs.push({ start: at, end: at + node.value.length, className });
        at += node.value.length;
      } else if (node.type === "element") {
        walk(node.children, tokenClasses(node) || className);
      }
    }
  };
  walk(tree.children, "");
  return runs;
}

// Hands out the runs of consecutive stretches of one highlighted text, front to back.
export class RunCursor {
  private next = 0;

  constructor(private readonly runs: readonly Run[]) {}

  // The runs within [start, end), cut to it and counted from `shift` (the index that `start`
  // becomes). Each call's `start` is at or after the previous call's `end`.
  take(start: number, end: number, shift: number): Run[] {
    const within: Run[] = [];
    while (this.next < this.runs.length && this.runs[this.next]!.end <= start) this.next += 1;
    for (let i = this.next; i < this.runs.length && this.runs[i]!.start < end; i++) {
      const run = this.runs[i]!;
      within.push({ start: Math.max(run.start, start) - start + shift, end: Math.min(run.end, end) - start + shift, className: run.className });
    }
    return within;
  }
}
