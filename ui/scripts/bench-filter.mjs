// Benchmark (not a test): the file list of a repository with 100,000 paths in Debian's Chromium.
// Measures the time from the repository's arrival to the drawn list, and the time per keystroke in
// the file filter, from the key event to the list laid out again (and to the next frame).
//
//   npm run bench            (builds dist/ first when it is missing)

import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { UI_ROOT } from "./build.mjs";
import { Harness } from "../test/support/browser.mjs";
import { connect, waitIdle } from "../test/support/scenario.mjs";

const PATHS = 100_000;
const ROUNDS = 5;

execFileSync(process.execPath, [join(UI_ROOT, "scripts/ensure-dist.mjs")], { stdio: "inherit" });

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
};
const ms = (v) => `${v.toFixed(2)} ms`;

// Makes the repository inside the page, so that moving 100,000 paths over the test connection is
// not part of what is measured, and answers the deferred open_repository with it.
async function openLargeRepository(page) {
  return page.evaluate(async (count) => {
    const files = [];
    for (let i = 0; i < count; i++) {
      files.push(`packages/pkg-${i % 250}/src/${["api", "core", "ui", "util"][i % 4]}/module-${Math.floor(i / 250)}/File${i}.ts`);
    }
    const repository = { root: "/Users/bench/src/monorepo", branch: "main", files };
    const fake = window.__fake;
    const pending = fake.pending.splice(fake.pending.findIndex((call) => call.command === "open_repository"), 1)[0];
    const list = document.getElementById("file-list");
    const start = performance.now();
    pending.resolve(repository);
    // The flow runs on the promise's continuation; wait for the list, then for layout and a frame.
    while (list.childElementCount === 0) await Promise.resolve();
    void list.offsetHeight;
    const laidOut = performance.now() - start;
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return { laidOut, framed: performance.now() - start, rows: list.querySelectorAll(".file-row").length };
  }, PATHS);
}

// Times every keystroke: from the key event's time stamp to the list laid out after the page's own
// input handler (the bench's handler is added later, so it runs after the page's), and to the frame.
async function instrumentFilter(page) {
  await page.evaluate(() => {
    const filter = document.getElementById("file-filter");
    const list = document.getElementById("file-list");
    window.__keys = [];
    let down = 0;
    filter.addEventListener("keydown", (event) => {
      down = event.timeStamp;
    });
    filter.addEventListener("input", () => {
      void list.offsetHeight;
      const laidOut = performance.now() - down;
      requestAnimationFrame(() =>
        setTimeout(() => window.__keys.push({ laidOut, framed: performance.now() - down, value: filter.value }), 0),
      );
    });
  });
}

async function typeAndMeasure(page, keys) {
  const before = await page.evaluate(() => window.__keys.length);
  for (let i = 0; i < keys.length; i++) {
    await page.keyboard.press(keys[i]);
    await page.waitForFunction((n) => window.__keys.length >= n, before + i + 1);
  }
  return page.evaluate((n) => window.__keys.slice(n), before);
}

const harness = await Harness.start();
try {
  const opens = [];
  const keystrokes = [];
  const firstKeys = [];
  let rowsShown = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const { page, bridge } = await harness.open();
    await connect(page, bridge);
    await bridge.on("discard_proposal", { result: null });
    await page.check("#mode-code");
    await waitIdle(page);
    await bridge.on("plugin:dialog|open", { result: "/Users/bench/src/monorepo" });
    await bridge.on("open_repository", { defer: true });
    await page.click("#choose-repo");
    await page.waitForFunction(() => window.__fake.pending.some((call) => call.command === "open_repository"));
    const open = await openLargeRepository(page);
    rowsShown = open.rows;
    opens.push(open);
    await waitIdle(page);
    await instrumentFilter(page);
    await page.focus("#file-filter");
    // Narrowing from everything to a handful, then widening back to everything.
    const typed = "module-399/file9".split("");
    const narrowing = await typeAndMeasure(page, typed);
    firstKeys.push(narrowing[0]);
    keystrokes.push(...narrowing);
    keystrokes.push(...(await typeAndMeasure(page, typed.map(() => "Backspace"))));
    await page.close();
  }
  const laid = stats(keystrokes.map((k) => k.laidOut));
  const framed = stats(keystrokes.map((k) => k.framed));
  console.log(`Chromium ${harness.context.browser()?.version() ?? ""}, ${PATHS} paths, ${ROUNDS} rounds, ${rowsShown} rows drawn`);
  console.log("open repository → list drawn:");
  console.log(`  laid out       median ${ms(stats(opens.map((o) => o.laidOut)).median)}  max ${ms(stats(opens.map((o) => o.laidOut)).max)}`);
  console.log(`  next frame     median ${ms(stats(opens.map((o) => o.framed)).median)}  max ${ms(stats(opens.map((o) => o.framed)).max)}`);
  console.log(`filter keystroke (${laid.n} keys; target ≤ 16 ms):`);
  console.log(`  key → laid out median ${ms(laid.median)}  p95 ${ms(laid.p95)}  max ${ms(laid.max)}`);
  console.log(`  key → frame    median ${ms(framed.median)}  p95 ${ms(framed.p95)}  max ${ms(framed.max)}  (includes the wait for the next frame)`);
  const first = stats(firstKeys.map((k) => k.laidOut));
  console.log(`  first key after opening (a scan of every path): median ${ms(first.median)}  max ${ms(first.max)}`);
} finally {
  await harness.stop();
}
