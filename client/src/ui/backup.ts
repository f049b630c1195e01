// Export and import of all local data as one backup file. The engine builds
// the file and stores an imported one; this module does the browser's part:
// the download and the file chooser.

import type { EngineHost } from '../engine/runtime';
import type { ExportResult, ImportResult } from '../engine/views-shell';
import { reportError } from './banners';
import { byId, setText } from './dom';

/** The temporary download link lives this long. */
const LINK_RELEASE_MS = 2000;

export class LocalDataBackup {
  constructor(private readonly host: EngineHost) {}

  wire(): void {
    byId('exportDataBtn').addEventListener('click', () => this.exportLocalData());
    const input = byId<HTMLInputElement>('importDataInput');
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      input.value = '';
      if (file) void this.importLocalData(file);
    });
  }

  exportLocalData(): void {
    try {
      const file = this.host.run<ExportResult>('exportLocalData');
      const url = URL.createObjectURL(new Blob([file.text], { type: 'application/json' }));
      const link = document.createElement('a');
      link.href = url;
      link.download = file.fileName;
      link.hidden = true;
      document.body.append(link);
      link.click();
      setTimeout(() => {
        link.remove();
        URL.revokeObjectURL(url);
      }, LINK_RELEASE_MS);
      setText(byId('dataBackupStatus'), file.status);
    } catch (err) {
      reportError(err);
    }
  }

  async importLocalData(file: Blob): Promise<void> {
    let text: string;
    try {
      text = await file.text();
    } catch {
      // An unreadable file is an invalid backup, as the engine words it.
      text = '';
    }
    try {
      const result = this.host.run<ImportResult>('importLocalData', { text });
      setText(byId('dataBackupStatus'), result.status);
    } catch (err) {
      reportError(err);
    }
  }
}
