// Decisions and texts of asking the model to revise its proposal: the feedback's length and limit,
// the round of a revision and when no more may be asked for, and the reading of a revision preview.
// Pure; revision-view.ts draws what these return.

import { readPreview, type PreviewFile } from "./bridge";

// Feedback is counted like a task: Unicode characters (code points) of the trimmed text.
export const FEEDBACK_LIMIT = 4000;
// Revisions of one first preview; the back end refuses the next one.
export const MAX_REVISIONS = 5;

export const REVISION_LIMIT_TEXT = "修正は5回までです";

export interface FeedbackCheck {
  // The trimmed text, which is what is sent.
  text: string;
  count: number;
  // Blank, or longer than the limit: nothing may be previewed.
  sendable: boolean;
  over: boolean;
}

export function checkFeedback(raw: string): FeedbackCheck {
  const text = raw.trim();
  let count = 0;
  for (const _ of text) count += 1;
  const over = count > FEEDBACK_LIMIT;
  return { text, count, sendable: count > 0 && !over, over };
}

export function feedbackCountText(count: number): string {
  return `${count} / ${FEEDBACK_LIMIT}`;
}

export function roundText(round: number): string {
  return `修正 ${round}回目`;
}

// `made` revisions of the proposal on screen so far (0 for a first proposal).
export function canRevise(made: number): boolean {
  return made < MAX_REVISIONS;
}

export interface RevisionPreview {
  id: string;
  round: number;
  task: string;
  files: PreviewFile[];
  proposed: PreviewFile[];
  feedback: string;
}

// A round that is not a whole number from 1 to the limit is read as 0, which no label shows.
function asRound(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= MAX_REVISIONS ? value : 0;
}

const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

// Read like a first preview, with the previous proposal's files read as its files are.
export function readRevisionPreview(result: unknown): RevisionPreview {
  const { id, files } = readPreview(result);
  const record: Record<string, unknown> = typeof result === "object" && result !== null ? { ...result } : {};
  return {
    id,
    round: asRound(record.round),
    task: textOf(record.task),
    files,
    proposed: readPreview({ files: record.proposed }).files,
    feedback: textOf(record.feedback),
  };
}

export function revisionTitleText(round: number): string {
  return round > 0 ? `${roundText(round)}の依頼` : "修正の依頼";
}

export function revisionFilesText(count: number): string {
  return `最初に送った${count}ファイル（ディスクから読み直した全文）`;
}

export function revisionProposedText(count: number): string {
  return `前回の変更案の${count}ファイル（変更後の全文）`;
}

export function revisionPayloadText(files: number, proposed: number, model: string): string {
  return `依頼文 + 選択した${files}ファイルの全文 + 前回の変更案${proposed}ファイルの全文 + 修正の依頼 · モデル ${model}`;
}
