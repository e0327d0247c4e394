// The page's one state record and the values derived from it. The record holds only what the back
// end handed out (ids, summaries, the status) and the user's choices; the access code never enters it.

export type Mode = "ask" | "code";
export type ViewKey = "ask" | "compose" | "preview" | "review" | "applied" | "revise";

export interface ModelInfo {
  id: string;
  nodes: string[];
}

// Gateway records are read member by member, so each member stays `unknown` until a decision tests it.
export interface NodeInfo {
  online?: unknown;
  models?: unknown;
  available?: unknown;
  maxConcurrent?: unknown;
  running?: unknown;
}

export interface QueueInfo {
  enabled?: unknown;
  waiting?: unknown;
}

export interface RepositorySummary {
  root: string;
  branch: string;
  files: string[];
}

// Exactly the arguments of `generate_proposal`.
export interface PreviewRequest {
  previewId: string;
  task: string;
  model: string;
}

export interface Proposal {
  id: string;
  summary: string;
  diff: string;
}

export interface UiState {
  mode: Mode;
  session: unknown;
  connected: boolean;
  models: ModelInfo[];
  model: string;
  statusKnown: boolean;
  nodes: NodeInfo[];
  queue: QueueInfo | null;
  failureCode: string | null;
  repository: RepositorySummary | null;
  selected: string[];
  preview: PreviewRequest | null;
  proposal: Proposal | null;
  generating: boolean;
  busy: boolean;
  view: ViewKey;
}

export const MAX_SELECTED = 3;

export function createState(): UiState {
  return {
    mode: "ask",
    session: null,
    connected: false,
    models: [],
    model: "",
    statusKnown: false,
    nodes: [],
    queue: null,
    failureCode: null,
    repository: null,
    selected: [],
    preview: null,
    proposal: null,
    generating: false,
    busy: false,
    view: "ask",
  };
}

// Everything that belongs to one connection; forgotten at every connect and disconnect.
export function forgetConnection(state: UiState): void {
  state.session = null;
  state.connected = false;
  state.models = [];
  state.model = "";
  state.statusKnown = false;
  state.nodes = [];
  state.queue = null;
  state.failureCode = null;
  state.generating = false;
  state.preview = null;
}

function hasText(text: string): boolean {
  return text.trim() !== "";
}

export function canAsk(state: UiState, question: string): boolean {
  return state.connected && state.model !== "" && hasText(question);
}

export function canPreview(state: UiState, task: string): boolean {
  return (
    state.connected &&
    state.repository !== null &&
    state.selected.length > 0 &&
    state.model !== "" &&
    hasText(task)
  );
}

export function viewForMode(mode: Mode): ViewKey {
  return mode === "ask" ? "ask" : "compose";
}
