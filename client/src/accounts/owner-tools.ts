// OWNER TOOLS: the System Owner's developer tools in the game screen. Each
// action is first authorised by the game server, then run by this page's
// engine; the result or the refusal goes to the output area as plain text.

import type { EngineHost } from '../engine/runtime';
import { byId, setText } from '../ui/dom';
import { errorMessage } from './api';
import type { AccountLayer, AccountViews } from './layer';

/** Engine operations behind the tools that act on the selected incident. */
const INCIDENT_TOOLS: Readonly<Record<string, string>> = {
  VIEW_TRUE_STATE: 'ownerViewTrueState',
  FORCE_DETERIORATION: 'ownerForceDeterioration',
  DISCONNECT_CALLER: 'ownerDisconnectCaller',
};
const SPAWN_TOOLS = ['SPAWN_AMBULANCE', 'SPAWN_POLICE', 'SPAWN_FIRE'];
export const SPAWN_UNAVAILABLE = 'Procedural incidents are not available in this build yet.';

export class OwnerTools implements AccountViews {
  constructor(
    private readonly layer: AccountLayer,
    private readonly host: EngineHost,
  ) {}

  wire(): void {
    byId('ownerToolsBtn').addEventListener('click', () => this.open());
    byId('ownerToolsCloseBtn').addEventListener('click', () => this.close());
    for (const button of document.querySelectorAll<HTMLButtonElement>('[data-owner-action]')) {
      button.addEventListener('click', () => void this.runOwnerDevAction(button.dataset.ownerAction!));
    }
  }

  renderProfile(): void {}

  renderCloud(): void {}

  /** The window closes when its button would no longer be offered (sign-out, flag turned off). */
  ownerChanged(): void {
    if (!this.layer.ownerToolsAllowed()) this.close();
  }

  open(): void {
    if (!this.layer.ownerToolsAllowed()) return;
    byId('ownerToolsModal').hidden = false;
  }

  close(): void {
    byId('ownerToolsModal').hidden = true;
  }

  private show(text: string): void {
    setText(byId('ownerDevOutput'), text);
  }

  async runOwnerDevAction(action: string): Promise<void> {
    if (!this.layer.isOwner()) {
      this.show('System Owner access required.');
      return;
    }
    if (!(action in INCIDENT_TOOLS) && !SPAWN_TOOLS.includes(action)) {
      this.show('Unsupported System Owner action.');
      return;
    }
    try {
      const answer = await this.layer.api<{ authorized?: unknown }>('/api/owner/authorize', {
        method: 'POST',
        body: { action },
      });
      if (answer.authorized !== true) {
        this.show('Owner action was not authorized.');
        return;
      }
    } catch (err) {
      this.show(errorMessage(err));
      return;
    }
    this.show(this.runLocally(action));
  }

  private runLocally(action: string): string {
    try {
      const op = INCIDENT_TOOLS[action];
      if (op) {
        const result = this.host.run<unknown>(op);
        if (typeof result === 'object' && result !== null && typeof (result as { message?: unknown }).message === 'string') {
          return (result as { message: string }).message;
        }
        return JSON.stringify(result, null, 2);
      }
      if (this.sharedWorkstation()) return 'World mutation tools are available only on the authoritative host workstation.';
      return SPAWN_UNAVAILABLE;
    } catch (err) {
      return errorMessage(err);
    }
  }

  private sharedWorkstation(): boolean {
    return this.host.get<unknown>('/multiplayerRole') === 'GUEST' || this.host.get<unknown>('/dedicatedMode') === true;
  }
}
