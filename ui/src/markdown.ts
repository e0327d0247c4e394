// Reading a model's answer as Markdown into a plan of nodes to draw. Pure: nothing here touches the
// page. The answer is never read as HTML (a tag in it stays text), links and images become text with
// their address, and each code block keeps its exact text for drawing and copying.

import markdownIt, { type MarkdownIt, type Token } from "markdown-it";

export type PlanNode =
  // Text of the answer, drawn with its hidden and lookalike characters marked.
  | { kind: "text"; text: string }
  // Text of the page's own (brackets around an address), drawn as it is.
  | { kind: "label"; text: string }
  | { kind: "break" }
  | { kind: "rule" }
  | { kind: "code"; language: string; text: string }
  | { kind: "element"; tag: string; className: string; start: number | null; children: PlanNode[] };

// Built at the first answer, not while the page loads.
let parser: MarkdownIt | null = null;

function markdown(): MarkdownIt {
  parser ??= markdownIt("default", { html: false, linkify: false, typographer: false });
  return parser;
}

// The tags an answer may draw and what each token's tag becomes in the page. Answer headings sit
// under the block's own heading, so they start one level below it.
const TAGS: Readonly<Record<string, string>> = {
  p: "p",
  h1: "h4",
  h2: "h5",
  h3: "h6",
  h4: "h6",
  h5: "h6",
  h6: "h6",
  ul: "ul",
  ol: "ol",
  li: "li",
  blockquote: "blockquote",
  em: "em",
  strong: "strong",
  s: "s",
  table: "table",
  thead: "thead",
  tbody: "tbody",
  tr: "tr",
  th: "th",
  td: "td",
};

const ALIGNS: Readonly<Record<string, string>> = {
  "text-align:left": "align-left",
  "text-align:center": "align-center",
  "text-align:right": "align-right",
};

function element(tag: string, className = "", start: number | null = null): PlanNode & { kind: "element" } {
  return { kind: "element", tag, className, start, children: [] };
}

// The language of a fence: the first word of its info string.
export function fenceLanguage(info: string): string {
  return info.trim().split(/\s+/u)[0] ?? "";
}

// How each line of the answer ends ("\n", "\r\n" or "\r"), by line number; null when every line
// ends with a plain line feed. The reader turns every line end into "\n" before it reads, so a code
// block takes its line ends back from here and copies as the answer wrote it.
type LineEnds = readonly string[] | null;

function lineEnds(answer: string): LineEnds {
  if (!answer.includes("\r")) return null;
  return [...answer.matchAll(/\r\n|\r|\n/gu)].map((match) => match[0]);
}

// A code block's text without the line end of its last line: what the copy button gives.
// `firstLine` is the answer's line number of the block's first line.
function codeText(content: string, firstLine: number | undefined, ends: LineEnds): string {
  const text = content.endsWith("\n") ? content.slice(0, -1) : content;
  if (ends === null || firstLine === undefined) return text;
  const lines = text.split("\n");
  return lines.map((line, i) => (i === lines.length - 1 ? line : line + (ends[firstLine + i] ?? "\n"))).join("");
}

// A token's attribute as text ("" when it has none).
function attribute(token: Token, name: string): string {
  return String(token.attrGet(name) ?? "");
}

// Text with the address of a link or image after it, in angle brackets.
function addressNodes(address: string): PlanNode[] {
  return [
    { kind: "label", text: " <" },
    { kind: "text", text: address },
    { kind: "label", text: ">" },
  ];
}

function codeSpan(text: string): PlanNode {
  const span = element("code", "md-code");
  span.children.push({ kind: "text", text });
  return span;
}

// Adds the nodes of `tokens` to `root`, opening and closing elements as the tokens nest.
function walk(tokens: readonly Token[], root: PlanNode & { kind: "element" }, ends: LineEnds): void {
  const stack: (PlanNode & { kind: "element" })[] = [root];
  const links: string[] = [];
  const top = () => stack[stack.length - 1]!;
  for (const token of tokens) {
    const parent = top();
    switch (token.type) {
      case "inline":
        walk(token.children ?? [], parent, ends);
        break;
      case "text":
      case "html_inline":
      case "html_block":
        if (token.content !== "") parent.children.push({ kind: "text", text: token.content });
        break;
      case "softbreak":
        parent.children.push({ kind: "text", text: "\n" });
        break;
      case "hardbreak":
        parent.children.push({ kind: "break" });
        break;
      case "hr":
        parent.children.push({ kind: "rule" });
        break;
      case "code_inline":
        parent.children.push(codeSpan(token.content));
        break;
      case "fence":
        parent.children.push({
          kind: "code",
          language: fenceLanguage(token.info),
          text: codeText(token.content, token.map ? token.map[0] + 1 : undefined, ends),
        });
        break;
      case "code_block":
        parent.children.push({ kind: "code", language: "", text: codeText(token.content, token.map?.[0], ends) });
        break;
      case "image":
        {
          const image = element("span", "md-image");
          image.children.push({ kind: "label", text: "画像" });
          if (token.content !== "") image.children.push({ kind: "label", text: ": " }, { kind: "text", text: token.content });
          image.children.push(...addressNodes(attribute(token, "src")));
          parent.children.push(image);
        }
        break;
      case "link_open":
        links.push(attribute(token, "href"));
        stack.push(element("span", "md-link"));
        parent.children.push(top());
        break;
      case "link_close":
        top().children.push(...addressNodes(links.pop() ?? ""));
        if (stack.length > 1) stack.pop();
        break;
      default: {
        const tag = TAGS[token.tag];
        // A tight list's paragraphs are hidden: their text goes straight into the item.
        if (tag === undefined || token.hidden) break;
        if (token.nesting === 1) {
          const style = attribute(token, "style");
          const start = token.tag === "ol" ? Number(attribute(token, "start") || "1") : null;
          const opened = element(tag, ALIGNS[style] ?? "", Number.isSafeInteger(start) ? start : null);
          parent.children.push(opened);
          stack.push(opened);
        } else if (token.nesting === -1 && stack.length > 1) {
          stack.pop();
        }
      }
    }
  }
}

// The plan of `answer` read as Markdown: the children of the answer's box.
export function answerPlan(answer: string): PlanNode[] {
  const root = element("div");
  walk(markdown().parse(answer, {}), root, lineEnds(answer));
  return root.children;
}
