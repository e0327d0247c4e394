// Drawing the state into the page. Each function applies what a pure decision returns; none of them
// calls the bridge.

import type { PreviewFile } from "./bridge";
import {
  approvalTexts,
  branchText,
  checkScopeText,
  diffPathsText,
  fileListNote,
  formatSize,
  previewIndexText,
  previewScopeText,
  previewTitleText,
  repoName,
  requestSelectionText,
  selectedCountText,
  sendPayloadText,
  utf8Length,
  destinationText,
  markedPlaces,
  walkDiff,
} from "./change";
import type { Context } from "./context";
import { drawReview, forgetReview, hunkChoice, layeredNodes } from "./diff-view";
import { FileFilter, type FilterAnswer } from "./file-filter";
import { highlightRuns, languageFor } from "./highlight";
import { approvalHunksText } from "./hunks";
import { markPieces, marksWarningText, type TextPiece } from "./invisible";
import { canAsk, canPreview, type RepositorySummary, type ViewKey } from "./state";
import { statusDisplay } from "./status";
import { progressLabel, RAIL_IDS, VIEW_KEYS, viewDisplay, viewLead } from "./views";

export function renderStatus({ state, el }: Context): void {
  const shown = statusDisplay(state);
  el.statusChip.className = shown.chipClass;
  el.statusMarker.src = shown.marker;
  el.statusLabel.textContent = shown.label;
  el.statusDetail.textContent = shown.detail;
  el.statusNote.textContent = shown.note;
  el.statusNodes.textContent = shown.nodes;
  el.statusQueue.textContent = shown.queue;
  el.statusOperation.textContent = shown.operation ?? "";
  el.statusOperation.hidden = shown.operation === null;
}

export function renderProgress({ state, el }: Context): void {
  el.progressLabel.textContent = progressLabel(state);
}

// Applied at every change of the busy gate.
export function setBusy(context: Context, busy: boolean): void {
  const { state, el } = context;
  state.busy = busy;
  for (const control of [
    el.question,
    el.modeAsk,
    el.modeCode,
    el.chooseRepo,
    el.confirmSend,
    el.cancelSend,
    el.connectSubmit,
    el.accessCode,
    el.disconnect,
    el.restartRequest,
  ]) {
    control.disabled = busy;
  }
  el.approve.disabled = busy || state.proposal === null;
  el.refreshStatus.disabled = busy || !state.connected;
  updateAskButton(context);
  updateSelection(context);
  renderProgress(context);
}

export function updateAskButton({ state, el }: Context): void {
  el.askSend.disabled = state.busy || !canAsk(state, el.question.value);
}

export function updateSelection({ state, el }: Context): void {
  el.selectedCount.textContent = selectedCountText(state.selected);
  el.requestSelection.textContent = requestSelectionText(state.selected);
  el.previewSend.disabled = state.busy || !canPreview(state, el.task.value);
}

export function showView(context: Context, key: ViewKey): void {
  const { state, el } = context;
  state.view = key;
  const shown = viewDisplay(key, state);
  for (const view of VIEW_KEYS) el.views[view].hidden = view !== key;
  for (const rail of RAIL_IDS) el.rails[rail].hidden = rail !== shown.rail;
  el.breadcrumb.textContent = shown.breadcrumb;
  el.viewTitle.textContent = shown.title;
  el.viewLead.textContent = shown.lead;
  el.stage.className = shown.stageClass;
  renderProgress(context);
}

export function redrawLead({ state, el }: Context): void {
  el.viewLead.textContent = viewLead(state);
}

export function renderModels({ state, el }: Context): void {
  const select = el.modelSelect;
  select.replaceChildren();
  if (state.models.length === 0) {
    select.append(new Option(state.connected ? "利用できるモデルがありません" : "接続後に選択", ""));
  } else {
    for (const model of state.models) {
      select.append(new Option(`${model.id} · ${model.nodes.join(", ")}`, model.id));
    }
  }
  select.value = state.model;
  select.disabled = state.models.length === 0;
}

// The radios follow `mode`; WORKSPACE shows only for a code change, CONTEXT only once a repository is open.
export function syncPurpose({ state, el }: Context): void {
  el.modeAsk.checked = state.mode === "ask";
  el.modeCode.checked = state.mode === "code";
  el.workspaceSection.hidden = state.mode !== "code";
  el.contextSection.hidden = state.mode !== "code" || state.repository === null;
}

