// One WebSocket session with the server. Binary messages in both directions; text messages (the server sends
// none) are read as their UTF-8 bytes. A heartbeat keeps proxies from closing an idle connection.
import { decode, encode, type Incoming, type MsgName } from "./proto";
import type { Messages } from "../gen/proto_types";

const kHeartbeatMs = 25_000;

export interface ConnectionHandlers {
  onOpen(): void;
  onMessage(message: Incoming): void;
  onClose(reason: string): void;
}

export class Connection {
  private readonly ws: WebSocket;
  private heartbeat: number | undefined;
  private closed = false;

  constructor(url: string, private readonly handlers: ConnectionHandlers) {
    this.ws = new WebSocket(url);
    this.ws.binaryType = "arraybuffer";
    this.ws.onopen = () => {
      this.heartbeat = window.setInterval(() => this.send("ResHeartBeat", { msg: "ping" }), kHeartbeatMs);
      this.handlers.onOpen();
    };
    this.ws.onmessage = (event: MessageEvent) => this.onData(event.data);
    this.ws.onclose = (event: CloseEvent) =>
      this.finish(event.code === 1006 ? "the connection was lost" : `the server closed the connection (${event.code})`);
    this.ws.onerror = () => this.finish("the server cannot be reached");
  }

  send<K extends MsgName>(name: K, body: Messages[K]): void {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(encode(name, body));
  }

  close(): void {
    this.closed = true;
    window.clearInterval(this.heartbeat);
    this.ws.close();
  }

  private onData(data: ArrayBuffer | string): void {
    const bytes = typeof data === "string" ? new TextEncoder().encode(data) : new Uint8Array(data);
    let message: Incoming | null = null;
    try {
      message = decode(bytes);
    } catch (err) {
      console.warn("undecodable message", err);
    }
    if (message !== null) this.handlers.onMessage(message);
  }

  private finish(reason: string): void {
    if (this.closed) return;
    this.closed = true;
    window.clearInterval(this.heartbeat);
    this.handlers.onClose(reason);
  }
}
