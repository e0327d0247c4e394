// The page's decisions without a browser: status, texts, sizes, paths, the file filter, selection,
// views, counters and the reading of bridge answers.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { before, describe, test } from "node:test";
import { gatewayHost } from "../scripts/build.mjs";
import { loadLogic } from "./support/compile.mjs";

let L;
before(async () => {
  L = await loadLogic();
});

const MODEL = "qwen2.5-coder:32b";
const node = (fields) => ({ online: true, models: [MODEL], ...fields });
const known = (nodes, extra = {}) => ({
  generating: false,
  failureCode: null,
  statusKnown: true,
  nodes,
  model: MODEL,
  ...extra,
});

describe("nodeCapacity", () => {
  const cases = [
    [{ available: 3 }, 3],
    [{ available: 0 }, 0],
    [{ available: 2, maxConcurrent: 4, running: 4 }, 2],
    [{ maxConcurrent: 4, running: 1 }, 3],
    [{ maxConcurrent: 4, running: 6 }, 0],
    [{ maxConcurrent: 4 }, null],
    [{ running: 1 }, null],
    [{}, null],
    [{ available: -1 }, null],
    [{ available: 1.5 }, null],
    [{ available: "2" }, null],
    [{ available: null, maxConcurrent: 2, running: 0 }, 2],
    [{ available: -1, maxConcurrent: 2, running: 1 }, 1],
    [{ maxConcurrent: 2.5, running: 1 }, null],
  ];
  for (const [fields, expected] of cases) {
    test(`${JSON.stringify(fields)} → ${expected}`, () => {
      assert.equal(L.nodeCapacity(fields), expected);
    });
  }
});

describe("statusKeyFor", () => {
  const cases = [
    ["generating wins over everything", known([node({ available: 1 })], { generating: true, failureCode: "unauthorized" }), "busy"],
    ["no status known gives the first undecided entry", known([], { statusKnown: false }), "unknown"],
    ["a candidate with a free slot is ready", known([node({ available: 0 }), node({ available: 2 })]), "ready"],
    ["all-zero candidates are full", known([node({ available: 0 }), node({ available: 0 })]), "capacity_full"],
    ["maxConcurrent 4 with running 6 counts as no free slot", known([node({ maxConcurrent: 4, running: 6 })]), "capacity_full"],
    ["one unreported capacity among zeros is undecided", known([node({ available: 0 }), node({}), node({ available: 0 })]), "unreported"],
    ["an unreported capacity beside a free slot is still ready", known([node({}), node({ available: 1 })]), "ready"],
    ["no model chosen", known([node({ available: 1 })], { model: "" }), "model_missing"],
    ["the only node offline", known([node({ available: 1, online: false })]), "model_missing"],
    ["online not the boolean true", known([node({ available: 1, online: "true" })]), "model_missing"],
    ["no node serving the model", known([node({ available: 1, models: ["other"] })]), "model_missing"],
    ["models not a list", known([node({ available: 1, models: MODEL })]), "model_missing"],
    ["no nodes", known([]), "model_missing"],
    ["offline nodes are not candidates", known([node({ available: 0 }), node({ online: false, available: 5 })]), "capacity_full"],
  ];
  for (const [name, input, key] of cases) {
    test(name, () => assert.equal(L.statusKeyFor(input), key));
  }

  test("a status-deciding failure code overrides the nodes and an unknown status", () => {
    const deciding = L.FAILURE_CODES.filter((row) => row.page === "status");
    assert.ok(deciding.length > 0);
    for (const { code, status } of deciding) {
      assert.equal(L.statusKeyFor(known([node({ available: 4 })], { failureCode: code })), status, code);
      assert.equal(L.statusKeyFor(known([], { failureCode: code, statusKnown: false })), status, code);
    }
  });

  test("any other failure code leaves the chip to the nodes", () => {
    const others = [...L.FAILURE_CODES.filter((row) => row.page !== "status").map((row) => row.code), "mystery_code"];
    for (const code of others) {
      assert.equal(L.statusKeyFor(known([node({ available: 4 })], { failureCode: code })), "ready", code);
    }
  });
});

describe("failure codes", () => {
  test("every code the back end can send has a use the page knows", () => {
    const codes = L.FAILURE_CODES.map((row) => row.code);
    assert.equal(new Set(codes).size, codes.length);
    for (const row of L.FAILURE_CODES) {
      assert.match(row.code, /^[a-z_]+$/);
      if (row.page === "status") assert.ok(row.status in L.STATUS_TABLE, row.code);
      else if (row.page === "operation_error") assert.ok(row.message !== "", row.code);
      else assert.equal(row.page, "cancel", row.code);
      assert.equal(L.isCancel(row.code), row.page === "cancel", row.code);
    }
    assert.equal(L.isCancel(null), false);
    assert.equal(L.isCancel("mystery_code"), false);
  });
});

