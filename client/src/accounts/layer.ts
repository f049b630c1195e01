// The account layer (`QK_AUTH`): decides at start whether the player plays
// signed in or offline, runs the sign-in, registration and one-time System
// Owner forms, hands the player's identity to the rest of the page, and keeps
// Story Mode slots, preferences and the workstation layout in step with the
// account's cloud saves. The profile page, owner console and owner tools are
// drawn by their own modules from this layer's state.
//
// With the query offline=1 (the desktop launcher's offline entry) it never
// calls the server.

import { showBanner } from '../ui/banners';
import { byId, setText } from '../ui/dom';
import { showMenuPage, showScreen } from '../ui/screens';
import { ApiError, api, errorMessage, segment, type ApiOptions } from './api';
import {
  KEYED_SLOTS,
  OWNER_ROLE,
  STORY_SLOTS,
  identityOf,
  keyedSlotStep,
  parseStored,
  spaced,
  storyCloudSlot,
  storyKey,
  storySlotStep,
  uploadBody,
  cloudStatusLine,
  type Account,
  type CloudSave,
  type Identity,
  type LoginSession,
  type ServerStatus,
} from './model';

export const DESKTOP_OFFLINE_BANNER = 'Desktop offline mode — cloud accounts and multiplayer are unavailable until you reconnect.';
export const ACCOUNT_SERVER_UNAVAILABLE = 'Account server is unavailable. You can continue offline.';

export function isOfflineQuery(search: string): boolean {
  return new URLSearchParams(search).get('offline') === '1';
}

/** What the layer asks of the rest of the page. */
export interface AccountHooks {
  /** Redraws the story slot list (after sign-in and after cloud copies land in the local store). */
  redrawSaveSlots(): void;
  /** Refreshes the multiplayer rejoin control, 120 ms after entering. */
  refreshRejoin?(): void;
  /** Whether the account holds BYPASS_STORY_LOCKS, told on every redraw of the account display. */
  ownerBypassChanged?(on: boolean): void;
}

/** Where the layer's state is drawn: the profile page and the owner's screens. */
export interface AccountViews {
  /** The user changed: everything the view shows of the account. */
  renderProfile(): void;
  /** Only the cached cloud saves or sessions changed (fields being edited stay as typed). */
  renderCloud(): void;
  /** Owner visibility changed (flags or user). */
  ownerChanged(): void;
}

type Tone = 'ok' | 'error' | '';

export class AccountLayer {
  currentUser: Account | null = null;
  offline = false;
  status: ServerStatus = { ownerBootstrapAvailable: false, ownerExists: false };
  featureFlags: Record<string, boolean> = {};
  ready = false;
  cloudSaves: CloudSave[] = [];
  loginSessions: LoginSession[] = [];
  private views_: AccountViews[] = [];
  // Story uploads run one after another: a shift's end saves its slot twice in
  // one step, and the second upload must name the revision the first created.
  private storyUploads_: Promise<void> = Promise.resolve();
  // The workstation layout is saved on every drag and resize: one upload at a
  // time, and whatever was saved meanwhile goes up once it has finished.
  private layoutUpload_: Promise<void> | null = null;
  private layoutPending_ = false;
  private readonly store_: Storage | null;

  constructor(private readonly hooks: AccountHooks) {
    let store: Storage | null = null;
    try {
      store = globalThis.localStorage;
    } catch {
      store = null;
    }
    this.store_ = store;
  }

  addView(view: AccountViews): void {
    this.views_.push(view);
  }

  // ------------------------------------------------------------ identity ---

  get signedIn(): boolean {
    return this.currentUser !== null;
  }

  identity(): Identity {
    return identityOf(this.currentUser);
  }

  has(entitlement: string): boolean {
    return this.currentUser?.entitlements?.includes(entitlement) ?? false;
  }

  isOwner(): boolean {
    return this.currentUser?.role === OWNER_ROLE;
  }

  /** Owner tools are offered to the owner unless the server turned developer tools off. */
  ownerToolsAllowed(): boolean {
    return this.isOwner() && this.featureFlags.developerToolsEnabled !== false;
  }

