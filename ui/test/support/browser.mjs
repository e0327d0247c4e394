// Debian's Chromium, driven through playwright-core: headless, with a fresh profile in a temporary
// folder, serving dist/ from 127.0.0.1 and the fake bridge injected into every page.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { FakeBridge } from "./fake-bridge.mjs";
import { startServer } from "./server.mjs";

export const CHROMIUM = process.env.KELVO_CHROMIUM || "/usr/bin/chromium";

const ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  "--lang=ja-JP",
];

export class Harness {
  static async start() {
    const harness = new Harness();
    harness.profile = mkdtempSync(join(tmpdir(), "kelvo-ui-profile-"));
    harness.server = await startServer();
    harness.context = await chromium.launchPersistentContext(harness.profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ARGS,
      viewport: { width: 1360, height: 900 },
      locale: "ja-JP",
    });
    return harness;
  }

  // A new page with the fake bridge, loaded and past the script's start-up. `problems` collects
  // script errors, console errors and any request that leaves the test server.
  async open({ width = 1360, height = 900, reducedMotion = "no-preference", beforeLoad, path = "/" } = {}) {
    const page = await this.context.newPage();
    await page.setViewportSize({ width, height });
    await page.emulateMedia({ reducedMotion });
    const bridge = await FakeBridge.install(page);
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(`console: ${message.text()}`);
    });
    page.on("request", (request) => {
      const url = request.url();
      if (!url.startsWith(this.server.origin + "/") && !url.startsWith("data:")) problems.push(`request: ${url}`);
    });
    if (beforeLoad) await beforeLoad(page, bridge);
    await page.goto(this.server.origin + path);
    // Start-up replaces the document's lead and shows the question rail.
    await page.waitForFunction(() => !document.getElementById("rail-ask").hidden);
    return { page, bridge, problems };
  }

  async stop() {
    await this.context?.close();
    await this.server?.close();
    rmSync(this.profile, { recursive: true, force: true });
  }
}
