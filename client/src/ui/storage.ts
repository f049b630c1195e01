// Start-up of everything the page remembers between runs, in order: migrate
// the stored records, fill and apply the settings, and offer an interrupted
// shift. The engine keeps these records in the page's local store.

import type { EngineHost } from '../engine/runtime';
import type { RecoveryPrompt } from './recovery';
import type { SettingsPage } from './settings';

export function startLocalStorage(host: EngineHost, settings: SettingsPage, recovery: RecoveryPrompt): void {
  host.run('migrateStoredData');
  settings.render();
  host.run('applyGlobalSettings');
  recovery.check();
}
