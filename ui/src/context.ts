// What every flow works on: the state record, the elements, the generation counters, the busy gate,
// the watch on a running generation and the notice. One per page, made at start-up. The gate hands
// the keyboard on when a command it held has taken the focus away.

import { BusyGate, GenerationCounter } from "./counters";
import type { Elements } from "./elements";
import { FocusKeeper } from "./focus";
import { GenerationWatch } from "./generation";
import type { UiState } from "./state";

export interface Context {
  state: UiState;
  el: Elements;
  // Every connect and disconnect: a result from before it is dropped by every flow.
  connectionGen: GenerationCounter;
  // Every status refresh: a status result overtaken by a newer refresh is dropped.
  statusGen: GenerationCounter;
  // Every question and proposal: an answer from an abandoned request is dropped.
  requestGen: GenerationCounter;
  // Every folder choice.
  folderGen: GenerationCounter;
  gate: BusyGate;
  watch: GenerationWatch;
  notify: (text: string, error?: boolean, sticky?: boolean) => void;
}

export function createContext(
  state: UiState,
  el: Elements,
  setBusy: (context: Context, busy: boolean) => void,
  notify: Context["notify"],
): Context {
  const focus = new FocusKeeper();
  const context: Context = {
    state,
    el,
    connectionGen: new GenerationCounter(),
    statusGen: new GenerationCounter(),
    requestGen: new GenerationCounter(),
    folderGen: new GenerationCounter(),
    gate: new BusyGate((busy) => {
      // What had the focus is read before the controls are disabled, which may blur it.
      if (busy) focus.busy(true, context);
      setBusy(context, busy);
      if (!busy) focus.busy(false, context);
    }),
    watch: new GenerationWatch(el),
    notify,
  };
  return context;
}
