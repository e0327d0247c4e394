// The connection-status decision: which of the chip's words applies, and every text of the status
// area. Pure; the page draws what `statusDisplay` returns.

import { FAILURE_CODES } from "./generated/failure-codes";
import type { NodeInfo, QueueInfo, UiState } from "./state";

export type StatusKey =
  | "ready"
  | "busy"
  | "capacity_full"
  | "model_missing"
  | "disconnected"
  | "auth_required"
  | "upstream_error"
  | "unknown"
  | "unreported";

export type Tone = "" | "is-ready" | "is-busy" | "is-warn" | "is-off";

interface StatusEntry {
  label: string;
  tone: Tone;
  detail: string;
}

const CHECKING = "確認中";

// "unknown": no status is known yet; "unreported": candidates exist but none reported a free slot and
// at least one reported no capacity at all.
export const STATUS_TABLE: Record<StatusKey, StatusEntry> = {
  ready: {
    label: "利用可能",
    tone: "is-ready",
    detail: "選択中のモデルを実行できるノードに空きがあります。",
  },
  busy: {
    label: "生成中",
    tone: "is-busy",
    detail: "この依頼を生成しています。完了するまで、次の依頼は送れません。",
  },
  capacity_full: {
    label: "処理枠なし",
    tone: "is-warn",
    detail: "適合ノードがすべて満杯です。待ち行列は持たないので、少し待ってから送り直してください。",
  },
  model_missing: {
    label: "モデル未設定",
    tone: "is-warn",
    detail: "選択中のモデルを持つ稼働ノードがありません。別のモデルを選んでください。",
  },
  disconnected: {
    label: "接続不可",
    tone: "is-off",
    detail: "ゲートウェイからHTTP応答がありません。VPNとネットワークの接続を確認してください。",
  },
  auth_required: {
    label: "認証が必要",
    tone: "is-warn",
    detail: "ゲートウェイが資格情報を受け付けませんでした。アクセスコードでログインし直してください。",
  },
  upstream_error: {
    label: "モデル側エラー",
    tone: "is-warn",
    detail: "上流のモデルが応答しないか、異常な応答を返しました。",
  },
  unknown: {
    label: CHECKING,
    tone: "",
    detail: "ゲートウェイの状態をまだ確認できていません。",
  },
  unreported: {
    label: CHECKING,
    tone: "",
    detail:
      "選択中のモデルを持つ稼働ノードはありますが、空き枠が報告されていません。満杯かどうかは分かりません。",
  },
};

export const MARKER_BY_TONE: Record<Tone, string> = {
  "is-ready": "/assets/status-marker-ready.svg",
  "is-busy": "/assets/status-marker-busy.svg",
  "is-warn": "/assets/status-marker-warn.svg",
  "is-off": "/assets/status-marker-off.svg",
  "": "/assets/status-marker-off.svg",
};

// What the page does with each failure code comes from the gateway's failure-code table: some codes
// decide the chip by themselves, some show their message as an operation error, and a cancel shows
// nothing beyond the notice.
export { FAILURE_CODES };

const STATUS_BY_FAILURE: ReadonlyMap<string, StatusKey> = new Map(
  FAILURE_CODES.flatMap((row): [string, StatusKey][] => (row.page === "status" ? [[row.code, row.status]] : [])),
);

const OPERATION_ERRORS: ReadonlyMap<string, string> = new Map(
  FAILURE_CODES.flatMap((row): [string, string][] => (row.page === "operation_error" ? [[row.code, row.message]] : [])),
);

const CANCEL_CODES: ReadonlySet<string> = new Set(
  FAILURE_CODES.flatMap((row) => (row.page === "cancel" ? [row.code] : [])),
);

function statusForFailure(code: string | null): StatusKey | null {
  return code === null ? null : (STATUS_BY_FAILURE.get(code) ?? null);
}

// A failure that the user's own cancel caused: nothing went wrong, so nothing else changes.
export function isCancel(code: string | null): boolean {
  return code !== null && CANCEL_CODES.has(code);
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

// Free slots of a node, or null when the node does not report them.
export function nodeCapacity(node: NodeInfo): number | null {
  if (isCount(node.available)) return node.available;
  if (isCount(node.maxConcurrent) && isCount(node.running)) {
    return Math.max(0, node.maxConcurrent - node.running);
  }
  return null;
}

export interface StatusInput {
  generating: boolean;
  failureCode: string | null;
  statusKnown: boolean;
  nodes: NodeInfo[];
  model: string;
}

function servesModel(node: NodeInfo, model: string): boolean {
  return node.online === true && Array.isArray(node.models) && node.models.includes(model);
}

export function statusKeyFor(input: StatusInput): StatusKey {
  if (input.generating) return "busy";
  const byFailure = statusForFailure(input.failureCode);
  if (byFailure !== null) return byFailure;
  if (!input.statusKnown) return "unknown";
  if (input.model === "") return "model_missing";
  const candidates = input.nodes.filter((node) => servesModel(node, input.model));
  if (candidates.length === 0) return "model_missing";
  const capacities = candidates.map(nodeCapacity);
  if (capacities.some((free) => free !== null && free > 0)) return "ready";
  if (capacities.every((free) => free !== null)) return "capacity_full";
  return "unreported";
}

export function nodesText(statusKnown: boolean, nodes: NodeInfo[]): string {
  if (!statusKnown) return "不明";
  const online = nodes.filter((node) => node.online === true).length;
  return `${online} / ${nodes.length} ノード稼働`;
}

export function queueText(statusKnown: boolean, queue: QueueInfo | null): string {
  if (!statusKnown || queue === null) return "不明";
  const waiting = isCount(queue.waiting) ? `待ち ${queue.waiting} 件` : "待ち件数は不明";
  return queue.enabled === true ? `待ち行列あり（${waiting}）` : `待ち行列なし（${waiting}）`;
}

// The operation error line, or null when it is hidden.
export function operationErrorText(code: string | null): string | null {
  if (code === null || isCancel(code) || statusForFailure(code) !== null) return null;
  const message = OPERATION_ERRORS.get(code);
  if (message !== undefined) return `操作エラー：${message}`;
  return `操作エラー：原因を特定できない失敗が届きました（${code}）`;
}

export const STATUS_NOTE =
  "表示は最後に確認した時点の値です。読み取りは実行枠を予約しないので、送信時に満杯で断られることがあります。";

export interface StatusDisplay {
  key: StatusKey;
  chipClass: string;
  marker: string;
  label: string;
  detail: string;
  note: string;
  nodes: string;
  queue: string;
  operation: string | null;
}

export function statusDisplay(state: UiState): StatusDisplay {
  const key = statusKeyFor(state);
  const entry = STATUS_TABLE[key];
  return {
    key,
    chipClass: entry.tone === "" ? "chip" : `chip ${entry.tone}`,
    marker: MARKER_BY_TONE[entry.tone],
    label: entry.label,
    detail: entry.detail,
    note: state.statusKnown ? STATUS_NOTE : "",
    nodes: nodesText(state.statusKnown, state.nodes),
    queue: queueText(state.statusKnown, state.queue),
    operation: operationErrorText(state.failureCode),
  };
}
