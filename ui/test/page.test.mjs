// The page in Debian's Chromium with a scripted bridge: every flow as a user drives it, the exact
// arguments of every command, what the page shows afterwards, and answers that arrive too late.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Harness } from "./support/browser.mjs";
import {
  askAnswered,
  compose,
  connect,
  disabled,
  DIFF,
  hidden,
  HIDDEN_LINE,
  MARKED_PREVIEW,
  MARKED_PROPOSAL,
  MODELS,
  node,
  openRepository,
  PREVIEW,
  PROPOSAL,
  READY_STATUS,
  REPOSITORY,
  SESSION,
  texts,
  tick,
  toApplied,
  toPreview,
  toReview,
  waitIdle,
  WORKTREE,
  WORKTREES,
  recordCopies,
  withWorktreeList,
} from "./support/scenario.mjs";

let harness;
before(async () => {
  harness = await Harness.start();
});
after(async () => {
  await harness?.stop();
});

// Opens a page, runs `body`, then checks that nothing went wrong on the way: no script error, no
// request off the test server, no policy violation, nothing stored.
async function withPage(options, body) {
  if (typeof options === "function") [options, body] = [{}, options];
  const { page, bridge, problems } = await (options.harness ?? harness).open(options);
  try {
    await body(page, bridge);
    assert.deepEqual(problems, []);
    assert.deepEqual(await bridge.violations(), []);
    const stored = await page.evaluate(() => [localStorage.length, sessionStorage.length, document.cookie]);
    assert.deepEqual(stored, [0, 0, ""]);
  } finally {
    await page.close();
  }
}

const call = (command, args) => (args === undefined ? { command, argCount: 1, args } : { command, argCount: 2, args });

async function notice(page) {
  return page.evaluate(() => {
    const n = document.getElementById("notice");
    return { text: n.textContent, error: n.classList.contains("error"), hidden: n.hidden };
  });
}

async function chip(page) {
  return page.evaluate(() => ({
    className: document.getElementById("status-chip").className,
    marker: new URL(document.getElementById("status-marker").src).pathname,
    label: document.getElementById("status-label").textContent,
    detail: document.getElementById("status-detail").textContent,
  }));
}

async function shownView(page) {
  return page.evaluate(() => {
    const shown = (ids) => ids.filter((id) => !document.getElementById(id).hidden);
    return {
      views: shown(["view-ask", "view-compose", "view-preview", "view-review", "view-applied"]),
      rails: shown(["rail-ask", "rail-boundary", "rail-send", "rail-approval"]),
      stage: document.getElementById("stage").className,
      breadcrumb: document.getElementById("breadcrumb").textContent,
      title: document.getElementById("view-title").textContent,
      lead: document.getElementById("view-lead").textContent,
      progress: document.getElementById("progress-label").textContent,
    };
  });
}

// The preview view as shown before anything is sent.
const PREVIEW_SHOWN = {
  views: ["view-preview"],
  rails: ["rail-send"],
  stage: "stage is-preview",
  breadcrumb: "WORKSPACE / SEND PREVIEW",
  title: "送信する内容を確認する",
  lead: "選んだファイル全文を社内ゲートウェイへ送る前に確認します。まだ送信していません。",
  progress: "送信前確認",
};

const waitVisible = (page, id) => page.waitForFunction((i) => !document.getElementById(i).hidden, id);
const waitNotice = (page, text) =>
  page.waitForFunction((t) => document.getElementById("notice").textContent === t && !document.getElementById("notice").hidden, text);

describe("start", () => {
  test("the start state, before anything is called", async () => {
    await withPage(async (page, bridge) => {
      assert.deepEqual(await shownView(page), {
        views: ["view-ask"],
        rails: ["rail-ask"],
        stage: "stage",
        breadcrumb: "WORKSPACE / QUESTION",
        title: "質問する",
        lead: "入力した質問文だけを送ります。フォルダーもファイルも選ばずに使えます。",
        progress: "質問を入力中",
      });
      assert.deepEqual(await chip(page), {
        className: "chip",
        marker: "/assets/status-marker-off.svg",
        label: "確認中",
        detail: "ゲートウェイの状態をまだ確認できていません。",
      });
      assert.deepEqual(await texts(page, ["status-nodes", "status-queue", "status-note", "selected-count", "ask-destination"]), {
        "status-nodes": "不明",
        "status-queue": "不明",
        "status-note": "",
        "selected-count": "0 / 3",
        "ask-destination": "社内Mac StudioのゲートウェイのローカルLLM（kelvo-gateway.internal）",
      });
      const state = await page.evaluate(() => ({
        options: [...document.getElementById("model-select").options].map((o) => [o.value, o.text]),
        hidden: ["disconnect", "workspace-section", "context-section", "status-operation", "notice", "answer-block", "ask-error", "repo-card"].filter(
          (id) => document.getElementById(id).hidden,
        ),
        disabled: ["ask-send", "model-select", "refresh-status", "preview-send", "approve"].filter((id) => document.getElementById(id).disabled),
        enabled: ["question", "mode-ask", "mode-code", "access-code", "connect-submit", "task", "file-filter"].filter(
          (id) => !document.getElementById(id).disabled,
        ),
        modeAsk: document.getElementById("mode-ask").checked,
        modeCode: document.getElementById("mode-code").checked,
        lang: document.documentElement.lang,
        title: document.title,
      }));
      assert.deepEqual(state, {
        options: [["", "接続後に選択"]],
        hidden: ["disconnect", "workspace-section", "context-section", "status-operation", "notice", "answer-block", "ask-error", "repo-card"],
        disabled: ["ask-send", "model-select", "refresh-status", "preview-send", "approve"],
        enabled: ["question", "mode-ask", "mode-code", "access-code", "connect-submit", "task", "file-filter"],
        modeAsk: true,
        modeCode: false,
        lang: "ja",
        title: "Kelvo",
      });
      assert.deepEqual(await bridge.calls(), []);
    });
  });

  test("after the shell's reload: the start state with a notice shown once, the mark gone", async () => {
    await withPage({ path: "/?reloaded" }, async (page, bridge) => {
      assert.deepEqual(await notice(page), { text: "画面を再読み込みしました。もう一度接続してください", error: false, hidden: false });
      const after = await page.evaluate(() => [location.pathname, location.search, document.activeElement.id]);
      assert.deepEqual(after, ["/", "", "access-code"]);
      assert.deepEqual((await shownView(page)).views, ["view-ask"]);
      assert.equal((await chip(page)).label, "確認中");
      assert.deepEqual(await bridge.calls(), []);
      await page.reload();
      await page.waitForFunction(() => !document.getElementById("rail-ask").hidden);
      assert.equal((await notice(page)).hidden, true);
    });
  });

  test("text areas take at most 4000 characters", async () => {
    await withPage(async (page) => {
      await page.focus("#question");
      await page.keyboard.insertText("あ".repeat(4100));
      assert.equal(await page.inputValue("#question"), "あ".repeat(4000));
      const maxima = await page.evaluate(() => [document.getElementById("question").maxLength, document.getElementById("task").maxLength]);
      assert.deepEqual(maxima, [4000, 4000]);
    });
  });
});

describe("connection", () => {
  test("connect: the code as typed, models, status, and the field emptied", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("connect_gateway", { result: { session: SESSION, models: MODELS } });
      await bridge.on("gateway_status", { result: READY_STATUS });
      await page.fill("#access-code", "  code with blanks ");
      await page.click("#connect-submit");
      await waitVisible(page, "disconnect");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("connect_gateway", { accessCode: "  code with blanks " }), call("gateway_status")]);
      assert.equal(await page.inputValue("#access-code"), "");
      const select = await page.evaluate(() => {
        const s = document.getElementById("model-select");
        return { value: s.value, disabled: s.disabled, options: [...s.options].map((o) => [o.value, o.text]) };
      });
      assert.deepEqual(select, {
        value: "qwen2.5-coder:32b",
        disabled: false,
        options: [
          ["qwen2.5-coder:32b", "qwen2.5-coder:32b · studio-01, studio-02"],
          ["llama3.1:8b", "llama3.1:8b · studio-02"],
        ],
      });
      assert.deepEqual(await chip(page), {
        className: "chip is-ready",
        marker: "/assets/status-marker-ready.svg",
        label: "利用可能",
        detail: "選択中のモデルを実行できるノードに空きがあります。",
      });
      assert.deepEqual(await texts(page, ["status-nodes", "status-queue", "status-note"]), {
        "status-nodes": "2 / 2 ノード稼働",
        "status-queue": "待ち行列なし（待ち 0 件）",
        "status-note": "表示は最後に確認した時点の値です。読み取りは実行枠を予約しないので、送信時に満杯で断られることがあります。",
      });
      assert.deepEqual(await notice(page), { text: "ゲートウェイへ接続しました。ノードの状態を確認しています。", error: false, hidden: false });
      assert.equal(await disabled(page, "refresh-status"), false);
    });
  });

  test("an empty code does not submit", async () => {
    await withPage(async (page, bridge) => {
      await page.click("#connect-submit");
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.deepEqual(await bridge.calls(), []);
    });
  });

  test("connect failure: the code stays, the notice and the chip tell why", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("connect_gateway", { error: { code: "unauthorized", message: "アクセスコードを受け付けませんでした" } });
      await page.fill("#access-code", "wrong-code");
      await page.click("#connect-submit");
      await waitNotice(page, "アクセスコードを受け付けませんでした");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("connect_gateway", { accessCode: "wrong-code" })]);
      assert.equal(await page.inputValue("#access-code"), "wrong-code");
      assert.equal((await notice(page)).error, true);
      assert.deepEqual(await chip(page), {
        className: "chip is-warn",
        marker: "/assets/status-marker-warn.svg",
        label: "認証が必要",
        detail: "ゲートウェイが資格情報を受け付けませんでした。アクセスコードでログインし直してください。",
      });
      assert.equal(await hidden(page, "disconnect"), true);
      assert.equal(await disabled(page, "model-select"), true);
      assert.equal(await disabled(page, "connect-submit"), false);
    });
  });

  test("a bridge failure string is shown unchanged and sets no code", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("connect_gateway", { error: "command connect_gateway missing required key accessCode" });
      await page.fill("#access-code", "x");
      await page.click("#connect-submit");
      await waitNotice(page, "command connect_gateway missing required key accessCode");
      assert.equal((await chip(page)).label, "確認中");
      assert.equal(await hidden(page, "status-operation"), true);
    });
  });

  test("a gateway without models", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge, { models: [], status: { session: SESSION, nodes: [node("studio-01", { available: 1 })], queue: null } });
      const select = await page.evaluate(() => {
        const s = document.getElementById("model-select");
        return { disabled: s.disabled, options: [...s.options].map((o) => [o.value, o.text]) };
      });
      assert.deepEqual(select, { disabled: true, options: [["", "利用できるモデルがありません"]] });
      assert.equal((await chip(page)).label, "モデル未設定");
      assert.equal(await disabled(page, "ask-send"), true);
    });
  });

  test("a failed status refresh after connecting is notified and forgets the counts", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("connect_gateway", { result: { session: SESSION, models: MODELS } });
      await bridge.on("gateway_status", { error: { code: "network_unreachable", message: "ゲートウェイに接続できません: timeout" } });
      await page.fill("#access-code", "c");
      await page.click("#connect-submit");
      await waitNotice(page, "ゲートウェイに接続できません: timeout");
      assert.equal((await notice(page)).error, true);
      assert.deepEqual(await chip(page), {
        className: "chip is-off",
        marker: "/assets/status-marker-off.svg",
        label: "接続不可",
        detail: "ゲートウェイからHTTP応答がありません。VPNとネットワークの接続を確認してください。",
      });
      assert.deepEqual(await texts(page, ["status-nodes", "status-queue", "status-note"]), {
        "status-nodes": "不明",
        "status-queue": "不明",
        "status-note": "",
      });
      // A later successful refresh clears the code.
      await bridge.on("gateway_status", { result: READY_STATUS });
      await page.click("#refresh-status");
      await page.waitForFunction(() => document.getElementById("status-label").textContent === "利用可能");
    });
  });

  test("disconnect: everything of the connection forgotten", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("disconnect_gateway", { result: null });
      await bridge.clearCalls();
      await page.click("#disconnect");
      await waitNotice(page, "接続を切断しました");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("disconnect_gateway")]);
      assert.equal(await hidden(page, "disconnect"), true);
      assert.equal((await chip(page)).label, "確認中");
      assert.deepEqual(await texts(page, ["status-nodes", "status-queue"]), { "status-nodes": "不明", "status-queue": "不明" });
      assert.equal(await disabled(page, "refresh-status"), true);
      assert.equal(await disabled(page, "model-select"), true);
      assert.equal(await page.inputValue("#model-select"), "");
    });
  });

  test("choosing a model redraws the chip", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await page.selectOption("#model-select", "llama3.1:8b");
      assert.equal((await chip(page)).label, "処理枠なし");
      await bridge.clearCalls();
      await page.fill("#question", "質問");
      await bridge.on("ask_question", { result: { session: SESSION, text: "回答" } });
      await page.click("#ask-send");
      await waitNotice(page, "回答が届きました");
      assert.deepEqual(await bridge.calls(), [call("ask_question", { question: "質問", model: "llama3.1:8b" })]);
    });
  });
});

