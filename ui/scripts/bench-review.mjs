// Benchmark (not a test): drawing the largest proposal the back end accepts (three files of 20,000
// bytes, every line changed) in Debian's Chromium, with changed words and code colours against the
// same drawing plain. Each round walks the diff, builds the lines, puts them in the page's diff box
// (the page's own style sheet) and lays it out: that is what the review shows at once, with the first
// block of lines coloured and marked (the later blocks are as they come near the visible part). The
// cost of colouring and marking every block at once is printed too. The first round of each kind is
// reported apart, since it includes registering the grammars.
//
//   node scripts/bench-review.mjs [rounds]      (or scripts/bench-review from the repository root)

import { readFileSync } from "node:fs";
import { join } from "node:path";
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { DIST, scriptOptions, STYLE_NAME, UI_ROOT } from "./build.mjs";
import { CHROMIUM } from "../test/support/browser.mjs";

const ROUNDS = Number(process.argv[2] ?? 15);
const FILE_BYTES = 20_000;

// A file of TypeScript-like lines, `FILE_BYTES` long, and the same file with a word changed on every
// line (so every line is changed and every removed line pairs with an added one).
function files(seed) {
  const before = [];
  const after = [];
  let size = 0;
  for (let i = 0; size < FILE_BYTES; i++) {
    const line = `  const value${seed}_${i} = compute(items[${i}], "label ${i}", ${i * 7}); // step ${i}`;
    before.push(line);
    after.push(line.replace("compute(", i % 2 === 0 ? "computeAll(" : "compute(await ").replace(`// step`, "// stage"));
    size += line.length + 1;
  }
  return { before, after };
}

function proposalDiff() {
  const sections = ["src/core/engine.ts", "src/core/render.ts", "src/api/server.ts"].map((path, seed) => {
    const { before, after } = files(seed);
    return [
      `--- a/${path}`,
      `+++ b/${path}`,
      `@@ -1,${before.length} +1,${after.length} @@`,
      ...before.map((line) => `-${line}`),
      ...after.map((line) => `+${line}`),
    ].join("\n");
  });
  return `${sections.join("\n")}\n`;
}

const bundle = await esbuild.build({
  ...scriptOptions(),
  write: false,
  format: "iife",
  stdin: {
    contents: `
      import { walkDiff } from "./src/change";
      import { DiffDrawing } from "./src/diff-view";
      import { hunksOf } from "./src/hunks";
      window.__draw = (diff, options, everything) => {
        const view = document.getElementById("diff-view");
        const start = performance.now();
        const walked = walkDiff(diff);
        const drawing = new DiffDrawing(walked, hunksOf(walked), options);
        if (everything) drawing.enhanceAll();
        view.replaceChildren(...drawing.lines);
        void view.scrollWidth;
        return performance.now() - start;
      };`,
    resolveDir: UI_ROOT,
    loader: "ts",
  },
});

const style = readFileSync(join(DIST, ...STYLE_NAME.split("/").filter(Boolean)), "utf8").replace(/url\([^)]*\)/g, "none");
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox", "--disable-gpu"] });
try {
  const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
  await page.setContent(`<!doctype html><html lang="ja"><head><style>${style}</style></head>
    <body><section class="panel panel-quiet"><div class="review-body"><div class="diff-view" id="diff-view"></div></div></section></body></html>`);
  await page.addScriptTag({ content: bundle.outputFiles[0].text });
  const diff = proposalDiff();
  const times = await page.evaluate(
    ([text, rounds]) => {
      const plain = [];
      const marked = [];
      const all = [];
      for (let i = 0; i < rounds; i++) {
        plain.push(window.__draw(text, { words: false, colours: false }, false));
        marked.push(window.__draw(text, { words: true, colours: true }, false));
      }
      for (let i = 0; i < rounds; i++) all.push(window.__draw(text, { words: true, colours: true }, true));
      return { plain, marked, all, spans: document.querySelectorAll("#diff-view span").length };
    },
    [diff, ROUNDS],
  );
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const warm = (values) => median(values.slice(1));
  console.log(`proposal: 3 files of ${FILE_BYTES} bytes, ${diff.split("\n").length - 1} diff lines, ${diff.length} characters`);
  console.log(`plain:                 first ${times.plain[0].toFixed(1)} ms, median of ${ROUNDS - 1} more ${warm(times.plain).toFixed(1)} ms`);
  console.log(`words + colours:       first ${times.marked[0].toFixed(1)} ms, median of ${ROUNDS - 1} more ${warm(times.marked).toFixed(1)} ms`);
  console.log(`ratio (median):        ${(warm(times.marked) / warm(times.plain)).toFixed(2)} x   (goal <= 1.5 x)`);
  console.log(`every block at once:   median ${warm(times.all).toFixed(1)} ms, ${(warm(times.all) / warm(times.plain)).toFixed(2)} x plain (${times.spans} spans)`);
} finally {
  await browser.close();
}
