// Every element that the script addresses, found once by id at start-up. A missing id is a broken
// page, so the lookup fails loudly instead of leaving a null to trip over later.

function byId<T extends HTMLElement>(id: string, type: { new (): T }): T {
  const element = document.getElementById(id);
  if (!(element instanceof type)) throw new Error(`element #${id} is missing or of the wrong kind`);
  return element;
}

// Elements read and written only through HTMLElement's own members.
const element = HTMLElement;

export function findElements() {
  return {
    modeAsk: byId("mode-ask", HTMLInputElement),
    modeCode: byId("mode-code", HTMLInputElement),
    connectForm: byId("connect-form", HTMLFormElement),
    accessCode: byId("access-code", HTMLInputElement),
    accessCodeError: byId("access-code-error", element),
    connectSubmit: byId("connect-submit", HTMLButtonElement),
    disconnect: byId("disconnect", HTMLButtonElement),
    modelSelect: byId("model-select", HTMLSelectElement),
    workspaceSection: byId("workspace-section", element),
    chooseRepo: byId("choose-repo", HTMLButtonElement),
    repoCard: byId("repo-card", element),
    repoName: byId("repo-name", element),
    repoBranch: byId("repo-branch", element),
    repoPath: byId("repo-path", element),
    contextSection: byId("context-section", element),
    selectedCount: byId("selected-count", element),
    fileFilter: byId("file-filter", HTMLInputElement),
    fileList: byId("file-list", element),

    breadcrumb: byId("breadcrumb", element),
    viewTitle: byId("view-title", element),
    viewLead: byId("view-lead", element),
    statusChip: byId("status-chip", element),
    statusMarker: byId("status-marker", HTMLImageElement),
    statusLabel: byId("status-label", element),
    refreshStatus: byId("refresh-status", HTMLButtonElement),
    statusNodes: byId("status-nodes", element),
    statusQueue: byId("status-queue", element),
    progressLabel: byId("progress-label", element),
    statusDetail: byId("status-detail", element),
    statusNote: byId("status-note", element),
    statusOperation: byId("status-operation", element),
    stage: byId("stage", element),
    generation: byId("generation", element),
    generationProgress: byId("generation-progress", element),
    generationAnnounce: byId("generation-announce", element),
    cancelGeneration: byId("cancel-generation", HTMLButtonElement),
    notice: byId("notice", element),

    views: {
      ask: byId("view-ask", element),
      compose: byId("view-compose", element),
      preview: byId("view-preview", element),
      review: byId("view-review", element),
      applied: byId("view-applied", element),
      revise: byId("view-revise", element),
    },
    rails: {
      "rail-ask": byId("rail-ask", element),
      "rail-boundary": byId("rail-boundary", element),
      "rail-send": byId("rail-send", element),
      "rail-approval": byId("rail-approval", element),
    },

    question: byId("question", HTMLTextAreaElement),
    askSend: byId("ask-send", HTMLButtonElement),
    askError: byId("ask-error", element),
    answerPartial: byId("answer-partial", element),
    answerBlock: byId("answer-block", element),
    answerText: byId("answer-text", element),
    answerRaw: byId("answer-raw", HTMLButtonElement),
    askDestination: byId("ask-destination", element),

    task: byId("task", HTMLTextAreaElement),
    requestSelection: byId("request-selection", element),
    previewSend: byId("preview-send", HTMLButtonElement),

    previewTitle: byId("preview-title", element),
    previewScope: byId("preview-scope", element),
    previewFiles: byId("preview-files", element),
    previewTask: byId("preview-task", element),
    cancelSend: byId("cancel-send", HTMLButtonElement),
    confirmSend: byId("confirm-send", HTMLButtonElement),
    sendDestination: byId("send-destination", element),
    sendPayload: byId("send-payload", element),

    diffPaths: byId("diff-paths", element),
    diffView: byId("diff-view", element),
    hunkCount: byId("hunk-count", element),
    hunkList: byId("hunk-list", element),
    reviewMarks: byId("review-marks", element),
    proposalSummary: byId("proposal-summary", element),
    checkScope: byId("check-scope", element),
    approve: byId("approve", HTMLButtonElement),
    restartRequest: byId("restart-request", HTMLButtonElement),

    worktreePath: byId("worktree-path", element),
    newRequest: byId("new-request", HTMLButtonElement),
    appliedOpen: byId("applied-open", HTMLButtonElement),
    appliedCopyPath: byId("applied-copy-path", HTMLButtonElement),
    appliedCopyDiff: byId("applied-copy-diff", HTMLButtonElement),

    worktreeBlock: byId("worktree-block", element),
    showWorktrees: byId("show-worktrees", HTMLButtonElement),
    worktreeNote: byId("worktree-note", element),
    worktreeList: byId("worktree-list", element),

    approvalDialog: byId("approval-dialog", HTMLDialogElement),
    approvalOperation: byId("approval-operation", element),
    approvalTarget: byId("approval-target", element),
    approvalScope: byId("approval-scope", element),
    approvalDestination: byId("approval-destination", element),
    approvalMarks: byId("approval-marks", element),
    approvalHunks: byId("approval-hunks", element),
    approvalCancel: byId("approval-cancel", HTMLButtonElement),
    approvalConfirm: byId("approval-confirm", HTMLButtonElement),
  };
}

export type Elements = ReturnType<typeof findElements>;
