// The floating notice: one message at a time, a later one replacing an earlier one at once. Beside
// the poll of a running generation, its hiding delay is the only timer the page runs.

const HIDE_AFTER_MS = 6500;

export function createNotifier(notice: HTMLElement) {
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  return (text: string, error = false, sticky = false): void => {
    clearTimeout(hideTimer);
    hideTimer = undefined;
    notice.textContent = text;
    notice.classList.toggle("error", error);
    notice.hidden = false;
    if (!sticky) {
      hideTimer = setTimeout(() => {
        notice.hidden = true;
      }, HIDE_AFTER_MS);
    }
  };
}
