// The keyboard and screen readers in Debian's Chromium with a scripted bridge: where the focus goes
// after each command that disables the control it was on, the page's own word for an empty access
// code, the names and states the rows expose, and the file list kept in sight at the default size.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Harness } from "./support/browser.mjs";
import { MODELS, PREVIEW, READY_STATUS, REPOSITORY, SESSION, connect, openRepository, toPreview, waitIdle } from "./support/scenario.mjs";

let harness;
before(async () => {
  harness = await Harness.start();
});
after(async () => {
  await harness?.stop();
});

// The default window's inner size.
const DEFAULT_SIZE = { width: 1360, height: 925 };

async function withPage(body) {
  const { page, bridge, problems } = await harness.open(DEFAULT_SIZE);
  try {
    await body(page, bridge);
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
}

// What has the keyboard: its id (or kind and value), whether it is enabled, and whether it is drawn
// inside the window and inside every scroll box around it.
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (element === null || element === document.body) return { name: "nothing" };
    const box = element.getBoundingClientRect();
    let inSight = box.width > 0 && box.height > 0 && box.top >= 0 && box.bottom <= innerHeight;
    for (let parent = element.parentElement; parent !== null; parent = parent.parentElement) {
      if (getComputedStyle(parent).overflowY === "visible") continue;
      const clip = parent.getBoundingClientRect();
      if (box.top < clip.top - 1 || box.bottom > clip.bottom + 1) inSight = false;
    }
    const name = element.id || `${element.type}:${element.value}`;
    return { name, enabled: !element.disabled, inSight };
  });
}

async function assertFocus(page, name, where) {
  await page.waitForFunction(() => document.activeElement !== document.body);
  assert.deepEqual(await focused(page), { name, enabled: true, inSight: true }, where);
}

// The file rows whose check box is wholly inside the sidebar's scroll box and the window.
function rowsInSight(page) {
  return page.evaluate(() => {
    const scroller = document.querySelector(".sidebar-scroll").getBoundingClientRect();
    const list = document.getElementById("file-list").getBoundingClientRect();
    return [...document.querySelectorAll("#file-list .file-row input")]
      .filter((box) => {
        const b = box.getBoundingClientRect();
        return b.height > 0 && b.top >= Math.max(scroller.top, list.top) && b.bottom <= Math.min(scroller.bottom, list.bottom, innerHeight);
      })
      .map((box) => box.value);
  });
}

const FORTY = {
  ...REPOSITORY,
  files: Array.from({ length: 40 }, (_, i) => `src/module-${String(i).padStart(2, "0")}/file-${i}.ts`),
};

describe("the access code", () => {
  test("is not invalid before a check; an empty code gets the page's own message, no call and no bubble", async () => {
    await withPage(async (page, bridge) => {
      const field = () =>
        page.evaluate(() => {
          const code = document.getElementById("access-code");
          const error = document.getElementById("access-code-error");
          return {
            invalid: code.getAttribute("aria-invalid"),
            matchesInvalid: code.matches(":invalid"),
            message: error.hidden ? null : error.textContent,
          };
        });
      assert.deepEqual(await field(), { invalid: null, matchesInvalid: false, message: null });
      await page.focus("#access-code");
      await page.keyboard.press("Enter");
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.deepEqual(await bridge.calls(), []);
      assert.deepEqual(await field(), { invalid: "true", matchesInvalid: false, message: "アクセスコードを入力してください" });
      assert.equal((await focused(page)).name, "access-code");
      // The field's own validation message is empty: nothing for the engine to show in a bubble.
      assert.equal(await page.evaluate(() => document.getElementById("access-code").validationMessage), "");

      await page.keyboard.type("o");
      assert.deepEqual(await field(), { invalid: null, matchesInvalid: false, message: null });
      await connect(page, bridge);
      assert.deepEqual(await field(), { invalid: null, matchesInvalid: false, message: null });
    });
  });
});