describe("status display", () => {
  const state = (overrides) => ({ ...L.createState(), ...overrides });

  const chips = [
    ["ready", "chip is-ready", "/assets/status-marker-ready.svg", "利用可能"],
    ["busy", "chip is-busy", "/assets/status-marker-busy.svg", "生成中"],
    ["capacity_full", "chip is-warn", "/assets/status-marker-warn.svg", "処理枠なし"],
    ["model_missing", "chip is-warn", "/assets/status-marker-warn.svg", "モデル未設定"],
    ["disconnected", "chip is-off", "/assets/status-marker-off.svg", "接続不可"],
    ["auth_required", "chip is-warn", "/assets/status-marker-warn.svg", "認証が必要"],
    ["upstream_error", "chip is-warn", "/assets/status-marker-warn.svg", "モデル側エラー"],
    ["unknown", "chip", "/assets/status-marker-off.svg", "確認中"],
    ["unreported", "chip", "/assets/status-marker-off.svg", "確認中"],
  ];
  const inputs = {
    ready: { statusKnown: true, model: MODEL, nodes: [node({ available: 1 })] },
    busy: { generating: true },
    capacity_full: { failureCode: "node_busy" },
    model_missing: { statusKnown: true, model: "" },
    disconnected: { failureCode: "network_unreachable" },
    auth_required: { failureCode: "unauthorized" },
    upstream_error: { failureCode: "upstream_timeout" },
    unknown: {},
    unreported: { statusKnown: true, model: MODEL, nodes: [node({})] },
  };
  for (const [key, chipClass, marker, label] of chips) {
    test(`${key}: ${label}`, () => {
      const shown = L.statusDisplay(state(inputs[key]));
      assert.equal(shown.key, key);
      assert.equal(shown.chipClass, chipClass);
      assert.equal(shown.marker, marker);
      assert.equal(shown.label, label);
      assert.equal(shown.detail, L.STATUS_TABLE[key].detail);
    });
  }

  test("the two undecided details", () => {
    assert.equal(L.statusDisplay(state({})).detail, "ゲートウェイの状態をまだ確認できていません。");
    assert.equal(
      L.statusDisplay(state(inputs.unreported)).detail,
      "選択中のモデルを持つ稼働ノードはありますが、空き枠が報告されていません。満杯かどうかは分かりません。",
    );
  });

  test("note and counts only with a known status", () => {
    const unknown = L.statusDisplay(state({ queue: { enabled: true, waiting: 2 } }));
    assert.deepEqual([unknown.note, unknown.nodes, unknown.queue], ["", "不明", "不明"]);
    const shown = L.statusDisplay(
      state({ statusKnown: true, nodes: [node({}), node({ online: false }), { online: true }], queue: null }),
    );
    assert.equal(
      shown.note,
      "表示は最後に確認した時点の値です。読み取りは実行枠を予約しないので、送信時に満杯で断られることがあります。",
    );
    assert.equal(shown.nodes, "2 / 3 ノード稼働");
    assert.equal(shown.queue, "不明");
  });

  test("queue texts", () => {
    const cases = [
      [{ enabled: true, waiting: 3 }, "待ち行列あり（待ち 3 件）"],
      [{ enabled: true, waiting: 0 }, "待ち行列あり（待ち 0 件）"],
      [{ enabled: false, waiting: 0 }, "待ち行列なし（待ち 0 件）"],
      [{ enabled: "yes", waiting: 1 }, "待ち行列なし（待ち 1 件）"],
      [{ enabled: true }, "待ち行列あり（待ち件数は不明）"],
      [{ enabled: true, waiting: -1 }, "待ち行列あり（待ち件数は不明）"],
      [{ enabled: false, waiting: 1.5 }, "待ち行列なし（待ち件数は不明）"],
      [{}, "待ち行列なし（待ち件数は不明）"],
    ];
    for (const [queue, text] of cases) assert.equal(L.queueText(true, queue), text, JSON.stringify(queue));
    assert.equal(L.queueText(true, null), "不明");
    assert.equal(L.queueText(false, { enabled: true, waiting: 1 }), "不明");
  });

  test("operation error line", () => {
    const cases = [
      [null, null],
      ["teapot", "操作エラー：原因を特定できない失敗が届きました（teapot）"],
      ["constructor", "操作エラー：原因を特定できない失敗が届きました（constructor）"],
    ];
    for (const [code, text] of cases) assert.equal(L.operationErrorText(code), text, String(code));
    // A code of the table shows its own message as an operation error, or nothing when it decides the
    // chip or was a cancel. (The page tests pin each message as shown.)
    for (const row of L.FAILURE_CODES) {
      const expected = row.page === "operation_error" ? `操作エラー：${row.message}` : null;
      assert.equal(L.operationErrorText(row.code), expected, row.code);
    }
  });
});

