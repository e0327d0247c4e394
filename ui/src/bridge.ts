// Access to the desktop shell's message bridge, and the reading of what comes back. The shell injects
// `window.kelvo` before any page script runs; every command, the folder picker included, goes
// through its `invoke`. Only the members that the page uses are read from a result.

import type { ModelInfo, NodeInfo, Proposal, QueueInfo, RepositorySummary } from "./state";
import type { WorktreeInfo, WorktreeState } from "./worktrees";

interface KelvoBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    kelvo: KelvoBridge;
  }
}

// Calls `command`; the argument object is left out entirely for commands that take none.
export function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return args === undefined ? window.kelvo.invoke(command) : window.kelvo.invoke(command, args);
}

export const FOLDER_PICKER_COMMAND = "plugin:dialog|open";
export const FOLDER_PICKER_ARGS = {
  options: { directory: true, multiple: false, title: "Gitリポジトリを選択" },
};

type Json = Record<string, unknown>;

function asRecord(value: unknown): Json {
  return typeof value === "object" && value !== null ? (value as Json) : {};
}

function asText(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function asList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

// A rejection as the user reads it: a bridge failure (a plain string) unchanged, a command's
// failure by its message.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  const message = asRecord(error).message;
  if (typeof message === "string" && message !== "") return message;
  return "操作を完了できませんでした";
}

// The failure code that a rejection carries, or null when it carries none (a null code, a string
// rejection from the bridge itself).
export function failureCodeOf(error: unknown): string | null {
  const code = asRecord(error).code;
  return typeof code === "string" ? code : null;
}

export function sessionOf(result: unknown): unknown {
  return asRecord(result).session;
}

export function readModels(result: unknown): ModelInfo[] {
  return asList(asRecord(result).models).map((entry) => {
    const model = asRecord(entry);
    return { id: asText(model.id), nodes: asList(model.nodes).map((node) => String(node)) };
  });
}

export function readStatus(result: unknown): { nodes: NodeInfo[]; queue: QueueInfo | null } {
  const record = asRecord(result);
  const queue = record.queue;
  return {
    nodes: asList(record.nodes).map((node) => asRecord(node) as NodeInfo),
    queue: typeof queue === "object" && queue !== null ? (queue as QueueInfo) : null,
  };
}

export function readAnswerText(result: unknown): string {
  return asText(asRecord(result).text);
}

export function readRepository(result: unknown): RepositorySummary {
  const record = asRecord(result);
  return {
    root: asText(record.root),
    branch: asText(record.branch),
    files: asList(record.files).filter((path): path is string => typeof path === "string"),
  };
}

export interface PreviewFile {
  path: string;
  content: string;
}

export function readPreview(result: unknown): { id: string; files: PreviewFile[] } {
  const record = asRecord(result);
  return {
    id: asText(record.id),
    files: asList(record.files).map((entry) => {
      const file = asRecord(entry);
      return { path: asText(file.path), content: asText(file.content) };
    }),
  };
}

export function readProposal(result: unknown): Proposal {
  const record = asRecord(result);
  return { id: asText(record.id), summary: asText(record.summary), diff: asText(record.diff) };
}

export function readWorktreePath(result: unknown): string {
  return asText(asRecord(result).path);
}

export function readWorktreeDiff(result: unknown): string {
  return asText(asRecord(result).diff);
}

function asCount(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
}

function asTexts(value: unknown): string[] {
  return asList(value).filter((item): item is string => typeof item === "string");
}

const WORKTREE_STATES: readonly WorktreeState[] = ["unchanged", "changed", "missing"];

// The result of list_worktrees and remove_worktree. A state the page does not know counts as
// changed, so that nothing is removed on a single confirmation unless it says it is unchanged.
export function readWorktreeList(result: unknown): WorktreeInfo[] {
  return asList(asRecord(result).worktrees).map((entry) => {
    const item = asRecord(entry);
    const state = WORKTREE_STATES.find((known) => known === item.state) ?? "changed";
    return {
      path: asText(item.path),
      state,
      stateText: asText(item.stateText),
      written: typeof item.written === "number" ? item.written : null,
      baseShort: asText(item.baseShort),
      files: asTexts(item.files),
      sizeBytes: asCount(item.sizeBytes),
      changes: asTexts(item.changes),
      moreChanges: item.moreChanges === true,
      defaultBranch: asText(item.defaultBranch),
    };
  });
}
