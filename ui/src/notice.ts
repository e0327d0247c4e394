// The floating notice: one message at a time, a later one replacing an earlier one at once. Beside
// the poll of a running generation, its hiding delay is the only timer the page runs.

const HIDE_AFTER_MS = 6500;

// Puts `text` into a live region as a paragraph of its own. The web view tells screen readers about a
// new paragraph in a live region, but not about new text in one it already showed (nor about a new
// inline node), so every message comes as a new paragraph.
export function announce(region: HTMLElement, text: string): void {
  if (text === "") {
    region.replaceChildren();
    return;
  }
  const line = document.createElement("p");
  line.textContent = text;
  region.replaceChildren(line);
}

export function createNotifier(notice: HTMLElement) {
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  return (text: string, error = false, sticky = false): void => {
    clearTimeout(hideTimer);
    hideTimer = undefined;
    announce(notice, text);
    notice.classList.toggle("error", error);
    notice.hidden = false;
    if (!sticky) {
      hideTimer = setTimeout(() => {
        notice.hidden = true;
      }, HIDE_AFTER_MS);
    }
  };
}
