// Asking for a revision, in Debian's Chromium with a scripted bridge that keeps rounds as the back
// end does: the feedback field and its limits, the revision preview as sent, the round label, the
// limit of five, a stopped or failed revision keeping the previous proposal, and the keyboard path.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { UI_ROOT } from "../scripts/build.mjs";
import { Harness } from "./support/browser.mjs";
import {
  disabled,
  FEEDBACK,
  hidden,
  MODELS,
  PREVIEW,
  PROPOSAL,
  PROPOSED_FILES,
  revise,
  revisedProposal,
  SESSION,
  toReview,
  toRevisionPreview,
  waitIdle,
  WORKTREE,
} from "./support/scenario.mjs";

const OUTPUT = join(UI_ROOT, "test-output", "revision");

let harness;
before(async () => {
  mkdirSync(OUTPUT, { recursive: true });
  harness = await Harness.start();
});
after(async () => {
  await harness?.stop();
});

async function withPage(body) {
  const { page, bridge, problems } = await harness.open();
  try {
    await body(page, bridge);
    assert.deepEqual(problems, []);
    assert.deepEqual(await bridge.violations(), []);
  } finally {
    await page.close();
  }
}

const focused = (page) => page.evaluate(() => document.activeElement?.id ?? "");
// The focused control by id, with whether it shows the ink ring of a keyboard focus.
const ringed = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    return { id: element.id, ring: element.matches(":focus-visible") && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 };
  });
const commands = async (bridge) => (await bridge.calls()).map((call) => call.command);
const TASK = "エラー処理を改善し、失敗理由が分かるようにしてください。";

// What the review shows of the proposal on screen and of its revision controls.
async function review(page) {
  return page.evaluate(() => {
    const byId = (id) => document.getElementById(id);
    return {
      shown: !byId("view-review").hidden,
      paths: byId("diff-paths").textContent,
      summary: byId("proposal-summary").textContent,
      lastAdded: [...byId("diff-view").querySelectorAll(".diff-line.added")].map((line) => line.textContent).join("|"),
      round: byId("review-round").hidden ? null : byId("review-round").textContent,
      approve: !byId("approve").disabled,
      reviseOpen: !byId("revise-open").disabled,
      fieldOpen: !byId("revision-block").hidden,
      expanded: byId("revise-open").getAttribute("aria-expanded"),
      feedback: byId("revision-feedback").value,
    };
  });
}

describe("the feedback field", () => {
  test("opens from the review with the keyboard in it, counts like a task and allows 1 to 4000 characters", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      assert.deepEqual(
        [await hidden(page, "revision-block"), await disabled(page, "revise-open"), await hidden(page, "review-round")],
        [true, false, true],
        "a first proposal: the field closed, the button ready, no round",
      );
      await page.click("#revise-open");
      assert.equal(await focused(page), "revision-feedback");
      assert.equal((await review(page)).expanded, "true");

      const cases = [
        ["", "0 / 4000", false, false],
        [" \n\t ", "0 / 4000", false, false],
        ["  直して  ", "3 / 4000", true, false],
        ["字".repeat(4000), "4000 / 4000", true, false],
        // Counted in characters, not in UTF-16 units: 4000 characters outside the basic plane fit.
        ["𠮷".repeat(4000), "4000 / 4000", true, false],
        ["字".repeat(4001), "4001 / 4000", false, true],
        [` ${"𠮷".repeat(4000)}x `, "4001 / 4000", false, true],
      ];
      for (const [text, count, sendable, over] of cases) {
        await page.fill("#revision-feedback", text);
        const shown = await page.evaluate(() => ({
          count: document.getElementById("revision-count").textContent,
          over: document.getElementById("revision-count").classList.contains("is-over"),
          sendable: !document.getElementById("revision-preview").disabled,
        }));
        assert.deepEqual(shown, { count, over, sendable }, `${text.length} UTF-16 units`);
      }
      await page.locator("#view-review").screenshot({ path: join(OUTPUT, "feedback-over-limit.png") });
      // Pressed again, the button closes the field and takes the keyboard back; nothing was called.
      await page.click("#revise-open");
      assert.deepEqual([await hidden(page, "revision-block"), await focused(page)], [true, "revise-open"]);
      assert.deepEqual(await commands(bridge), ["connect_gateway", "gateway_status", "discard_proposal", "plugin:dialog|open", "open_repository", "preview_context", "generate_proposal"]);
    });
  });
});

