// What a running generation reports while its answer arrives, and the line that shows it. Pure; the
// watch in generation.ts polls and draws.

import { formatSize } from "./change";

export interface ChatProgress {
  active: boolean;
  receivedBytes: number;
  answerChars: number;
  elapsedMs: number;
}

// A count that is not a whole number of 0 or more is read as 0, so a damaged answer never shows NaN.
function count(value: unknown): number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

export function readProgress(result: unknown): ChatProgress {
  const record = typeof result === "object" && result !== null ? (result as Record<string, unknown>) : {};
  return {
    active: record.active === true,
    receivedBytes: count(record.receivedBytes),
    answerChars: count(record.answerChars),
    elapsedMs: count(record.elapsedMs),
  };
}

const MIB = 1024 * 1024;
const grouped = new Intl.NumberFormat("en-US");

// Bytes as the preview shows file sizes, with megabytes beyond the kilobyte range of a file.
export function receivedText(bytes: number): string {
  return bytes < MIB ? formatSize(bytes) : `${(bytes / MIB).toFixed(1)} MB`;
}

export function progressText(progress: ChatProgress): string {
  const seconds = Math.floor(progress.elapsedMs / 1000);
  return `受信 ${receivedText(progress.receivedBytes)} · 回答 ${grouped.format(progress.answerChars)} 文字 · ${grouped.format(seconds)} 秒`;
}

export const IDLE_PROGRESS: ChatProgress = { active: false, receivedBytes: 0, answerChars: 0, elapsedMs: 0 };
