// Copying text for the user: the clipboard API where the page has it, otherwise a hidden text area
// selected and copied, with the focus given back to where it was.

import type { Context } from "./context";

export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard !== undefined && typeof navigator.clipboard.writeText === "function") {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused (no focus, no permission): the text area below still works.
  }
  const focused = document.activeElement;
  const area = document.createElement("textarea");
  area.className = "copy-buffer";
  area.value = text;
  area.readOnly = true;
  area.setAttribute("aria-hidden", "true");
  area.tabIndex = -1;
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } finally {
    area.remove();
    if (focused instanceof HTMLElement) focused.focus();
  }
  return copied;
}

// Copies `text` and tells the user: `done` when it worked, a failure notice when it did not.
export async function copyAndTell(context: Context, text: string, done: string): Promise<void> {
  if (await copyText(text)) context.notify(done);
  else context.notify("コピーできませんでした", true);
}
