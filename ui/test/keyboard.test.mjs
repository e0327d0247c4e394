// The whole page flow with the keyboard alone, in Debian's Chromium with a scripted bridge: every stop
// of the focus must show the ink ring, by its computed style and in the pixels around the control
// (the clips are written to test-output/keyboard/ for a person to look at).

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { UI_ROOT } from "../scripts/build.mjs";
import { Harness } from "./support/browser.mjs";
import { MODELS, PREVIEW, PROPOSAL, READY_STATUS, REPOSITORY, SESSION, WORKTREE, waitIdle } from "./support/scenario.mjs";

const OUTPUT = join(UI_ROOT, "test-output", "keyboard");
const INK = "rgb(21, 21, 21)";

let harness;
before(async () => {
  mkdirSync(OUTPUT, { recursive: true });
  harness = await Harness.start();
});
after(async () => {
  await harness?.stop();
});

// What has the focus, named by id, or by kind and value for the unnamed file boxes and preview rows,
// with what its ring is drawn from.
function focusedControl(page) {
  return page.evaluate(async () => {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    // Moving the focus may start a smooth scroll, which need not begin on the next frame, and a
    // section shown a moment ago may still be filling in: measure once the box has stayed put for
    // several frames in a row.
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    let box = element.getBoundingClientRect();
    for (let frames = 0, still = 0; frames < 240 && still < 6; frames += 1) {
      await frame();
      const next = element.getBoundingClientRect();
      still = next.x === box.x && next.y === box.y ? still + 1 : 0;
      box = next;
    }
    let name = element.id;
    if (name === "" && element instanceof HTMLInputElement) name = `${element.type}:${element.value}`;
    if (name === "" && element.tagName === "SUMMARY") name = `summary:${element.querySelector(".row-path")?.textContent}`;
    return {
      name: name || element.tagName.toLowerCase(),
      focusVisible: element.matches(":focus-visible"),
      outline: [style.outlineStyle, style.outlineWidth, style.outlineColor, style.outlineOffset],
      box: { x: box.x, y: box.y, width: box.width, height: box.height },
    };
  });
}

// Share of dark pixels on the four sides of the focused control, 3 and 4 pixels outside its border
// box, where a 2-pixel outline at a 2-pixel offset is drawn. Decoded by the page itself.
async function ringPixels(page, box, file) {
  const margin = 6;
  const clip = {
    x: Math.floor(box.x) - margin,
    y: Math.floor(box.y) - margin,
    width: Math.ceil(box.width) + 2 * margin,
    height: Math.ceil(box.height) + 2 * margin,
  };
  const png = await page.screenshot({ clip, path: file, animations: "disabled" });
  return page.evaluate(
    async ({ data, inner }) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext("2d");
      context.drawImage(bitmap, 0, 0);
      const { width, height } = bitmap;
      const pixels = context.getImageData(0, 0, width, height).data;
      const dark = (x, y) => {
        const i = (y * width + x) * 4;
        return 0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2] < 90;
      };
      // Either of the two outline pixels counts, so a fractional edge cannot miss the ring.
      const share = (pairs) => pairs.filter(([p, q]) => dark(...p) || dark(...q)).length / pairs.length;
      const left = inner.x;
      const top = inner.y;
      const right = inner.x + inner.width;
      const bottom = inner.y + inner.height;
      const columns = [];
      const rows = [];
      for (let y = top + 4; y < bottom - 4; y += 1) columns.push(y);
      for (let x = left + 4; x < right - 4; x += 1) rows.push(x);
      return {
        left: share(columns.map((y) => [[left - 3, y], [left - 4, y]])),
        right: share(columns.map((y) => [[right + 2, y], [right + 3, y]])),
        top: share(rows.map((x) => [[x, top - 3], [x, top - 4]])),
        bottom: share(rows.map((x) => [[x, bottom + 2], [x, bottom + 3]])),
      };
    },
    {
      data: png.toString("base64"),
      inner: {
        x: Math.round(box.x) - clip.x,
        y: Math.round(box.y) - clip.y,
        width: Math.round(box.width),
        height: Math.round(box.height),
      },
    },
  );
}

