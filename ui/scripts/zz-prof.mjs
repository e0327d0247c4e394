import * as esbuild from "esbuild";
import { chromium } from "playwright-core";
import { scriptOptions, UI_ROOT } from "./build.mjs";
const b = await esbuild.build({ ...scriptOptions(), write: false, format: "iife", stdin: { contents: `
import { walkDiff } from "./src/change"; import { changedSpans } from "./src/word-diff"; import { highlightRuns, highlighter } from "./src/highlight";
import { diffLines, layeredNodes } from "./src/diff-view"; import { hunksOf } from "./src/hunks";
window.__p = (diff) => { const r = {}; let t = performance.now(); const w = walkDiff(diff); r.walk = performance.now() - t;
 t = performance.now(); changedSpans(w.lines); r.words = performance.now() - t;
 highlighter(); const text = w.lines.slice(3, 573).map(l=>l.text.slice(1)).join("\\n");
 t = performance.now(); const runs = highlightRuns("ts", text); r.hlOneSide = performance.now() - t; r.runs = runs.length; r.len = text.length;
 t = performance.now(); for (const l of w.lines) layeredNodes(l.text, [{start:3,end:8,className:"hljs-keyword"},{start:12,end:20,className:"hljs-string"},{start:30,end:40,className:"hljs-comment"}], [{start:22,end:25}], true); r.layered = performance.now() - t;
 const h = hunksOf(w);
 t = performance.now(); diffLines(w, h, {words:false, colours:false}); r.linesPlain = performance.now() - t;
 t = performance.now(); diffLines(w, h, {words:true, colours:false}); r.linesWords = performance.now() - t;
 t = performance.now(); diffLines(w, h, {words:false, colours:true}); r.linesColours = performance.now() - t;
 return r; };`, resolveDir: UI_ROOT, loader: "ts" } });
const br = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const p = await br.newPage(); await p.setContent("<div></div>"); await p.addScriptTag({ content: b.outputFiles[0].text });
const lines = []; for (const s of [0,1,2]) { lines.push(`--- a/f${s}.ts`, `+++ b/f${s}.ts`, "@@ -1,570 +1,570 @@"); const o=[],n=[]; for (let i=0;i<570;i++){ const l=`  const value${s}_${i} = compute(items[${i}], "label ${i}", ${i*7}); // step ${i}`; o.push("-"+l); n.push("+"+l.replace("compute(", i%2?"compute(await ":"computeAll(").replace("// step","// stage"));} lines.push(...o,...n);} 
const diff = lines.join("\n")+"\n";
for (let i=0;i<3;i++) console.log(JSON.stringify(await p.evaluate((d) => window.__p(d), diff)));
await br.close();