describe("the revision preview", () => {
  test("shows task, files, the previous proposal's files and the feedback as sent, marks included; back calls nothing", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.revisionFiles([{ ...PROPOSED_FILES[0], content: "return\u200b code;\n" }, PROPOSED_FILES[1]]);
      await bridge.clearCalls();
      await page.click("#revise-open");
      await page.fill("#revision-feedback", `  ${FEEDBACK}\u202e  `);
      await page.click("#revision-preview");
      await page.waitForFunction(() => !document.getElementById("view-revise").hidden);
      await waitIdle(page);

      const sent = await bridge.calls("preview_revision");
      assert.deepEqual(sent.map((call) => call.args), [{ id: PROPOSAL.id, feedback: `${FEEDBACK}\u202e` }], "the trimmed feedback");
      assert.equal(await focused(page), "revise-back");
      const shown = await page.evaluate(() => {
        const byId = (id) => document.getElementById(id);
        const rows = (id) =>
          [...byId(id).querySelectorAll("details")].map((row) => [
            row.querySelector(".row-index").textContent,
            row.querySelector(".row-path").textContent,
            row.querySelector(".row-size").textContent,
            row.querySelector("pre").textContent,
          ]);
        return {
          views: ["view-review", "view-revise", "view-preview"].filter((id) => !byId(id).hidden),
          rail: !byId("rail-send").hidden,
          breadcrumb: byId("breadcrumb").textContent,
          progress: byId("progress-label").textContent,
          title: byId("revise-title").textContent,
          task: byId("revise-task").textContent,
          filesTitle: byId("revise-files-title").textContent,
          files: rows("revise-files"),
          proposedTitle: byId("revise-proposed-title").textContent,
          proposed: rows("revise-proposed"),
          feedback: byId("revise-feedback").textContent,
          marks: [...document.querySelectorAll("#view-revise .invisible-mark")].map((mark) => mark.dataset.mark),
          payload: byId("send-payload").textContent,
        };
      });
      assert.deepEqual(shown, {
        views: ["view-revise"],
        rail: true,
        breadcrumb: "WORKSPACE / REVISION PREVIEW",
        progress: "修正の送信前確認",
        title: "修正 1回目の依頼",
        task: TASK,
        filesTitle: "最初に送った2ファイル（ディスクから読み直した全文）",
        files: PREVIEW.files.map((file, i) => [`0${i + 1}`, file.path, `${new TextEncoder().encode(file.content).length} B`, file.content]),
        proposedTitle: "前回の変更案の2ファイル（変更後の全文）",
        proposed: [
          ["01", "src/app.ts", "16 B", "return\u200b code;\n"],
          ["02", PROPOSED_FILES[1].path, `${new TextEncoder().encode(PROPOSED_FILES[1].content).length} B`, PROPOSED_FILES[1].content],
        ],
        feedback: `${FEEDBACK}\u202e`,
        marks: ["U+200B", "U+202E"],
        payload: `依頼文 + 選択した2ファイルの全文 + 前回の変更案2ファイルの全文 + 修正の依頼 · モデル ${MODELS[0].id}`,
      });

      // Back: the review with the feedback as written, nothing called, the previous proposal approvable.
      await page.click("#revise-back");
      assert.equal(await focused(page), "revision-feedback");
      const back = await review(page);
      assert.deepEqual([back.shown, back.fieldOpen, back.feedback, back.approve, back.round], [true, true, `  ${FEEDBACK}\u202e  `, true, null]);
      assert.deepEqual(await commands(bridge), ["preview_revision"]);
    });
  });

  test("a refused revision preview is notified and leaves the review as it was", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.once("preview_revision", { error: { code: null, message: "確認後にファイルが変更されました。送信内容を確認し直してください" } });
      await page.click("#revise-open");
      await page.fill("#revision-feedback", FEEDBACK);
      await page.click("#revision-preview");
      await waitIdle(page);
      await page.waitForFunction(() => document.getElementById("notice").classList.contains("error"));
      assert.equal(
        await page.evaluate(() => document.getElementById("notice").textContent),
        "確認後にファイルが変更されました。送信内容を確認し直してください",
      );
      const after = await review(page);
      assert.deepEqual([after.shown, after.fieldOpen, after.feedback, after.approve], [true, true, FEEDBACK, true]);
      assert.equal(await focused(page), "revision-preview", "the keyboard stays where it was");
    });
  });
});

