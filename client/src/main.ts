// Entry point: reads where the server is (?ws= on the page's address, else /config.json from the server that
// served the page), the think time for the countdown, a login token (?token=) and a private table to join
// (?code=), then starts the page.
import { App, type Settings } from "./app";

const kDefaultThinkTime = 15;

interface RunTimeConfig {
  wsUrl?: string;
  thinkTime?: number;
}

async function runTimeConfig(): Promise<RunTimeConfig> {
  try {
    const res = await fetch("config.json", { cache: "no-store" });
    return res.ok ? ((await res.json()) as RunTimeConfig) : {};
  } catch {
    return {};
  }
}

async function start(): Promise<void> {
  const query = new URLSearchParams(location.search);
  const config = await runTimeConfig();
  const think = Number(query.get("think") ?? config.thinkTime ?? kDefaultThinkTime);
  const settings: Settings = {
    wsUrl: query.get("ws") ?? config.wsUrl ?? `ws://${location.hostname || "127.0.0.1"}:3653`,
    thinkTime: Number.isFinite(think) && think > 0 ? think : kDefaultThinkTime,
    token: query.get("token") ?? "",
    code: (query.get("code") ?? "").trim().toUpperCase(),
  };
  const root = document.getElementById("app");
  if (root) new App(root, settings);
}

void start();