describe("status chip", () => {
  const statusWith = (nodes, queue = { enabled: true, waiting: 3 }) => ({ session: SESSION, nodes, queue });
  const fromStatus = [
    ["ready", statusWith([node("a", { available: 1 })]), "chip is-ready", "利用可能"],
    ["capacity_full", statusWith([node("a", { available: 0 }), node("b", { maxConcurrent: 4, running: 6 })]), "chip is-warn", "処理枠なし"],
    ["model_missing", statusWith([node("a", { available: 3, online: false })]), "chip is-warn", "モデル未設定"],
    ["second undecided entry", statusWith([node("a", { available: 0 }), node("b", {})]), "chip", "確認中"],
  ];
  for (const [name, status, className, label] of fromStatus) {
    test(`${name} from the nodes`, async () => {
      await withPage(async (page, bridge) => {
        await connect(page, bridge, { status });
        const shown = await chip(page);
        assert.equal(shown.className, className);
        assert.equal(shown.label, label);
        assert.equal(await page.textContent("#status-queue"), "待ち行列あり（待ち 3 件）");
        if (name === "second undecided entry") {
          assert.equal(shown.detail, "選択中のモデルを持つ稼働ノードはありますが、空き枠が報告されていません。満杯かどうかは分かりません。");
          assert.equal(shown.marker, "/assets/status-marker-off.svg");
        }
      });
    });
  }

  const fromFailure = [
    ["unauthorized", "chip is-warn", "認証が必要", "/assets/status-marker-warn.svg"],
    ["network_unreachable", "chip is-off", "接続不可", "/assets/status-marker-off.svg"],
    ["node_busy", "chip is-warn", "処理枠なし", "/assets/status-marker-warn.svg"],
    ["model_unavailable", "chip is-warn", "モデル未設定", "/assets/status-marker-warn.svg"],
    ["upstream_malformed", "chip is-warn", "モデル側エラー", "/assets/status-marker-warn.svg"],
  ];
  for (const [code, className, label, marker] of fromFailure) {
    test(`${code} from a failed question, until the next good refresh`, async () => {
      await withPage(async (page, bridge) => {
        await connect(page, bridge);
        await bridge.on("ask_question", { error: { code, message: `失敗: ${code}` } });
        await page.fill("#question", "q");
        await page.click("#ask-send");
        await waitNotice(page, `失敗: ${code}`);
        await waitIdle(page);
        const shown = await chip(page);
        assert.deepEqual([shown.className, shown.label, shown.marker], [className, label, marker]);
        assert.equal(await hidden(page, "status-operation"), true);
        await page.click("#refresh-status");
        await page.waitForFunction(() => document.getElementById("status-label").textContent === "利用可能");
      });
    });
  }

  test("busy while a question is generated", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("ask_question", { defer: true });
      await page.fill("#question", "q");
      await page.click("#ask-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      assert.deepEqual(await chip(page), {
        className: "chip is-busy",
        marker: "/assets/status-marker-busy.svg",
        label: "生成中",
        detail: "この依頼を生成しています。完了するまで、次の依頼は送れません。",
      });
      assert.equal(await page.textContent("#progress-label"), "生成中");
      for (const id of ["ask-send", "question", "mode-ask", "mode-code", "connect-submit", "access-code", "disconnect", "refresh-status"]) {
        assert.equal(await disabled(page, id), true, id);
      }
      assert.equal(await disabled(page, "model-select"), false);
      assert.deepEqual(await notice(page), { text: "ローカルモデルが回答を作成中です。完了までお待ちください。", error: false, hidden: false });
      await bridge.settle("ask_question", { result: { session: SESSION, text: "a" } });
      await waitNotice(page, "回答が届きました");
      assert.equal((await chip(page)).label, "利用可能");
      assert.equal(await page.textContent("#progress-label"), "質問を入力中");
    });
  });

  test("operation errors: known and unknown codes; client_aborted shows nothing", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      const cases = [
        ["invalid_request", "操作エラー：送信内容をゲートウェイが受け付けませんでした"],
        ["forbidden_origin", "操作エラー：このアプリからの操作をゲートウェイが許可していません"],
        ["not_found", "操作エラー：ゲートウェイにその機能はありません"],
        ["unknown_host", "操作エラー：ゲートウェイが接続元を認識できませんでした"],
        ["internal_error", "操作エラー：ゲートウェイで異常が起きました"],
        ["brand_new_code", "操作エラー：原因を特定できない失敗が届きました（brand_new_code）"],
        ["client_aborted", null],
      ];
      for (const [code, line] of cases) {
        await bridge.on("ask_question", { error: { code, message: `m-${code}` } });
        await page.fill("#question", `q ${code}`);
        await page.click("#ask-send");
        await waitNotice(page, `m-${code}`);
        await waitIdle(page);
        if (line === null) {
          assert.equal(await hidden(page, "status-operation"), true, code);
        } else {
          assert.equal(await hidden(page, "status-operation"), false, code);
          assert.equal(await page.textContent("#status-operation"), line);
        }
        // The chip stays with the nodes' decision.
        assert.equal((await chip(page)).label, "利用可能", code);
      }
    });
  });
});

describe("plain question", () => {
  test("ask: the trimmed question and the chosen model; the answer in its own box", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      assert.equal(await disabled(page, "ask-send"), true);
      await page.fill("#question", "   \n ");
      assert.equal(await disabled(page, "ask-send"), true);
      await page.fill("#question", "  gitで直前のコミットを取り消す方法は？ \n");
      assert.equal(await disabled(page, "ask-send"), false);
      await bridge.on("ask_question", { result: { session: SESSION, text: "git reset --soft HEAD~1\nで取り消せます。" } });
      await bridge.clearCalls();
      await page.click("#ask-send");
      await waitNotice(page, "回答が届きました");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [
        call("ask_question", { question: "gitで直前のコミットを取り消す方法は？", model: "qwen2.5-coder:32b" }),
      ]);
      assert.equal(await hidden(page, "answer-block"), false);
      assert.equal(await page.textContent("#answer-text"), "git reset --soft HEAD~1\nで取り消せます。");
      assert.equal(await hidden(page, "ask-error"), true);
      assert.equal(await page.inputValue("#question"), "  gitで直前のコミットを取り消す方法は？ \n");
    });
  });

  test("ask failure: the error box and the notice", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("ask_question", { error: { code: null, message: "質問は4000文字以内にしてください" } });
      await page.fill("#question", "q");
      await page.click("#ask-send");
      await waitNotice(page, "質問は4000文字以内にしてください");
      assert.equal((await notice(page)).error, true);
      assert.equal(await hidden(page, "ask-error"), false);
      assert.equal(await page.textContent("#ask-error"), "質問は4000文字以内にしてください");
      assert.equal(await page.getAttribute("#ask-error", "role"), "alert");
      assert.equal(await hidden(page, "answer-block"), true);
    });
  });

  test("an empty answer shows no answer box but still notifies", async () => {
    await withPage(async (page, bridge) => {
      await askAnswered(page, bridge);
      await bridge.on("ask_question", { result: { session: SESSION, text: "" } });
      await page.fill("#question", "もう一問");
      await page.click("#ask-send");
      await waitNotice(page, "回答が届きました");
      await waitIdle(page);
      assert.equal(await hidden(page, "answer-block"), true);
      assert.equal(await page.textContent("#answer-text"), "");
    });
  });

  test("an answer of another session is not shown", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("ask_question", { result: { session: SESSION + 1, text: "よその回答" } });
      await page.fill("#question", "q");
      await page.click("#ask-send");
      await page.waitForFunction(() => document.getElementById("status-label").textContent === "利用可能");
      await waitIdle(page);
      assert.equal(await hidden(page, "answer-block"), true);
      assert.equal((await notice(page)).text, "ローカルモデルが回答を作成中です。完了までお待ちください。");
      assert.equal(await disabled(page, "ask-send"), false);
    });
  });

  test("purpose switch: discard_proposal, the answer cleared, the view and focus follow", async () => {
    await withPage(async (page, bridge) => {
      await askAnswered(page, bridge);
      await bridge.on("discard_proposal", { result: null });
      await bridge.clearCalls();
      await page.check("#mode-code");
      await waitVisible(page, "workspace-section");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("discard_proposal")]);
      assert.equal(await hidden(page, "answer-block"), true);
      assert.equal(await page.textContent("#answer-text"), "");
      assert.equal(await hidden(page, "context-section"), true);
      assert.deepEqual((await shownView(page)).views, ["view-compose"]);
      assert.deepEqual((await shownView(page)).rails, ["rail-boundary"]);
      assert.equal(await page.evaluate(() => document.activeElement.id), "task");
      await page.check("#mode-ask");
      await page.waitForFunction(() => document.activeElement.id === "question");
      assert.equal(await hidden(page, "workspace-section"), true);
      assert.deepEqual((await shownView(page)).views, ["view-ask"]);
      assert.deepEqual(await bridge.calls(), [call("discard_proposal"), call("discard_proposal")]);
    });
  });
});