export function clearAnswer({ el }: Context): void {
  el.answerText.textContent = "";
  el.answerBlock.hidden = true;
  el.askError.textContent = "";
  el.askError.hidden = true;
}

export function clearProposal({ state, el }: Context): void {
  state.proposal = null;
  el.proposalSummary.textContent = "";
  el.diffPaths.textContent = "";
  el.diffView.replaceChildren();
  forgetReview(el);
  el.reviewMarks.hidden = true;
  el.approvalMarks.hidden = true;
  el.approve.disabled = true;
}

export function showDisconnect({ state, el }: Context): void {
  el.disconnect.hidden = !state.connected;
}

export function renderRepositoryCard({ el }: Context, repository: RepositorySummary): void {
  el.repoName.textContent = repoName(repository);
  el.repoBranch.textContent = branchText(repository);
  el.repoPath.textContent = repository.root;
  el.repoCard.hidden = false;
}

// One filter per opened repository, so that the filter keeps its work between keystrokes.
const filters = new WeakMap<RepositorySummary, FileFilter>();

function filterOf(repository: RepositorySummary): FileFilter {
  let filter = filters.get(repository);
  if (filter === undefined) {
    filter = new FileFilter(repository.files);
    filters.set(repository, filter);
  }
  return filter;
}

// The rows appended for `paths` from the `from`th on.
function appendFileRows(target: Node, { state }: Context, paths: readonly string[], from: number): void {
  for (let k = from; k < paths.length; k++) {
    const path = paths[k]!;
    const row = document.createElement("label");
    row.className = "file-row";
    const box = document.createElement("input");
    box.type = "checkbox";
    box.value = path;
    // Named by its path itself: a row off screen is not laid out, so its label text names nothing.
    box.setAttribute("aria-label", path);
    box.checked = state.selected.includes(path);
    const name = document.createElement("span");
    name.textContent = path;
    row.append(box, name);
    target.appendChild(row);
  }
}

function appendFileListNote(target: Node, answer: FilterAnswer): void {
  const note = fileListNote(answer);
  if (note === null) return;
  const closing = document.createElement("p");
  closing.className = "empty-files";
  closing.textContent = note;
  target.appendChild(closing);
}

// The answer still being counted on a long list: its rows and closing note follow in later tasks
// (posted to a channel, not timed), a slice each, until the count is done or the list is drawn anew.
let fileListFill = 0;
let fileListSlices: MessageChannel | null = null;

// A channel of its own for each drawing, so that a slice posted for an earlier one is never delivered.
function sliceChannel(run: () => void): MessageChannel {
  fileListSlices?.port1.close();
  fileListSlices = new MessageChannel();
  fileListSlices.port1.onmessage = run;
  return fileListSlices;
}

export function renderFileList(context: Context): void {
  const { state, el } = context;
  const fill = ++fileListFill;
  const repository = state.repository;
  if (repository === null) {
    el.fileList.replaceChildren();
    return;
  }
  const filter = filterOf(repository);
  const answer = filter.query(el.fileFilter.value);
  const rows = document.createDocumentFragment();
  appendFileRows(rows, context, answer.shown, 0);
  if (answer.complete) appendFileListNote(rows, answer);
  el.fileList.replaceChildren(rows);
  if (answer.complete) return;
  let drawn = answer.shown.length;
  const proceed = () => {
    if (fill !== fileListFill || state.repository !== repository) return;
    const more = filter.proceed();
    appendFileRows(el.fileList, context, more.shown, drawn);
    drawn = more.shown.length;
    if (more.complete) appendFileListNote(el.fileList, more);
    else slices.port2.postMessage(null);
  };
  const slices = sliceChannel(proceed);
  slices.port2.postMessage(null);
}

// A file's whole text, coloured by the language its name says when a grammar claims it (else left
// as it is).
function writeCode(target: HTMLElement, path: string, text: string): void {
  const language = languageFor(path);
  const runs = language === null ? null : highlightRuns(language, text);
  if (runs !== null && runs.length > 0) target.replaceChildren(...layeredNodes(text, runs, []));
}

