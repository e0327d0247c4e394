// The page's side of a revision: what it keeps between the steps (the rounds made, the revision
// preview shown) and the drawing of the feedback field, the round label, the limit and the revision
// preview. None of these calls the bridge; revision-flow.ts does.

import { destinationText, previewScopeText } from "./change";
import type { Context } from "./context";
import { previewRows, writeMarked } from "./render";
import {
  canRevise,
  checkFeedback,
  feedbackCountText,
  REVISION_LIMIT_TEXT,
  revisionFilesText,
  revisionPayloadText,
  revisionProposedText,
  revisionTitleText,
  roundText,
  type RevisionPreview,
} from "./revision";
import type { PreviewRequest } from "./state";

function byId<T extends HTMLElement>(id: string, type: { new (): T }): T {
  const element = document.getElementById(id);
  if (!(element instanceof type)) throw new Error(`element #${id} is missing or of the wrong kind`);
  return element;
}

function findRevisionElements() {
  const element = HTMLElement;
  return {
    reviewRound: byId("review-round", element),
    reviseOpen: byId("revise-open", HTMLButtonElement),
    reviseLimit: byId("revise-limit", element),
    block: byId("revision-block", element),
    feedback: byId("revision-feedback", HTMLTextAreaElement),
    count: byId("revision-count", element),
    preview: byId("revision-preview", HTMLButtonElement),
    title: byId("revise-title", element),
    scope: byId("revise-scope", element),
    task: byId("revise-task", element),
    filesTitle: byId("revise-files-title", element),
    files: byId("revise-files", element),
    proposedTitle: byId("revise-proposed-title", element),
    proposed: byId("revise-proposed", element),
    feedbackShown: byId("revise-feedback", element),
    back: byId("revise-back", HTMLButtonElement),
    send: byId("revise-send", HTMLButtonElement),
  };
}

export type RevisionElements = ReturnType<typeof findRevisionElements>;

// The arguments of `generate_proposal` for the revision preview on screen, and the round it makes.
export interface RevisionRequest extends PreviewRequest {
  round: number;
}

export interface Revision {
  el: RevisionElements;
  // The round of the proposal on screen: 0 for a first proposal.
  made: number;
  request: RevisionRequest | null;
}

const revisions = new WeakMap<Context, Revision>();

export function revisionOf(context: Context): Revision {
  let revision = revisions.get(context);
  if (revision === undefined) {
    revision = { el: findRevisionElements(), made: 0, request: null };
    revisions.set(context, revision);
  }
  return revision;
}

// Applied at every change of the busy gate and after every step of a revision.
export function syncRevision(context: Context): void {
  const { state } = context;
  const revision = revisionOf(context);
  const { el, made } = revision;
  const limited = !canRevise(made);
  el.reviseOpen.disabled = state.busy || state.proposal === null || limited;
  el.reviseLimit.textContent = limited ? REVISION_LIMIT_TEXT : "";
  el.reviseLimit.hidden = !limited;
  if (limited) el.reviseOpen.setAttribute("aria-describedby", el.reviseLimit.id);
  else el.reviseOpen.removeAttribute("aria-describedby");
  el.reviewRound.textContent = made > 0 ? roundText(made) : "";
  el.reviewRound.hidden = made === 0;
  const check = checkFeedback(el.feedback.value);
  el.count.textContent = feedbackCountText(check.count);
  el.count.classList.toggle("is-over", check.over);
  el.preview.disabled = state.busy || state.proposal === null || limited || !check.sendable;
  el.back.disabled = state.busy;
  el.send.disabled = state.busy || revision.request === null;
}

export function showFeedback(context: Context, open: boolean): void {
  const { el } = revisionOf(context);
  el.block.hidden = !open;
  el.reviseOpen.setAttribute("aria-expanded", String(open));
}

// A first proposal starts the rounds again: no label, no revision preview, an empty closed field.
export function forgetRevision(context: Context): void {
  const revision = revisionOf(context);
  revision.made = 0;
  revision.request = null;
  revision.el.feedback.value = "";
  showFeedback(context, false);
  syncRevision(context);
}

export function renderRevisionPreview(context: Context, preview: RevisionPreview, model: string): void {
  const { el } = revisionOf(context);
  el.title.textContent = revisionTitleText(preview.round);
  el.scope.textContent = previewScopeText(context.state.repository);
  writeMarked(el.task, preview.task);
  el.filesTitle.textContent = revisionFilesText(preview.files.length);
  el.files.replaceChildren(...previewRows(preview.files));
  el.proposedTitle.textContent = revisionProposedText(preview.proposed.length);
  el.proposed.replaceChildren(...previewRows(preview.proposed));
  writeMarked(el.feedbackShown, preview.feedback);
  context.el.sendDestination.textContent = destinationText();
  context.el.sendPayload.textContent = revisionPayloadText(preview.files.length, preview.proposed.length, model);
}
