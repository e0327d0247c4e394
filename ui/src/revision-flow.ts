// Asking the model to revise the proposal on screen: the feedback field, the revision preview
// (nothing is sent before it is seen) and sending it. The proposal under review stays the back end's
// pending one until a revision replaces it, so a revision that fails or is stopped leaves it on
// screen and approvable.

import { invoke, readProposal } from "./bridge";
import type { Context } from "./context";
import { reportFailure, runGeneration } from "./flow";
import { renderProposal, showView } from "./render";
import { canRevise, checkFeedback, readRevisionPreview } from "./revision";
import { renderRevisionPreview, revisionOf, showFeedback, syncRevision } from "./revision-view";

// "修正を依頼する": opens the feedback field and puts the keyboard in it; pressed again, closes it.
export function toggleFeedback(context: Context): void {
  const { state } = context;
  const revision = revisionOf(context);
  if (state.busy || state.proposal === null || !canRevise(revision.made)) return;
  const open = revision.el.block.hidden;
  showFeedback(context, open);
  (open ? revision.el.feedback : revision.el.reviseOpen).focus();
}

export async function previewRevision(context: Context): Promise<void> {
  const { state, el } = context;
  const revision = revisionOf(context);
  const proposal = state.proposal;
  const feedback = checkFeedback(revision.el.feedback.value);
  if (state.busy || proposal === null || !canRevise(revision.made) || !feedback.sendable) return;
  const connection = context.connectionGen.current();
  revision.request = null;
  await context.gate.run(async () => {
    try {
      const result = await invoke("preview_revision", { id: proposal.id, feedback: feedback.text });
      if (!context.connectionGen.isCurrent(connection) || state.proposal !== proposal) return undefined;
      const preview = readRevisionPreview(result);
      // As for a first preview, the model is read when the preview arrives: what is shown is what is sent.
      const model = el.modelSelect.value;
      revision.request = { previewId: preview.id, task: preview.task, model, round: preview.round };
      renderRevisionPreview(context, preview, model);
      showView(context, "revise");
    } catch (error) {
      if (context.connectionGen.isCurrent(connection)) reportFailure(context, error);
      return undefined;
    }
    return () => revision.el.back.focus();
  });
}

// Back from the revision preview to the review, with the feedback as it was. Nothing was sent, and
// the preview is simply not used: the next one replaces it.
export function backToFeedback(context: Context): void {
  if (context.state.busy) return;
  const revision = revisionOf(context);
  revision.request = null;
  showView(context, "review");
  showFeedback(context, true);
  syncRevision(context);
  revision.el.feedback.focus();
}

export async function sendRevision(context: Context): Promise<void> {
  const { state, el } = context;
  const revision = revisionOf(context);
  const request = revision.request;
  if (request === null || state.busy) return;
  let revised = false;
  await runGeneration(context, {
    command: "generate_proposal",
    args: { previewId: request.previewId, task: request.task, model: request.model },
    notice: "ローカルモデルが変更案を修正中です。完了までお待ちください。",
    succeeded: (result) => {
      const proposal = readProposal(result);
      state.proposal = proposal;
      state.failureCode = null;
      revision.made = request.round > 0 ? request.round : revision.made + 1;
      revision.el.feedback.value = "";
      showFeedback(context, false);
      renderProposal(context, proposal.diff, proposal.summary);
      showView(context, "review");
      revised = true;
      context.notify("修正された差分を確認してから承認してください");
    },
    // The previous proposal is still pending: its review comes back with the feedback kept.
    failed: () => {
      showView(context, "review");
      showFeedback(context, true);
    },
    ended: () => {
      revision.request = null;
      syncRevision(context);
      return revised ? el.diffView : revision.el.feedback;
    },
  });
}

export function wireRevision(context: Context): void {
  const { el } = revisionOf(context);
  el.reviseOpen.addEventListener("click", () => toggleFeedback(context));
  el.feedback.addEventListener("input", () => syncRevision(context));
  el.preview.addEventListener("click", () => void previewRevision(context));
  el.back.addEventListener("click", () => backToFeedback(context));
  el.send.addEventListener("click", () => void sendRevision(context));
  syncRevision(context);
}
