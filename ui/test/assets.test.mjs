// The build output: exactly the ten assets, the page's head and ids, the pictures' sizes and
// colours, the paper texture, the design tokens, and what the script is never allowed to use.

import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { test } from "node:test";
import { inflateSync } from "node:zlib";
import { ASSET_PATHS, DIST, UI_ROOT } from "../scripts/build.mjs";
import { encodePng, paperPixels, paperPng, PAPER_SEED } from "../scripts/paper.mjs";

const dist = (path) => join(DIST, ...path.split("/").filter(Boolean));
const read = (path) => readFileSync(dist(path), "utf8");

function listFiles(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

test("dist holds exactly the ten assets of the asset table", () => {
  const found = listFiles(DIST).map((path) => "/" + relative(DIST, path).split(sep).join("/"));
  assert.deepEqual(found.sort(), [
    "/assets/brand-glyph.svg",
    "/assets/icon-approve-check.svg",
    "/assets/index-CFywQj64.js",
    "/assets/index-D_MGC1Dh.css",
    "/assets/paper.png",
    "/assets/status-marker-busy.svg",
    "/assets/status-marker-off.svg",
    "/assets/status-marker-ready.svg",
    "/assets/status-marker-warn.svg",
    "/index.html",
  ]);
  assert.deepEqual(found.sort(), ASSET_PATHS);
  // The paper is decoded on every start and kept as a 32-bit surface: a small tile, not a sheet.
  const paper = decodePng(readFileSync(dist("/assets/paper.png")));
  assert.ok(paper.width * paper.height <= 256 * 256, `paper tile ${paper.width}x${paper.height}`);
});

test("page head", () => {
  const page = read("/index.html");
  assert.match(page, /^<!doctype html>\s*<html lang="ja">/);
  assert.match(page, /<meta charset="UTF-8" \/>/);
  assert.match(page, /<meta name="viewport" content="width=device-width, initial-scale=1.0" \/>/);
  assert.match(page, /<title>Kelvo<\/title>/);
  assert.match(page, /<script type="module" crossorigin src="\/assets\/index-CFywQj64.js"><\/script>/);
  assert.match(page, /<link rel="stylesheet" crossorigin href="\/assets\/index-D_MGC1Dh.css" \/>/);
});

test("the page needs no inline script or style and loads nothing from elsewhere", () => {
  const page = read("/index.html");
  assert.equal((page.match(/<script\b/g) ?? []).length, 1);
  assert.doesNotMatch(page, /<style\b/);
  assert.doesNotMatch(page, /\sstyle=/);
  assert.doesNotMatch(page, /\son[a-z]+=/);
  assert.doesNotMatch(page, /(src|href)="(?!\/)/);
});

test("every id is on the page exactly once", () => {
  const page = read("/index.html");
  const ids = [...page.matchAll(/\sid="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(new Set(ids).size, ids.length, "ids are unique");
  const required = `mode-ask mode-code connect-form access-code connect-submit disconnect model-select
    workspace-section choose-repo repo-card repo-name repo-branch repo-path context-section selected-count
    file-filter file-list breadcrumb view-title view-lead status-chip status-marker status-label refresh-status
    status-nodes status-queue progress-label status-detail status-note status-operation stage notice view-ask
    view-compose view-preview view-review view-applied question ask-send ask-error answer-block answer-text
    task request-selection preview-send preview-title preview-scope preview-files preview-task cancel-send
    confirm-send diff-paths diff-view proposal-summary worktree-path new-request rail-ask rail-boundary
    rail-send rail-approval ask-destination send-destination send-payload check-scope approve restart-request
    approval-dialog approval-heading approval-operation approval-target approval-scope approval-destination
    approval-cancel approval-confirm`.split(/\s+/);
  for (const id of required) assert.ok(ids.includes(id), `#${id}`);
});

function svgSize(svg) {
  return [svg.match(/\swidth="(\d+)"/)[1], svg.match(/\sheight="(\d+)"/)[1]].map(Number);
}

test("pictures: sizes and the four dot colours", () => {
  assert.deepEqual(svgSize(read("/assets/brand-glyph.svg")), [39, 39]);
  assert.deepEqual(svgSize(read("/assets/icon-approve-check.svg")), [23, 23]);
  const dots = { ready: "#FFFFFF", busy: "#C4704F", warn: "#996100", off: "#EEEDE7" };
  for (const [name, colour] of Object.entries(dots)) {
    const svg = read(`/assets/status-marker-${name}.svg`);
    assert.deepEqual(svgSize(svg), [8, 8], name);
    assert.match(svg, new RegExp(`<circle cx="4" cy="4" r="4" fill="${colour}"/>`), name);
  }
  assert.match(read("/assets/brand-glyph.svg"), /<rect width="39" height="39" rx="\d+" fill="#151515"\/>/);
  assert.match(read("/assets/brand-glyph.svg"), /stroke="#fff"/);
});

// Reads back the PNGs that encodePng writes: 8-bit RGB, unfiltered scanlines.
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let offset = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9], body[10], body[11], body[12]], [8, 2, 0, 0, 0]);
    }
    if (type === "IDAT") data.push(body);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const rgb = new Uint8Array(width * height * 3);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * (width * 3 + 1)], 0);
    rgb.set(raw.subarray(y * (width * 3 + 1) + 1, (y + 1) * (width * 3 + 1)), y * width * 3);
  }
  return { width, height, rgb };
}

