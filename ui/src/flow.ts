// What the flows share: the failure in force, and running a question or proposal (the generation
// tokens, the busy gate, the watch, the notices and the way to stop it with the button or Escape).

import { errorText, failureCodeOf, invoke } from "./bridge";
import type { Context } from "./context";
import { redrawLead, renderStatus } from "./render";
import { isCancel } from "./status";

// A rejection that carries a code keeps it as the failure in force; one without a code leaves the
// earlier one.
export function recordFailure({ state }: Context, error: unknown): void {
  const code = failureCodeOf(error);
  if (code !== null) state.failureCode = code;
}

// A failed operation: its code drives the status chip, its text the notice.
export function reportFailure(context: Context, error: unknown): void {
  recordFailure(context, error);
  renderStatus(context);
  context.notify(errorText(error), true);
}

// One generating command. Its steps run only while the generation is still the page's: no connect,
// disconnect or newer request began meanwhile and the session is the same.
export interface Generation {
  command: string;
  args: Record<string, unknown>;
  // The notice while the model works.
  notice: string;
  // The answer text is shown as it arrives (a plain question; never a proposal, whose answer is JSON).
  showsText?: boolean;
  succeeded: (result: unknown) => void;
  // After the failure's code is recorded and before its text is notified; `cancelled`: the user
  // stopped it.
  failed: (error: unknown, cancelled: boolean) => void;
  // After either, while the gate is still held: where the keyboard goes on once it is free.
  ended: (cancelled: boolean) => HTMLElement;
}

// What shows whether a generation runs: the chip, the progress word and the lead.
function drawGenerating(context: Context): void {
  renderStatus(context);
  redrawLead(context);
}

export async function runGeneration(context: Context, generation: Generation): Promise<void> {
  const { state } = context;
  const connection = context.connectionGen.current();
  const session = state.session;
  const request = context.requestGen.begin();
  const stillCurrent = () =>
    context.connectionGen.isCurrent(connection) &&
    context.requestGen.isCurrent(request) &&
    state.session === session;
  state.generating = true;
  await context.gate.run(async () => {
    const watch = context.watch.start(stillCurrent, generation.showsText === true);
    drawGenerating(context);
    context.notify(generation.notice, false, true);
    let cancelled = false;
    try {
      const result = await invoke(generation.command, generation.args);
      // The final answer replaces the text so far.
      context.watch.endText(watch);
      if (!stillCurrent()) return undefined;
      generation.succeeded(result);
    } catch (error) {
      if (!stillCurrent()) return undefined;
      recordFailure(context, error);
      cancelled = isCancel(failureCodeOf(error));
      generation.failed(error, cancelled);
      context.notify(errorText(error), true);
    } finally {
      context.watch.stop(watch);
    }
    const target = generation.ended(cancelled);
    state.generating = false;
    return () => {
      drawGenerating(context);
      context.watch.handFocus(target);
    };
  });
}

// Asks the back end to stop the running question or proposal. Its end arrives as the failure of the
// generating command, which `runGeneration` handles.
export async function cancelGeneration(context: Context): Promise<void> {
  const { state, watch } = context;
  if (!state.generating || !watch.running || watch.cancelling) return;
  watch.cancelling = true;
  const connection = context.connectionGen.current();
  try {
    await invoke("cancel_chat");
  } catch (error) {
    if (!context.connectionGen.isCurrent(connection)) return;
    watch.cancelling = false;
    context.notify(errorText(error), true);
  }
}

export function wireGeneration(context: Context): void {
  const { el } = context;
  el.cancelGeneration.addEventListener("click", () => void cancelGeneration(context));
  document.addEventListener("keydown", (event) => {
    // Escape inside the approval dialog belongs to the dialog.
    if (event.key !== "Escape" || !context.state.generating || el.approvalDialog.open) return;
    event.preventDefault();
    void cancelGeneration(context);
  });
}