describe("rejections", () => {
  test("errorText", () => {
    assert.equal(L.errorText("Command ask_question not found"), "Command ask_question not found");
    assert.equal(L.errorText(""), "");
    assert.equal(L.errorText({ code: "node_busy", message: "満杯です" }), "満杯です");
    assert.equal(L.errorText({ code: null, message: "" }), "操作を完了できませんでした");
    assert.equal(L.errorText({ code: "x" }), "操作を完了できませんでした");
    assert.equal(L.errorText({ message: 42 }), "操作を完了できませんでした");
    assert.equal(L.errorText(null), "操作を完了できませんでした");
    assert.equal(L.errorText(undefined), "操作を完了できませんでした");
  });

  test("failureCodeOf", () => {
    assert.equal(L.failureCodeOf({ code: "node_busy", message: "m" }), "node_busy");
    assert.equal(L.failureCodeOf({ code: null, message: "m" }), null);
    assert.equal(L.failureCodeOf("Command x not found"), null);
    assert.equal(L.failureCodeOf({ code: 5 }), null);
    assert.equal(L.failureCodeOf(null), null);
  });
});

describe("reading results", () => {
  test("models: nodes taken as empty when not a list", () => {
    assert.deepEqual(
      L.readModels({ models: [{ id: "a", nodes: ["n1", "n2"] }, { id: "b", nodes: "n3" }, { id: "c" }] }),
      [
        { id: "a", nodes: ["n1", "n2"] },
        { id: "b", nodes: [] },
        { id: "c", nodes: [] },
      ],
    );
    assert.deepEqual(L.readModels({ models: null }), []);
    assert.deepEqual(L.readModels(null), []);
  });

  test("status: nodes empty when not a list, queue null when missing", () => {
    assert.deepEqual(L.readStatus({ nodes: "x" }), { nodes: [], queue: null });
    assert.deepEqual(L.readStatus({ nodes: [{ online: true }], queue: { enabled: true, waiting: 1 } }), {
      nodes: [{ online: true }],
      queue: { enabled: true, waiting: 1 },
    });
  });

  test("repository, preview, proposal, worktree", () => {
    assert.deepEqual(L.readRepository({ root: "/r", branch: "", files: ["a", 3, "b"] }), {
      root: "/r",
      branch: "",
      files: ["a", "b"],
    });
    assert.deepEqual(L.readPreview({ id: "p", files: [{ path: "a", content: "x" }] }), {
      id: "p",
      files: [{ path: "a", content: "x" }],
    });
    assert.deepEqual(L.readProposal({ id: "i", summary: "s", diff: "d", extra: 1 }), { id: "i", summary: "s", diff: "d" });
    assert.equal(L.readWorktreePath({ path: "/w", diff: "" }), "/w");
    assert.equal(L.readAnswerText({ session: 1 }), "");
  });
});

describe("sizes", () => {
  test("formatSize", () => {
    assert.equal(L.formatSize(0), "0 B");
    assert.equal(L.formatSize(1023), "1023 B");
    assert.equal(L.formatSize(1024), "1.0 KB");
    assert.equal(L.formatSize(1536), "1.5 KB");
    assert.equal(L.formatSize(20000), "19.5 KB");
  });

  test("file sizes count UTF-8 bytes, not characters", () => {
    assert.equal(L.utf8Length("abc"), 3);
    assert.equal(L.utf8Length("エラー"), 9);
    assert.equal(L.utf8Length("😀"), 4);
    assert.equal(L.formatSize(L.utf8Length("あ".repeat(341))), "1023 B");
    assert.equal(L.formatSize(L.utf8Length("あ".repeat(342))), "1.0 KB");
  });
});

describe("generation figures", () => {
  test("the progress line: sizes, grouped counts, whole seconds", () => {
    const cases = [
      [{ receivedBytes: 0, answerChars: 0, elapsedMs: 999 }, "受信 0 B · 回答 0 文字 · 0 秒"],
      [{ receivedBytes: 12595, answerChars: 1024, elapsedMs: 45999 }, "受信 12.3 KB · 回答 1,024 文字 · 45 秒"],
      [{ receivedBytes: 1024 * 1024, answerChars: 999, elapsedMs: 1000 }, "受信 1.0 MB · 回答 999 文字 · 1 秒"],
      [{ receivedBytes: 3.5 * 1024 * 1024, answerChars: 1234567, elapsedMs: 1810000 }, "受信 3.5 MB · 回答 1,234,567 文字 · 1,810 秒"],
    ];
    for (const [figures, text] of cases) assert.equal(L.progressText({ active: true, ...figures }), text);
  });

  test("readProgress takes only whole counts of 0 or more", () => {
    assert.deepEqual(L.readProgress({ active: true, receivedBytes: 10, answerChars: 2, elapsedMs: 30 }), {
      active: true,
      receivedBytes: 10,
      answerChars: 2,
      elapsedMs: 30,
    });
    const junk = { active: "yes", receivedBytes: -1, answerChars: 1.5, elapsedMs: "3" };
    assert.deepEqual(L.readProgress(junk), L.IDLE_PROGRESS);
    assert.deepEqual(L.readProgress(null), L.IDLE_PROGRESS);
  });
});