describe("formatted answer", () => {
  const FENCE = "```";
  const PYTHON = 'def f():\n\n    return "a\u200bb"  # c';
  const ANSWER = [
    "# 見出し",
    "",
    "段落は *強調* と **太字** と `git status` と ~~消し~~。",
    "次の行  ",
    "改行のあと。",
    "",
    "- 項目 1",
    "  - 入れ子",
    "- 項目 2",
    "",
    "3. 三",
    "4. 四",
    "",
    "> 引用",
    "",
    "| 左 | 中 | 右 |",
    "|:---|:--:|---:|",
    "| a | b | c |",
    "",
    `${FENCE}python`,
    PYTHON,
    FENCE,
    "",
    "    indented code",
    "",
    "---",
    "",
    "[リンク](https://example.com/page) と ![図](https://example.com/a.png) と ![](/local.png) と <b>太</b> と <img src=x>",
    "",
    `${FENCE}nosuchlang`,
    "def plain",
    FENCE,
  ].join("\n");

  // What the formatted answer holds, read from its nodes.
  const drawn = (page) =>
    page.evaluate(() => {
      const box = document.getElementById("answer-text");
      const all = (selector) => [...box.querySelectorAll(selector)].map((node) => node.textContent);
      return {
        top: [...box.children].map((node) => node.tagName.toLowerCase() + (node.className ? `.${node.className}` : "")),
        heading: all("h4"),
        em: all("p em"),
        strong: all("p strong"),
        inlineCode: all("p code.md-code"),
        struck: all("p s"),
        breaks: box.querySelectorAll("p br").length,
        nested: all("ul > li > ul > li"),
        ordered: [box.querySelector("ol").start, ...all("ol > li")],
        quote: all("blockquote p"),
        cells: [...box.querySelectorAll("th, td")].map((cell) => `${cell.textContent}/${cell.className}`),
        languages: all(".md-code-language"),
        code: all(".md-code-block code"),
        links: all(".md-link"),
        images: all(".md-image"),
        followed: box.querySelectorAll("a, img, b").length,
      };
    });

  test("every element drawn from the Markdown; links and images as text, nothing loaded or followed", async () => {
    await withPage(async (page, bridge) => {
      const requests = [];
      page.on("request", (request) => requests.push(request.url()));
      page.on("framenavigated", (frame) => requests.push(`navigated: ${frame.url()}`));
      await askAnswered(page, bridge, ANSWER);
      await page.waitForSelector("#answer-text .hljs-keyword");
      assert.deepEqual(await drawn(page), {
        top: ["h4", "p", "ul", "ol", "blockquote", "table", "div.md-code-block", "div.md-code-block", "hr", "p", "div.md-code-block"],
        heading: ["見出し"],
        em: ["強調"],
        strong: ["太字"],
        inlineCode: ["git status"],
        struck: ["消し"],
        breaks: 1,
        nested: ["入れ子"],
        ordered: [3, "三", "四"],
        quote: ["引用"],
        cells: ["左/align-left", "中/align-center", "右/align-right", "a/align-left", "b/align-center", "c/align-right"],
        languages: ["python", "code", "nosuchlang"],
        code: [PYTHON, "indented code", "def plain"],
        links: ["リンク <https://example.com/page>"],
        images: ["画像: 図 <https://example.com/a.png>", "画像 </local.png>"],
        followed: 0,
      });
      // An HTML tag in the answer is text.
      assert.match(await page.textContent("#answer-text > p:last-of-type"), /と <b>太<\/b> と <img src=x>$/u);
      await page.click("#answer-text .md-link");
      await page.click("#answer-text .md-image");
      await waitIdle(page);
      // Only the page's own status pictures are fetched.
      assert.deepEqual(
        requests.filter((url) => !/^http:\/\/127\.0\.0\.1:\d+\/assets\/status-marker-\w+\.svg$/u.test(url)),
        [],
      );
    });
  });

  test("code: highlighted for a known language only, marks inside the highlight, copy gives the exact text", async () => {
    await withPage(async (page, bridge) => {
      await askAnswered(page, bridge, ANSWER);
      await page.waitForSelector("#answer-text .hljs-keyword");
      const code = (index) => page.locator(".md-code-block code").nth(index);
      assert.equal(await code(0).locator(".hljs-keyword").first().textContent(), "def");
      // The hidden character keeps its mark inside the highlighted string.
      assert.equal(await code(0).locator(".hljs-string .invisible-mark").count(), 1);
      assert.equal(await code(2).locator("span:not(.invisible-mark)").count(), 0);
      assert.equal(await code(1).locator("span").count(), 0);

      await recordCopies(page);
      await page.locator(".md-copy").nth(0).click();
      await waitNotice(page, "コードをコピーしました");
      await page.locator(".md-copy").nth(1).click();
      assert.deepEqual(await page.evaluate(() => window.__copied), [PYTHON, "indented code"]);
      await recordCopies(page, { api: false });
      await page.locator(".md-copy").nth(2).click();
      assert.deepEqual(await page.evaluate(() => window.__copied), ["copy:def plain"]);
    });
  });

  test("the raw toggle shows the exact text and goes back to the formatted answer", async () => {
    await withPage(async (page, bridge) => {
      await askAnswered(page, bridge, ANSWER);
      assert.equal(await page.getAttribute("#answer-raw", "aria-pressed"), "false");
      await page.click("#answer-raw");
      assert.equal(await page.getAttribute("#answer-raw", "aria-pressed"), "true");
      assert.equal(await page.textContent("#answer-text"), ANSWER);
      assert.equal(await page.locator("#answer-text *").count(), 0);
      // The choice holds for the next answer.
      await bridge.on("ask_question", { result: { session: SESSION, text: "**次**" } });
      await page.click("#ask-send");
      await waitNotice(page, "回答が届きました");
      assert.equal(await page.textContent("#answer-text"), "**次**");
      await page.click("#answer-raw");
      assert.equal(await page.getAttribute("#answer-raw", "aria-pressed"), "false");
      assert.equal(await page.textContent("#answer-text strong"), "次");
    });
  });
});

describe("repository and files", () => {
  test("folder choice: the picker's options, then open_repository with the folder", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.clearCalls();
      await openRepository(page, bridge);
      assert.deepEqual(await bridge.calls(), [
        call("discard_proposal"),
        call("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Gitリポジトリを選択" } }),
        call("open_repository", { path: "/Users/aiko/src/kelvo-sample" }),
      ]);
      assert.deepEqual(await texts(page, ["repo-name", "repo-branch", "repo-path", "selected-count", "request-selection"]), {
        "repo-name": "kelvo-sample",
        "repo-branch": "main",
        "repo-path": "/Users/aiko/src/kelvo-sample",
        "selected-count": "0 / 3",
        "request-selection": "左のCONTEXTで対象ファイルを選択してください",
      });
      assert.equal(await hidden(page, "repo-card"), false);
      assert.deepEqual(await page.$$eval("#file-list .file-row span", (spans) => spans.map((s) => s.textContent)), REPOSITORY.files);
      assert.deepEqual((await notice(page)).text, "リポジトリを選択しました");
      assert.deepEqual((await shownView(page)).views, ["view-compose"]);
    });
  });

  test("cancelling the picker changes nothing and says nothing", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("discard_proposal", { result: null });
      await page.check("#mode-code");
      await waitVisible(page, "workspace-section");
      await waitIdle(page);
      await page.evaluate(() => {
        document.getElementById("notice").hidden = true;
      });
      await bridge.on("plugin:dialog|open", { result: null });
      await bridge.clearCalls();
      await page.click("#choose-repo");
      await page.waitForFunction(() => !document.getElementById("choose-repo").disabled);
      assert.deepEqual(await bridge.calls(), [
        call("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Gitリポジトリを選択" } }),
      ]);
      assert.equal(await hidden(page, "notice"), true);
      assert.equal(await hidden(page, "context-section"), true);
      assert.equal(await hidden(page, "repo-card"), true);
    });
  });

  test("a failed open is notified and records no code", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("discard_proposal", { result: null });
      await page.check("#mode-code");
      await waitIdle(page);
      await bridge.on("plugin:dialog|open", { result: "/tmp/not-a-repo" });
      await bridge.on("open_repository", { error: { code: "internal_error", message: "Gitリポジトリではありません" } });
      await page.click("#choose-repo");
      await waitNotice(page, "Gitリポジトリではありません");
      assert.equal((await notice(page)).error, true);
      assert.equal(await hidden(page, "status-operation"), true);
      assert.equal(await hidden(page, "context-section"), true);
    });
  });

  test("a detached head", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await openRepository(page, bridge, { ...REPOSITORY, branch: "" });
      assert.equal(await page.textContent("#repo-branch"), "detached HEAD");
    });
  });

  test("a fourth tick is refused; the filter; hidden selections stay and are sent", async () => {
    await withPage(async (page, bridge) => {
      await compose(page, bridge, { paths: ["src/app.ts"] });
      // Hide the ticked file behind the filter, then tick two more.
      await page.fill("#file-filter", "  HANDLERS ");
      assert.deepEqual(await page.$$eval("#file-list .file-row span", (s) => s.map((e) => e.textContent)), [
        "src/handlers/errors.ts",
        "src/handlers/Upload.ts",
      ]);
      await tick(page, "src/handlers/Upload.ts");
      await tick(page, "src/handlers/errors.ts");
      assert.equal(await page.textContent("#selected-count"), "3 / 3");
      await page.fill("#file-filter", "readme");
      await tick(page, "README.md");
      await waitNotice(page, "対象ファイルは3件までです");
      assert.equal((await notice(page)).error, true);
      assert.equal(await page.isChecked("#file-list input[value='README.md']"), false);
      assert.equal(await page.textContent("#selected-count"), "3 / 3");
      assert.equal(await page.textContent("#request-selection"), "送信対象 3件 · src/app.ts / src/handlers/Upload.ts / src/handlers/errors.ts");
      await page.fill("#file-filter", "nothing-matches");
      assert.deepEqual(await page.$$eval("#file-list > *", (rows) => rows.map((r) => [r.className, r.textContent])), [
        ["empty-files", "一致するファイルはありません"],
      ]);
      await bridge.on("preview_context", { result: PREVIEW });
      await bridge.clearCalls();
      await page.click("#preview-send");
      await waitVisible(page, "view-preview");
      assert.deepEqual(await bridge.calls(), [
        call("preview_context", { paths: ["src/app.ts", "src/handlers/Upload.ts", "src/handlers/errors.ts"] }),
      ]);
      // Unticking frees a place again.
      await page.fill("#file-filter", "");
      await tick(page, "src/app.ts");
      assert.equal(await page.textContent("#selected-count"), "2 / 3");
    });
  });

  test("at most 150 rows, then a closing note", async () => {
    await withPage(async (page, bridge) => {
      const files = Array.from({ length: 163 }, (_, i) => `pkg/module-${String(i).padStart(3, "0")}.ts`);
      await connect(page, bridge);
      await openRepository(page, bridge, { ...REPOSITORY, files });
      assert.equal(await page.locator("#file-list .file-row").count(), 150);
      assert.equal(await page.textContent("#file-list .empty-files"), "ほか13件。検索で絞り込んでください。");
      assert.equal(await page.textContent("#file-list .file-row:last-of-type span"), "pkg/module-149.ts");
      await page.fill("#file-filter", "MODULE-16");
      assert.deepEqual(await page.$$eval("#file-list .file-row span", (s) => s.map((e) => e.textContent)), [
        "pkg/module-160.ts",
        "pkg/module-161.ts",
        "pkg/module-162.ts",
      ]);
      assert.equal(await page.locator("#file-list .empty-files").count(), 0);
    });
  });

  test("preview is enabled only with a connection, files, a model and a task", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await openRepository(page, bridge);
      assert.equal(await disabled(page, "preview-send"), true);
      await tick(page, "README.md");
      assert.equal(await disabled(page, "preview-send"), true);
      await page.fill("#task", "   ");
      assert.equal(await disabled(page, "preview-send"), true);
      await page.fill("#task", "直す");
      assert.equal(await disabled(page, "preview-send"), false);
      await tick(page, "README.md");
      assert.equal(await disabled(page, "preview-send"), true);
    });
  });
});

