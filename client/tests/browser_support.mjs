// What the browser flows share: their arguments, the installed chromium and its flags, and the server's
// messages decoded with the schema and the ids the page was built from (client/gen).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import protobuf from "protobufjs";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export function arg(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error(`missing ${name}`);
  return process.argv[i + 1];
}

export function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("no chromium on PATH");
}

// A working directory of the flow's own and the headless flags with the profile in it.
export function chromiumArgs(...more) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "tp-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${path.join(work, "profile")}`,
    "--window-size=1100,900", ...more,
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return { work, args };
}

export const schema = protobuf.parse(fs.readFileSync(path.join(repo, "src/msg/common.proto"), "utf8"),
                                     { keepCase: true }).root;
const msgNames = [];
for (const m of fs.readFileSync(path.join(repo, "client/gen/msg.ts"), "utf8").matchAll(/^\s+(\w+) = (\d+),$/gm)) {
  msgNames[Number(m[2])] = m[1];
}
export const OPT = schema.lookupEnum("PlayerOptType").values;

// The id of a message in the catalogue the page was built with.
export function msgId(name) {
  const id = msgNames.indexOf(name);
  if (id < 0) throw new Error(`no message ${name} in client/gen/msg.ts`);
  return id;
}

export function decodeFrame(bytes) {
  const name = msgNames[(bytes[0] << 8) | bytes[1]];
  const type = schema.lookupType(name);
  return { name, msg: type.toObject(type.decode(bytes.subarray(2)), { longs: Number, enums: Number, defaults: true }),
           at: Date.now() };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function check(ok, what) {
  if (!ok) throw new Error(what);
}

// until(what, check, ms = defaultMs): polls `check` every 100 ms until it yields a value, which it returns;
// fails naming `what` after `ms`.
export function waiter(defaultMs) {
  return async function until(what, probe, ms = defaultMs) {
    const deadline = Date.now() + ms;
    for (;;) {
      const value = await probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  };
}
