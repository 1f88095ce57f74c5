// Avatars are drawn, not loaded: the avatar names of the robot data (avatar_01 ...) pick a colour, the nickname
// gives the initials, so any avatar name the server sends draws something.
import { h } from "./dom";

function hash(text: string): number {
  let v = 2166136261;
  for (let i = 0; i < text.length; ++i) v = Math.imul(v ^ text.charCodeAt(i), 16777619);
  return v >>> 0;
}

export function initials(nickname: string): string {
  const words = nickname.trim().split(/[\s_\-.]+/).filter((w) => w.length > 0);
  const letters = words.length >= 2 ? words[0][0] + words[1][0] : (words[0] ?? "?").slice(0, 2);
  return letters.toUpperCase();
}

export function avatar(name: string, nickname: string): HTMLElement {
  const hue = hash(name || nickname) % 360;
  return h("div", { class: "avatar", style: `background: hsl(${hue} 55% 42%)`, "aria-hidden": "true",
                    title: name }, initials(nickname));
}
