// Small DOM helpers. Text always goes in through textContent.

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`the page has no element #${id}`);
  return found as T;
}

export interface ElementOptions {
  readonly className?: string;
  readonly text?: string;
  readonly data?: Readonly<Record<string, string>>;
}

export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  options: ElementOptions = {},
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (options.className) node.className = options.className;
  if (options.text !== undefined) node.textContent = options.text;
  for (const [key, value] of Object.entries(options.data ?? {})) node.dataset[key] = value;
  return node;
}

export function setText(node: HTMLElement, text: string): void {
  // A lone text child takes the new text in place: replacing the node (as
  // textContent does) costs the browser a fresh style and layout object for
  // it, on every wait and clock of a busy list. An empty text leaves no child.
  const only = node.firstChild;
  if (text !== '' && only !== null && only === node.lastChild && only.nodeType === Node.TEXT_NODE) {
    if ((only as Text).data !== text) (only as Text).data = text;
    return;
  }
  if (node.textContent !== text) node.textContent = text;
}

/**
 * Brings a container's children in line with `items`, reusing the element of
 * each key so that a repaint between a press and its release does not swallow
 * the click. `update` runs for every item, new or kept. Only the children
 * that leave, arrive or change places are touched: a kept row stays in the
 * document, so a busy list costs the browser no fresh style or layout for
 * the rows that merely stayed.
 */
export function syncKeyedChildren<T, E extends HTMLElement>(
  container: HTMLElement,
  items: readonly T[],
  keyOf: (item: T) => string,
  create: (item: T) => E,
  update: (node: E, item: T) => void,
): void {
  // Most steps keep every row where it was: then each is only updated.
  if (container.childNodes.length === items.length) {
    let child = container.firstChild;
    let index = 0;
    while (child && child instanceof HTMLElement && child.dataset.key === keyOf(items[index]!)) {
      child = child.nextSibling;
      index += 1;
    }
    if (index === items.length) {
      child = container.firstChild;
      for (const item of items) {
        update(child as E, item);
        child = child!.nextSibling;
      }
      return;
    }
  }
  const existing = new Map<string, E>();
  for (let child = container.firstElementChild; child; child = child.nextElementSibling) {
    const key = (child as E).dataset.key;
    if (key !== undefined && !existing.has(key)) existing.set(key, child as E);
  }
  const wanted = items.map((item) => {
    const key = keyOf(item);
    let node = existing.get(key);
    if (node) {
      existing.delete(key);
    } else {
      node = create(item);
      node.dataset.key = key;
    }
    update(node, item);
    return node;
  });
  const kept = new Set<Node>(wanted);
  for (let child = container.firstChild; child; ) {
    const next = child.nextSibling;
    if (!kept.has(child)) child.remove();
    child = next;
  }
  let cursor = container.firstChild;
  for (const node of wanted) {
    if (node === cursor) {
      cursor = cursor.nextSibling;
    } else {
      container.insertBefore(node, cursor);
    }
  }
}

/** The item each element was last drawn from (see `drawnFrom`). */
const drawn = new WeakMap<Element, unknown>();

/**
 * Records that `node` is drawn from `item` and tells whether it already was
 * (the same JSON value): a row whose view model did not change is left as it
 * is. The item must be everything the row's drawing reads.
 */
export function drawnFrom(node: Element, item: unknown): boolean {
  const same = drawn.has(node) && sameJson(drawn.get(node), item);
  drawn.set(node, item);
  return same;
}

/** Deep equality of JSON values (objects compare by keys and values, in any order). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(b, key)) return false;
    if (!sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  return true;
}

/** Replaces a select's options only when they changed, keeping the chosen value where it still exists. */
export function syncOptions(select: HTMLSelectElement, options: readonly { value: string; label: string }[]): void {
  const current = [...select.options];
  const same =
    current.length === options.length &&
    current.every((option, i) => option.value === options[i]!.value && option.text === options[i]!.label);
  if (same) return;
  const value = select.value;
  select.replaceChildren(
    ...options.map((o) => {
      const option = document.createElement('option');
      option.value = o.value;
      option.textContent = o.label;
      return option;
    }),
  );
  if (options.some((o) => o.value === value)) select.value = value;
}

/** True while the player is typing or choosing in a form control. */
export function isEditing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(target.type);
  }
  return false;
}