export function renderPreview(
  { state, el }: Context,
  files: readonly PreviewFile[],
  task: string,
  model: string,
): void {
  el.previewTitle.textContent = previewTitleText(files.length);
  el.previewScope.textContent = previewScopeText(state.repository);
  el.previewFiles.replaceChildren(...previewRows(files));
  el.previewTask.textContent = task;
  el.sendDestination.textContent = destinationText();
  el.sendPayload.textContent = sendPayloadText(files.length, model);
}

// The disclosure rows of a send preview: position, path and size, the whole content when opened.
export function previewRows(files: readonly PreviewFile[]): HTMLElement[] {
  return files.map((file, position) => {
    const row = document.createElement("details");
    const summary = document.createElement("summary");
    const index = document.createElement("span");
    index.className = "row-index";
    index.textContent = previewIndexText(position);
    const path = document.createElement("span");
    path.className = "row-path";
    writeMarked(path, file.path);
    const size = document.createElement("span");
    size.className = "row-size";
    size.textContent = formatSize(utf8Length(file.content));
    summary.append(index, path, size);
    const content = document.createElement("pre");
    writeMarked(content, file.content);
    // Screen readers hear the summary as a button that says whether the full text is open.
    summary.setAttribute("role", "button");
    summary.setAttribute("aria-expanded", "false");
    row.addEventListener("toggle", () => summary.setAttribute("aria-expanded", String(row.open)));
    // Coloured when first opened, so that showing the preview costs no highlighting.
    const colour = () => {
      if (!row.open) return;
      row.removeEventListener("toggle", colour);
      writeCode(content, file.path, file.content);
    };
    row.addEventListener("toggle", colour);
    row.append(summary, content);
    return row;
  });
}

// Draws one marked character: a small chip that still holds the character itself, isolated and
// sized to nothing, so that it reorders nothing around it and copying gives the real text.
export function markChip(char: string, mark: NonNullable<TextPiece["mark"]>): HTMLElement {
  const chip = document.createElement("span");
  chip.className = "invisible-mark";
  chip.dataset.mark = mark.label;
  chip.setAttribute("role", "img");
  chip.setAttribute("aria-label", mark.name);
  chip.title = mark.name;
  chip.textContent = char;
  return chip;
}

// The nodes of outside text with every marked character (invisible, control or lookalike) as a chip.
export function markedNodes(text: string, lineFeedFollows = false): (string | HTMLElement)[] {
  return markPieces(text, lineFeedFollows).map((piece) => (piece.mark === null ? piece.text : markChip(piece.text, piece.mark)));
}

// Writes outside text into `target` with every marked character as a chip. Text without such
// characters is written exactly as plain text.
export function writeMarked(target: HTMLElement, text: string, lineFeedFollows = false): void {
  const nodes = markedNodes(text, lineFeedFollows);
  if (nodes.every((node) => typeof node === "string")) {
    target.textContent = text;
    return;
  }
  target.replaceChildren(...nodes);
}

// `narrowed`: the diff replaces the proposal's after a choice of its hunks.
export function renderProposal(context: Context, diff: string, summary: string, narrowed = false): void {
  const { el } = context;
  const walked = walkDiff(diff);
  writeMarked(el.proposalSummary, summary);
  writeMarked(el.diffPaths, diffPathsText(walked.paths));
  el.checkScope.textContent = checkScopeText(walked.paths);
  drawReview(el, walked, narrowed);
  const places = markedPlaces(walked, summary);
  el.reviewMarks.hidden = places.length === 0;
}

export function fillApprovalDialog({ state, el }: Context, diff: string, summary: string): void {
  const walked = walkDiff(diff);
  const texts = approvalTexts(state.repository, walked.paths);
  el.approvalOperation.textContent = texts.operation;
  el.approvalTarget.textContent = texts.target;
  writeMarked(el.approvalScope, texts.scope);
  el.approvalDestination.textContent = texts.destination;
  const choice = hunkChoice();
  el.approvalHunks.textContent = approvalHunksText(choice.total, choice.chosen.length);
  el.approvalHunks.hidden = choice.total === 0;
  const places = markedPlaces(walked, summary);
  writeMarked(el.approvalMarks, marksWarningText(places));
  el.approvalMarks.hidden = places.length === 0;
}
