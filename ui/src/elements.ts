// Every element that the script addresses, found once by id at start-up. A missing id is a broken
// page, so the lookup fails loudly instead of leaving a null to trip over later.

function byId<T extends HTMLElement>(id: string, type: { new (): T }): T {
  const element = document.getElementById(id);
  if (!(element instanceof type)) throw new Error(`element #${id} is missing or of the wrong kind`);
  return element;
}

const div = HTMLElement;

export function findElements() {
  return {
    modeAsk: byId("mode-ask", HTMLInputElement),
    modeCode: byId("mode-code", HTMLInputElement),
    connectForm: byId("connect-form", HTMLFormElement),
    accessCode: byId("access-code", HTMLInputElement),
    connectSubmit: byId("connect-submit", HTMLButtonElement),
    disconnect: byId("disconnect", HTMLButtonElement),
    modelSelect: byId("model-select", HTMLSelectElement),
    workspaceSection: byId("workspace-section", div),
    chooseRepo: byId("choose-repo", HTMLButtonElement),
    repoCard: byId("repo-card", div),
    repoName: byId("repo-name", div),
    repoBranch: byId("repo-branch", div),
    repoPath: byId("repo-path", div),
    contextSection: byId("context-section", div),
    selectedCount: byId("selected-count", div),
    fileFilter: byId("file-filter", HTMLInputElement),
    fileList: byId("file-list", div),

    breadcrumb: byId("breadcrumb", div),
    viewTitle: byId("view-title", div),
    viewLead: byId("view-lead", div),
    statusChip: byId("status-chip", div),
    statusMarker: byId("status-marker", HTMLImageElement),
    statusLabel: byId("status-label", div),
    refreshStatus: byId("refresh-status", HTMLButtonElement),
    statusNodes: byId("status-nodes", div),
    statusQueue: byId("status-queue", div),
    progressLabel: byId("progress-label", div),
    statusDetail: byId("status-detail", div),
    statusNote: byId("status-note", div),
    statusOperation: byId("status-operation", div),
    stage: byId("stage", div),
    notice: byId("notice", div),

    views: {
      ask: byId("view-ask", div),
      compose: byId("view-compose", div),
      preview: byId("view-preview", div),
      review: byId("view-review", div),
      applied: byId("view-applied", div),
    },
    rails: {
      "rail-ask": byId("rail-ask", div),
      "rail-boundary": byId("rail-boundary", div),
      "rail-send": byId("rail-send", div),
      "rail-approval": byId("rail-approval", div),
    },

    question: byId("question", HTMLTextAreaElement),
    askSend: byId("ask-send", HTMLButtonElement),
    askError: byId("ask-error", div),
    answerBlock: byId("answer-block", div),
    answerText: byId("answer-text", div),
    askDestination: byId("ask-destination", div),

    task: byId("task", HTMLTextAreaElement),
    requestSelection: byId("request-selection", div),
    previewSend: byId("preview-send", HTMLButtonElement),

    previewTitle: byId("preview-title", div),
    previewScope: byId("preview-scope", div),
    previewFiles: byId("preview-files", div),
    previewTask: byId("preview-task", div),
    cancelSend: byId("cancel-send", HTMLButtonElement),
    confirmSend: byId("confirm-send", HTMLButtonElement),
    sendDestination: byId("send-destination", div),
    sendPayload: byId("send-payload", div),

    diffPaths: byId("diff-paths", div),
    diffView: byId("diff-view", div),
    proposalSummary: byId("proposal-summary", div),
    checkScope: byId("check-scope", div),
    approve: byId("approve", HTMLButtonElement),
    restartRequest: byId("restart-request", HTMLButtonElement),

    worktreePath: byId("worktree-path", div),
    newRequest: byId("new-request", HTMLButtonElement),

    approvalDialog: byId("approval-dialog", HTMLDialogElement),
    approvalOperation: byId("approval-operation", div),
    approvalTarget: byId("approval-target", div),
    approvalScope: byId("approval-scope", div),
    approvalDestination: byId("approval-destination", div),
    approvalCancel: byId("approval-cancel", HTMLButtonElement),
    approvalConfirm: byId("approval-confirm", HTMLButtonElement),
  };
}

export type Elements = ReturnType<typeof findElements>;