describe("send preview", () => {
  test("rendering: rows, sizes, task, destination and payload", async () => {
    await withPage(async (page, bridge) => {
      const files = [
        { path: "src/a.txt", content: "x".repeat(1023) },
        { path: "src/b.txt", content: "y".repeat(1024) },
        { path: "docs/日本語.md", content: "あ".repeat(400) },
      ];
      await compose(page, bridge, { paths: ["README.md", "src/app.ts", "test/app.test.ts"], task: "  直してください\n二行目  " });
      await bridge.on("preview_context", { result: { id: PREVIEW.id, files } });
      await bridge.clearCalls();
      await page.click("#preview-send");
      await waitVisible(page, "view-preview");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("preview_context", { paths: ["README.md", "src/app.ts", "test/app.test.ts"] })]);
      assert.deepEqual(await shownView(page), PREVIEW_SHOWN);
      assert.deepEqual(await texts(page, ["preview-title", "preview-scope", "preview-task", "send-destination", "send-payload"]), {
        "preview-title": "送信する3ファイル",
        "preview-scope": "対象: kelvo-sample / main · 追跡済み通常ファイルのみ · 各20 KB以下 / 合計40 KB以下",
        "preview-task": "直してください\n二行目",
        "send-destination": "社内Mac StudioのゲートウェイのローカルLLM（kelvo-gateway.internal）",
        "send-payload": "依頼文 + 選択した3ファイルの全文 · モデル qwen2.5-coder:32b",
      });
      const rows = await page.$$eval("#preview-files > details", (list) =>
        list.map((d) => [...d.querySelectorAll("summary span")].map((s) => `${s.className}=${s.textContent}`)),
      );
      assert.deepEqual(rows, [
        ["row-index=01", "row-path=src/a.txt", "row-size=1023 B"],
        ["row-index=02", "row-path=src/b.txt", "row-size=1.0 KB"],
        ["row-index=03", "row-path=docs/日本語.md", "row-size=1.2 KB"],
      ]);
      assert.equal(await page.isVisible("#preview-files > details:nth-child(3) pre"), false);
      await page.click("#preview-files > details:nth-child(3) summary");
      assert.equal(await page.isVisible("#preview-files > details:nth-child(3) pre"), true);
      assert.equal(await page.textContent("#preview-files > details:nth-child(3) pre"), "あ".repeat(400));
    });
  });

  test("focus goes to 戻って編集 after the preview arrives", async () => {
    await withPage(async (page, bridge) => {
      await toPreview(page, bridge);
      assert.equal(await page.evaluate(() => document.activeElement.id), "cancel-send");
    });
  });

  test("a refused preview keeps compose and records the code", async () => {
    await withPage(async (page, bridge) => {
      await compose(page, bridge);
      await bridge.on("preview_context", { error: { code: null, message: "選んだファイルの合計が40KBを超えています" } });
      await page.click("#preview-send");
      await waitNotice(page, "選んだファイルの合計が40KBを超えています");
      await waitIdle(page);
      assert.deepEqual((await shownView(page)).views, ["view-compose"]);
      await bridge.on("preview_context", { error: { code: "model_unavailable", message: "m" } });
      await page.click("#preview-send");
      await waitNotice(page, "m");
      await waitIdle(page);
      assert.equal((await chip(page)).label, "モデル未設定");
      assert.equal(await page.textContent("#selected-count"), "2 / 3");
      assert.equal(await page.inputValue("#task"), "エラー処理を改善し、失敗理由が分かるようにしてください。");
    });
  });

  test("back: discard_proposal, compose, focus in the task", async () => {
    await withPage(async (page, bridge) => {
      await toPreview(page, bridge);
      await bridge.clearCalls();
      await page.click("#cancel-send");
      await waitVisible(page, "view-compose");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("discard_proposal")]);
      assert.equal(await page.evaluate(() => document.activeElement.id), "task");
    });
  });

  test("the task and the model are read when the preview arrives; checkboxes stay usable meanwhile", async () => {
    await withPage(async (page, bridge) => {
      await compose(page, bridge, { task: "最初の依頼" });
      await bridge.on("preview_context", { defer: true });
      await page.click("#preview-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      for (const id of ["preview-send", "choose-repo", "mode-ask"]) assert.equal(await disabled(page, id), true, id);
      for (const id of ["task", "file-filter"]) assert.equal(await disabled(page, id), false, id);
      assert.equal(await page.isEnabled("#file-list input[value='README.md']"), true);
      await page.fill("#task", "書き直した依頼");
      await page.selectOption("#model-select", "llama3.1:8b");
      await bridge.settle("preview_context", { result: PREVIEW });
      await waitVisible(page, "view-preview");
      await waitIdle(page);
      assert.equal(await page.textContent("#preview-task"), "書き直した依頼");
      await bridge.on("generate_proposal", { result: { session: SESSION, ...PROPOSAL } });
      await bridge.clearCalls();
      await page.click("#confirm-send");
      await waitVisible(page, "view-review");
      assert.deepEqual(await bridge.calls(), [
        call("generate_proposal", { previewId: PREVIEW.id, task: "書き直した依頼", model: "llama3.1:8b" }),
      ]);
    });
  });
});

describe("sending and review", () => {
  test("send: generating state, then the review with the diff drawn", async () => {
    await withPage(async (page, bridge) => {
      await toPreview(page, bridge);
      await bridge.on("generate_proposal", { defer: true });
      await bridge.clearCalls();
      await page.click("#confirm-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      assert.equal((await chip(page)).label, "生成中");
      assert.equal(await page.textContent("#view-lead"), "この内容で変更案を作成中です。完了するまでお待ちください。");
      assert.equal(await page.textContent("#progress-label"), "生成中");
      assert.deepEqual(await notice(page), { text: "ローカルモデルが変更案を作成中です。完了までお待ちください。", error: false, hidden: false });
      assert.equal(await disabled(page, "confirm-send"), true);
      await bridge.settle("generate_proposal", { result: { session: SESSION, ...PROPOSAL } });
      await waitVisible(page, "view-review");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [
        call("generate_proposal", {
          previewId: PREVIEW.id,
          task: "エラー処理を改善し、失敗理由が分かるようにしてください。",
          model: "qwen2.5-coder:32b",
        }),
      ]);
      assert.deepEqual(await shownView(page), {
        views: ["view-review"],
        rails: ["rail-approval"],
        stage: "stage is-review",
        breadcrumb: "WORKSPACE / KELVO-SAMPLE / REVIEW",
        title: "変更内容を確認する",
        lead: "対象2ファイル · テスト未実行 · 承認前",
        progress: "承認待ち",
      });
      assert.deepEqual(await texts(page, ["diff-paths", "check-scope", "proposal-summary"]), {
        "diff-paths": "src/app.ts · src/handlers/errors.ts",
        "check-scope": "対象ファイル（2件）",
        "proposal-summary": PROPOSAL.summary,
      });
      const lines = await page.$$eval("#diff-view > div", (divs) => divs.map((d) => [d.className, d.textContent]));
      const expected = DIFF.split("\n").map((line) => {
        const kind = /^(\+\+\+|---|@@)/.test(line) ? "header" : line.startsWith("+") ? "added" : line.startsWith("-") ? "removed" : "";
        return [kind ? `diff-line ${kind}` : "diff-line", line === "" ? " " : line];
      });
      assert.deepEqual(lines, expected);
      assert.deepEqual(lines.slice(0, 5).map(([c]) => c), [
        "diff-line header",
        "diff-line header",
        "diff-line header",
        "diff-line",
        "diff-line removed",
      ]);
      assert.equal(await disabled(page, "approve"), false);
      assert.deepEqual(await notice(page), { text: "差分を確認してから承認してください", error: false, hidden: false });
      assert.equal((await chip(page)).label, "利用可能");
    });
  });

  test("a failed send returns to compose without the preview", async () => {
    await withPage(async (page, bridge) => {
      await toPreview(page, bridge);
      await bridge.on("generate_proposal", { error: { code: "node_busy", message: "空きがありません" } });
      await page.click("#confirm-send");
      await waitNotice(page, "空きがありません");
      await waitIdle(page);
      assert.equal((await notice(page)).error, true);
      assert.deepEqual(await shownView(page), {
        views: ["view-compose"],
        rails: ["rail-boundary"],
        stage: "stage",
        breadcrumb: "WORKSPACE / NEW REQUEST",
        title: "依頼をまとめる",
        lead: "対象のリポジトリとファイルを選び、依頼内容を書いてください。",
        progress: "入力中",
      });
      assert.equal((await chip(page)).label, "処理枠なし");
      assert.equal(await disabled(page, "approve"), true);
      assert.equal(await page.textContent("#selected-count"), "2 / 3");
    });
  });
});

