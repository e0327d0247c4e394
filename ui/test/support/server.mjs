// A tiny static server for dist/ on 127.0.0.1 that answers like the desktop shell: a path that is
// not in dist/ gets the page itself, and HTML carries the shell's content security policy (with the
// bridge's transport left out: the fake bridge needs none), so that anything the page does against
// the policy shows up as a violation in the browser.

import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { DIST } from "../../scripts/build.mjs";

export const CSP =
  "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export async function startServer(root = DIST) {
  const requests = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
    requests.push(path);
    const full = normalize(join(root, path));
    let file = full.startsWith(root + sep) ? full : join(root, "index.html");
    let body = await readFile(file).catch(() => null);
    if (body === null) {
      file = join(root, "index.html");
      body = await readFile(file);
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type.startsWith("text/html")) headers["Content-Security-Policy"] = CSP;
    response.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
