// Compiles the script's pure modules for node with the same esbuild settings as the page build, so
// that the tests run exactly the decisions the page runs.

import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import * as esbuild from "esbuild";
import { scriptOptions, UI_ROOT } from "../../scripts/build.mjs";

const MODULES = ["bridge", "change", "counters", "file-filter", "hunks", "invisible", "markdown", "progress", "revision", "state", "status", "views", "word-diff"];

export async function loadLogic() {
  const result = await esbuild.build({
    ...scriptOptions(),
    platform: "neutral",
    // The Markdown reader's packages name their entry in "module" or "main".
    mainFields: ["module", "main"],
    write: false,
    stdin: {
      contents: MODULES.map((name) => `export * from "./src/${name}";`).join("\n"),
      resolveDir: UI_ROOT,
      loader: "ts",
    },
  });
  const folder = mkdtempSync(join(tmpdir(), "kelvo-ui-logic-"));
  const file = join(folder, "logic.mjs");
  writeFileSync(file, result.outputFiles[0].contents);
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