  /** Fills the name and callsign fields of the story, sign-on and multiplayer forms, whatever they held. */
  applyIdentityDefaults(): void {
    const { displayName, callsign } = this.identity();
    for (const id of ['dispatcherName', 'loginOperatorName', 'mpHostName', 'mpJoinName']) setField(id, displayName);
    for (const id of ['dispatcherCallsign', 'loginCallsign']) setField(id, callsign);
  }

  api<T = Record<string, unknown>>(path: string, options: ApiOptions = {}): Promise<T> {
    return api<T>(path, options);
  }

  // ---------------------------------------------------------------- boot ---

  wire(): void {
    for (const tab of document.querySelectorAll<HTMLButtonElement>('.auth-tab[data-auth-tab]')) {
      tab.addEventListener('click', () => this.showTab(tab.dataset.authTab!));
    }
    byId('authLoginBtn').addEventListener('click', () => void this.signIn());
    byId('authRegisterBtn').addEventListener('click', () => void this.register());
    byId('ownerSetupBtn').addEventListener('click', () => void this.setUpOwner());
    byId('authOfflineBtn').addEventListener('click', () => {
      this.currentUser = null;
      this.offline = true;
      this.enterApplication();
    });
    byId('accountSignOutBtn').addEventListener('click', () => void this.signOut());
    this.updateUi();
  }

  /** Runs once, a turn of the event loop after every script of the page has loaded. */
  boot(search = location.search): void {
    setTimeout(() => void this.run(search), 0);
  }

  private async run(search: string): Promise<void> {
    showScreen('authScreen');
    if (isOfflineQuery(search)) {
      this.status = { ownerBootstrapAvailable: false, ownerExists: false, desktopOffline: true };
      this.currentUser = null;
      this.offline = true;
      this.ready = true;
      this.enterApplication();
      showBanner(DESKTOP_OFFLINE_BANNER);
      return;
    }
    try {
      this.status = await api<ServerStatus>('/api/auth/status');
      byId('ownerSetupTab').hidden = this.status.ownerBootstrapAvailable !== true;
      const me = await api<{ account?: Account | null; featureFlags?: Record<string, boolean> }>('/api/auth/me');
      this.currentUser = me.account ?? null;
      this.featureFlags = me.featureFlags ?? {};
      this.offline = false;
      if (this.currentUser) this.enterApplication();
      else this.updateUi();
    } catch {
      this.status = { ownerBootstrapAvailable: false, ownerExists: false };
      byId('ownerSetupTab').hidden = true;
      this.currentUser = null;
      this.offline = false;
      this.updateUi();
      this.showMessage(ACCOUNT_SERVER_UNAVAILABLE, 'error');
      showScreen('authScreen');
    }
    this.ready = true;
  }

  // ----------------------------------------------------- sign-in screen ---

  showMessage(text: string, tone: Tone = ''): void {
    const line = byId('authMessage');
    setText(line, text);
    line.classList.toggle('error', tone === 'error');
    line.classList.toggle('ok', tone === 'ok');
  }

  private showTab(name: string): void {
    for (const tab of document.querySelectorAll<HTMLElement>('.auth-tab[data-auth-tab]')) {
      tab.classList.toggle('active', tab.dataset.authTab === name);
      tab.setAttribute('aria-selected', String(tab.dataset.authTab === name));
    }
    for (const panel of document.querySelectorAll<HTMLElement>('.auth-panel')) {
      panel.hidden = panel.id !== `authTab-${name}`;
    }
    this.showMessage('');
  }

  private signIn(): Promise<void> {
    return this.submit('authLoginBtn', 'authLoginPassword', 'Signing in…', 'Signed in.', '/api/auth/login', {
      email: inputValue('authLoginEmail'),
      password: inputValue('authLoginPassword'),
    });
  }

  private register(): Promise<void> {
    return this.submit('authRegisterBtn', 'authRegisterPassword', 'Creating account…', 'Account created.', '/api/auth/register', {
      displayName: inputValue('authRegisterName'),
      email: inputValue('authRegisterEmail'),
      password: inputValue('authRegisterPassword'),
    });
  }

  private async setUpOwner(): Promise<void> {
    await this.submit('ownerSetupBtn', 'ownerSetupPassword', 'Creating System Owner…', 'System Owner created.', '/api/auth/bootstrap-owner', {
      displayName: inputValue('ownerSetupName'),
      email: inputValue('ownerSetupEmail'),
      password: inputValue('ownerSetupPassword'),
      setupCode: inputValue('ownerSetupCode'),
    });
    // The code is the operator's to type each time; the page keeps no copy.
    byId<HTMLInputElement>('ownerSetupCode').value = '';
  }