describe("a running generation", () => {
  // A paused clock, so that each poll happens when the test moves time on. The clock belongs to the
  // browser context, so these tests have a browser of their own and leave the others real time.
  let paused;
  before(async () => {
    paused = await Harness.start();
  });
  after(async () => {
    await paused?.stop();
  });
  const start = new Date("2030-01-01T00:00:00Z");
  const withClock = (body) =>
    withPage({ harness: paused, beforeLoad: (page) => page.clock.install({ time: start }) }, async (page, bridge) => {
      await page.clock.pauseAt(new Date(start.getTime() + 60_000));
      await body(page, bridge);
    });
  const generation = (page) =>
    page.evaluate(() => ({
      hidden: document.getElementById("generation").hidden,
      line: document.getElementById("generation-progress").textContent,
      spoken: document.getElementById("generation-announce").textContent,
    }));
  const polls = async (bridge) => (await bridge.calls("chat_progress")).length;
  const focused = (page) => page.evaluate(() => document.activeElement.id);

  test("a proposal: figures every second, spoken every 5 s; 生成を取り消す keeps the preview for a second send", async () => {
    await withClock(async (page, bridge) => {
      await toPreview(page, bridge);
      await bridge.on("generate_proposal", { defer: true });
      await page.click("#confirm-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      assert.deepEqual(await generation(page), { hidden: false, line: "受信 0 B · 回答 0 文字 · 0 秒", spoken: "" });
      assert.equal(await focused(page), "cancel-generation", "the keyboard lands on the way out");
      // The fake's figures after n polls: 6300·n bytes, 512·n characters, n seconds.
      const expected = [
        "受信 6.2 KB · 回答 512 文字 · 1 秒",
        "受信 12.3 KB · 回答 1,024 文字 · 2 秒",
        "受信 18.5 KB · 回答 1,536 文字 · 3 秒",
        "受信 24.6 KB · 回答 2,048 文字 · 4 秒",
        "受信 30.8 KB · 回答 2,560 文字 · 5 秒",
        "受信 36.9 KB · 回答 3,072 文字 · 6 秒",
      ];
      const spoken = [];
      for (const line of expected) {
        await page.clock.runFor(1000);
        await page.waitForFunction((l) => document.getElementById("generation-progress").textContent === l, line);
        spoken.push((await generation(page)).spoken);
      }
      assert.deepEqual(spoken, [expected[0], expected[0], expected[0], expected[0], expected[0], expected[5]]);
      assert.equal(await polls(bridge), 6);

      await bridge.clearCalls();
      await page.click("#cancel-generation");
      await waitNotice(page, "依頼を取り消しました");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("cancel_chat")]);
      assert.deepEqual(await shownView(page), PREVIEW_SHOWN);
      assert.equal((await generation(page)).hidden, true);
      assert.equal(await hidden(page, "status-operation"), true);
      assert.equal((await chip(page)).label, "利用可能");
      assert.equal(await focused(page), "confirm-send");
      await page.clock.runFor(3000);
      assert.equal(await polls(bridge), 0, "no polling once the generation has ended");

      await bridge.on("generate_proposal", { result: { session: SESSION, ...PROPOSAL } });
      await page.keyboard.press("Enter");
      await waitVisible(page, "view-review");
      const sent = { previewId: PREVIEW.id, task: "エラー処理を改善し、失敗理由が分かるようにしてください。", model: "qwen2.5-coder:32b" };
      assert.deepEqual(await bridge.calls(), [call("cancel_chat"), call("generate_proposal", sent)]);
    });
  });

  test("a question: Escape cancels and the text stays; polling pauses while hidden and ends with the answer", async () => {
    await withClock(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("ask_question", { defer: true });
      await page.fill("#question", "長い説明をお願いします");
      await page.click("#ask-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      await page.keyboard.press("Escape");
      await waitNotice(page, "依頼を取り消しました");
      await waitIdle(page);
      assert.equal(await page.inputValue("#question"), "長い説明をお願いします");
      assert.equal(await hidden(page, "ask-error"), true, "a cancel is not shown as a failure");
      assert.equal((await generation(page)).hidden, true);
      assert.equal(await focused(page), "question");
      await page.keyboard.press("Escape");
      assert.equal((await bridge.calls("cancel_chat")).length, 1, "Escape with nothing running calls nothing");

      await bridge.clearCalls();
      await page.click("#ask-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      await page.clock.runFor(1000);
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === "chat_progress"));
      const setHidden = (value) =>
        page.evaluate((v) => {
          Object.defineProperty(document, "hidden", { configurable: true, get: () => v });
          document.dispatchEvent(new Event("visibilitychange"));
        }, value);
      await setHidden(true);
      await page.clock.runFor(5000);
      assert.equal(await polls(bridge), 1, "no polling while the page is hidden");
      await setHidden(false);
      await page.clock.runFor(1000);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === "chat_progress").length === 2);
      await bridge.settle("ask_question", { result: { session: SESSION, text: "回答" } });
      await waitNotice(page, "回答が届きました");
      assert.equal((await generation(page)).hidden, true);
      await page.clock.runFor(3000);
      assert.equal(await polls(bridge), 2);
      assert.equal((await bridge.calls("cancel_chat")).length, 0);
    });
  });

  const partial = (page) =>
    page.evaluate(() => {
      const element = document.getElementById("answer-partial");
      return { hidden: element.hidden, text: element.textContent, marks: element.querySelectorAll(".invisible-mark").length };
    });
  const textCalls = async (bridge) => (await bridge.calls("chat_text")).map((c) => c.args);

  test("a question: the text so far grows every 250 ms at most, then the final answer replaces it", async () => {
    await withClock(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("ask_question", { defer: true });
      // "途中の" is 9 bytes, "回答\u200bです" 18 more.
      await bridge.once("chat_text", { result: { text: "途中の", next: 9 } });
      await bridge.once("chat_text", { result: { text: "", next: 9 } });
      await bridge.once("chat_text", { result: { text: "回答\u200bです", next: 27 } });
      await bridge.on("chat_text", { result: { text: "", next: 27 } });
      await page.fill("#question", "長い説明をお願いします");
      await page.click("#ask-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      assert.deepEqual(await partial(page), { hidden: true, text: "", marks: 0 });
      await page.clock.runFor(200);
      assert.deepEqual(await textCalls(bridge), [], "not asked for before 250 ms");

      await page.clock.runFor(50);
      await page.waitForFunction(() => document.getElementById("answer-partial").textContent === "途中の");
      assert.deepEqual(await partial(page), { hidden: false, text: "途中の", marks: 0 });
      await page.clock.runFor(250);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === "chat_text").length === 2);
      await page.clock.runFor(250);
      await page.waitForFunction(() => document.getElementById("answer-partial").textContent.length > 3);
      assert.deepEqual(await partial(page), { hidden: false, text: "途中の回答\u200bです", marks: 1 });
      // Each piece is asked for from where the last one ended, so none comes twice.
      assert.deepEqual(await textCalls(bridge), [{ from: "0" }, { from: "9" }, { from: "9" }]);
      assert.equal(await hidden(page, "answer-block"), true, "the final answer's block waits for the answer");

      await bridge.settle("ask_question", { result: { session: SESSION, text: "途中の回答です。おわり" } });
      await waitNotice(page, "回答が届きました");
      assert.deepEqual(await partial(page), { hidden: true, text: "", marks: 0 });
      assert.equal(await hidden(page, "answer-block"), false);
      assert.equal(await page.textContent("#answer-text"), "途中の回答です。おわり");
      const asked = (await textCalls(bridge)).length;
      await page.clock.runFor(2000);
      assert.equal((await textCalls(bridge)).length, asked, "no text is asked for once the answer came");
    });
  });

  test("a question whose back end gives no text so far, and a proposal: no partial answer", async () => {
    await withClock(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("ask_question", { defer: true });
      await page.fill("#question", "長い説明をお願いします");
      await page.click("#ask-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      await page.clock.runFor(2000);
      // The fake has no chat_text: the first refusal ends the asking, and the answer comes as before.
      assert.equal((await textCalls(bridge)).length, 1);
      assert.equal((await partial(page)).hidden, true);
      await bridge.settle("ask_question", { result: { session: SESSION, text: "回答" } });
      await waitNotice(page, "回答が届きました");
    });
    await withClock(async (page, bridge) => {
      await toPreview(page, bridge);
      await bridge.on("chat_text", { result: { text: "{\"summary\"", next: 11 } });
      await bridge.on("generate_proposal", { defer: true });
      await page.click("#confirm-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      await page.clock.runFor(3000);
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.command === "chat_progress").length === 3);
      assert.deepEqual(await textCalls(bridge), [], "a proposal's text is never asked for");
      assert.deepEqual(await partial(page), { hidden: true, text: "", marks: 0 });
      await bridge.settle("generate_proposal", { result: { session: SESSION, ...PROPOSAL } });
      await waitVisible(page, "view-review");
      assert.equal((await partial(page)).hidden, true);
    });
  });
});