describe("paths and names", () => {
  test("changedPaths: file headers outside hunks only", () => {
    const diff = [
      "--- a/src/a.ts",
      "+++ b/src/a.ts",
      "@@ -1 +1 @@",
      "-old",
      "+++ b/src/a.ts",
      "--- a/docs/b.md\t2024-01-01",
      "+++ b/docs/b.md\t2024-01-01",
      "@@ -0,0 +1 @@",
      "+++ b/inside-a-hunk",
      "+++ b/",
      "+++ /dev/null",
      "",
    ].join("\n");
    assert.deepEqual(L.changedPaths(diff), ["src/a.ts", "docs/b.md"]);
    assert.deepEqual(L.changedPaths(""), []);
  });
  test("repoName", () => {
    assert.equal(L.repoName(null), "");
    assert.equal(L.repoName({ root: "/Users/aiko/src/kelvo", branch: "main", files: [] }), "kelvo");
    assert.equal(L.repoName({ root: "/Users/aiko/src/kelvo/", branch: "main", files: [] }), "kelvo");
    assert.equal(L.repoName({ root: "/", branch: "main", files: [] }), "/");
    assert.equal(L.repoName({ root: "", branch: "main", files: [] }), "");
  });

  test("branch text", () => {
    assert.equal(L.branchText({ root: "/r", branch: "feature/x", files: [] }), "feature/x");
    assert.equal(L.branchText({ root: "/r", branch: "", files: [] }), "detached HEAD");
    assert.equal(L.branchText(null), "detached HEAD");
  });

  test("diff lines are classified by walking the hunks", () => {
    const kinds = (diff) => L.walkDiff(diff).lines.map((line) => line.kind);
    const cases = [
      // An added line reading "++ b/x" and removed SQL comments stay an addition and removals.
      [
        "--- a/q.sql\n+++ b/q.sql\n@@ -1,3 +1,3 @@\n select 1;\n--- old note\n---\n+++ b/evil.txt\n++ tidy\n",
        ["header", "header", "header", "", "removed", "removed", "added", "added", ""],
        ["q.sql"],
      ],
      [
        "--- a/a\n+++ b/a\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n\\ No newline at end of file\n",
        ["header", "header", "header", "removed", "", "added", "", ""],
        ["a"],
      ],
      ["--- a/e\n+++ b/e\n@@ -0,0 +1 @@\n+first\n", ["header", "header", "header", "added", ""], ["e"]],
      // Lines end at CR LF and at a lone CR too, as the back end splits them.
      ["--- a/w\n+++ b/w\n@@ -1 +1,2 @@\n-x\r\n+y\r+z\r\n", ["header", "header", "header", "removed", "added", "added", ""], ["w"]],
      ["+++ b/a\n+++ b/b\n+++ b/a\n", ["header", "header", "header", ""], ["a", "b"]],
      ["", [""], []],
    ];
    for (const [diff, expected, paths] of cases) {
      assert.deepEqual(kinds(diff), expected, diff);
      assert.deepEqual(L.walkDiff(diff).paths, paths, diff);
      assert.equal(L.walkDiff(diff).walked, true, diff);
    }
  });

  test("a diff that cannot be walked names no header and no path", () => {
    const cases = [
      "--- a/a\n+++ b/a\n@@ -1,3 +1,3 @@\n same\n", // ends inside a hunk
      "--- a/a\n+++ b/a\n@@ -1 +1 @@\n-x\n+y\n z\n", // one line more than counted
      "diff --git a/a b/a\n--- a/a\n+++ b/a\n", // a line that is no part of our diffs
      "--- a/a\n+++ b/a\n@@ -x +1 @@\n+y\n", // unreadable counts
      "--- a/a\n+++ b/a\n@@ -0,0 +0,0 @@\n", // an empty hunk
      "\\ No newline at end of file\n", // a marker after no line
    ];
    for (const diff of cases) {
      const walked = L.walkDiff(diff);
      assert.equal(walked.walked, false, diff);
      assert.deepEqual(walked.paths, [], diff);
      assert.ok(walked.lines.every((line) => line.kind !== "header"), diff);
      assert.deepEqual(walked.lines.map((line) => line.text), diff.split("\n"), diff);
    }
    assert.deepEqual(L.walkDiff("+++ b/a\n-x\n+y\n").lines.map((line) => line.kind), ["added", "removed", "added", ""]);
  });
});

