// The update-log page: one entry per release of the catalogue's update log,
// newest first.

import { element } from './dom';

export interface UpdateLogEntry {
  readonly version: string;
  readonly title: string;
  readonly current?: unknown;
  readonly changes?: readonly string[];
}

export interface UpdateLogItemView {
  readonly head: string;
  readonly tag: string;
  readonly current: boolean;
  readonly changes: readonly string[];
}

/** What each entry reads, newest release first. */
export function updateLogItems(log: readonly UpdateLogEntry[]): UpdateLogItemView[] {
  return [...log].reverse().map((entry) => {
    const current = entry.current === true;
    return {
      head: `v${entry.version} — ${entry.title}`,
      tag: current ? 'CURRENT VERSION' : 'PREVIOUS VERSION',
      current,
      changes: Array.isArray(entry.changes) ? entry.changes.map(String) : [],
    };
  });
}

export function renderUpdateLog(list: HTMLElement, log: readonly UpdateLogEntry[]): void {
  list.replaceChildren();
  for (const item of updateLogItems(log)) {
    const entry = element('article', { className: item.current ? 'update-entry current' : 'update-entry' });
    const head = element('div', { className: 'update-head' });
    head.append(element('span', { className: 'update-title', text: item.head }), element('span', { className: 'update-tag', text: item.tag }));
    const changes = element('ul', { className: 'update-changes' });
    for (const line of item.changes) changes.append(element('li', { text: line }));
    entry.append(head, changes);
    list.append(entry);
  }
}

/** The catalogue's update log, as the page loaded it. */
export function catalogueUpdateLog(): UpdateLogEntry[] {
  const data = globalThis.QK_DATA as { updateLog?: unknown } | undefined;
  return Array.isArray(data?.updateLog) ? (data.updateLog as UpdateLogEntry[]) : [];
}
