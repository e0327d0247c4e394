// Entry of the interface script: finds the elements, sets the start state and connects each control
// to its flow.

import { destinationText } from "./change";
import {
  cancelApproval,
  cancelPreview,
  chooseFolder,
  approve,
  openApproval,
  preview,
  restartRequest,
  send,
  toggleFile,
  trapDialogFocus,
  wireReview,
} from "./code-flow";
import { toggleRawAnswer } from "./answer";
import {
  ask,
  chooseModel,
  connect,
  disconnect,
  markAccessCode,
  refreshAndReport,
  switchMode,
} from "./connection-flow";
import { createContext, type Context } from "./context";
import { findElements } from "./elements";
import { keepFileRowsInSight, keepTabInPage } from "./focus";
import { wireGeneration } from "./flow";
import { createNotifier } from "./notice";
import {
  renderFileList,
  renderModels,
  renderStatus,
  setBusy,
  showView,
  syncPurpose,
  updateAskButton,
  updateSelection,
} from "./render";
import { wireRevision } from "./revision-flow";
import { syncRevision } from "./revision-view";
import { createState } from "./state";
import { wireWorktrees } from "./worktree-flow";

function start(context: Context): void {
  context.el.askDestination.textContent = destinationText();
  renderModels(context);
  renderStatus(context);
  syncPurpose(context);
  showView(context, "ask");
  updateSelection(context);
  updateAskButton(context);
  setBusy(context, false);
}

function wire(context: Context): void {
  const { el } = context;
  el.connectForm.addEventListener("submit", (event) => {
    event.preventDefault();
    void connect(context);
  });
  el.accessCode.addEventListener("input", () => markAccessCode(context, null));
  el.disconnect.addEventListener("click", () => void disconnect(context));
  el.refreshStatus.addEventListener("click", () => void refreshAndReport(context));
  el.modelSelect.addEventListener("change", () => chooseModel(context));
  for (const radio of [el.modeAsk, el.modeCode]) {
    radio.addEventListener("change", () => void switchMode(context, radio.value === "code" ? "code" : "ask"));
  }
  el.question.addEventListener("input", () => updateAskButton(context));
  el.askSend.addEventListener("click", () => void ask(context));
  el.answerRaw.addEventListener("click", () => toggleRawAnswer(context));

  el.chooseRepo.addEventListener("click", () => void chooseFolder(context));
  el.fileFilter.addEventListener("input", () => {
    renderFileList(context);
    keepFileRowsInSight(context);
  });
  el.fileList.addEventListener("change", (event) => {
    if (event.target instanceof HTMLInputElement && event.target.type === "checkbox") {
      toggleFile(context, event.target);
    }
  });
  el.task.addEventListener("input", () => updateSelection(context));
  el.previewSend.addEventListener("click", () => void preview(context));
  el.cancelSend.addEventListener("click", () => void cancelPreview(context));
  el.confirmSend.addEventListener("click", () => void send(context));
  el.approve.addEventListener("click", () => void openApproval(context));
  el.approvalCancel.addEventListener("click", () => cancelApproval(context));
  el.approvalConfirm.addEventListener("click", () => void approve(context));
  el.approvalDialog.addEventListener("keydown", (event) => trapDialogFocus(context, event));
  el.restartRequest.addEventListener("click", () =>
    void restartRequest(context, "依頼を編集できます。対象ファイルと依頼文はそのままです。"),
  );
  el.newRequest.addEventListener("click", () => void restartRequest(context));
  wireGeneration(context);
  wireWorktrees(context);
  wireReview(context);
  document.addEventListener("keydown", keepTabInPage);
}

// The shell reloads the page with a "reloaded" mark when the page's web process was lost, and the
// connection with it: tell the user once, then drop the mark so that no later load repeats it.
function announceReload(context: Context): void {
  if (!new URLSearchParams(location.search).has("reloaded")) return;
  history.replaceState(null, "", location.pathname);
  context.notify("画面を再読み込みしました。もう一度接続してください", false, true);
  context.el.accessCode.focus();
}

const el = findElements();
const context = createContext(
  createState(),
  el,
  (context, busy) => {
    setBusy(context, busy);
    syncRevision(context);
  },
  createNotifier(el.notice),
);
wire(context);
wireRevision(context);
start(context);
announceReload(context);