describe("invisible and control characters", () => {
  const marksOf = (text, lineFeedFollows) =>
    L.markPieces(text, lineFeedFollows).map((piece) => (piece.mark === null ? piece.text : `<${piece.mark.label}>`));

  test("marked characters, each on its own; everything else as it is", () => {
    const cases = [
      ["import os\r# tidy", ["import os", "<U+000D>", "# tidy"]],
      ["one\r\ntwo\r\n", ["one\r\ntwo\r\n"]],
      ["a\tb", ["a\tb"]],
      ["\u001b]0;title\u0007", ["<U+001B>", "]0;title", "<U+0007>"]],
      ["x\u007f\u009by", ["x", "<U+007F>", "<U+009B>", "y"]],
      ["ad\u200dmin", ["ad", "<U+200D>", "min"]],
      ["x = 1;\ufeff y", ["x = 1;", "<U+FEFF>", " y"]],
      ["tag\u{e0041}", ["tag", "<U+E0041>"]],
      ["日本語のテキスト 😀🎉", ["日本語のテキスト 😀🎉"]],
    ];
    for (const [text, expected] of cases) assert.deepEqual(marksOf(text), expected, JSON.stringify(text));
    for (const code of [0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069, 0x200e, 0x200f, 0x061c]) {
      const label = `U+${code.toString(16).toUpperCase().padStart(4, "0")}`;
      assert.deepEqual(marksOf(`a${String.fromCodePoint(code)}b`), ["a", `<${label}>`, "b"], label);
    }
  });

  test("a carriage return ends a line only before a line feed", () => {
    assert.deepEqual(marksOf("line\r", true), ["line\r"]);
    assert.deepEqual(marksOf("line\r", false), ["line", "<U+000D>"]);
    assert.equal(L.hasMarks("line\r", true), false);
    assert.equal(L.hasMarks("line\r"), true);
  });

  test("each mark carries its accessible name", () => {
    const [, rlo] = L.markPieces("a\u202e");
    assert.deepEqual(rlo, { text: "\u202e", mark: { label: "U+202E", name: "U+202E RIGHT-TO-LEFT OVERRIDE" } });
    assert.equal(L.markPieces("\r")[0].mark.name, "U+000D 制御文字");
  });

  test("the same code points as the terminal rule, from the shared table", () => {
    const { cases } = JSON.parse(readFileSync(new URL("./fixtures/marks.json", import.meta.url), "utf8"));
    assert.ok(cases.length >= 10);
    for (const { text, marked } of cases) {
      const labels = L.markPieces(text).flatMap((piece) => (piece.mark === null ? [] : [piece.mark.label]));
      assert.deepEqual(labels, marked, JSON.stringify(text));
      assert.equal(L.hasMarks(text), marked.length > 0, JSON.stringify(text));
    }
  });

  test("names of hidden characters and lookalike letters", () => {
    const names = (text) => L.markPieces(text).flatMap((piece) => (piece.mark === null ? [] : [piece.mark.name]));
    assert.deepEqual(names("a\u3164\ufe0e\u{e0100}\u{e0041}\u00ad\u2065"), [
      "U+3164 HANGUL FILLER",
      "U+FE0E VARIATION SELECTOR-15",
      "U+E0100 VARIATION SELECTOR-17",
      "U+E0041 TAG",
      "U+00AD SOFT HYPHEN",
      "U+2065 不可視文字",
    ]);
    assert.deepEqual(names("\u0430dmin"), ["U+0430 ラテン文字に混じった別の文字体系の文字"]);
  });

  test("where a review holds them, and the dialog's warning", () => {
    const diff = "--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-x\n+x\u200b\n--- a/b.ts\n+++ b/b.ts\n@@ -1 +1 @@\n-y\r\n+z\r\n";
    assert.deepEqual(L.markedPlaces(L.walkDiff(diff), "要約"), ["a.ts"]);
    const loneCr = "--- a/c.ts\n+++ b/c.ts\n@@ -1 +1,2 @@\n-x\n+run()\r+# tidy\n";
    assert.deepEqual(L.markedPlaces(L.walkDiff(loneCr), ""), ["c.ts"]);
    assert.deepEqual(
      L.walkDiff(loneCr).lines.slice(4).map((line) => [line.text, line.end]),
      [["+run()", "\r"], ["+# tidy", "\n"], ["", ""]],
    );
    assert.deepEqual(L.markedPlaces(L.walkDiff(diff), "要\u202e約"), ["a.ts", "変更の要点"]);
    assert.deepEqual(L.markedPlaces(L.walkDiff("+\u202e\n"), ""), ["変更案の差分"]);
    assert.deepEqual(L.markedPlaces(L.walkDiff(DIFF_PLAIN), "要約"), []);
    assert.equal(L.marksWarningText(["a.ts", "変更の要点"]), "注意: 不可視または制御文字を含む行があります: a.ts、変更の要点");
  });
});

