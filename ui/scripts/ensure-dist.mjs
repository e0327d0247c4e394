// Builds dist/ when any of its entries is missing, so that `npm test` also works on a fresh clone.

import { existsSync } from "node:fs";
import { join } from "node:path";
import { ASSET_PATHS, build, DIST } from "./build.mjs";

if (!ASSET_PATHS.every((path) => existsSync(join(DIST, path)))) {
  console.log("dist is incomplete: building first");
  await build();
}