  /** One sign-in form: the pending text, the request, then the account or the server's error. */
  private async submit(
    buttonId: string,
    passwordId: string,
    pending: string,
    done: string,
    path: string,
    body: object,
  ): Promise<void> {
    const button = byId<HTMLButtonElement>(buttonId);
    button.disabled = true;
    this.showMessage(pending);
    try {
      const answer = await api<{ account?: Account | null }>(path, { method: 'POST', body });
      this.currentUser = answer.account ?? null;
      this.offline = false;
      await this.refreshFlags();
      this.showMessage(done, 'ok');
      byId<HTMLInputElement>(passwordId).value = '';
      this.enterApplication();
    } catch (err) {
      this.showMessage(errorMessage(err), 'error');
    } finally {
      button.disabled = false;
    }
  }

  /** The feature flags come with /api/auth/me; a failure keeps the ones known. */
  private async refreshFlags(): Promise<void> {
    try {
      const me = await api<{ featureFlags?: Record<string, boolean> }>('/api/auth/me');
      this.featureFlags = me.featureFlags ?? {};
    } catch {
      // The flags only hide the owner tools; the next console load brings them.
    }
  }

  // ------------------------------------------------- entering and leaving ---

  enterApplication(): void {
    this.updateUi();
    this.applyIdentityDefaults();
    showScreen('mainMenu');
    showMenuPage('homePage');
    this.hooks.redrawSaveSlots();
    if (this.signedIn) this.cloudBootstrap().catch(() => undefined);
    setTimeout(() => this.hooks.refreshRejoin?.(), 120);
  }

  async signOut(): Promise<void> {
    if (this.signedIn) {
      try {
        await api('/api/auth/logout', { method: 'POST', body: {} });
      } catch {
        // Signed out here whatever the server says.
      }
    }
    this.currentUser = null;
    this.offline = false;
    this.featureFlags = {};
    this.cloudSaves = [];
    this.loginSessions = [];
    this.updateUi();
    this.showMessage('');
    showScreen('authScreen');
  }

  /** Redraws everything that shows the account, after every change of user or flags. */
  updateUi(): void {
    const user = this.currentUser;
    const identity = this.identity();
    setText(byId('accountDisplayName'), user ? identity.displayName.toUpperCase() : 'OFFLINE PLAYER');
    setText(byId('accountRoleLabel'), spaced(identity.role));
    setText(byId('accountSignOutBtn'), user ? 'SIGN OUT' : 'SIGN IN');
    byId('ownerControlNav').hidden = !this.isOwner();
    byId('ownerToolsBtn').hidden = !this.ownerToolsAllowed();
    const badge = byId('gameAccountBadge');
    setText(badge, this.isOwner() ? 'SYSTEM OWNER' : user ? identity.displayName : 'OFFLINE');
    badge.classList.toggle('owner', this.isOwner());
    // Only the account layer turns the story desk bypass on.
    this.hooks.ownerBypassChanged?.(this.has('BYPASS_STORY_LOCKS'));
    for (const view of this.views_) {
      view.ownerChanged();
      view.renderProfile();
    }
  }

  // ----------------------------------------------------------- cloud data ---

  cachedSave(slot: string): CloudSave | undefined {
    return this.cloudSaves.find((save) => save.slot === slot);
  }

  private cache(save: CloudSave | undefined): void {
    if (!save || typeof save.slot !== 'string') return;
    this.cloudSaves = [...this.cloudSaves.filter((s) => s.slot !== save.slot), save];
  }

  readLocal(key: string): unknown {
    try {
      return parseStored(this.store_?.getItem(key) ?? null);
    } catch {
      return undefined;
    }
  }

  private writeLocal(key: string, value: unknown): void {
    try {
      this.store_?.setItem(key, JSON.stringify(value));
    } catch {
      // A full or blocked store keeps its old copy; the cloud copy stays for the next sign-in.
    }
  }

  setCloudStatus(text: string, tone: 'good' | 'error' | ''): void {
    const line = byId('cloudSaveStatus');
    setText(line, text);
    line.classList.toggle('good', tone === 'good');
    line.classList.toggle('error', tone === 'error');
  }