test("paper: the built picture is the seeded generator's, and the same seed gives the same bytes", () => {
  const built = readFileSync(dist("/assets/paper.png"));
  assert.ok(built.equals(paperPng()));
  const decoded = decodePng(built);
  const pixels = paperPixels(PAPER_SEED);
  assert.equal(decoded.width, pixels.width);
  assert.deepEqual(decoded.rgb, pixels.rgb);
  assert.ok(!encodePng(paperPixels(PAPER_SEED + 1)).equals(built), "another seed draws another sheet");
});

test("paper: light, with fine variation", () => {
  const { rgb } = paperPixels();
  let sum = 0;
  let min = 255;
  for (let i = 0; i < rgb.length; i += 3) {
    const light = (rgb[i] + rgb[i + 1] + rgb[i + 2]) / 3;
    sum += light;
    min = Math.min(min, light);
  }
  const mean = sum / (rgb.length / 3);
  assert.ok(mean > 225 && mean < 250, `mean lightness ${mean}`);
  assert.ok(min > 200, `darkest pixel ${min}`);
  // Under the veil (the paper colour at 84 %) the sheet stays within a few steps of the paper colour.
  const veiled = 0.84 * 0xf6 + 0.16 * mean;
  assert.ok(Math.abs(veiled - 0xf6) < 3, `veiled lightness ${veiled}`);
});

test("paper: tiles without seams", () => {
  const { width, height, rgb } = paperPixels();
  const at = (x, y) => rgb[(y * width + x) * 3 + 1];
  // Mean step between two neighbouring columns (rows), each averaged over runs of 16 pixels along
  // the line so that the grain cancels out and the clouding and fibres, where a seam would show, remain.
  const run = 16;
  const step = (pixel, a, b, length) => {
    let total = 0;
    for (let start = 0; start + run <= length; start += run) {
      let difference = 0;
      for (let k = start; k < start + run; k++) difference += pixel(a, k) - pixel(b, k);
      total += Math.abs(difference) / run;
    }
    return total / Math.floor(length / run);
  };
  const columnStep = (a, b) => step((x, y) => at(x, y), a, b, height);
  const rowStep = (a, b) => step((y, x) => at(x, y), a, b, width);
  const inside = [10, 100, 300, 500, 700, 900].filter((v) => v + 1 < Math.min(width, height));
  const mean = (values) => values.reduce((sum, v) => sum + v, 0) / values.length;
  const insideColumns = mean(inside.map((v) => columnStep(v, v + 1)));
  const insideRows = mean(inside.map((v) => rowStep(v, v + 1)));
  const acrossColumns = columnStep(width - 1, 0);
  const acrossRows = rowStep(height - 1, 0);
  assert.ok(acrossColumns < insideColumns * 1.5, `column wrap ${acrossColumns} vs inside ${insideColumns}`);
  assert.ok(acrossRows < insideRows * 1.5, `row wrap ${acrossRows} vs inside ${insideRows}`);
  // The measure does see a seam: two unrelated columns differ several times more.
  assert.ok(columnStep(0, width >> 1) > insideColumns * 2);
});

