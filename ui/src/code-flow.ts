// The code-change request: folder choice, file selection, send preview, sending, review, approval
// and starting over. Every flow that calls the bridge holds the busy gate; the file check boxes, the
// filter and the task field stay usable while it is held.

import {
  errorText,
  FOLDER_PICKER_ARGS,
  FOLDER_PICKER_COMMAND,
  invoke,
  readPreview,
  readProposal,
  readRepository,
  readWorktreePath,
} from "./bridge";
import { SELECTION_LIMIT_NOTICE, toggleSelection } from "./change";
import type { Context } from "./context";
import { hunkChoice, showHunk, stepThroughHunks, tickHunk } from "./diff-view";
import { reportFailure, runGeneration } from "./flow";
import { keepFileRowsInSight } from "./focus";
import { focusLost } from "./generation";
import { NO_HUNK_CHOSEN } from "./hunks";
import {
  clearProposal,
  fillApprovalDialog,
  renderFileList,
  renderPreview,
  renderProposal,
  renderRepositoryCard,
  showView,
  syncPurpose,
  updateSelection,
} from "./render";
import { forgetRevision } from "./revision-view";
import { canPreview } from "./state";
import { forgetWorktrees } from "./worktree-flow";

export async function chooseFolder(context: Context): Promise<void> {
  const { state, el } = context;
  if (state.busy) return;
  const connection = context.connectionGen.current();
  const folder = context.folderGen.begin();
  const mode = state.mode;
  const stillCurrent = () =>
    context.connectionGen.isCurrent(connection) && context.folderGen.isCurrent(folder) && state.mode === mode;
  await context.gate.run(async () => {
    try {
      const path = await invoke(FOLDER_PICKER_COMMAND, FOLDER_PICKER_ARGS);
      if (typeof path !== "string") return undefined; // the user cancelled the picker
      const summary = await invoke("open_repository", { path });
      if (!stillCurrent()) return undefined;
      const repository = readRepository(summary);
      state.repository = repository;
      state.selected = [];
      state.preview = null;
      clearProposal(context);
      renderRepositoryCard(context, repository);
      forgetWorktrees(context);
      syncPurpose(context);
      el.fileFilter.value = "";
      renderFileList(context);
      showView(context, "compose");
      updateSelection(context);
      keepFileRowsInSight(context);
      context.notify("リポジトリを選択しました");
    } catch (error) {
      if (stillCurrent()) context.notify(errorText(error), true);
    }
    return undefined;
  });
}

// A tick or untick in the file list; a fourth tick is refused and undone.
export function toggleFile(context: Context, box: HTMLInputElement): void {
  const change = toggleSelection(context.state.selected, box.value, box.checked);
  if (change.refused) {
    box.checked = false;
    context.notify(SELECTION_LIMIT_NOTICE, true);
    return;
  }
  context.state.selected = change.selected;
  updateSelection(context);
}

export async function preview(context: Context): Promise<void> {
  const { state, el } = context;
  if (state.busy || !canPreview(state, el.task.value)) return;
  const connection = context.connectionGen.current();
  state.preview = null;
  clearProposal(context);
  await context.gate.run(async () => {
    try {
      const result = readPreview(await invoke("preview_context", { paths: [...state.selected] }));
      if (!context.connectionGen.isCurrent(connection)) return undefined;
      // The task and the model are read when the preview arrives, so that what is shown is what is sent.
      const task = el.task.value.trim();
      const model = el.modelSelect.value;
      state.preview = { previewId: result.id, task, model };
      renderPreview(context, result.files, task, model);
      showView(context, "preview");
    } catch (error) {
      if (context.connectionGen.isCurrent(connection)) reportFailure(context, error);
      return undefined;
    }
    return () => el.cancelSend.focus();
  });
}

export async function cancelPreview(context: Context): Promise<void> {
  if (context.state.busy) return;
  const connection = context.connectionGen.current();
  await context.gate.run(async () => {
    try {
      await invoke("discard_proposal");
    } catch (error) {
      context.notify(errorText(error), true);
    }
    if (!context.connectionGen.isCurrent(connection)) return undefined;
    context.state.preview = null;
    return () => {
      showView(context, "compose");
      context.el.task.focus();
    };
  });
}

export async function send(context: Context): Promise<void> {
  const { state, el } = context;
  const kept = state.preview;
  if (kept === null || state.busy) return;
  clearProposal(context);
  await runGeneration(context, {
    command: "generate_proposal",
    args: { previewId: kept.previewId, task: kept.task, model: kept.model },
    notice: "ローカルモデルが変更案を作成中です。完了までお待ちください。",
    succeeded: (result) => {
      const proposal = readProposal(result);
      state.proposal = proposal;
      state.failureCode = null;
      renderProposal(context, proposal.diff, proposal.summary);
      forgetRevision(context);
      showView(context, "review");
      context.notify("差分を確認してから承認してください");
    },
    failed: (_error, cancelled) => {
      clearProposal(context);
      // A generation the user stopped keeps the preview (the back end keeps it too), so the same
      // request can be sent again without choosing the files again.
      if (!cancelled) showView(context, "compose");
    },
    ended: (cancelled) => {
      if (!cancelled) state.preview = null;
      return cancelled ? el.confirmSend : state.view === "review" ? el.diffView : el.task;
    },
  });
}