  private renderProfiles(): void {
    for (const view of this.views_) view.renderCloud();
  }

  /**
   * Uploads one story slot (signed in with CLOUD_SAVES only) after any upload
   * still under way; a failure shows in the cloud status line.
   */
  syncStorySlot(slot: number, data: unknown): Promise<void> {
    if (!this.signedIn || !this.has('CLOUD_SAVES')) return Promise.resolve();
    const upload = () => this.uploadStory(slot, data);
    this.storyUploads_ = this.storyUploads_.then(upload, upload);
    return this.storyUploads_;
  }

  private async uploadStory(slot: number, data: unknown): Promise<void> {
    if (!this.signedIn) return;
    const name = storyCloudSlot(slot);
    try {
      const answer = await api<{ save?: CloudSave }>(`/api/cloud-saves/${segment(name)}`, {
        method: 'PUT',
        body: uploadBody('STORY', data, this.cachedSave(name)),
      });
      this.cache(answer.save);
      this.renderProfiles();
    } catch (err) {
      this.setCloudStatus(`Cloud save failed: ${errorMessage(err)}`, 'error');
    }
  }

  /** The engine saved a story slot: upload what it wrote (signed in only; any failure is shown, never thrown). */
  storySaved(slot: number): void {
    if (!this.signedIn) return;
    const data = this.readLocal(storyKey(slot));
    if (data !== undefined) this.syncStorySlot(slot, data).catch(() => undefined);
  }

  /**
   * The desk stored its layout: signed in with CLOUD_SAVES, the newest stored
   * layout follows to the cloud slot. A copy changed elsewhere is replaced
   * (the desk in use wins); a failure shows in the cloud status line.
   */
  syncWorkstationLayout(): Promise<void> {
    if (!this.signedIn || !this.has('CLOUD_SAVES')) return Promise.resolve();
    if (this.layoutUpload_) {
      this.layoutPending_ = true;
      return this.layoutUpload_;
    }
    const run = async (): Promise<void> => {
      do {
        this.layoutPending_ = false;
        await this.uploadLayout();
      } while (this.layoutPending_ && this.signedIn);
    };
    this.layoutUpload_ = run().finally(() => {
      this.layoutUpload_ = null;
    });
    return this.layoutUpload_;
  }

  private async uploadLayout(): Promise<void> {
    const entry = KEYED_SLOTS.find((k) => k.kind === 'WORKSTATION');
    if (!entry) return;
    const data = this.readLocal(entry.key);
    if (data === undefined) return;
    try {
      try {
        await this.uploadKeyed(entry.slot, entry.kind, data);
      } catch (err) {
        // Changed elsewhere: the server answers with the copy it holds; go again on top of it.
        const held = err instanceof ApiError && err.status === 409 ? (err.body.save as CloudSave | null | undefined) : undefined;
        if (held === undefined) throw err;
        if (held) this.cache(held);
        else this.cloudSaves = this.cloudSaves.filter((s) => s.slot !== entry.slot);
        await this.uploadKeyed(entry.slot, entry.kind, data);
      }
      this.renderProfiles();
    } catch (err) {
      this.setCloudStatus(`Cloud save failed: ${errorMessage(err)}`, 'error');
    }
  }

  private async uploadKeyed(slot: string, kind: string, data: unknown): Promise<void> {
    const answer = await api<{ save?: CloudSave }>(`/api/cloud-saves/${segment(slot)}`, {
      method: 'PUT',
      body: uploadBody(kind, data, this.cachedSave(slot)),
    });
    this.cache(answer.save);
  }

  /** The cloud saves and login sessions, read together; true when both arrived. */
  async refreshCloud(withBanner: boolean): Promise<boolean> {
    if (!this.signedIn) return false;
    try {
      const [saves, sessions] = await Promise.all([
        api<{ saves?: CloudSave[] }>('/api/cloud-saves'),
        api<{ sessions?: LoginSession[] }>('/api/auth/sessions'),
      ]);
      this.cloudSaves = Array.isArray(saves.saves) ? saves.saves : [];
      this.loginSessions = Array.isArray(sessions.sessions) ? sessions.sessions : [];
      this.renderProfiles();
      this.setCloudStatus(cloudStatusLine(this.cloudSaves.length, this.status.identityBackend), 'good');
      if (withBanner) showBanner('Cloud data refreshed.');
      return true;
    } catch (err) {
      this.setCloudStatus(`Cloud data unavailable: ${errorMessage(err)}`, 'error');
      return false;
    }
  }

