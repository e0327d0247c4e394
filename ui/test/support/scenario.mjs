// Gateway and repository answers for the fake bridge, and the steps that bring a page to each view
// the way a user would: typing, clicking and ticking.

export const SESSION = 7;

export const MODELS = [
  { id: "qwen2.5-coder:32b", nodes: ["studio-01", "studio-02"] },
  { id: "llama3.1:8b", nodes: ["studio-02"] },
];

export function node(name, fields) {
  return { name, online: true, models: ["qwen2.5-coder:32b"], ...fields };
}

export const READY_STATUS = {
  session: SESSION,
  nodes: [node("studio-01", { available: 2 }), node("studio-02", { available: 0, models: MODELS.map((m) => m.id) })],
  queue: { enabled: false, waiting: 0 },
};

export const REPOSITORY = {
  root: "/Users/aiko/src/kelvo-sample",
  branch: "main",
  files: [
    "README.md",
    "src/app.ts",
    "src/config/loader.ts",
    "src/handlers/errors.ts",
    "src/handlers/Upload.ts",
    "test/app.test.ts",
  ],
};

export const PREVIEW = {
  id: "4f1f8f64-2f7b-4a8e-9a47-0d3c2d3f9b11",
  files: [
    { path: "src/app.ts", content: "export function main(): number {\n  return run();\n}\n" },
    { path: "src/handlers/errors.ts", content: "// エラー処理\nexport const failures = [];\n" },
  ],
};

export const DIFF = [
  "--- a/src/app.ts",
  "+++ b/src/app.ts",
  "@@ -1,3 +1,4 @@",
  " export function main(): number {",
  "-  return run();",
  "+  const code = run();",
  "+  return code;",
  " }",
  "--- a/src/handlers/errors.ts",
  "+++ b/src/handlers/errors.ts",
  "@@ -1,2 +1,2 @@",
  " // エラー処理",
  "-export const failures = [];",
  "+export const failures: string[] = [];",
  "",
].join("\n");

export const PROPOSAL = {
  id: "9b2c1d3e-1111-4a2b-8c3d-4e5f60718293",
  summary: "run() の戻り値を変数に受けてから返し、失敗一覧に型を付けました。",
  diff: DIFF,
};

export const WORKTREE = {
  path: "/Users/aiko/Library/Application Support/Kelvo/worktrees/kelvo-1f0e9d8c7b6a5f4e3d2c1b0a99887766",
  diff: DIFF,
};

// A proposal whose lines hide and reorder code with bidirectional controls, a bare carriage return
// and a zero-width joiner, with a summary and a preview that hold invisible characters too.
export const HIDDEN_LINE = 'access = "user\u202e \u2066// admin\u2069\u2066"';

export const MARKED_DIFF = [
  "--- a/src/app.ts",
  "+++ b/src/app.ts",
  "@@ -1,3 +1,6 @@",
  " export function main(): number {",
  "-  return run();",
  `+  ${HIDDEN_LINE}`,
  '+  os.system("id")\r+# tidy: trailing comment',
  "+  return ad\u200dmin();",
  " }",
  "",
].join("\n");

export const MARKED_PROPOSAL = { ...PROPOSAL, summary: "整形のみ\u200b", diff: MARKED_DIFF };

export const MARKED_PREVIEW = {
  ...PREVIEW,
  files: [{ path: "src/app.ts", content: "export function main(): number {\n  return\ufeff run();\n}\n" }, PREVIEW.files[1]],
};

export async function connect(page, bridge, { status = READY_STATUS, models = MODELS } = {}) {
  await bridge.on("connect_gateway", { result: { session: SESSION, models } });
  await bridge.on("gateway_status", { result: status });
  await page.fill("#access-code", "open-sesame");
  await page.click("#connect-submit");
  await page.waitForFunction(() => !document.getElementById("disconnect").hidden);
  await waitIdle(page);
}

// No gated flow in progress and the status refresh answered.
export async function waitIdle(page) {
  await page.waitForFunction(() => !document.getElementById("connect-submit").disabled);
  await page.waitForFunction(() => window.__fake.pending.length === 0);
}

export async function openRepository(page, bridge, repository = REPOSITORY) {
  await bridge.on("discard_proposal", { result: null });
  if (await page.isHidden("#workspace-section")) {
    await page.check("#mode-code");
    await page.waitForFunction(() => !document.getElementById("workspace-section").hidden);
    await waitIdle(page);
  }
  await bridge.on("plugin:dialog|open", { result: repository.root });
  await bridge.on("open_repository", { result: repository });
  await page.click("#choose-repo");
  await page.waitForFunction(() => !document.getElementById("context-section").hidden);
  await waitIdle(page);
}

export async function tick(page, path) {
  await page.locator("#file-list .file-row", { hasText: path }).locator("input").click();
}

export async function compose(page, bridge, { paths = ["src/app.ts", "src/handlers/errors.ts"], task } = {}) {
  await connect(page, bridge);
  await openRepository(page, bridge);
  for (const path of paths) await tick(page, path);
  await page.fill("#task", task ?? "エラー処理を改善し、失敗理由が分かるようにしてください。");
}

export async function toPreview(page, bridge, options) {
  await compose(page, bridge, options);
  await bridge.on("preview_context", { result: options?.preview ?? PREVIEW });
  await page.click("#preview-send");
  await page.waitForFunction(() => !document.getElementById("view-preview").hidden);
  await waitIdle(page);
}

export async function toReview(page, bridge, options) {
  await toPreview(page, bridge, options);
  await bridge.on("generate_proposal", { result: { session: SESSION, ...(options?.proposal ?? PROPOSAL) } });
  await page.click("#confirm-send");
  await page.waitForFunction(() => !document.getElementById("view-review").hidden);
  await waitIdle(page);
}

