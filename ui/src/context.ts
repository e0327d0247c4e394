// What every flow works on: the state record, the elements, the generation counters, the busy gate,
// the watch on a running generation and the notice. One per page, made at start-up.

import { BusyGate, GenerationCounter } from "./counters";
import type { Elements } from "./elements";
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
  const context: Context = {
    state,
    el,
    connectionGen: new GenerationCounter(),
    statusGen: new GenerationCounter(),
    requestGen: new GenerationCounter(),
    folderGen: new GenerationCounter(),
    gate: new BusyGate((busy) => setBusy(context, busy)),
    watch: new GenerationWatch(el),
    notify,
  };
  return context;
}
