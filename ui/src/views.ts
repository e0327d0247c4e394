// The views: which panel and rail each shows, its breadcrumb, title and lead, and the progress word
// of the status strip. Pure; render.ts applies the result.

import { changedPaths, repoName } from "./change";
import type { UiState, ViewKey } from "./state";

export const VIEW_KEYS: readonly ViewKey[] = ["ask", "compose", "preview", "review", "applied", "revise"];
export const RAIL_IDS = ["rail-ask", "rail-boundary", "rail-send", "rail-approval"] as const;
export type RailId = (typeof RAIL_IDS)[number];

interface ViewEntry {
  breadcrumb: (state: UiState) => string;
  title: string;
  lead: (state: UiState) => string;
  rail: RailId;
  progress: string;
  stageClass: string;
}

const fixed = (text: string) => () => text;

const VIEW_TABLE: Record<ViewKey, ViewEntry> = {
  ask: {
    breadcrumb: fixed("WORKSPACE / QUESTION"),
    title: "質問する",
    lead: fixed("入力した質問文だけを送ります。フォルダーもファイルも選ばずに使えます。"),
    rail: "rail-ask",
    progress: "質問を入力中",
    stageClass: "stage",
  },
  compose: {
    breadcrumb: fixed("WORKSPACE / NEW REQUEST"),
    title: "依頼をまとめる",
    lead: fixed("対象のリポジトリとファイルを選び、依頼内容を書いてください。"),
    rail: "rail-boundary",
    progress: "入力中",
    stageClass: "stage",
  },
  preview: {
    breadcrumb: fixed("WORKSPACE / SEND PREVIEW"),
    title: "送信する内容を確認する",
    lead: (state) =>
      state.generating
        ? "この内容で変更案を作成中です。完了するまでお待ちください。"
        : "選んだファイル全文を社内ゲートウェイへ送る前に確認します。まだ送信していません。",
    rail: "rail-send",
    progress: "送信前確認",
    stageClass: "stage is-preview",
  },
  review: {
    breadcrumb: (state) => {
      const name = repoName(state.repository);
      return `WORKSPACE / ${name === "" ? "REPOSITORY" : name.toUpperCase()} / REVIEW`;
    },
    title: "変更内容を確認する",
    lead: (state) => {
      const count = state.proposal === null ? 0 : changedPaths(state.proposal.diff).length;
      return `対象${count}ファイル · テスト未実行 · 承認前`;
    },
    rail: "rail-approval",
    progress: "承認待ち",
    stageClass: "stage is-review",
  },
  applied: {
    breadcrumb: fixed("WORKSPACE / APPLIED"),
    title: "別worktreeへ反映しました",
    lead: fixed("元のリポジトリは変更していません。テストとpush・PRは行っていません。"),
    rail: "rail-boundary",
    progress: "反映済み",
    stageClass: "stage",
  },
  revise: {
    breadcrumb: fixed("WORKSPACE / REVISION PREVIEW"),
    title: "修正の依頼内容を確認する",
    lead: (state) =>
      state.generating
        ? "この内容で変更案を修正中です。完了するまでお待ちください。"
        : "修正の依頼を社内ゲートウェイへ送る前に確認します。まだ送信していません。",
    rail: "rail-send",
    progress: "修正の送信前確認",
    stageClass: "stage is-preview",
  },
};

export interface ViewDisplay {
  breadcrumb: string;
  title: string;
  lead: string;
  rail: RailId;
  stageClass: string;
}

export function viewDisplay(key: ViewKey, state: UiState): ViewDisplay {
  const entry = VIEW_TABLE[key];
  return {
    breadcrumb: entry.breadcrumb(state),
    title: entry.title,
    lead: entry.lead(state),
    rail: entry.rail,
    stageClass: entry.stageClass,
  };
}

export function viewLead(state: UiState): string {
  return VIEW_TABLE[state.view].lead(state);
}

export function progressLabel(state: UiState): string {
  return state.generating ? "生成中" : VIEW_TABLE[state.view].progress;
}
