// What a running generation reports while its answer arrives, the line that shows it, and the
// pieces of a question's answer text so far. Pure; the watch in generation.ts polls and draws.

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

// A piece of the answer text so far, as chat_text gives it: the text from the offset asked for, and
// the offset to ask for next (UTF-8 bytes, only ever handed back).
export interface AnswerPiece {
  text: string;
  next: number;
}

export function readAnswerPiece(result: unknown): AnswerPiece {
  const record = typeof result === "object" && result !== null ? (result as Record<string, unknown>) : {};
  return { text: typeof record.text === "string" ? record.text : "", next: count(record.next) };
}
