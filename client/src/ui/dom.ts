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
  if (node.textContent !== text) node.textContent = text;
}

/**
 * Brings a container's children in line with `items`, reusing the element of
 * each key so that a repaint between a press and its release does not swallow
 * the click. `update` runs for every item, new or kept.
 */
export function syncKeyedChildren<T, E extends HTMLElement>(
  container: HTMLElement,
  items: readonly T[],
  keyOf: (item: T) => string,
  create: (item: T) => E,
  update: (node: E, item: T) => void,
): void {
  const existing = new Map<string, E>();
  for (const child of [...container.children] as E[]) {
    if (child.dataset.key !== undefined) existing.set(child.dataset.key, child);
  }
  const wanted = items.map((item) => {
    const key = keyOf(item);
    let node = existing.get(key);
    if (!node) {
      node = create(item);
      node.dataset.key = key;
    }
    update(node, item);
    return node;
  });
  const current = [...container.children];
  const same = current.length === wanted.length && current.every((child, i) => child === wanted[i]);
  if (!same) container.replaceChildren(...wanted);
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
