// Where the keyboard goes when a gated command has taken it away: the control that had the focus is
// disabled while the command works and may be hidden when it ends. Once the gate is free, a page
// whose focus was lost puts it on the next sensible control, so the keyboard never lands on nothing.

import type { Context } from "./context";
import { focusLost } from "./generation";

const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex]";

// A control the keyboard can reach now: enabled, drawn and not inside anything hidden or inert.
export function usable(element: Element | null): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if ("disabled" in element && element.disabled === true) return false;
  if (element.tabIndex < 0 || element.closest("[hidden], [inert]") !== null) return false;
  if (element instanceof HTMLInputElement && element.type === "hidden") return false;
  // A control inside a closed dialog is not drawn; nor is one under display: none.
  return element.getClientRects().length > 0;
}

// A radio group is one stop: its checked radio when it has one.
function radioStop(control: Element): boolean {
  if (!(control instanceof HTMLInputElement) || control.type !== "radio" || control.checked) return true;
  return document.querySelector(`input[type=radio][name="${CSS.escape(control.name)}"]:checked`) === null;
}

// The controls in Tab order of the page as it is now (none uses a positive tabindex).
export function reachableControls(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll(FOCUSABLE)].filter(
    (control): control is HTMLElement => usable(control) && radioStop(control),
  );
}

// The first reachable control after `from` in document order, or the first of the page.
function nextAfter(from: Element | null): HTMLElement | null {
  const controls = reachableControls();
  if (from !== null && from.isConnected) {
    const follows = (control: Element) =>
      (from.compareDocumentPosition(control) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    const after = controls.find(follows);
    if (after !== undefined) return after;
  }
  return controls[0] ?? null;
}

// The control the user goes on with after the command that started on `before`; `opened`: the
// command opened a repository.
export function sensibleFocus({ state, el }: Context, before: Element | null, opened = false): HTMLElement | null {
  const candidates: (HTMLElement | null)[] = [];
  if (before === el.accessCode || before === el.connectSubmit) {
    // Connected: on to the model below the form, then the question or the folder for a code change;
    // otherwise back to the code.
    if (!state.connected) candidates.push(el.accessCode);
    else if (state.mode === "ask") candidates.push(el.modelSelect, el.question);
    else candidates.push(el.modelSelect, state.repository === null ? el.chooseRepo : el.task);
  } else if (before === el.chooseRepo && opened) {
    candidates.push(el.fileFilter);
  } else if (before === el.disconnect) {
    candidates.push(el.accessCode);
  }
  candidates.push(before instanceof HTMLElement ? before : null);
  return candidates.find((candidate) => usable(candidate)) ?? nextAfter(before);
}

// Remembers what had the keyboard when the gate closed and hands it on once the gate is free and
// whatever the flow does next (its own focus included) has run.
export class FocusKeeper {
  private before: Element | null = null;
  // The repository open when the gate closed, to tell a folder just opened from a cancelled picker.
  private repository: unknown = null;
  // The control that had the keyboard last, for a flow that hides it before taking the gate.
  private last: Element | null = null;

  constructor() {
    document.addEventListener("focusin", (event) => {
      if (event.target instanceof Element) this.last = event.target;
    });
  }

  busy(busy: boolean, context: Context): void {
    if (busy) {
      // A flow that overtakes a running one keeps the first control unless the keyboard moved since.
      if (!focusLost()) this.before = document.activeElement;
      else if (this.before === null) this.before = this.last;
      this.repository = context.state.repository;
      return;
    }
    const before = this.before;
    const opened = context.state.repository !== null && context.state.repository !== this.repository;
    this.before = null;
    queueMicrotask(() => {
      if (context.state.busy) return;
      // Engines differ: some blur a control as it is disabled, others leave the focus on it. Either
      // way it goes on from there; a user who moved it elsewhere meanwhile keeps their place.
      const active = document.activeElement;
      if (!focusLost() && usable(active) && active !== before) return;
      const target = sensibleFocus(context, before, opened);
      if (target !== null && target !== active) target.focus();
    });
  }
}

// Tab from the last control goes round to the first and Shift+Tab from the first to the last, so the
// keyboard never leaves the page for the window's own stops, where nothing shows where it is.
export function keepTabInPage(event: KeyboardEvent): void {
  if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
  const open = document.querySelector("dialog[open]");
  const controls = reachableControls(open ?? document);
  if (controls.length === 0) return;
  const first = controls[0]!;
  const last = controls[controls.length - 1]!;
  const active = document.activeElement;
  const target = event.shiftKey
    ? active === first || !usable(active) ? last : null
    : active === last || !usable(active) ? first : null;
  if (target === null) return;
  event.preventDefault();
  target.focus();
}

// How much of the file list must be in sight below its filter: about four rows.
const ROWS_IN_VIEW_PX = 124;

// After the file list is drawn anew (a folder opened, a key typed in the filter): its first rows in
// sight in the sidebar, when the list shows at all.
export function keepFileRowsInSight({ el }: Context): void {
  if (!el.contextSection.hidden) keepRowsInView(el.fileFilter, el.fileList);
}

// Scrolls the box around `filter` and `list` (the sidebar) as little as it takes to show the filter
// and the list's first rows together, with the filter winning when both do not fit.
function keepRowsInView(filter: HTMLElement, list: HTMLElement): void {
  const scroller = list.parentElement?.closest<HTMLElement>(".sidebar-scroll");
  if (scroller == null) return;
  const view = scroller.getBoundingClientRect();
  const top = filter.getBoundingClientRect().top - 8;
  const listBox = list.getBoundingClientRect();
  const bottom = listBox.top + Math.min(listBox.height, ROWS_IN_VIEW_PX);
  let delta = 0;
  if (bottom > view.bottom) delta = Math.min(bottom - view.bottom, top - view.top);
  else if (top < view.top) delta = top - view.top;
  if (delta !== 0) scroller.scrollTo({ top: scroller.scrollTop + delta, behavior: "instant" });
}