test("style sheet: design tokens, breakpoints and reduced motion", () => {
  const css = readFileSync(join(UI_ROOT, "src/styles.css"), "utf8");
  const tokens = {
    "--paper": "#f7f6f0",
    "--paper-veil": "rgba(247, 246, 240, 0.84)",
    "--sidebar-bg": "rgba(239, 237, 228, 0.92)",
    "--card": "#fffdf9",
    "--card-send": "#fffefa",
    "--row-alt": "#f7f5ee",
    "--ink": "#151515",
    "--ink-card": "#171717",
    "--muted": "#77766f",
    "--muted-card": "#696b68",
    "--accent": "#f6e342",
    "--accent-send": "#f7e748",
    "--hair": "#d8d7cf",
    "--hair-diff": "#d5d2c8",
    "--diff-removed": "rgba(229, 185, 175, 0.7)",
    "--diff-added": "rgba(221, 233, 216, 0.7)",
    "--kelvo-bg-surface": "#fffefa",
    "--kelvo-bg-canvas": "#f8f7f1",
    "--kelvo-bg-warning": "#fff6cb",
    "--kelvo-bg-action": "#1c3d30",
    "--kelvo-border-subtle": "#eeede7",
    "--kelvo-text-primary": "#171717",
    "--kelvo-text-secondary": "#696b68",
    "--kelvo-text-warning": "#996100",
    "--kelvo-text-on-action": "#fff",
    "--kelvo-accent-brand": "#c4704f",
    "--kelvo-radius-sm": "8px",
    "--kelvo-radius-md": "12px",
    "--sidebar": "252px",
    "--gutter": "clamp(20px, 2.8vw, 40px)",
  };
  const root = css.slice(css.indexOf(":root {"), css.indexOf("}", css.indexOf(":root {")));
  for (const [name, value] of Object.entries(tokens)) {
    assert.ok(root.includes(`${name}: ${value};`), `${name}: ${value}`);
  }
  assert.match(css, /@media \(max-width: 1180px\)/);
  assert.match(css, /@media \(max-width: 900px\)/);
  assert.match(css, /@media \(prefers-reduced-motion: reduce\)[^@]*scroll-behavior: auto !important/);
  assert.match(css, /"Noto Sans CJK JP", sans-serif/);
  assert.match(css, /"Noto Serif CJK JP", serif/);
});

test("the script stores nothing, reaches no host and runs no timer but the notice's and the generation poll", () => {
  const folder = join(UI_ROOT, "src");
  const sources = readdirSync(folder).filter((name) => name.endsWith(".ts"));
  const forbidden =
    /localStorage|sessionStorage|indexedDB|document\.cookie|caches\.|\bfetch\(|XMLHttpRequest|WebSocket|EventSource|sendBeacon|setInterval|requestAnimationFrame|\beval\(|new Function/;
  for (const name of sources) {
    const text = readFileSync(join(folder, name), "utf8");
    assert.doesNotMatch(text, forbidden, name);
    if (name !== "notice.ts" && name !== "generation.ts") assert.doesNotMatch(text, /setTimeout/, name);
    // The one deferred work besides those: a long file list's count, continued in slices after a
    // keystroke until it is done.
    if (name !== "render.ts") assert.doesNotMatch(text, /MessageChannel|postMessage/, name);
  }
  const bundle = read("/assets/index-CFywQj64.js");
  assert.doesNotMatch(bundle, /\bimport\s*\(|^import\s/m, "the script is one self-contained module");
});