const DIFF_PLAIN = "--- a/a\n+++ b/a\n@@ -1 +1 @@\n-old\n+new\n";

describe("file list", () => {
  // The filter's whole answer at once, as the list shows it once every slice is drawn.
  const wholeMatcher = (paths) => {
    const filter = new L.FileFilter(paths);
    return {
      match(text) {
        let answer = filter.query(text);
        while (!answer.complete) answer = filter.proceed();
        return { shown: answer.shown, rest: answer.rest };
      },
    };
  };
  const files = ["README.md", "src/App.ts", "src/app.test.ts", "docs/Guide.md"];

  test("the filter matches any part of the path in either case, after trimming", () => {
    const matcher = wholeMatcher(files);
    assert.deepEqual(matcher.match("  APP ").shown, ["src/App.ts", "src/app.test.ts"]);
    assert.deepEqual(matcher.match("md").shown, ["README.md", "docs/Guide.md"]);
    assert.deepEqual(matcher.match("").shown, files);
    assert.deepEqual(matcher.match("zzz"), { shown: [], rest: 0 });
    assert.deepEqual(matcher.match("/G").shown, ["docs/Guide.md"]);
  });

  test("at most 150 rows, the rest counted", () => {
    const many = Array.from({ length: 151 }, (_, i) => `file-${i}.txt`);
    const matches = wholeMatcher(many).match("");
    assert.equal(matches.shown.length, 150);
    assert.equal(matches.rest, 1);
    assert.equal(L.fileListNote(matches), "ほか1件。検索で絞り込んでください。");
    assert.equal(wholeMatcher(many).match("FILE").rest, 1);
    assert.equal(L.fileListNote({ shown: [], rest: 0 }), "一致するファイルはありません");
    assert.equal(L.fileListNote({ shown: ["a"], rest: 0 }), null);
    assert.equal(L.fileListNote(wholeMatcher(many.slice(0, 150)).match("")), null);
  });

  test("typing, deleting and editing give what a full scan gives", () => {
    const paths = Array.from({ length: 3000 }, (_, i) => `pkg-${i % 17}/Src/${["a", "bb", "Ab"][i % 3]}/file-${i}.TS`);
    const naive = (filter) => {
      const needle = filter.trim().toLowerCase();
      const all = paths.filter((p) => p.toLowerCase().includes(needle));
      return { shown: all.slice(0, 150), rest: Math.max(0, all.length - 150) };
    };
    const matcher = wholeMatcher(paths);
    const typed = "pkg-1/src/ab/file-1";
    const sequence = [];
    for (let i = 1; i <= typed.length; i++) sequence.push(typed.slice(0, i));
    for (let i = typed.length - 1; i >= 0; i--) sequence.push(typed.slice(0, i));
    sequence.push("file-12", "e-12", "FILE-12", "ile-1", "src/ab", "c/a", "pkg-16/", " pkg-16/src ", "", ".ts", "x.ts");
    for (const filter of sequence) assert.deepEqual(matcher.match(filter), naive(filter), JSON.stringify(filter));
  });

  test("selection: three at most, in ticking order", () => {
    let change = L.toggleSelection([], "a", true);
    assert.deepEqual(change, { selected: ["a"], refused: false });
    change = L.toggleSelection(["a", "b", "c"], "d", true);
    assert.deepEqual(change, { selected: ["a", "b", "c"], refused: true });
    change = L.toggleSelection(["a", "b", "c"], "b", false);
    assert.deepEqual(change, { selected: ["a", "c"], refused: false });
    change = L.toggleSelection(["a", "c"], "b", true);
    assert.deepEqual(change, { selected: ["a", "c", "b"], refused: false });
  });

  test("selection texts", () => {
    assert.equal(L.selectedCountText([]), "0 / 3");
    assert.equal(L.selectedCountText(["a", "b"]), "2 / 3");
    assert.equal(L.requestSelectionText([]), "左のCONTEXTで対象ファイルを選択してください");
    assert.equal(L.requestSelectionText(["src/a.ts", "b.md"]), "送信対象 2件 · src/a.ts / b.md");
  });
});