describe("focus after a command that disables the focused control", () => {
  test("connect with Return, a refused connect, a cancelled picker, an opened folder and disconnect", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("connect_gateway", { error: { code: "unauthorized", message: "アクセスコードを受け付けませんでした" } });
      await page.focus("#access-code");
      await page.keyboard.type("wrong");
      await page.keyboard.press("Enter");
      await waitIdle(page);
      await assertFocus(page, "access-code", "a refused connect gives the field back");
      assert.equal(await page.getAttribute("#access-code", "aria-invalid"), "true", "a refused code is invalid");

      await bridge.on("connect_gateway", { result: { session: SESSION, models: MODELS } });
      await bridge.on("gateway_status", { result: READY_STATUS });
      await page.fill("#access-code", "open-sesame");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.getElementById("disconnect").hidden);
      await waitIdle(page);
      await assertFocus(page, "model-select", "connecting moves on to the model");

      await bridge.on("discard_proposal", { result: null });
      await page.check("#mode-code");
      await waitIdle(page);
      await bridge.on("plugin:dialog|open", { result: null });
      await page.focus("#choose-repo");
      await page.keyboard.press("Enter");
      await waitIdle(page);
      await assertFocus(page, "choose-repo", "a cancelled picker gives the button back");

      await bridge.on("plugin:dialog|open", { result: FORTY.root });
      await bridge.on("open_repository", { result: FORTY });
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.getElementById("context-section").hidden);
      await waitIdle(page);
      await assertFocus(page, "file-filter", "an opened folder moves on to its files");
      const shown = await rowsInSight(page);
      assert.ok(shown.length >= 3 && shown[0] === FORTY.files[0], `rows in sight: ${shown.join(", ")}`);

      await bridge.on("plugin:dialog|open", { result: null });
      await page.focus("#choose-repo");
      await page.keyboard.press("Enter");
      await waitIdle(page);
      await assertFocus(page, "choose-repo", "a picker cancelled over an open folder gives the button back");

      await bridge.on("disconnect_gateway", { result: null });
      await page.focus("#disconnect");
      await page.keyboard.press("Enter");
      await waitIdle(page);
      await assertFocus(page, "access-code", "disconnecting goes back to the code");
    });
  });

  test("filtering keeps the matching rows in sight, and every check box is named by its path", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await openRepository(page, bridge, FORTY);
      // Scroll the sidebar to its top, as a user reading the purpose again would.
      await page.evaluate(() => document.querySelector(".sidebar-scroll").scrollTo({ top: 0, behavior: "instant" }));
      await page.focus("#file-filter");
      await page.keyboard.type("file-3");
      const shown = await rowsInSight(page);
      assert.deepEqual(shown.slice(0, 2), ["src/module-03/file-3.ts", "src/module-30/file-30.ts"]);

      await page.fill("#file-filter", "");
      const names = await page.evaluate(() =>
        [...document.querySelectorAll("#file-list input[type=checkbox]")].map((box) => box.getAttribute("aria-label")),
      );
      assert.deepEqual(names, FORTY.files);
      for (const path of [FORTY.files[0], FORTY.files[39]]) {
        assert.equal(await page.getByRole("checkbox", { name: path, exact: true }).count(), 1, path);
      }
    });
  });

  test("Tab goes round within the page, and a preview row tells whether it is open", async () => {
    await withPage(async (page, bridge) => {
      await toPreview(page, bridge);
      const summary = page.locator("#preview-files summary").first();
      assert.equal(await summary.getAttribute("role"), "button");
      assert.equal(await summary.getAttribute("aria-expanded"), "false");
      await summary.focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.querySelector("#preview-files summary").getAttribute("aria-expanded") === "true");
      assert.equal(await page.getByRole("button", { name: new RegExp(PREVIEW.files[0].path), expanded: true }).count(), 1);

      await page.focus("#confirm-send");
      // The last stop of the page: from there Tab comes back to the first, never to nothing.
      const last = await page.evaluate(() => {
        const stops = [...document.querySelectorAll("button, input, select, textarea, summary, [tabindex]")].filter(
          (e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0 && !e.closest("[hidden]"),
        );
        return stops.at(-1).id;
      });
      await page.focus(`#${last}`);
      await page.keyboard.press("Tab");
      assert.equal((await focused(page)).name, "mode-code");
      await page.keyboard.press("Shift+Tab");
      assert.equal((await focused(page)).name, last);
    });
  });
});
