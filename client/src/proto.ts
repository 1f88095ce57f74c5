// The wire form of the server's messages: a 2-byte big-endian message id, then the protobuf body. The ids come
// from the server's msg.ts and the schema from src/msg/common.proto, both copied into gen/ by build.mjs.
import protobuf from "protobufjs/light";
import descriptor from "../gen/proto.json";
import { MsgID } from "../gen/msg";
import type { Messages } from "../gen/proto_types";

export type MsgName = keyof typeof MsgID & keyof Messages;
export type Incoming = { [K in MsgName]: { name: K; msg: Messages[K] } }[MsgName];

const root = protobuf.Root.fromJSON(descriptor as protobuf.INamespace);

export function encode<K extends MsgName>(name: K, body: Messages[K]): Uint8Array<ArrayBuffer> {
  const type = root.lookupType(name);
  const payload = type.encode(type.fromObject(body as Record<string, unknown>)).finish();
  const id = MsgID[name];
  const frame = new Uint8Array(2 + payload.length);
  frame[0] = id >> 8;
  frame[1] = id & 0xff;
  frame.set(payload, 2);
  return frame;
}

// Null for a frame without an id or with an id this build does not know; a body that does not decode throws.
export function decode(data: Uint8Array): Incoming | null {
  if (data.length < 2) return null;
  const name = MsgID[(data[0] << 8) | data[1]] as MsgName | undefined;
  if (name === undefined) return null;
  const type = root.lookupType(name);
  const msg = type.toObject(type.decode(data.subarray(2)), { longs: Number, enums: Number });
  return { name, msg } as Incoming;
}

// Whether the schema this page was built from has the field: fields added to the server later (a login token,
// a table's rule set) are sent only when both sides know them.
export function hasField(message: MsgName, field: string): boolean {
  return field in root.lookupType(message).fields;
}