describe("approval", () => {
  test("the dialog: modal, its texts, focus kept inside; Escape and 取り消す call nothing", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.clearCalls();
      await page.click("#approve");
      const opened = await page.evaluate(() => {
        const dialog = document.getElementById("approval-dialog");
        return { open: dialog.open, modal: dialog.matches(":modal"), focus: document.activeElement.id };
      });
      assert.deepEqual(opened, { open: true, modal: true, focus: "approval-cancel" });
      assert.deepEqual(await texts(page, ["approval-operation", "approval-target", "approval-scope", "approval-destination"]), {
        "approval-operation": "操作種別: 変更案を独立worktreeへ反映（ファイルの書き込み）",
        "approval-target": "対象: kelvo-sample / main",
        "approval-scope": "変更範囲: 2ファイル（src/app.ts、src/handlers/errors.ts）",
        "approval-destination": "反映先: 独立worktree。元の作業ツリー・commit・push・PRには触れません",
      });
      const focusTrail = [];
      for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
        await page.keyboard.press(key);
        focusTrail.push(await page.evaluate(() => document.activeElement.id));
      }
      assert.deepEqual(focusTrail, [
        "approval-confirm",
        "approval-cancel",
        "approval-confirm",
        "approval-cancel",
        "approval-confirm",
        "approval-cancel",
      ]);
      // The backdrop covers the page behind, which takes no click.
      assert.equal(await page.evaluate(() => document.elementFromPoint(5, 5)?.id), "approval-dialog");
      await page.click("#restart-request", { timeout: 500, trial: true }).then(
        () => assert.fail("the page behind the dialog took a click"),
        () => {},
      );

      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => document.getElementById("approval-dialog").open), false);
      await page.click("#approve");
      await page.click("#approval-cancel");
      assert.equal(await page.evaluate(() => document.getElementById("approval-dialog").open), false);
      assert.deepEqual(await bridge.calls(), []);
      assert.deepEqual((await shownView(page)).views, ["view-review"]);
      assert.equal(await disabled(page, "approve"), false);
    });
  });

  test("承認する: approve_proposal with the proposal id, then the applied view", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.on("approve_proposal", { result: WORKTREE });
      await bridge.clearCalls();
      await page.click("#approve");
      await page.click("#approval-confirm");
      await waitVisible(page, "view-applied");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("approve_proposal", { id: PROPOSAL.id })]);
      assert.equal(await page.evaluate(() => document.getElementById("approval-dialog").open), false);
      assert.equal(await page.textContent("#worktree-path"), WORKTREE.path);
      assert.deepEqual(await shownView(page), {
        views: ["view-applied"],
        rails: ["rail-boundary"],
        stage: "stage",
        breadcrumb: "WORKSPACE / APPLIED",
        title: "別worktreeへ反映しました",
        lead: "元のリポジトリは変更していません。テストとpush・PRは行っていません。",
        progress: "反映済み",
      });
      assert.deepEqual(await notice(page), { text: "独立したworktreeへ変更を反映しました", error: false, hidden: false });
      assert.equal(await disabled(page, "approve"), true);
      assert.equal(await page.textContent("#diff-view"), "");
    });
  });

  test("a failed approval keeps the review and the proposal", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.on("approve_proposal", { error: { code: null, message: "作業ツリーに未コミットの変更があります" } });
      await page.click("#approve");
      await page.click("#approval-confirm");
      await waitNotice(page, "作業ツリーに未コミットの変更があります");
      await waitIdle(page);
      assert.deepEqual((await shownView(page)).views, ["view-review"]);
      assert.equal(await disabled(page, "approve"), false);
      assert.equal(await page.textContent("#diff-paths"), "src/app.ts · src/handlers/errors.ts");
      await bridge.on("approve_proposal", { result: WORKTREE });
      await bridge.clearCalls();
      await page.click("#approve");
      await page.click("#approval-confirm");
      await waitVisible(page, "view-applied");
      assert.deepEqual(await bridge.calls(), [call("approve_proposal", { id: PROPOSAL.id })]);
    });
  });
});

describe("hostile proposals", () => {
  // An added line reading "++ b/secrets.txt" and a removed "-- legacy note" must not pass for headers.
  const LOOKALIKE_DIFF = [
    "--- a/src/app.ts",
    "+++ b/src/app.ts",
    "@@ -1,3 +1,3 @@",
    " export function main(): number {",
    "---- legacy note",
    "+++ b/secrets.txt",
    " }",
    "",
  ].join("\n");

  test("lines that look like headers are drawn by the hunk and the dialog lists only the real file", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { proposal: { ...PROPOSAL, diff: LOOKALIKE_DIFF } });
      const lines = await page.$$eval("#diff-view > div", (divs) => divs.map((d) => [d.className, d.textContent]));
      assert.deepEqual(lines, [
        ["diff-line header", "--- a/src/app.ts"],
        ["diff-line header", "+++ b/src/app.ts"],
        ["diff-line header", "@@ -1,3 +1,3 @@"],
        ["diff-line", " export function main(): number {"],
        ["diff-line removed", "---- legacy note"],
        ["diff-line added", "+++ b/secrets.txt"],
        ["diff-line", " }"],
        ["diff-line", " "],
      ]);
      assert.deepEqual(await texts(page, ["diff-paths", "check-scope", "view-lead"]), {
        "diff-paths": "src/app.ts",
        "check-scope": "対象ファイル（1件）",
        "view-lead": "対象1ファイル · テスト未実行 · 承認前",
      });
      assert.equal(await hidden(page, "review-marks"), true);
      await page.click("#approve");
      assert.equal(await page.textContent("#approval-scope"), "変更範囲: 1ファイル（src/app.ts）");
      assert.equal(await hidden(page, "approval-marks"), true);
    });
  });

  test("invisible and control characters are marked, warned about, and copied as they are", async () => {
    await harness.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await withPage(async (page, bridge) => {
      await toPreview(page, bridge, { preview: MARKED_PREVIEW });
      await page.click("#preview-files details:first-child summary");
      assert.deepEqual(await page.$$eval("#preview-files pre .invisible-mark", (m) => m.map((e) => e.dataset.mark)), ["U+FEFF"]);
      assert.equal(await page.textContent("#preview-files pre"), MARKED_PREVIEW.files[0].content);

      await bridge.on("generate_proposal", {
        result: { session: SESSION, ...MARKED_PROPOSAL },
      });
      await page.click("#confirm-send");
      await waitVisible(page, "view-review");
      await waitIdle(page);
      const marks = await page.$$eval("#diff-view .invisible-mark", (m) =>
        m.map((e) => [e.dataset.mark, e.getAttribute("aria-label"), e.getBoundingClientRect().width > 30]),
      );
      assert.deepEqual(marks, [
        ["U+202E", "U+202E RIGHT-TO-LEFT OVERRIDE", true],
        ["U+2066", "U+2066 LEFT-TO-RIGHT ISOLATE", true],
        ["U+2069", "U+2069 POP DIRECTIONAL ISOLATE", true],
        ["U+2066", "U+2066 LEFT-TO-RIGHT ISOLATE", true],
        ["U+000D", "U+000D 制御文字", true],
        ["U+200D", "U+200D ZERO WIDTH JOINER", true],
      ]);
      // Each line still holds exactly its text; the marks are drawn beside nothing else.
      const lines = await page.$$eval("#diff-view > div", (divs) => divs.map((d) => [d.className, d.textContent]));
      assert.deepEqual(lines.slice(2), [
        ["diff-line header", "@@ -1,3 +1,6 @@"],
        ["diff-line", " export function main(): number {"],
        ["diff-line removed", "-  return run();"],
        ["diff-line added", `+  ${HIDDEN_LINE}`],
        ["diff-line added", '+  os.system("id")\r'],
        ["diff-line added", "+# tidy: trailing comment"],
        ["diff-line added", "+  return ad\u200dmin();"],
        ["diff-line", " }"],
        ["diff-line", " "],
      ]);
      assert.deepEqual(await page.$$eval("#proposal-summary .invisible-mark", (m) => m.map((e) => e.dataset.mark)), ["U+200B"]);
      assert.equal(await hidden(page, "review-marks"), false);
      assert.equal(await page.textContent("#review-marks"), "不可視・制御文字あり");

      // Copying a marked line gives the real characters back, marks left out.
      const copied = await page.evaluate(async () => {
        const line = document.querySelectorAll("#diff-view > div")[5];
        const range = document.createRange();
        range.selectNodeContents(line);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        document.execCommand("copy");
        return navigator.clipboard.readText();
      });
      assert.equal(copied, `+  ${HIDDEN_LINE}`);

      await page.click("#approve");
      assert.equal(await hidden(page, "approval-marks"), false);
      assert.equal(
        await page.textContent("#approval-marks"),
        "注意: 不可視または制御文字を含む行があります: src/app.ts、変更の要点",
      );
      await page.click("#approval-cancel");
      // Starting over clears the warning with the proposal.
      await page.click("#restart-request");
      await waitIdle(page);
      assert.equal(await hidden(page, "review-marks"), true);
    });
  });
  test("hidden characters and lookalike letters are marked everywhere; honest emoji and Japanese are not", async () => {
    const hiddenCodes = [0x3164, 0xad, 0x115f, 0xffa0, 0x34f, 0x180b, 0x180c, 0x180d];
    for (let c = 0xfe00; c <= 0xfe0f; c++) hiddenCodes.push(c);
    for (let c = 0x1d173; c <= 0x1d17a; c++) hiddenCodes.push(c);
    const hiddenText = hiddenCodes.map((c) => `a${String.fromCodePoint(c)}b`).join(" ");
    const hiddenLabels = hiddenCodes.map((c) => `U+${c.toString(16).toUpperCase().padStart(4, "0")}`);
    const lookalikeLine = 'user = "\u0430dmin"; // r\u03bfot';
    const honestLine = "\u2764\ufe0f \u{1f468}\u200d\u{1f469}\u200d\u{1f467}\u200d\u{1f466} привет α 管理者のみ admin カタカナ";
    const content = `${hiddenText}\n${lookalikeLine}\n${honestLine}\n`;
    const diff = [
      "--- a/src/app.ts",
      "+++ b/src/app.ts",
      "@@ -1 +1,3 @@",
      "-x",
      `+${hiddenText}`,
      `+${lookalikeLine}`,
      `+${honestLine}`,
      "--- a/src/handlers/errors.ts",
      "+++ b/src/handlers/errors.ts",
      "@@ -1 +1 @@",
      "-y",
      `+${honestLine}`,
      "",
    ].join("\n");
    const preview = { ...PREVIEW, files: [{ path: "src/app.ts", content }, PREVIEW.files[1]] };
    const proposal = { ...PROPOSAL, summary: `要約 ${hiddenText} \u0430dmin ${honestLine}`, diff };
    await withPage(async (page, bridge) => {
      await toReview(page, bridge, { preview, proposal });
      const marksIn = (selector) => page.$$eval(`${selector} .invisible-mark`, (m) => m.map((e) => e.dataset.mark));
      assert.deepEqual(await marksIn("#preview-files details:first-child pre"), [...hiddenLabels, "U+0430", "U+03BF"]);
      assert.equal(await page.textContent("#preview-files details:first-child pre"), content);
      assert.deepEqual(await marksIn("#preview-files details:nth-child(2) pre"), []);

      const lines = await page.$$eval("#diff-view > div", (divs) =>
        divs.map((d) => [d.textContent, [...d.querySelectorAll(".invisible-mark")].map((e) => e.dataset.mark)]),
      );
      assert.deepEqual(lines.slice(4, 7), [
        [`+${hiddenText}`, hiddenLabels],
        [`+${lookalikeLine}`, ["U+0430", "U+03BF"]],
        [`+${honestLine}`, []],
      ]);
      assert.deepEqual(lines[11], [`+${honestLine}`, []]);
      assert.deepEqual(await marksIn("#proposal-summary"), [...hiddenLabels, "U+0430"]);
      assert.equal(await page.textContent("#proposal-summary"), proposal.summary);
      assert.equal(await hidden(page, "review-marks"), false);

      await page.click("#approve");
      assert.equal(
        await page.textContent("#approval-marks"),
        "注意: 不可視または制御文字を含む行があります: src/app.ts、変更の要点",
      );
    });
  });
});