describe("rounds", () => {
  test("each revision replaces the proposal and says its round; approval takes the revised one", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.clearCalls();
      await revise(page, bridge, 1);
      const first = await review(page);
      assert.deepEqual(first, {
        shown: true,
        paths: "src/app.ts · src/handlers/errors.ts",
        summary: revisedProposal(1).summary,
        lastAdded: "+  const code = run();|+  log(1);|+  return code;|+export const failures: string[] = [];",
        round: "修正 1回目",
        approve: true,
        reviseOpen: true,
        fieldOpen: false,
        expanded: "false",
        feedback: "",
      });
      assert.equal(await focused(page), "diff-view");
      await revise(page, bridge, 2, { feedback: "ログの書式をそろえてください。" });
      assert.deepEqual([(await review(page)).round, (await review(page)).summary], ["修正 2回目", revisedProposal(2).summary]);
      await page.locator("#view-review").screenshot({ path: join(OUTPUT, "review-round-2.png") });

      // Each revision asks about the proposal on screen and sends exactly the preview it showed.
      const calls = (await bridge.calls()).filter((call) => call.command !== "chat_progress");
      assert.deepEqual(
        calls.map((call) => [call.command, call.args]),
        [
          ["preview_revision", { id: PROPOSAL.id, feedback: FEEDBACK }],
          ["generate_proposal", { previewId: "revision-preview-1", task: TASK, model: MODELS[0].id }],
          ["preview_revision", { id: revisedProposal(1).id, feedback: "ログの書式をそろえてください。" }],
          ["generate_proposal", { previewId: "revision-preview-2", task: TASK, model: MODELS[0].id }],
        ],
      );

      await bridge.on("approve_proposal", { result: WORKTREE });
      await page.click("#approve");
      await page.click("#approval-confirm");
      await page.waitForFunction(() => !document.getElementById("view-applied").hidden);
      assert.deepEqual((await bridge.calls("approve_proposal")).map((call) => call.args), [{ id: revisedProposal(2).id }]);
    });
  });

  test("after five revisions the button is disabled and says why; a new first proposal starts again", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      for (let round = 1; round <= 5; round += 1) await revise(page, bridge, round);
      const limited = await page.evaluate(() => {
        const open = document.getElementById("revise-open");
        const limit = document.getElementById("revise-limit");
        return {
          disabled: open.disabled,
          limit: limit.hidden ? null : limit.textContent,
          describedBy: open.getAttribute("aria-describedby"),
          round: document.getElementById("review-round").textContent,
          approve: !document.getElementById("approve").disabled,
        };
      });
      assert.deepEqual(limited, { disabled: true, limit: "修正は5回までです", describedBy: "revise-limit", round: "修正 5回目", approve: true });
      // The bridge keeps the same count: a sixth revision is refused there too.
      const refused = await page.evaluate((id) => window.kelvo.invoke("preview_revision", { id, feedback: "もう一度" }).catch((e) => e.message), revisedProposal(5).id);
      assert.equal(refused, "修正は5回までです");

      await page.click("#restart-request");
      await page.waitForFunction(() => !document.getElementById("view-compose").hidden);
      await waitIdle(page);
      await page.click("#preview-send");
      await page.waitForFunction(() => !document.getElementById("view-preview").hidden);
      await waitIdle(page);
      await page.click("#confirm-send");
      await page.waitForFunction(() => !document.getElementById("view-review").hidden);
      await waitIdle(page);
      const fresh = await review(page);
      assert.deepEqual([fresh.round, fresh.reviseOpen, fresh.fieldOpen, await hidden(page, "revise-limit")], [null, true, false, true]);
      await revise(page, bridge, 1);
    });
  });

  const stops = [
    ["stopped with the cancel button", (page) => page.click("#cancel-generation"), "依頼を取り消しました"],
    ["stopped with Escape", (page) => page.keyboard.press("Escape"), "依頼を取り消しました"],
    [
      "failed",
      (page, bridge) => bridge.settle("generate_proposal", { error: { code: "upstream_timeout", message: "ローカルモデルの応答が時間内に終わりませんでした" } }),
      "ローカルモデルの応答が時間内に終わりませんでした",
    ],
  ];
  for (const [name, stop, text] of stops) {
    test(`a revision ${name} keeps the previous proposal on screen and approvable`, async () => {
      await withPage(async (page, bridge) => {
        await toReview(page, bridge);
        await revise(page, bridge, 1);
        const before = await review(page);
        await toRevisionPreview(page, bridge, { feedback: "もう少し短くしてください。" });
        await bridge.once("generate_proposal", { defer: true });
        await page.click("#revise-send");
        await page.waitForFunction(() => !document.getElementById("generation").hidden);
        assert.equal(await page.evaluate(() => document.getElementById("view-lead").textContent), "この内容で変更案を修正中です。完了するまでお待ちください。");
        await stop(page, bridge);
        await page.waitForFunction(() => !document.getElementById("view-review").hidden);
        await waitIdle(page);
        assert.deepEqual(await review(page), { ...before, fieldOpen: true, expanded: "true", feedback: "もう少し短くしてください。" });
        assert.equal(await focused(page), "revision-feedback");
        assert.equal(await page.evaluate(() => document.getElementById("notice").textContent), text);
        // The next request is the same round again, about the same proposal.
        await toRevisionPreview(page, bridge, { feedback: "もう少し短くしてください。" });
        assert.equal(await page.evaluate(() => document.getElementById("revise-title").textContent), "修正 2回目の依頼");
        assert.deepEqual((await bridge.calls("preview_revision")).at(-1).args, { id: revisedProposal(1).id, feedback: "もう少し短くしてください。" });
        await page.click("#revise-back");
        await bridge.on("approve_proposal", { result: WORKTREE });
        await page.click("#approve");
        await page.click("#approval-confirm");
        await page.waitForFunction(() => !document.getElementById("view-applied").hidden);
        assert.deepEqual((await bridge.calls("approve_proposal")).map((call) => call.args), [{ id: revisedProposal(1).id }]);
      });
    });
  }
});