  /**
   * After signing in: the later copy of each story slot wins, preferences and
   * layout fill whichever side is empty. Without a readable cloud list it
   * changes nothing (an upload against an unknown revision would be refused).
   */
  async cloudBootstrap(): Promise<void> {
    if (!this.signedIn || !this.has('CLOUD_SAVES')) return;
    if (!(await this.refreshCloud(false))) return;
    for (const n of STORY_SLOTS) {
      const local = this.readLocal(storyKey(n));
      const cloud = this.cachedSave(storyCloudSlot(n));
      const step = storySlotStep(local, cloud);
      if (step === 'download') this.writeLocal(storyKey(n), cloud!.payload);
      else if (step === 'upload') await this.syncStorySlot(n, local);
    }
    for (const { slot, kind, key } of KEYED_SLOTS) {
      const local = this.readLocal(key);
      const cloud = this.cachedSave(slot);
      const step = keyedSlotStep(local, cloud);
      if (step === 'download') this.writeLocal(key, cloud!.payload);
      else if (step === 'upload') await this.uploadKeyed(slot, kind, local).catch(() => undefined);
    }
    this.hooks.redrawSaveSlots();
    this.renderProfiles();
  }

  /** SYNC LOCAL DATA: every story slot with data, then preferences and layout. */
  async pushLocalData(): Promise<void> {
    if (!this.signedIn) return;
    for (const n of STORY_SLOTS) {
      const local = this.readLocal(storyKey(n));
      if (local !== undefined) await this.syncStorySlot(n, local);
    }
    try {
      for (const { slot, kind, key } of KEYED_SLOTS) {
        const local = this.readLocal(key);
        if (local !== undefined) await this.uploadKeyed(slot, kind, local);
      }
    } catch (err) {
      showBanner(errorMessage(err));
      return;
    }
    await this.refreshCloud(false);
    showBanner('Local saves and workstation data synced to cloud.');
  }

  // ------------------------------------------------------------ profile ---

  async saveProfile(fields: { displayName: string; preferredService: string; preferredCallsign: string }): Promise<void> {
    if (!this.signedIn) return;
    try {
      const answer = await api<{ account?: Account }>('/api/profile', { method: 'PATCH', body: fields });
      if (answer.account) this.currentUser = answer.account;
      this.updateUi();
      this.applyIdentityDefaults();
      showBanner('Profile saved.');
    } catch (err) {
      showBanner(errorMessage(err));
    }
  }

  async revokeSession(id: string): Promise<void> {
    if (!this.signedIn) return;
    try {
      await api(`/api/auth/sessions/${segment(id)}`, { method: 'DELETE' });
      await this.refreshCloud(false);
      showBanner('Device session revoked.');
    } catch (err) {
      showBanner(errorMessage(err));
    }
  }

  /**
   * Changes the account's password; the server ends every other session of
   * the account. Resolves with how many ended; a refusal is thrown with the
   * server's text for the form to show.
   */
  async changePassword(currentPassword: string, newPassword: string): Promise<number> {
    if (!this.signedIn) throw new Error('Sign in to change your password.');
    const answer = await api<{ signedOut?: number }>('/api/profile/password', {
      method: 'POST',
      body: { currentPassword, newPassword },
    });
    // The device list lost every other session.
    await this.refreshCloud(false);
    return typeof answer.signedOut === 'number' ? answer.signedOut : 0;
  }

  async signOutOtherDevices(): Promise<void> {
    if (!this.signedIn) return;
    try {
      await api('/api/auth/logout-all', { method: 'POST', body: {} });
      await this.refreshCloud(false);
      showBanner('Other devices signed out.');
    } catch (err) {
      showBanner(errorMessage(err));
    }
  }
}

function inputValue(id: string): string {
  return byId<HTMLInputElement>(id).value;
}

function setField(id: string, value: string): void {
  const field = document.getElementById(id);
  if (field instanceof HTMLInputElement) field.value = value;
}