describe("starting over", () => {
  async function keptRequest(page) {
    return page.evaluate(() => ({
      repo: document.getElementById("repo-name").textContent,
      count: document.getElementById("selected-count").textContent,
      ticked: [...document.querySelectorAll("#file-list input:checked")].map((box) => box.value),
      task: document.getElementById("task").value,
    }));
  }
  const KEPT = {
    repo: "kelvo-sample",
    count: "2 / 3",
    ticked: ["src/app.ts", "src/handlers/errors.ts"],
    task: "エラー処理を改善し、失敗理由が分かるようにしてください。",
  };

  test("依頼を編集してやり直す keeps the repository, the selection and the task", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.clearCalls();
      await page.click("#restart-request");
      await waitNotice(page, "依頼を編集できます。対象ファイルと依頼文はそのままです。");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("discard_proposal")]);
      assert.deepEqual((await shownView(page)).views, ["view-compose"]);
      assert.equal(await page.evaluate(() => document.activeElement.id), "task");
      assert.deepEqual(await keptRequest(page), KEPT);
      assert.equal(await disabled(page, "approve"), true);
      assert.equal(await disabled(page, "preview-send"), false);
    });
  });

  test("次の依頼を作る after an approval, with no notice of its own", async () => {
    await withPage(async (page, bridge) => {
      await toApplied(page, bridge);
      await bridge.clearCalls();
      await page.click("#new-request");
      await waitVisible(page, "view-compose");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("discard_proposal")]);
      assert.deepEqual(await keptRequest(page), KEPT);
      assert.equal((await notice(page)).text, "独立したworktreeへ変更を反映しました");
    });
  });

  test("a failed discard leaves the view as it was", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.on("discard_proposal", { error: "Command discard_proposal not allowed by ACL" });
      await page.click("#restart-request");
      await waitNotice(page, "Command discard_proposal not allowed by ACL");
      await waitIdle(page);
      assert.deepEqual((await shownView(page)).views, ["view-review"]);
      assert.equal(await disabled(page, "approve"), false);
    });
  });
});

describe("stale answers", () => {
  test("a status result that arrives after a disconnect changes nothing", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("connect_gateway", { result: { session: SESSION, models: MODELS } });
      await bridge.on("gateway_status", { defer: true });
      await bridge.on("disconnect_gateway", { result: null });
      await page.fill("#access-code", "c");
      await page.click("#connect-submit");
      await waitVisible(page, "disconnect");
      await page.waitForFunction(() => window.__fake.pending.length === 1 && !document.getElementById("disconnect").disabled);
      await page.click("#disconnect");
      await waitNotice(page, "接続を切断しました");
      await bridge.settle("gateway_status", { result: READY_STATUS });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.equal((await chip(page)).label, "確認中");
      assert.deepEqual(await texts(page, ["status-nodes", "status-queue"]), { "status-nodes": "不明", "status-queue": "不明" });
      assert.equal((await notice(page)).text, "接続を切断しました");
      assert.deepEqual(
        (await bridge.calls()).map((c) => c.command),
        ["connect_gateway", "gateway_status", "disconnect_gateway"],
      );
    });
  });

  test("a failed status result from before a disconnect is not notified", async () => {
    await withPage(async (page, bridge) => {
      await bridge.on("connect_gateway", { result: { session: SESSION, models: MODELS } });
      await bridge.on("gateway_status", { defer: true });
      await bridge.on("disconnect_gateway", { result: null });
      await page.fill("#access-code", "c");
      await page.click("#connect-submit");
      await page.waitForFunction(() => window.__fake.pending.length === 1 && !document.getElementById("disconnect").disabled);
      await page.click("#disconnect");
      await waitNotice(page, "接続を切断しました");
      await bridge.settle("gateway_status", { error: { code: "unauthorized", message: "遅れた失敗" } });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.equal((await notice(page)).text, "接続を切断しました");
      assert.equal((await chip(page)).label, "確認中");
    });
  });

  test("a status overtaken by a newer refresh is dropped", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      await bridge.on("gateway_status", { defer: true });
      await page.click("#refresh-status");
      await page.click("#refresh-status");
      await page.waitForFunction(() => window.__fake.pending.length === 2);
      // The newer refresh answers first; the older answer, arriving last, must not win.
      await page.evaluate((status) => {
        const pending = window.__fake.pending;
        pending.splice(1, 1)[0].resolve(status);
      }, READY_STATUS);
      await page.waitForFunction(() => document.getElementById("status-label").textContent === "利用可能");
      await bridge.settle("gateway_status", { result: { session: SESSION, nodes: [node("a", { available: 0 })], queue: null } });
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.equal((await chip(page)).label, "利用可能");
      assert.equal(await page.textContent("#status-nodes"), "2 / 2 ノード稼働");
    });
  });

  test("a status of another session is dropped", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge, { status: { ...READY_STATUS, session: SESSION + 1 } });
      assert.equal((await chip(page)).label, "確認中");
      assert.equal(await page.textContent("#status-nodes"), "不明");
    });
  });

  test("after a new connection, nothing of the old one remains", async () => {
    await withPage(async (page, bridge) => {
      await toReview(page, bridge);
      await bridge.on("connect_gateway", { defer: true });
      await page.fill("#access-code", "again");
      await page.click("#connect-submit");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      assert.deepEqual((await shownView(page)).views, ["view-compose"]);
      assert.equal(await page.textContent("#diff-view"), "");
      assert.equal(await disabled(page, "approve"), true);
      assert.equal(await hidden(page, "disconnect"), true);
      await bridge.settle("connect_gateway", { error: { code: "network_unreachable", message: "届きません" } });
      await waitNotice(page, "届きません");
      assert.equal((await chip(page)).label, "接続不可");
      // The repository and the selection are not part of the connection.
      assert.equal(await page.textContent("#selected-count"), "2 / 3");
      assert.equal(await disabled(page, "preview-send"), true);
    });
  });
});

describe("notice", () => {
  test("hides after 6.5 seconds unless sticky; a later one replaces it at once", async () => {
    const start = new Date("2030-01-01T00:00:00Z");
    await withPage({ beforeLoad: (page) => page.clock.install({ time: start }) }, async (page, bridge) => {
      await page.clock.pauseAt(new Date(start.getTime() + 60_000));
      await connect(page, bridge);
      await page.clock.runFor(6400);
      assert.equal(await hidden(page, "notice"), false);
      await page.clock.runFor(200);
      assert.equal(await hidden(page, "notice"), true);

      await bridge.on("ask_question", { defer: true });
      await page.fill("#question", "q");
      await page.click("#ask-send");
      await page.waitForFunction(() => window.__fake.pending.length === 1);
      await page.clock.runFor(20000);
      assert.deepEqual(await notice(page), { text: "ローカルモデルが回答を作成中です。完了までお待ちください。", error: false, hidden: false });
      await bridge.settle("ask_question", { error: { code: null, message: "失敗" } });
      await waitNotice(page, "失敗");
      assert.equal((await notice(page)).error, true);
      await page.clock.runFor(6600);
      assert.equal(await hidden(page, "notice"), true);
    });
  });
});