describe("keyboard", () => {
  test("review → feedback → preview → send → revised review with the keyboard alone", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.revisionFiles(PROPOSED_FILES);
      assert.equal(await focused(page), "diff-view");
      const stops = [];
      for (let i = 0; i < 20 && (await focused(page)) !== "revise-open"; i += 1) {
        await page.keyboard.press("Tab");
        stops.push(await focused(page));
      }
      assert.equal(stops.at(-1), "revise-open", stops.join(" → "));
      assert.ok(stops.indexOf("approve") < stops.indexOf("revise-open"), "the approval comes first");
      assert.deepEqual(await ringed(page), { id: "revise-open", ring: true });
      await page.keyboard.press("Enter");
      assert.deepEqual(await ringed(page), { id: "revision-feedback", ring: true });
      await page.keyboard.type(FEEDBACK);
      await page.keyboard.press("Tab");
      assert.deepEqual(await ringed(page), { id: "revision-preview", ring: true });
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.id === "revise-back");
      assert.deepEqual(await ringed(page), { id: "revise-back", ring: true });
      await page.keyboard.press("Tab");
      assert.deepEqual(await ringed(page), { id: "revise-send", ring: true });
      await page.screenshot({ path: join(OUTPUT, "revision-preview.png") });
      await bridge.once("generate_proposal", { defer: true });
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.id === "cancel-generation");
      await bridge.settle("generate_proposal", { result: { session: SESSION, ...revisedProposal(1) } });
      await page.waitForFunction(() => document.activeElement?.id === "diff-view");
      assert.equal((await review(page)).round, "修正 1回目");
      assert.deepEqual((await bridge.calls("preview_revision")).map((call) => call.args.feedback), [FEEDBACK]);
    });
  });
});
