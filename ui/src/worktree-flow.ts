// The worktrees after approval: the list of the open repository's Kelvo worktrees, and on each (and
// on the one just written, in the applied view) opening its folder, copying its path or its patch,
// making it a branch and removing it after the confirmation its state asks for. Every flow that
// calls the bridge holds the busy gate.

import { errorText, invoke, readWorktreeDiff, readWorktreeList } from "./bridge";
import { copyAndTell } from "./clipboard";
import type { Context } from "./context";
import { clearWorktreeList, renderWorktreeList, showRemoveStep, showRowError } from "./worktree-view";
import { removeSteps, type WorktreeInfo } from "./worktrees";

// What the list shows now, and how far each row's removal has been confirmed.
let listed: WorktreeInfo[] = [];
const confirmed = new Map<string, number>();

function drawList(context: Context, worktrees: WorktreeInfo[]): void {
  listed = worktrees;
  confirmed.clear();
  renderWorktreeList(context, worktrees);
}

export function forgetWorktrees(context: Context): void {
  listed = [];
  confirmed.clear();
  clearWorktreeList(context, context.state.repository !== null);
}

// Runs `flow` holding the gate while the same folder stays open; a failure is notified.
async function gated(context: Context, flow: (current: () => boolean) => Promise<void>, failed?: (error: unknown) => void) {
  if (context.state.busy) return;
  const folder = context.folderGen.current();
  const current = () => context.folderGen.isCurrent(folder);
  await context.gate.run(async () => {
    try {
      await flow(current);
    } catch (error) {
      if (!current()) return undefined;
      failed?.(error);
      context.notify(errorText(error), true);
    }
    return undefined;
  });
}

export async function showWorktrees(context: Context): Promise<void> {
  if (context.state.repository === null) return;
  await gated(context, async (current) => {
    const result = await invoke("list_worktrees");
    if (current()) drawList(context, readWorktreeList(result));
  });
}

export async function openFolder(context: Context, path: string): Promise<void> {
  await gated(context, async (current) => {
    await invoke("open_folder", { path });
    if (current()) context.notify("フォルダーを開きました");
  });
}

export async function copyPath(context: Context, path: string): Promise<void> {
  await copyAndTell(context, path, "パスをコピーしました");
}

export async function copyDiff(context: Context, path: string): Promise<void> {
  await gated(context, async (current) => {
    const patch = readWorktreeDiff(await invoke("worktree_diff", { path }));
    if (current()) await copyAndTell(context, patch, "差分をコピーしました");
  });
}

async function remove(context: Context, info: WorktreeInfo, force: boolean, item: HTMLElement): Promise<void> {
  await gated(
    context,
    async (current) => {
      const result = await invoke("remove_worktree", { path: info.path, force: force ? "force" : "" });
      if (!current()) return;
      drawList(context, readWorktreeList(result));
      context.el.showWorktrees.focus();
      context.notify(info.state === "missing" ? "Gitのworktree一覧から外しました" : "worktreeを削除しました");
    },
    (error) => {
      confirmed.delete(info.path);
      showRemoveStep(item, null);
      showRowError(item, errorText(error));
    },
  );
}

async function branch(context: Context, info: WorktreeInfo, name: string, item: HTMLElement): Promise<void> {
  showRowError(item, null);
  if (name === "") {
    showRowError(item, "ブランチ名を入力してください");
    return;
  }
  await gated(
    context,
    async (current) => {
      await invoke("branch_worktree", { path: info.path, name });
      if (current()) context.notify(`ブランチ ${name} を作りました`);
    },
    (error) => showRowError(item, errorText(error)),
  );
}

function rowOf(target: EventTarget | null): { item: HTMLElement; info: WorktreeInfo } | null {
  if (!(target instanceof Element)) return null;
  const item = target.closest<HTMLElement>(".worktree-item");
  const info = listed.find((worktree) => worktree.path === item?.dataset.path);
  return item === null || info === undefined ? null : { item, info };
}

function onRowClick(context: Context, event: MouseEvent): void {
  const button = event.target instanceof Element ? event.target.closest<HTMLButtonElement>("button[data-action]") : null;
  const row = rowOf(button);
  if (button === null || row === null) return;
  const { item, info } = row;
  const steps = removeSteps(info);
  switch (button.dataset.action) {
    case "open":
      void openFolder(context, info.path);
      break;
    case "copy-path":
      void copyPath(context, info.path);
      break;
    case "copy-diff":
      void copyDiff(context, info.path);
      break;
    case "remove":
      if (context.state.busy) return;
      showRowError(item, null);
      confirmed.set(info.path, 0);
      showRemoveStep(item, steps[0]!);
      break;
    case "confirm": {
      const at = confirmed.get(info.path) ?? 0;
      const step = steps[at]!;
      if (step.removes) {
        void remove(context, info, step.force, item);
      } else {
        confirmed.set(info.path, at + 1);
        showRemoveStep(item, steps[at + 1]!);
      }
      break;
    }
    case "cancel":
      confirmed.delete(info.path);
      showRemoveStep(item, null);
      item.querySelector<HTMLElement>('[data-action="remove"]')?.focus();
      break;
  }
}

export function wireWorktrees(context: Context): void {
  const { el } = context;
  const appliedPath = () => el.worktreePath.textContent ?? "";
  el.appliedOpen.addEventListener("click", () => void openFolder(context, appliedPath()));
  el.appliedCopyPath.addEventListener("click", () => void copyPath(context, appliedPath()));
  el.appliedCopyDiff.addEventListener("click", () => void copyDiff(context, appliedPath()));
  el.showWorktrees.addEventListener("click", () => void showWorktrees(context));
  el.worktreeList.addEventListener("click", (event) => onRowClick(context, event));
  el.worktreeList.addEventListener("submit", (event) => {
    event.preventDefault();
    const row = rowOf(event.target);
    const field = event.target instanceof HTMLFormElement ? event.target.elements.namedItem("branch") : null;
    if (row !== null && field instanceof HTMLInputElement) void branch(context, row.info, field.value.trim(), row.item);
  });
}