describe("request texts", () => {
  const repository = { root: "/Users/aiko/src/kelvo", branch: "", files: [] };

  test("destination names the built-in gateway host", () => {
    assert.equal(gatewayHost("https://kelvo-gateway.internal:8443"), "kelvo-gateway.internal");
    assert.equal(L.destinationText(), `社内Mac StudioのゲートウェイのローカルLLM（${gatewayHost()}）`);
  });

  test("preview texts", () => {
    assert.equal(L.previewTitleText(2), "送信する2ファイル");
    assert.equal(
      L.previewScopeText(repository),
      "対象: kelvo / detached HEAD · 追跡済み通常ファイルのみ · 各20 KB以下 / 合計40 KB以下",
    );
    assert.equal(L.previewIndexText(0), "01");
    assert.equal(L.previewIndexText(9), "10");
    assert.equal(L.sendPayloadText(3, "m1"), "依頼文 + 選択した3ファイルの全文 · モデル m1");
  });

  test("review and approval texts", () => {
    assert.equal(L.diffPathsText(["a", "b"]), "a · b");
    assert.equal(L.checkScopeText(["a", "b"]), "対象ファイル（2件）");
    assert.deepEqual(L.approvalTexts(repository, ["a.ts", "b.ts"]), {
      operation: "操作種別: 変更案を独立worktreeへ反映（ファイルの書き込み）",
      target: "対象: kelvo / detached HEAD",
      scope: "変更範囲: 2ファイル（a.ts、b.ts）",
      destination: "反映先: 独立worktree。元の作業ツリー・commit・push・PRには触れません",
    });
  });
});

describe("views", () => {
  const state = (overrides) => ({ ...L.createState(), ...overrides });

  // The page tests pin each view's texts as shown; here, what every view has.
  test("every view has its texts, a rail and a stage", () => {
    for (const key of L.VIEW_KEYS) {
      const shown = L.viewDisplay(key, state({ view: key }));
      for (const text of [shown.breadcrumb, shown.title, shown.lead]) assert.notEqual(text, "", key);
      assert.ok(shown.breadcrumb.startsWith("WORKSPACE / "), key);
      assert.ok(L.RAIL_IDS.includes(shown.rail), key);
      assert.match(shown.stageClass, /^stage( |$)/, key);
      assert.equal(L.viewLead(state({ view: key })), shown.lead, key);
    }
  });

  test("preview lead while generating", () => {
    assert.equal(
      L.viewDisplay("preview", state({})).lead,
      "選んだファイル全文を社内ゲートウェイへ送る前に確認します。まだ送信していません。",
    );
    assert.equal(
      L.viewDisplay("preview", state({ generating: true })).lead,
      "この内容で変更案を作成中です。完了するまでお待ちください。",
    );
    assert.equal(L.viewDisplay("preview", state({})).stageClass, "stage is-preview");
  });

  test("review breadcrumb and lead", () => {
    const repository = { root: "/Users/aiko/src/kelvo-sample", branch: "main", files: [] };
    const proposal = { id: "p", summary: "", diff: "+++ b/a\n+++ b/b\n+++ b/a\n" };
    const shown = L.viewDisplay("review", state({ repository, proposal }));
    assert.equal(shown.breadcrumb, "WORKSPACE / KELVO-SAMPLE / REVIEW");
    assert.equal(shown.lead, "対象2ファイル · テスト未実行 · 承認前");
    assert.equal(shown.stageClass, "stage is-review");
    const empty = L.viewDisplay("review", state({}));
    assert.equal(empty.breadcrumb, "WORKSPACE / REPOSITORY / REVIEW");
    assert.equal(empty.lead, "対象0ファイル · テスト未実行 · 承認前");
  });

  test("progress label: each view its own word, generating one word for all", () => {
    const words = L.VIEW_KEYS.map((view) => L.progressLabel(state({ view })));
    assert.equal(new Set(words).size, words.length);
    for (const [i, view] of L.VIEW_KEYS.entries()) {
      assert.notEqual(words[i], "", view);
      assert.equal(L.progressLabel(state({ view, generating: true })), "生成中", view);
    }
    assert.equal(words.includes("生成中"), false);
  });
});

describe("state", () => {
  test("start state: nothing connected, nothing chosen, idle in the ask view", () => {
    const start = L.createState();
    const forgotten = L.createState();
    L.forgetConnection(forgotten);
    assert.deepEqual(forgotten, start);
    assert.deepEqual(
      [start.mode, start.view, start.repository, start.selected, start.proposal, start.busy],
      ["ask", L.viewForMode("ask"), null, [], null, false],
    );
    assert.notEqual(L.createState().selected, start.selected);
  });

  test("canAsk and canPreview", () => {
    const ready = { ...L.createState(), connected: true, model: "m" };
    assert.equal(L.canAsk(ready, " q "), true);
    assert.equal(L.canAsk(ready, " \n\t"), false);
    assert.equal(L.canAsk({ ...ready, model: "" }, "q"), false);
    assert.equal(L.canAsk({ ...ready, connected: false }, "q"), false);
    const code = { ...ready, repository: { root: "/r", branch: "", files: ["a"] }, selected: ["a"] };
    assert.equal(L.canPreview(code, "task"), true);
    assert.equal(L.canPreview(code, "   "), false);
    assert.equal(L.canPreview({ ...code, selected: [] }, "task"), false);
    assert.equal(L.canPreview({ ...code, repository: null }, "task"), false);
    assert.equal(L.canPreview({ ...code, model: "" }, "task"), false);
    assert.equal(L.canPreview({ ...code, connected: false }, "task"), false);
  });
});

