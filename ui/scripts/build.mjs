// Builds the interface into dist/: the page, one script, one style sheet and the pictures, under the
// fixed names that the desktop shell's asset table embeds (ASSET_PATHS). Type-checks the script
// first, and fails if esbuild emits anything but the expected file of each build or dist/ ends up
// holding anything but ASSET_PATHS.
//
// KELVO_GATEWAY_URL (the same build setting as the native build's) gives the gateway host that the
// page names as the destination; without it the native build's default is used.

import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as esbuild from "esbuild";
import { paperPng } from "./paper.mjs";

export const UI_ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
export const DIST = join(UI_ROOT, "dist");
const SRC = join(UI_ROOT, "src");

export const SCRIPT_NAME = "/assets/index-CFywQj64.js";
export const STYLE_NAME = "/assets/index-D_MGC1Dh.css";
export const PICTURES = [
  "/assets/brand-glyph.svg",
  "/assets/icon-approve-check.svg",
  "/assets/status-marker-ready.svg",
  "/assets/status-marker-busy.svg",
  "/assets/status-marker-warn.svg",
  "/assets/status-marker-off.svg",
];
export const ASSET_PATHS = ["/index.html", SCRIPT_NAME, STYLE_NAME, "/assets/paper.png", ...PICTURES].sort();

const DEFAULT_GATEWAY_URL = "https://kelvo-gateway.internal:8443";

export function gatewayHost(url = process.env.KELVO_GATEWAY_URL || DEFAULT_GATEWAY_URL) {
  return new URL(url).hostname;
}

// esbuild options shared by the page build and the tests' compilation of the same sources.
export function scriptOptions() {
  return {
    bundle: true,
    format: "esm",
    target: ["es2020", "chrome100", "safari15"],
    define: { KELVO_GATEWAY_HOST: JSON.stringify(gatewayHost()) },
    logLevel: "warning",
  };
}

const distPath = (assetPath) => join(DIST, ...assetPath.split("/").filter(Boolean));

// Runs one esbuild build in memory and writes its output only if it is exactly `expected`.
async function buildExactly(options, expected) {
  const result = await esbuild.build({ ...options, write: false, outfile: distPath(expected) });
  const written = result.outputFiles.map((file) => file.path);
  if (written.length !== 1 || written[0] !== distPath(expected)) {
    throw new Error(`esbuild emitted ${written.join(", ")} instead of ${expected} alone`);
  }
  mkdirSync(dirname(written[0]), { recursive: true });
  writeFileSync(written[0], result.outputFiles[0].contents);
}

function listFiles(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

function checkDist() {
  const found = listFiles(DIST)
    .map((path) => "/" + relative(DIST, path).split(sep).join("/"))
    .sort();
  if (JSON.stringify(found) !== JSON.stringify(ASSET_PATHS)) {
    throw new Error(`dist holds ${found.join(", ")}; expected ${ASSET_PATHS.join(", ")}`);
  }
  const page = readFileSync(distPath("/index.html"), "utf8");
  for (const name of [SCRIPT_NAME, STYLE_NAME]) {
    if (!page.includes(`"${name}"`)) throw new Error(`index.html does not load ${name}`);
  }
}

export async function build() {
  execFileSync(process.execPath, [join(UI_ROOT, "node_modules/typescript/bin/tsc"), "-p", join(UI_ROOT, "tsconfig.json")], {
    stdio: "inherit",
  });
  rmSync(DIST, { recursive: true, force: true });
  await buildExactly({ ...scriptOptions(), entryPoints: [join(SRC, "main.ts")], minify: true, legalComments: "none" }, SCRIPT_NAME);
  await buildExactly(
    {
      entryPoints: [join(SRC, "styles.css")],
      bundle: true,
      minify: true,
      // Pictures are served from the same asset table; their url()s stay as written.
      external: ["/assets/*"],
      target: ["chrome100", "safari15"],
      logLevel: "warning",
    },
    STYLE_NAME,
  );
  copyFileSync(join(SRC, "index.html"), distPath("/index.html"));
  for (const picture of PICTURES) copyFileSync(join(SRC, picture.slice(1)), distPath(picture));
  writeFileSync(distPath("/assets/paper.png"), paperPng());
  checkDist();
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  try {
    await build();
    console.log(`built ${ASSET_PATHS.length} assets into ${relative(process.cwd(), DIST) || "."}`);
  } catch (error) {
    console.error(`build failed: ${error instanceof Error ? error.message : error}`);
    process.exit(1);
  }
}
