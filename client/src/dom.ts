// A small element builder, h("button", {class: "x", onclick: f}, "text", child), and patch(), which makes the
// children of a live element look like freshly built ones while keeping the elements that stay: a redraw then
// keeps keyboard focus, and a click that lands during a redraw is not lost. Elements match by tag and data-key.
type Handler = (event: Event) => void;
type Attrs = Record<string, string | number | boolean | undefined | Handler>;
type Child = Node | string | null | undefined | false;

// The handlers h() sets; patch() carries them over to the kept element (keep the two lists alike).
const kHandlers = ["onclick", "onsubmit"] as const;

export function h(tag: string, attrs: Attrs = {}, ...children: (Child | Child[])[]): HTMLElement {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (value === undefined || value === false) continue;
    if (typeof value === "function") {
      if (!(kHandlers as readonly string[]).includes(key)) throw new Error(`h(): no handler ${key}`);
      el[key as (typeof kHandlers)[number]] = value;
    } else if (value === true) {
      el.setAttribute(key, "");
    } else {
      el.setAttribute(key, String(value));
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child);
  }
  return el;
}

function sameKind(a: Node, b: Node): boolean {
  if (a.nodeName !== b.nodeName) return false;
  if (!(a instanceof HTMLElement) || !(b instanceof HTMLElement)) return true;
  return a.dataset.key === b.dataset.key;
}

function patchNode(old: Node, next: Node): void {
  if (!sameKind(old, next)) {
    old.parentNode?.replaceChild(next, old);
    return;
  }
  if (!(old instanceof HTMLElement) || !(next instanceof HTMLElement)) {
    if (old.textContent !== next.textContent) old.textContent = next.textContent;
    return;
  }
  for (const a of [...old.attributes]) if (!next.hasAttribute(a.name)) old.removeAttribute(a.name);
  for (const a of [...next.attributes]) if (old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
  old.onclick = next.onclick;
  old.onsubmit = next.onsubmit;
  patch(old, [...next.childNodes]);
}

export function patch(parent: Element, next: Node[]): void {
  const old = [...parent.childNodes];
  next.forEach((node, i) => (i < old.length ? patchNode(old[i], node) : parent.append(node)));
  for (let i = next.length; i < old.length; ++i) old[i].remove();
}
