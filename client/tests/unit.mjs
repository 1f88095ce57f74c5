// Runs the client's unit tests (tests/*_test.ts) with node's test runner, each bundled by esbuild first.
// Needs gen/ from a build (npm run build).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = fs.mkdtempSync(path.join(os.tmpdir(), "tp-client-test-"));
try {
  const tests = fs.readdirSync(here).filter((f) => f.endsWith("_test.ts"));
  await esbuild.build({
    entryPoints: tests.map((f) => path.join(here, f)), bundle: true, platform: "node", format: "esm",
    outdir: out, outExtension: { ".js": ".mjs" }, logLevel: "warning",
  });
  const files = tests.map((f) => path.join(out, f.replace(/\.ts$/, ".mjs")));
  process.exitCode = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" }).status ?? 1;
} finally {
  fs.rmSync(out, { recursive: true, force: true });
}
