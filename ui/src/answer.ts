// Drawing a model's final answer: formatted from its Markdown, with highlighted code blocks that each
// copy their exact text, or, at the user's choice, the exact text of the answer as it came.

import { copyAndTell } from "./clipboard";
import type { Context } from "./context";
import { answerPlan, type PlanNode } from "./markdown";
import { highlighter, HIGHLIGHT_LIMIT, tokenClasses } from "./highlight";
import { markedNodes } from "./render";

type HastNode = ReturnType<ReturnType<typeof highlighter>["highlight"]>["children"][number];

// The answer on show, kept to switch between its formatted and exact forms.
let shownAnswer = "";

// The nodes of one piece of highlighted code: a span per token class, every text marked.
function hastNodes(nodes: readonly HastNode[]): (string | Node)[] {
  return nodes.flatMap((node): (string | Node)[] => {
    if (node.type === "text") return markedNodes(node.value);
    if (node.type !== "element") return [];
    const span = document.createElement("span");
    span.className = tokenClasses(node);
    span.append(...hastNodes(node.children));
    return [span];
  });
}

// Draws `text` highlighted by `language` into `code`; false, with nothing drawn, when the language
// is unknown or the text too long.
function highlight(code: HTMLElement, language: string, text: string): boolean {
  if (language === "" || text.length > HIGHLIGHT_LIMIT) return false;
  const grammars = highlighter();
  if (!grammars.registered(language)) return false;
  let tree;
  try {
    tree = grammars.highlight(language, text);
  } catch {
    return false;
  }
  code.className = "hljs";
  code.append(...hastNodes(tree.children));
  return true;
}

function codeBlock(context: Context, language: string, text: string): HTMLElement {
  const block = document.createElement("div");
  block.className = "md-code-block";
  const head = document.createElement("div");
  head.className = "md-code-head";
  const name = document.createElement("span");
  name.className = "md-code-language";
  name.append(...markedNodes(language === "" ? "code" : language));
  const copy = document.createElement("button");
  copy.type = "button";
  copy.className = "btn md-copy";
  copy.textContent = "コピー";
  copy.addEventListener("click", () => void copyAndTell(context, text, "コードをコピーしました"));
  head.append(name, copy);
  const pre = document.createElement("pre");
  const code = document.createElement("code");
  if (!highlight(code, language, text)) code.append(...markedNodes(text));
  pre.append(code);
  block.append(head, pre);
  return block;
}

function planNodes(context: Context, plan: readonly PlanNode[]): (string | Node)[] {
  return plan.flatMap((node): (string | Node)[] => {
    switch (node.kind) {
      case "text":
        return markedNodes(node.text);
      case "label":
        return [node.text];
      case "break":
        return [document.createElement("br")];
      case "rule":
        return [document.createElement("hr")];
      case "code":
        return [codeBlock(context, node.language, node.text)];
      case "element": {
        const drawn = document.createElement(node.tag);
        if (node.className !== "") drawn.className = node.className;
        if (drawn instanceof HTMLOListElement && node.start !== null && node.start !== 1) drawn.start = node.start;
        drawn.append(...planNodes(context, node.children));
        return [drawn];
      }
    }
  });
}

function drawAnswer(context: Context): void {
  const { el } = context;
  const raw = el.answerRaw.getAttribute("aria-pressed") === "true";
  el.answerText.classList.toggle("formatted", !raw);
  if (raw) el.answerText.textContent = shownAnswer;
  else el.answerText.replaceChildren(...planNodes(context, answerPlan(shownAnswer)));
}

// Shows `answer` as the final answer, in the form the toggle has chosen.
export function showAnswer(context: Context, answer: string): void {
  shownAnswer = answer;
  drawAnswer(context);
  context.el.answerBlock.hidden = answer === "";
}

// The "原文を表示" toggle: the exact text of the answer, and back to the formatted answer.
export function toggleRawAnswer(context: Context): void {
  const { el } = context;
  el.answerRaw.setAttribute("aria-pressed", String(el.answerRaw.getAttribute("aria-pressed") !== "true"));
  drawAnswer(context);
}
