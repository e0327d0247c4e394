// Drawing the list of the open repository's Kelvo worktrees. Each row carries its path; its buttons
// name their action in `data-action`, which worktree-flow.ts reads from the list's one listener.

import { formatSize } from "./change";
import type { Context } from "./context";
import { writeMarked } from "./render";
import { filesText, changesText, type RemoveStep, type WorktreeInfo, worktreeCountText, writtenText } from "./worktrees";

export type WorktreeAction = "open" | "copy-path" | "copy-diff" | "remove" | "confirm" | "cancel";

function part(tag: string, className: string, text?: string): HTMLElement {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A part holding text from the repository (file names), drawn with its marked characters as chips.
function markedPart(tag: string, className: string, text: string): HTMLElement {
  const node = part(tag, className);
  writeMarked(node, text);
  return node;
}

function actionButton(action: WorktreeAction, label: string): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn btn-outline";
  button.dataset.action = action;
  button.textContent = label;
  return button;
}

// The three actions on a worktree that is there, as in the applied view.
function folderActions(): HTMLButtonElement[] {
  return [actionButton("open", "フォルダーを開く"), actionButton("copy-path", "パスをコピー"), actionButton("copy-diff", "差分をコピー")];
}

function branchForm(info: WorktreeInfo, index: number): HTMLFormElement {
  const form = document.createElement("form");
  form.className = "worktree-branch";
  const id = `worktree-branch-${index}`;
  const label = document.createElement("label");
  label.className = "field-label";
  label.htmlFor = id;
  label.textContent = "ブランチ名";
  const field = document.createElement("input");
  field.className = "field";
  field.id = id;
  field.name = "branch";
  field.value = info.defaultBranch;
  field.autocomplete = "off";
  field.spellcheck = false;
  const submit = document.createElement("button");
  submit.type = "submit";
  submit.className = "btn btn-outline";
  submit.textContent = "ブランチにする";
  form.append(label, field, submit);
  return form;
}

function row(info: WorktreeInfo, index: number): HTMLElement {
  const item = part("li", `worktree-item is-${info.state}`);
  item.dataset.path = info.path;
  const meta = part("p", "worktree-meta");
  meta.append(
    part("span", `worktree-state is-${info.state}`, info.stateText),
    part("span", "worktree-written", writtenText(info.written)),
    part("span", "worktree-base", `base ${info.baseShort}`),
  );
  if (info.state !== "missing") meta.append(part("span", "worktree-size", formatSize(info.sizeBytes)));
  item.append(meta, markedPart("p", "worktree-files", filesText(info)), markedPart("code", "worktree-item-path", info.path));
  if (info.state === "changed") item.append(markedPart("p", "worktree-changes", `Kelvoの後の変更: ${changesText(info)}`));
  const actions = part("div", "worktree-actions");
  if (info.state !== "missing") actions.append(...folderActions());
  actions.append(actionButton("remove", "削除"));
  item.append(actions);
  if (info.state !== "missing") item.append(branchForm(info, index));
  const confirm = part("div", "worktree-confirm");
  confirm.hidden = true;
  const error = part("p", "error-line worktree-error");
  error.hidden = true;
  item.append(confirm, error);
  return item;
}

export function renderWorktreeList({ el }: Context, worktrees: readonly WorktreeInfo[]): void {
  el.worktreeList.replaceChildren(...worktrees.map(row));
  el.worktreeList.hidden = worktrees.length === 0;
  el.worktreeNote.textContent = worktreeCountText(worktrees.length);
  el.worktreeNote.hidden = false;
  el.showWorktrees.textContent = "一覧を更新";
}

// The list forgotten (another repository, a new approval): shown again only on request.
export function clearWorktreeList({ el }: Context, repositoryOpen: boolean): void {
  el.worktreeList.replaceChildren();
  el.worktreeList.hidden = true;
  el.worktreeNote.hidden = true;
  el.showWorktrees.textContent = "一覧を表示";
  el.worktreeBlock.hidden = !repositoryOpen;
}

// Shows a removal's confirmation step in the row (or hides it with null).
export function showRemoveStep(item: HTMLElement, step: RemoveStep | null): void {
  const confirm = item.querySelector<HTMLElement>(".worktree-confirm");
  if (confirm === null) return;
  if (step === null) {
    confirm.replaceChildren();
    confirm.hidden = true;
    return;
  }
  const text = part("p", "worktree-confirm-text", step.text);
  text.setAttribute("role", "alert");
  const go = actionButton("confirm", step.confirm);
  if (step.removes) go.classList.add("is-danger");
  const cancel = actionButton("cancel", "取り消す");
  confirm.replaceChildren(text, part("div", "worktree-actions"));
  confirm.lastElementChild!.append(cancel, go);
  confirm.hidden = false;
  // As in the approval dialog, the keyboard starts on the way back: two presses of Enter never
  // take a changed worktree away.
  cancel.focus();
}

export function showRowError(item: HTMLElement, text: string | null): void {
  const error = item.querySelector<HTMLElement>(".worktree-error");
  if (error === null) return;
  error.textContent = text ?? "";
  error.hidden = text === null;
}
