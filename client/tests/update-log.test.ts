import assert from 'node:assert/strict';
import { test } from 'node:test';
import { updateLogItems } from '../src/ui/update-log';

test('update log lists the newest release first and tags only a literal true as current', () => {
  const items = updateLogItems([
    { version: '0.1', title: 'First Call', current: false, changes: ['A single call.'] },
    { version: '2.5', title: 'Production Platform', current: 'true', changes: [] },
    { version: '2.6', title: 'Windows Desktop Client', current: true },
  ]);
  assert.deepEqual(
    items.map((item) => [item.head, item.tag, item.changes]),
    [
      ['v2.6 — Windows Desktop Client', 'CURRENT VERSION', []],
      ['v2.5 — Production Platform', 'PREVIOUS VERSION', []],
      ['v0.1 — First Call', 'PREVIOUS VERSION', ['A single call.']],
    ],
  );
});
