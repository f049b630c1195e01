// The sign-in screen and the main menu's account strip, as far as offline
// play needs them. The page opens on the menu; one turn of the event loop
// later this boot shows the sign-in screen unless the page runs offline
// (query offline=1) or an account is signed in.

import { showBanner } from './banners';
import { byId, setText } from './dom';
import { showMenuPage, showScreen } from './screens';

export const DESKTOP_OFFLINE_BANNER = 'Desktop offline mode — cloud accounts and multiplayer are unavailable until you reconnect.';
export const ACCOUNT_SERVER_UNAVAILABLE = 'Account server is unavailable. You can continue offline.';

export interface AuthState {
  offline: boolean;
  ready: boolean;
}

/** The offline identity's strip: the account layer fills it for a signed-in player. */
const OFFLINE_STRIP = { name: 'OFFLINE PLAYER', role: 'OFFLINE', signOut: 'SIGN IN' } as const;

export function isOfflineQuery(search: string): boolean {
  return new URLSearchParams(search).get('offline') === '1';
}

export class AuthScreen {
  readonly state: AuthState = { offline: false, ready: false };

  /** @param onEnter runs whenever the player enters the application (redraws of the menu's own pages). */
  constructor(private readonly onEnter: () => void = () => undefined) {}

  wire(): void {
    for (const tab of document.querySelectorAll<HTMLButtonElement>('.auth-tab[data-auth-tab]')) {
      tab.addEventListener('click', () => this.showTab(tab.dataset.authTab!));
    }
    byId('authOfflineBtn').addEventListener('click', () => {
      this.state.offline = true;
      this.enterApplication();
    });
    byId('accountSignOutBtn').addEventListener('click', () => this.signOut());
    // SIGN IN, REGISTER and CREATE SYSTEM OWNER talk to the account server; they join with the account layer.
    this.updateAccountStrip();
  }

  /** Runs once, a turn of the event loop after the page has wired its controls. */
  boot(search = location.search): void {
    setTimeout(() => void this.run(search), 0);
  }

  enterApplication(): void {
    this.updateAccountStrip();
    showScreen('mainMenu');
    showMenuPage('homePage');
    this.onEnter();
  }

  showMessage(text: string, tone: 'ok' | 'error' | '' = ''): void {
    const line = byId('authMessage');
    setText(line, text);
    line.classList.toggle('error', tone === 'error');
    line.classList.toggle('ok', tone === 'ok');
  }

  private async run(search: string): Promise<void> {
    showScreen('authScreen');
    if (isOfflineQuery(search)) {
      this.state.offline = true;
      this.state.ready = true;
      this.enterApplication();
      showBanner(DESKTOP_OFFLINE_BANNER);
      return;
    }
    try {
      await accountServerStatus();
      // A signed-in account enters here once the account layer reads /api/auth/me.
      this.state.offline = false;
    } catch {
      this.state.offline = false;
      this.showMessage(ACCOUNT_SERVER_UNAVAILABLE, 'error');
    }
    this.state.ready = true;
  }

  private showTab(name: string): void {
    for (const tab of document.querySelectorAll<HTMLElement>('.auth-tab[data-auth-tab]')) {
      tab.classList.toggle('active', tab.dataset.authTab === name);
    }
    for (const panel of document.querySelectorAll<HTMLElement>('.auth-panel')) {
      panel.hidden = panel.id !== `authTab-${name}`;
    }
    this.showMessage('');
  }

  private signOut(): void {
    this.state.offline = false;
    this.updateAccountStrip();
    this.showMessage('');
    showScreen('authScreen');
  }

  private updateAccountStrip(): void {
    setText(byId('accountDisplayName'), OFFLINE_STRIP.name);
    setText(byId('accountRoleLabel'), OFFLINE_STRIP.role);
    setText(byId('accountSignOutBtn'), OFFLINE_STRIP.signOut);
  }
}

/** GET /api/auth/status on the page's own origin; fails on a network error or a non-2xx answer. */
async function accountServerStatus(): Promise<unknown> {
  const response = await fetch('/api/auth/status', { credentials: 'same-origin', headers: { 'Content-Type': 'application/json' } });
  if (!response.ok) throw new Error(`Request failed (${response.status}).`);
  return response.json().catch(() => ({}));
}