test("the whole flow by keyboard, with a visible ring at every stop", async () => {
  const { page, bridge, problems } = await harness.open();
  const visited = [];
  const checkRing = async () => {
    const control = await focusedControl(page);
    const where = `focus on ${control.name}`;
    assert.equal(control.focusVisible, true, where);
    assert.deepEqual(control.outline, ["solid", "2px", INK, "2px"], where);
    const file = join(OUTPUT, `${String(visited.length).padStart(2, "0")}-${control.name.replace(/[^\w.-]+/g, "_")}.png`);
    const sides = await ringPixels(page, control.box, file);
    for (const [side, share] of Object.entries(sides)) assert.ok(share >= 0.9, `${where}: ring ${side} ${Math.round(share * 100)} % dark`);
    visited.push(control.name);
    return control.name;
  };
  // Presses `key` until `name` has the focus, checking the ring at every stop on the way.
  const moveTo = async (name, key = "Tab") => {
    for (let presses = 0; presses < 30; presses += 1) {
      await page.keyboard.press(key);
      if ((await checkRing()) === name) return;
    }
    assert.fail(`${name} never got the focus with ${key}; stops: ${visited.join(", ")}`);
  };
  const picture = (name) => page.screenshot({ path: join(OUTPUT, `page-${name}.png`), animations: "disabled" });
  const waitFor = (id) => page.waitForFunction((i) => !document.getElementById(i).hidden, id);

  try {
    await bridge.on("connect_gateway", { result: { session: SESSION, models: MODELS } });
    await bridge.on("gateway_status", { result: READY_STATUS });
    await bridge.on("ask_question", { result: { session: SESSION, text: "git reset --soft HEAD~1 で取り消せます。" } });
    await bridge.on("discard_proposal", { result: null });
    await bridge.on("plugin:dialog|open", { result: REPOSITORY.root });
    await bridge.on("open_repository", { result: REPOSITORY });
    await bridge.on("preview_context", { result: PREVIEW });
    await bridge.on("generate_proposal", { defer: true });
    await bridge.on("approve_proposal", { result: WORKTREE });

    // Connect.
    await moveTo("access-code");
    await page.keyboard.type("open-sesame");
    await page.keyboard.press("Enter");
    await waitFor("disconnect");
    await waitIdle(page);

    // Choose the second model by typing its first letters into the selector.
    await moveTo("model-select");
    await page.keyboard.type("llama");
    assert.equal(await page.inputValue("#model-select"), "llama3.1:8b");

    // Ask.
    await moveTo("question");
    await page.keyboard.type("gitで直前のコミットを取り消す方法は？");
    await moveTo("ask-send");
    await page.keyboard.press("Space");
    await waitFor("answer-block");
    await waitIdle(page);
    assert.equal(await checkRing(), "answer-text", "the answer takes the focus");

    // Switch to a code change: the purpose radios are one group, moved within by the arrow keys.
    await moveTo("mode-ask", "Shift+Tab");
    await page.keyboard.press("ArrowDown");
    await waitFor("workspace-section");
    await waitIdle(page);
    assert.equal(await checkRing(), "task", "the task field takes the focus");

    // Choose the folder, tick two files, one of them after filtering.
    await moveTo("choose-repo", "Shift+Tab");
    await page.keyboard.press("Enter");
    await waitFor("context-section");
    await waitIdle(page);
    await moveTo("checkbox:src/app.ts");
    await page.keyboard.press("Space");
    await moveTo("file-filter", "Shift+Tab");
    await page.keyboard.type("ERRORS");
    await moveTo("checkbox:src/handlers/errors.ts");
    await page.keyboard.press("Space");
    assert.equal(await page.textContent("#selected-count"), "2 / 3");
    await picture("file-list");

    // Write the task and preview it.
    await moveTo("task");
    await page.keyboard.type("エラー処理を改善してください。");
    await moveTo("preview-send");
    await page.keyboard.press("Enter");
    await waitFor("view-preview");
    await waitIdle(page);
    assert.equal(await checkRing(), "cancel-send");
    // Open the first file's full text, then send.
    await moveTo(`summary:${PREVIEW.files[0].path}`, "Shift+Tab");
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.querySelector("#preview-files details").open), true);
    await moveTo("confirm-send");
    await page.keyboard.press("Enter");
    await waitFor("generation");
    assert.equal(await checkRing(), "cancel-generation", "the way out takes the focus while generating");
    await picture("generating");
    await bridge.settle("generate_proposal", { result: { session: SESSION, ...PROPOSAL } });
    await waitFor("view-review");
    await waitIdle(page);
    assert.equal(await checkRing(), "diff-view", "the diff takes the focus");

    // Open the dialog, leave it with Escape, open it again and approve.
    await moveTo("approve");
    await page.keyboard.press("Enter");
    assert.equal(await checkRing(), "approval-cancel");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.getElementById("approval-dialog").open), false);
    assert.equal(await checkRing(), "approve", "closing the dialog gives the focus back");
    await page.keyboard.press("Enter");
    await moveTo("approval-confirm");
    await picture("dialog");
    await page.keyboard.press("Enter");
    await waitFor("view-applied");
    await waitIdle(page);
    assert.equal(await checkRing(), "new-request", "the next step takes the focus");

    const sent = (await bridge.calls()).map((c) => c.command);
    assert.deepEqual(sent, [
      "connect_gateway",
      "gateway_status",
      "ask_question",
      "discard_proposal",
      "plugin:dialog|open",
      "open_repository",
      "preview_context",
      "generate_proposal",
      "approve_proposal",
    ]);
    assert.deepEqual((await bridge.calls("ask_question"))[0].args.model, "llama3.1:8b");
    assert.deepEqual(problems, []);
    await picture("applied");
  } finally {
    await page.close();
  }
});