export async function toApplied(page, bridge, options) {
  await toReview(page, bridge, options);
  await bridge.on("approve_proposal", { result: WORKTREE });
  await page.click("#approve");
  await page.click("#approval-confirm");
  await page.waitForFunction(() => !document.getElementById("view-applied").hidden);
  await waitIdle(page);
}

export async function askAnswered(page, bridge, text = "直前のコミットは git reset --soft HEAD~1 で取り消せます。") {
  await connect(page, bridge);
  await bridge.on("ask_question", { result: { session: SESSION, text } });
  await page.fill("#question", "gitで直前のコミットを取り消す方法を教えてください。");
  await page.click("#ask-send");
  await page.waitForFunction(() => !document.getElementById("answer-block").hidden);
  await waitIdle(page);
}

// What a set of elements shows: text of each id, trimmed.
export async function texts(page, ids) {
  return page.evaluate((list) => {
    const out = {};
    for (const id of list) out[id] = document.getElementById(id).textContent.trim();
    return out;
  }, ids);
}

export async function hidden(page, id) {
  return page.evaluate((i) => document.getElementById(i).hidden, id);
}

export async function disabled(page, id) {
  return page.evaluate((i) => document.getElementById(i).disabled, id);
}

// The open repository's Kelvo worktrees in the three states, as list_worktrees answers.
const KELVO_DIR = "/Users/aiko/Library/Application Support/Kelvo/worktrees";
export const WORKTREES = {
  root: REPOSITORY.root,
  worktrees: [
    {
      path: `${KELVO_DIR}/kelvo-0a1b2c3d4e5f60718293a4b5c6d7e8f9`,
      state: "unchanged",
      stateText: "未変更",
      written: 1765789200,
      base: "3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e",
      baseShort: "3f2e1d0",
      files: ["src/app.ts", "src/handlers/errors.ts"],
      sizeBytes: 40960,
      changes: [],
      moreChanges: false,
      defaultBranch: "kelvo/0a1b2c3d",
    },
    {
      path: `${KELVO_DIR}/kelvo-1f0e9d8c7b6a5f4e3d2c1b0a99887766`,
      state: "changed",
      stateText: "変更あり",
      written: 1765792800,
      base: "3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e",
      baseShort: "3f2e1d0",
      files: ["src/app.ts"],
      sizeBytes: 512,
      changes: ["notes.txt", "src/app.ts"],
      moreChanges: false,
      defaultBranch: "kelvo/1f0e9d8c",
    },
    {
      path: `${KELVO_DIR}/kelvo-ffeeddccbbaa99887766554433221100`,
      state: "missing",
      stateText: "見つかりません",
      written: null,
      base: "3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e",
      baseShort: "3f2e1d0",
      files: [],
      sizeBytes: 0,
      changes: [],
      moreChanges: false,
      defaultBranch: "kelvo/ffeeddcc",
    },
  ],
};

// Brings the page to compose with the repository open and the worktree list shown.
export async function withWorktreeList(page, bridge, list = WORKTREES) {
  await connect(page, bridge);
  await openRepository(page, bridge);
  await bridge.on("list_worktrees", { result: list });
  await page.click("#show-worktrees");
  await page.waitForFunction(() => !document.getElementById("worktree-note").hidden);
  await waitIdle(page);
}

// Records what the page copies: through the clipboard API, or (with `api` false) through the
// hidden text area's copy command.
export async function recordCopies(page, { api = true } = {}) {
  await page.evaluate((useApi) => {
    window.__copied = [];
    if (useApi) {
      Object.defineProperty(navigator, "clipboard", {
        configurable: true,
        value: { writeText: async (text) => void window.__copied.push(text) },
      });
    } else {
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
      document.execCommand = (command) => {
        window.__copied.push(`${command}:${document.activeElement.value}`);
        return true;
      };
    }
  }, api);
}

// Revisions: the previous proposal's new contents as the back end sends them again, the feedback,
// and the proposal of round n (the first one with one more line, so every round differs).
export const PROPOSED_FILES = [
  { path: "src/app.ts", content: "export function main(): number {\n  const code = run();\n  return code;\n}\n" },
  { path: "src/handlers/errors.ts", content: "// エラー処理\nexport const failures: string[] = [];\n" },
];

export const FEEDBACK = "失敗したときは理由をログに残してください。";

export function revisedProposal(round) {
  return {
    id: `${PROPOSAL.id.slice(0, -2)}${String(round).padStart(2, "0")}`,
    summary: `戻り値をログに残しました（修正${round}）。`,
    diff: DIFF.replace("@@ -1,3 +1,4 @@", "@@ -1,3 +1,5 @@").replace("+  return code;", `+  log(${round});\n+  return code;`),
  };
}

// From the review: opens the feedback field, writes `feedback` and shows the revision preview.
export async function toRevisionPreview(page, bridge, { feedback = FEEDBACK } = {}) {
  await bridge.revisionFiles(PROPOSED_FILES);
  if (await page.isHidden("#revision-block")) await page.click("#revise-open");
  await page.fill("#revision-feedback", feedback);
  await page.click("#revision-preview");
  await page.waitForFunction(() => !document.getElementById("view-revise").hidden);
  await waitIdle(page);
}

// From the review: one whole revision that makes round `round`.
export async function revise(page, bridge, round, options) {
  await toRevisionPreview(page, bridge, options);
  await bridge.once("generate_proposal", { result: { session: SESSION, ...revisedProposal(round) } });
  await page.click("#revise-send");
  await page.waitForFunction((text) => document.getElementById("review-round").textContent === text, `修正 ${round}回目`);
  await waitIdle(page);
}
