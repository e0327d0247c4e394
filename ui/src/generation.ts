// The watch on a running question or proposal: its figures polled while the page is in sight and a
// quieter copy for screen readers, and for a plain question the answer text as it arrives. Running
// and stopping a generation is flow.ts's.

import { invoke } from "./bridge";
import { announce } from "./notice";
import { IDLE_PROGRESS, progressText, readProgress, readAnswerPiece } from "./progress";
import { writeMarked } from "./render";

const POLL_MS = 1000;
// The answer so far is asked for again this long after the last piece came, so it is redrawn at
// most this often.
const TEXT_MS = 250;
// Screen readers hear the figures at most this often; every second would drown everything else.
const ANNOUNCE_MS = 5000;

interface WatchElements {
  generation: HTMLElement;
  generationProgress: HTMLElement;
  generationAnnounce: HTMLElement;
  cancelGeneration: HTMLButtonElement;
  answerPartial: HTMLElement;
}

// At most one generation is watched. Like the busy gate, each start hands out its own token, so the
// late stop of an overtaken flow cannot end a newer watch.
export class GenerationWatch {
  private lastToken = 0;
  private token = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private stillCurrent: () => boolean = () => false;
  private lastAnnounced = -Infinity;
  // The answer text so far of a plain question: shown only while `showsText`, asked for from `textFrom`.
  private showsText = false;
  private textTimer: ReturnType<typeof setTimeout> | undefined;
  // Each start and end of the text begins a new round; a reply of an earlier round is dropped.
  private textRound = 0;
  private textAsking = false;
  private textFrom = 0;
  private textSoFar = "";
  // A cancel was asked for and the generation has not ended yet.
  cancelling = false;

  constructor(private readonly el: WatchElements) {
    document.addEventListener("visibilitychange", () => {
      if (document.hidden) this.clearTimer();
      else this.schedule();
    });
  }

  get running(): boolean {
    return this.token !== 0;
  }

  // Shows the line and starts polling; `stillCurrent` tells whether the watched request is still the
  // page's (same connection, same request, same session). With `showsText` (a plain question, never a
  // proposal) the answer text is shown as it arrives.
  start(stillCurrent: () => boolean, showsText = false): number {
    this.clearTimer();
    this.endText();
    this.showsText = showsText;
    this.lastToken += 1;
    this.token = this.lastToken;
    this.stillCurrent = stillCurrent;
    this.cancelling = false;
    this.lastAnnounced = -Infinity;
    const { generation, generationProgress, generationAnnounce, cancelGeneration } = this.el;
    generationProgress.textContent = progressText(IDLE_PROGRESS);
    generationAnnounce.textContent = "";
    generation.hidden = false;
    // The control that started the generation is disabled now; the keyboard lands on the way out.
    if (focusLost()) cancelGeneration.focus();
    this.schedule();
    return this.token;
  }

  // Ends the watch `token`, or whatever watch runs when no token is given.
  stop(token?: number): void {
    if (token !== undefined && token !== this.token) return;
    this.token = 0;
    this.cancelling = false;
    this.clearTimer();
    this.el.generation.hidden = true;
    this.el.generationAnnounce.textContent = "";
    this.endText();
  }

  // Clears and hides the answer text so far and asks for no more of it (the final answer has come).
  endText(token?: number): void {
    if (token !== undefined && token !== this.token) return;
    this.showsText = false;
    clearTimeout(this.textTimer);
    this.textTimer = undefined;
    this.textRound += 1;
    this.textAsking = false;
    this.textFrom = 0;
    this.textSoFar = "";
    this.el.answerPartial.replaceChildren();
    this.el.answerPartial.hidden = true;
  }

  // After the end: the keyboard goes on from `target` if the end left it on the hidden cancel button or
  // nowhere; a user who went elsewhere meanwhile keeps their place.
  handFocus(target: HTMLElement): void {
    if (focusLost() || document.activeElement === this.el.cancelGeneration) target.focus();
  }

  private clearTimer(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    clearTimeout(this.textTimer);
    this.textTimer = undefined;
  }

  private schedule(): void {
    this.scheduleText();
    if (this.token === 0 || document.hidden || this.timer !== undefined) return;
    const token = this.token;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.poll(token);
    }, POLL_MS);
  }

  private async poll(token: number): Promise<void> {
    if (token !== this.token) return;
    if (!this.stillCurrent()) {
      this.stop(token);
      return;
    }
    let result: unknown;
    try {
      result = await invoke("chat_progress");
    } catch {
      // A back end without figures: the line keeps what it has and the cancel button stays.
      return;
    }
    if (token !== this.token || !this.stillCurrent()) return;
    const progress = readProgress(result);
    // Before the request goes out and after the body is in, there is nothing new to show.
    if (progress.active) this.draw(progressText(progress));
    this.schedule();
  }

  private scheduleText(): void {
    if (this.token === 0 || !this.showsText || document.hidden) return;
    if (this.textTimer !== undefined || this.textAsking) return;
    const round = this.textRound;
    this.textTimer = setTimeout(() => {
      this.textTimer = undefined;
      void this.pollText(round);
    }, TEXT_MS);
  }

  private async pollText(round: number): Promise<void> {
    if (round !== this.textRound) return;
    if (!this.stillCurrent()) {
      this.stop();
      return;
    }
    this.textAsking = true;
    let result: unknown;
    try {
      result = await invoke("chat_text", { from: String(this.textFrom) });
    } catch {
      // A back end without the text so far: the final answer still comes as before.
      if (round === this.textRound) this.endText();
      return;
    }
    if (round !== this.textRound) return;
    this.textAsking = false;
    if (!this.stillCurrent()) return;
    const piece = readAnswerPiece(result);
    if (piece.text !== "") {
      this.textSoFar += piece.text;
      this.textFrom = piece.next;
      this.drawText();
    }
    this.scheduleText();
  }

  // The text so far with its hidden and lookalike characters marked; a reader at the end stays there.
  private drawText(): void {
    const partial = this.el.answerPartial;
    const atEnd = partial.hidden || partial.scrollHeight - partial.scrollTop - partial.clientHeight < 8;
    writeMarked(partial, this.textSoFar);
    partial.hidden = false;
    if (atEnd) partial.scrollTop = partial.scrollHeight;
  }

  private draw(text: string): void {
    this.el.generationProgress.textContent = text;
    const now = performance.now();
    if (now - this.lastAnnounced >= ANNOUNCE_MS) {
      this.lastAnnounced = now;
      announce(this.el.generationAnnounce, text);
    }
  }
}

// The keyboard is on nothing, or on a control that a flow has just disabled.
export function focusLost(): boolean {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return true;
  return "disabled" in active && active.disabled === true;
}