// The approval button: with every hunk ticked the dialog opens at once; with some left out the back
// end first makes the proposal of only the ticked ones, whose diff replaces the one on show before
// the dialog opens; with none ticked nothing opens.
export async function openApproval(context: Context): Promise<void> {
  const { state } = context;
  const proposal = state.proposal;
  if (proposal === null || state.busy) return;
  const choice = hunkChoice();
  if (choice.shown > 0 && choice.chosen.length === 0) {
    context.notify(NO_HUNK_CHOSEN, true);
    return;
  }
  if (choice.chosen.length === choice.shown) {
    showApprovalDialog(context);
    return;
  }
  const connection = context.connectionGen.current();
  await context.gate.run(async () => {
    try {
      const narrowed = readProposal(await invoke("choose_hunks", { id: proposal.id, hunks: choice.chosen }));
      if (!context.connectionGen.isCurrent(connection) || state.proposal !== proposal) return undefined;
      state.proposal = narrowed;
      renderProposal(context, narrowed.diff, narrowed.summary, true);
    } catch (error) {
      if (context.connectionGen.isCurrent(connection)) reportFailure(context, error);
      return undefined;
    }
    return () => showApprovalDialog(context);
  });
}

function showApprovalDialog(context: Context): void {
  const { state, el } = context;
  if (state.proposal === null) return;
  fillApprovalDialog(context, state.proposal.diff, state.proposal.summary);
  el.approvalDialog.showModal();
  el.approvalCancel.focus();
}

// The review's own controls: the hunks' boxes, the list's jumps, and `n` / `p` in the diff.
export function wireReview(context: Context): void {
  const { el } = context;
  el.hunkList.addEventListener("change", (event) => {
    if (event.target instanceof HTMLInputElement && event.target.type === "checkbox") tickHunk(el, event.target);
  });
  el.hunkList.addEventListener("click", (event) => {
    const jump = event.target instanceof Element ? event.target.closest<HTMLElement>(".hunk-jump") : null;
    if (jump === null) return;
    showHunk(el.diffView, Number(jump.dataset.hunk));
    el.diffView.focus({ preventScroll: true });
  });
  el.diffView.addEventListener("keydown", (event) => stepThroughHunks(el.diffView, event));
}

export function cancelApproval(context: Context): void {
  context.el.approvalDialog.close();
}

export async function approve(context: Context): Promise<void> {
  const { state, el } = context;
  el.approvalDialog.close();
  const proposal = state.proposal;
  if (proposal === null || state.busy) return;
  const connection = context.connectionGen.current();
  await context.gate.run(async () => {
    try {
      const path = readWorktreePath(await invoke("approve_proposal", { id: proposal.id }));
      if (!context.connectionGen.isCurrent(connection)) return undefined;
      clearProposal(context);
      el.worktreePath.textContent = path;
      forgetWorktrees(context);
      showView(context, "applied");
      context.notify("独立したworktreeへ変更を反映しました");
    } catch (error) {
      if (!context.connectionGen.isCurrent(connection)) return undefined;
      reportFailure(context, error);
    }
    // The approve button is gone or disabled; the keyboard goes on from the next step.
    return () => {
      if (focusLost()) (state.view === "applied" ? el.newRequest : el.approve).focus();
    };
  });
}

// Back to `compose` with the repository, the selection and the task text as they are.
export async function restartRequest(context: Context, noticeText?: string): Promise<void> {
  if (context.state.busy) return;
  const connection = context.connectionGen.current();
  await context.gate.run(async () => {
    try {
      await invoke("discard_proposal");
      if (!context.connectionGen.isCurrent(connection)) return undefined;
      context.state.preview = null;
      clearProposal(context);
      showView(context, "compose");
      context.el.task.focus();
      if (noticeText !== undefined) context.notify(noticeText);
    } catch (error) {
      if (context.connectionGen.isCurrent(connection)) context.notify(errorText(error), true);
    }
    return undefined;
  });
}

// The dialog's focus stays on its own buttons: Tab past the last wraps to the first and back.
export function trapDialogFocus(context: Context, event: KeyboardEvent): void {
  if (event.key !== "Tab") return;
  const { approvalCancel: first, approvalConfirm: last } = context.el;
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !context.el.approvalDialog.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !context.el.approvalDialog.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}