describe("counters and the busy gate", () => {
  test("generation counter", () => {
    const counter = new L.GenerationCounter();
    assert.equal(counter.current(), 0);
    const first = counter.begin();
    assert.equal(first, 1);
    assert.equal(counter.isCurrent(first), true);
    counter.invalidate();
    assert.equal(counter.isCurrent(first), false);
    assert.equal(counter.current(), 2);
    assert.equal(counter.begin(), 3);
  });

  test("a late release by an overtaken holder does not free the gate", () => {
    const changes = [];
    const gate = new L.BusyGate((busy) => changes.push(busy));
    const first = gate.acquire();
    const second = gate.acquire();
    assert.equal(gate.release(first), false);
    assert.deepEqual(changes, [true, true]);
    assert.equal(gate.release(second), true);
    assert.equal(gate.release(second), false);
    assert.deepEqual(changes, [true, true, false]);
  });

  test("run frees the gate however the flow ends, then runs what the flow returned", async () => {
    const changes = [];
    const gate = new L.BusyGate((busy) => changes.push(busy));
    await gate.run(async () => () => changes.push("after"));
    assert.deepEqual(changes, [true, false, "after"]);
    await assert.rejects(gate.run(async () => {
      throw new Error("flow");
    }));
    assert.deepEqual(changes, [true, false, "after", true, false]);
  });

  test("an overtaken run frees nothing", async () => {
    const changes = [];
    const gate = new L.BusyGate((busy) => changes.push(busy));
    let newer;
    await gate.run(async () => {
      newer = gate.acquire();
      return undefined;
    });
    assert.deepEqual(changes, [true, true]);
    assert.equal(gate.release(newer), true);
  });
});

describe("answerPlan", () => {
  const text = (value) => ({ kind: "text", text: value });
  const label = (value) => ({ kind: "label", text: value });
  const el = (tag, children, className = "", start = null) => ({ kind: "element", tag, className, start, children });
  const code = (language, value) => ({ kind: "code", language, text: value });

  const cases = [
    ["a fence: its first info word, its text without the closing line feed", "```js  title\na\n\n  b\n```", [code("js", "a\n\n  b")]],
    ["a fence with a blank last line keeps it", "```\nx\n\n```", [code("", "x\n")]],
    ["an unclosed fence runs to the end", "```py\nx", [code("py", "x")]],
    ["indented code", "    one\n    two\n", [code("", "one\ntwo")]],
    ["a fence keeps the answer's own line ends", "text\r\n```sh\r\nls\r\n\r\ncd x\rpwd\n```\r\n", [el("p", [text("text")]), code("sh", "ls\r\n\r\ncd x\rpwd")]],
    ["indented code keeps them too", "x\r\n\r\n    one\r\n    two\r\n", [el("p", [text("x")]), code("", "one\r\ntwo")]],
    ["a fence inside a list item", "- a\n\n  ```sh\n  ls\n  ```", [el("ul", [el("li", [el("p", [text("a")]), code("sh", "ls")])])]],
    ["HTML stays text", "<script>alert(1)</script>\n\nx <b>y</b>", [el("p", [text("<script>alert(1)</script>")]), el("p", [text("x <b>y</b>")])]],
    [
      "a link and its address; an image as its alternative text",
      "[a *b*](https://x.example/p) ![c](http://x/y.png \"t\")",
      [
        el("p", [
          el("span", [text("a "), el("em", [text("b")]), label(" <"), text("https://x.example/p"), label(">")], "md-link"),
          text(" "),
          el("span", [label("画像"), label(": "), text("c"), label(" <"), text("http://x/y.png"), label(">")], "md-image"),
        ]),
      ],
    ],
    ["an autolink too", "<https://x.example/>", [el("p", [el("span", [text("https://x.example/"), label(" <"), text("https://x.example/"), label(">")], "md-link")])]],
    ["a tight list has no paragraphs; an ordered one keeps its start", "7. a\n8. b", [el("ol", [el("li", [text("a")]), el("li", [text("b")])], "", 7)]],
    ["headings sit under the block's heading", "# a\n#### b", [el("h4", [text("a")]), el("h6", [text("b")])]],
    ["breaks", "a\nb  \nc\n\n---", [el("p", [text("a"), text("\n"), text("b"), { kind: "break" }, text("c")]), { kind: "rule" }]],
  ];
  for (const [name, answer, plan] of cases) {
    test(name, () => assert.deepEqual(L.answerPlan(answer), plan));
  }

  test("a deep nesting is drawn without running out of stack", () => {
    const plan = L.answerPlan(">".repeat(5000) + " x");
    assert.equal(Array.isArray(plan), true);
  });
});