describe("worktrees", () => {
  const [UNCHANGED, CHANGED, MISSING] = WORKTREES.worktrees;
  const rows = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll("#worktree-list .worktree-item")].map((item) => ({
        meta: [...item.querySelectorAll(".worktree-meta span")].map((span) => span.textContent),
        files: item.querySelector(".worktree-files").textContent,
        path: item.querySelector(".worktree-item-path").textContent,
        changes: item.querySelector(".worktree-changes")?.textContent ?? null,
        buttons: [...item.querySelectorAll(".worktree-actions button, .worktree-branch button")].map((b) => b.textContent),
        branch: item.querySelector(".worktree-branch input")?.value ?? null,
      })),
    );
  const row = (page, info) => page.locator(`#worktree-list .worktree-item[data-path="${info.path}"]`);
  const confirmText = (page, info) => row(page, info).locator(".worktree-confirm-text").textContent();
  const localMinute = (seconds) => {
    const d = new Date(seconds * 1000);
    const p = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
  };
  const copies = (page) => page.evaluate(() => window.__copied);

  test("the list on request: state, written time, base, files, path and the actions of each state", async () => {
    await withPage(async (page, bridge) => {
      await connect(page, bridge);
      assert.equal(await hidden(page, "worktree-block"), true, "no repository, no list");
      await openRepository(page, bridge);
      assert.equal(await hidden(page, "worktree-block"), false);
      assert.equal(await hidden(page, "worktree-list"), true, "shown only on request");
      await bridge.on("list_worktrees", { result: WORKTREES });
      await bridge.clearCalls();
      await page.click("#show-worktrees");
      await waitVisible(page, "worktree-list");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("list_worktrees")]);
      assert.deepEqual(await texts(page, ["worktree-note", "show-worktrees"]), {
        "worktree-note": "3件のworktree",
        "show-worktrees": "一覧を更新",
      });
      const folder = ["フォルダーを開く", "パスをコピー", "差分をコピー"];
      assert.deepEqual(await rows(page), [
        {
          meta: ["未変更", localMinute(UNCHANGED.written), "base 3f2e1d0", "40.0 KB"],
          files: "変更したファイル: src/app.ts, src/handlers/errors.ts",
          path: UNCHANGED.path,
          changes: null,
          buttons: [...folder, "削除", "ブランチにする"],
          branch: "kelvo/0a1b2c3d",
        },
        {
          meta: ["変更あり", localMinute(CHANGED.written), "base 3f2e1d0", "512 B"],
          files: "変更したファイル: src/app.ts",
          path: CHANGED.path,
          changes: "Kelvoの後の変更: notes.txt, src/app.ts",
          buttons: [...folder, "削除", "ブランチにする"],
          branch: "kelvo/1f0e9d8c",
        },
        {
          meta: ["見つかりません", "-", "base 3f2e1d0"],
          files: "変更したファイル: 記録なし",
          path: MISSING.path,
          changes: null,
          buttons: ["削除"],
          branch: null,
        },
      ]);

      // File names come from the repository: hidden and lookalike characters are chips there too,
      // and the row's text is still the exact name.
      const hostile = { ...CHANGED, files: ["\u0430dmin.ts"], changes: ["a\u200Bb.ts"] };
      await bridge.on("list_worktrees", { result: { root: REPOSITORY.root, worktrees: [hostile] } });
      await page.click("#show-worktrees");
      await page.waitForFunction(() => document.getElementById("worktree-note").textContent === "1件のworktree");
      assert.deepEqual(
        await page.evaluate(() => {
          const item = document.querySelector("#worktree-list .worktree-item");
          const chips = (selector) => [...item.querySelectorAll(`${selector} .invisible-mark`)].map((chip) => chip.textContent);
          return {
            files: [item.querySelector(".worktree-files").textContent, chips(".worktree-files")],
            changes: [item.querySelector(".worktree-changes").textContent, chips(".worktree-changes")],
            path: chips(".worktree-item-path"),
          };
        }),
        {
          files: ["変更したファイル: \u0430dmin.ts", ["\u0430"]],
          changes: ["Kelvoの後の変更: a\u200Bb.ts", ["\u200B"]],
          path: [],
        },
      );

      // Empty, and forgotten when another folder is opened.
      await bridge.on("list_worktrees", { result: { root: REPOSITORY.root, worktrees: [] } });
      await page.click("#show-worktrees");
      await page.waitForFunction(() => document.getElementById("worktree-note").textContent.startsWith("このリポジトリ"));
      assert.equal(await page.textContent("#worktree-note"), "このリポジトリのKelvoのworktreeはありません");
      assert.equal(await hidden(page, "worktree-list"), true);
      await openRepository(page, bridge);
      assert.deepEqual(await texts(page, ["show-worktrees"]), { "show-worktrees": "一覧を表示" });
      assert.equal(await hidden(page, "worktree-note"), true);
    });
  });

  test("remove: once for an unchanged one, twice naming what is lost for a changed one, pruning a missing one", async () => {
    await withPage(async (page, bridge) => {
      await withWorktreeList(page, bridge);
      await bridge.clearCalls();
      const left = (...kept) => ({ result: { root: REPOSITORY.root, worktrees: kept } });

      // Unchanged: one question; 取り消す calls nothing.
      await row(page, UNCHANGED).getByRole("button", { name: "削除", exact: true }).click();
      assert.equal(await confirmText(page, UNCHANGED), "このworktreeを削除します。Kelvoが書いた変更のほかに失われるものはありません。");
      await row(page, UNCHANGED).getByRole("button", { name: "取り消す" }).click();
      assert.equal(await row(page, UNCHANGED).locator(".worktree-confirm").isHidden(), true);
      assert.deepEqual(await bridge.calls(), []);
      await row(page, UNCHANGED).getByRole("button", { name: "削除", exact: true }).click();
      await bridge.once("remove_worktree", left(CHANGED, MISSING));
      await row(page, UNCHANGED).getByRole("button", { name: "削除する" }).click();
      await waitNotice(page, "worktreeを削除しました");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("remove_worktree", { path: UNCHANGED.path, force: "" })]);
      assert.equal((await rows(page)).length, 2);

      // Changed: the first step calls nothing; the second names the changes and forces.
      await bridge.clearCalls();
      await row(page, CHANGED).getByRole("button", { name: "削除", exact: true }).click();
      assert.equal(await confirmText(page, CHANGED), "このworktreeにはKelvoが書いた後の変更があります。削除すると、その変更も失われます。");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "取り消す");
      await row(page, CHANGED).getByRole("button", { name: "続ける" }).click();
      assert.equal(await confirmText(page, CHANGED), "次の変更が失われ、元に戻せません: notes.txt, src/app.ts");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "取り消す");
      assert.deepEqual(await bridge.calls(), []);
      await bridge.once("remove_worktree", left(MISSING));
      await row(page, CHANGED).getByRole("button", { name: "変更を破棄して削除する" }).click();
      await waitNotice(page, "worktreeを削除しました");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("remove_worktree", { path: CHANGED.path, force: "force" })]);

      // Missing: one question, then pruned from git's list.
      await bridge.clearCalls();
      await row(page, MISSING).getByRole("button", { name: "削除", exact: true }).click();
      assert.equal(await confirmText(page, MISSING), "フォルダーは見つかりません。Gitのworktree一覧から外します。");
      await bridge.once("remove_worktree", left());
      await row(page, MISSING).getByRole("button", { name: "一覧から外す" }).click();
      await waitNotice(page, "Gitのworktree一覧から外しました");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [call("remove_worktree", { path: MISSING.path, force: "" })]);
      assert.equal(await page.textContent("#worktree-note"), "このリポジトリのKelvoのworktreeはありません");
    });
  });

  test("a refused removal is shown in its row and the row stays", async () => {
    await withPage(async (page, bridge) => {
      await withWorktreeList(page, bridge);
      await bridge.on("remove_worktree", { error: { code: null, message: "変更があるため削除しません: late.txt" } });
      await row(page, UNCHANGED).getByRole("button", { name: "削除", exact: true }).click();
      await row(page, UNCHANGED).getByRole("button", { name: "削除する" }).click();
      await waitNotice(page, "変更があるため削除しません: late.txt");
      await waitIdle(page);
      assert.equal(await row(page, UNCHANGED).locator(".worktree-error").textContent(), "変更があるため削除しません: late.txt");
      assert.equal(await row(page, UNCHANGED).locator(".worktree-confirm").isHidden(), true);
      assert.equal((await rows(page)).length, 3);
    });
  });

  test("branch: the name as typed, trimmed; git's refusal shown in the row", async () => {
    await withPage(async (page, bridge) => {
      await withWorktreeList(page, bridge);
      await bridge.clearCalls();
      await bridge.once("branch_worktree", { result: null });
      await row(page, UNCHANGED).getByRole("button", { name: "ブランチにする" }).click();
      await waitNotice(page, "ブランチ kelvo/0a1b2c3d を作りました");
      await waitIdle(page);
      const refusal = "fatal: a branch named 'kelvo/0a1b2c3d' already exists";
      await bridge.once("branch_worktree", { error: { code: null, message: refusal } });
      await row(page, CHANGED).getByLabel("ブランチ名").fill("  kelvo/0a1b2c3d ");
      await row(page, CHANGED).getByLabel("ブランチ名").press("Enter");
      await waitNotice(page, refusal);
      await waitIdle(page);
      assert.equal(await row(page, CHANGED).locator(".worktree-error").textContent(), refusal);
      await row(page, CHANGED).getByLabel("ブランチ名").fill(" ");
      await row(page, CHANGED).getByRole("button", { name: "ブランチにする" }).click();
      assert.equal(await row(page, CHANGED).locator(".worktree-error").textContent(), "ブランチ名を入力してください");
      assert.deepEqual(await bridge.calls(), [
        call("branch_worktree", { path: UNCHANGED.path, name: "kelvo/0a1b2c3d" }),
        call("branch_worktree", { path: CHANGED.path, name: "kelvo/0a1b2c3d" }),
      ]);
    });
  });

  test("the applied view: open the folder, copy the path and the patch", async () => {
    await withPage(async (page, bridge) => {
      await toApplied(page, bridge);
      await recordCopies(page);
      await bridge.clearCalls();
      await bridge.on("open_folder", { result: null });
      await page.click("#applied-open");
      await waitNotice(page, "フォルダーを開きました");
      await page.click("#applied-copy-path");
      await waitNotice(page, "パスをコピーしました");
      await bridge.on("worktree_diff", { result: { path: WORKTREE.path, diff: DIFF } });
      await page.click("#applied-copy-diff");
      await waitNotice(page, "差分をコピーしました");
      await waitIdle(page);
      assert.deepEqual(await bridge.calls(), [
        call("open_folder", { path: WORKTREE.path }),
        call("worktree_diff", { path: WORKTREE.path }),
      ]);
      assert.deepEqual(await copies(page), [WORKTREE.path, DIFF]);

      // A refusal to open is told; nothing is copied when the patch cannot be made.
      await bridge.on("open_folder", { error: { code: null, message: "フォルダーを開けません: no handler" } });
      await page.click("#applied-open");
      await waitNotice(page, "フォルダーを開けません: no handler");
      await bridge.on("worktree_diff", { error: { code: null, message: "差分が大きすぎます（16 MiBまで）" } });
      await page.click("#applied-copy-diff");
      await waitNotice(page, "差分が大きすぎます（16 MiBまで）");
      assert.deepEqual(await copies(page), [WORKTREE.path, DIFF]);
    });
  });

  test("copy from the list, also without the clipboard API; the focus stays on the button", async () => {
    await withPage(async (page, bridge) => {
      await withWorktreeList(page, bridge);
      await recordCopies(page, { api: false });
      await row(page, CHANGED).getByRole("button", { name: "パスをコピー" }).click();
      await waitNotice(page, "パスをコピーしました");
      assert.equal(await page.evaluate(() => document.activeElement.textContent), "パスをコピー");
      await bridge.on("worktree_diff", { result: { path: CHANGED.path, diff: DIFF } });
      await row(page, CHANGED).getByRole("button", { name: "差分をコピー" }).click();
      await waitNotice(page, "差分をコピーしました");
      await waitIdle(page);
      assert.deepEqual(await copies(page), [`copy:${CHANGED.path}`, `copy:${DIFF}`]);
      assert.equal(await page.locator(".copy-buffer").count(), 0);
      assert.deepEqual((await bridge.calls("worktree_diff")).map((c) => c.args), [{ path: CHANGED.path }]);
    });
  });
});
