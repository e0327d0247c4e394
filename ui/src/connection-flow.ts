// The GATEWAY section and the plain question: connect, disconnect, status refresh, model choice,
// purpose switch and asking. Each flow takes its generation tokens before it awaits the bridge and
// touches the page afterwards only while they are current.

import { showAnswer } from "./answer";
import { errorText, failureCodeOf, invoke, readAnswerText, readModels, readStatus, sessionOf } from "./bridge";
import type { Context } from "./context";
import { recordFailure, reportFailure, runGeneration } from "./flow";
import {
  clearAnswer,
  clearProposal,
  renderModels,
  renderStatus,
  showDisconnect,
  showView,
  syncPurpose,
  updateAskButton,
  updateSelection,
} from "./render";
import { canAsk, forgetConnection, type Mode, viewForMode } from "./state";

// Starts a new connection generation and resets the page to "never connected" in the current purpose.
function beginConnectionChange(context: Context): number {
  context.statusGen.invalidate();
  context.requestGen.invalidate();
  const connection = context.connectionGen.begin();
  context.watch.stop();
  forgetConnection(context.state);
  clearProposal(context);
  clearAnswer(context);
  showDisconnect(context);
  renderModels(context);
  renderStatus(context);
  showView(context, viewForMode(context.state.mode));
  return connection;
}

export const ACCESS_CODE_MISSING = "アクセスコードを入力してください";

// The access-code field is marked invalid only once a check has failed, and clear again as soon as
// the user types or a connect gets through.
export function markAccessCode({ el }: Context, message: string | null): void {
  if (message === null) el.accessCode.removeAttribute("aria-invalid");
  else el.accessCode.setAttribute("aria-invalid", "true");
  el.accessCodeError.textContent = message ?? "";
  el.accessCodeError.hidden = message === null;
}

export async function connect(context: Context): Promise<void> {
  const { state, el } = context;
  if (state.busy || el.connectSubmit.disabled) return;
  const accessCode = el.accessCode.value;
  // An empty code is never sent: the page says so in its own words and the keyboard stays on the field.
  if (accessCode === "") {
    markAccessCode(context, ACCESS_CODE_MISSING);
    el.accessCode.focus();
    return;
  }
  markAccessCode(context, null);
  const connection = beginConnectionChange(context);
  await context.gate.run(async () => {
    try {
      const result = await invoke("connect_gateway", { accessCode });
      if (!context.connectionGen.isCurrent(connection)) return undefined;
      el.accessCode.value = "";
      state.session = sessionOf(result);
      state.connected = true;
      state.models = readModels(result);
      state.model = state.models[0]?.id ?? "";
      showDisconnect(context);
      renderModels(context);
      renderStatus(context);
      updateSelection(context);
      updateAskButton(context);
    } catch (error) {
      if (!context.connectionGen.isCurrent(connection)) return undefined;
      reportFailure(context, error);
      // A code the gateway refused is the one check of the field that can fail; the notice says why.
      if (failureCodeOf(error) === "unauthorized") el.accessCode.setAttribute("aria-invalid", "true");
      return undefined;
    }
    return async () => {
      context.notify("ゲートウェイへ接続しました。ノードの状態を確認しています。");
      await refreshAndReport(context);
    };
  });
}

export async function disconnect(context: Context): Promise<void> {
  if (context.state.busy) return;
  const connection = beginConnectionChange(context);
  updateSelection(context);
  updateAskButton(context);
  await context.gate.run(async () => {
    try {
      await invoke("disconnect_gateway");
      if (context.connectionGen.isCurrent(connection)) context.notify("接続を切断しました");
    } catch (error) {
      if (context.connectionGen.isCurrent(connection)) context.notify(errorText(error), true);
    }
    return undefined;
  });
}

// Asks for the gateway's status without the busy gate. A result is kept only if no connect,
// disconnect or newer refresh began meanwhile and it belongs to the same session. A kept failure is
// thrown on to the caller; a dropped one is not.
export async function refreshStatus(context: Context): Promise<void> {
  const { state } = context;
  if (!state.connected) return;
  const connection = context.connectionGen.current();
  const statusToken = context.statusGen.begin();
  const session = state.session;
  const stillCurrent = () =>
    context.connectionGen.isCurrent(connection) &&
    context.statusGen.isCurrent(statusToken) &&
    state.session === session;
  let result: unknown;
  try {
    result = await invoke("gateway_status");
  } catch (error) {
    if (!stillCurrent()) return;
    state.nodes = [];
    state.queue = null;
    state.statusKnown = false;
    recordFailure(context, error);
    renderStatus(context);
    throw error;
  }
  if (!stillCurrent() || sessionOf(result) !== session) return;
  const status = readStatus(result);
  state.nodes = status.nodes;
  state.queue = status.queue;
  state.statusKnown = true;
  state.failureCode = null;
  renderStatus(context);
}

// A refresh whose failure is notified while the connection it started in is still current.
export async function refreshAndReport(context: Context): Promise<void> {
  const connection = context.connectionGen.current();
  try {
    await refreshStatus(context);
  } catch (error) {
    if (context.connectionGen.isCurrent(connection)) context.notify(errorText(error), true);
  }
}

export function chooseModel(context: Context): void {
  context.state.model = context.el.modelSelect.value;
  renderStatus(context);
  updateSelection(context);
  updateAskButton(context);
}

export async function switchMode(context: Context, mode: Mode): Promise<void> {
  const { state, el } = context;
  if (state.busy || mode === state.mode) {
    syncPurpose(context);
    return;
  }
  const connection = context.connectionGen.current();
  context.requestGen.invalidate();
  state.mode = mode;
  state.preview = null;
  clearProposal(context);
  clearAnswer(context);
  syncPurpose(context);
  showView(context, viewForMode(mode));
  await context.gate.run(async () => {
    try {
      await invoke("discard_proposal");
    } catch (error) {
      if (context.connectionGen.isCurrent(connection)) context.notify(errorText(error), true);
    }
    if (!context.connectionGen.isCurrent(connection)) return undefined;
    return () => {
      updateAskButton(context);
      updateSelection(context);
      (mode === "ask" ? el.question : el.task).focus();
    };
  });
}

export async function ask(context: Context): Promise<void> {
  const { state, el } = context;
  if (state.busy || !canAsk(state, el.question.value)) return;
  const question = el.question.value.trim();
  const model = el.modelSelect.value;
  const session = state.session;
  state.preview = null;
  clearProposal(context);
  clearAnswer(context);
  await runGeneration(context, {
    command: "ask_question",
    args: { question, model },
    showsText: true,
    notice: "ローカルモデルが回答を作成中です。完了までお待ちください。",
    succeeded: (result) => {
      // An answer that belongs to another session is not shown.
      if (sessionOf(result) !== session) return;
      state.failureCode = null;
      const text = readAnswerText(result);
      showAnswer(context, text);
      context.notify("回答が届きました");
    },
    failed: (error, cancelled) => {
      // A question the user stopped is no failure to keep on show: the notice says it, the text stays.
      if (cancelled) return;
      el.askError.textContent = errorText(error);
      el.askError.hidden = false;
    },
    ended: () => (el.answerBlock.hidden ? el.question : el.answerText),
  });
}
