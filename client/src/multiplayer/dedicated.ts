// The MULTIPLAYER page and the workstation of a dedicated session: hosting,
// joining, the lobby with its player list and station board, entering the
// shared shift, and, while it runs, views in, remote actions out, the
// watchdog and the sync badge. The engine keeps the workstation's copy of
// the world and its rules; this module owns the socket and the page.
//
//   const dedicated = new DedicatedClient(host, accounts.layer);
//   dedicated.wire();
//   window.QK_DEDICATED = dedicated.facade;

import type { AccountLayer } from '../accounts/layer';
import type { EngineEffect } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import { reportError, showBanner } from '../ui/banners';
import { byId, element, setText } from '../ui/dom';
import { readStationEditor } from '../ui/session-editor';
import {
  DEDICATED_VERSION,
  DedicatedTransport,
  LAST_SESSION_KEY,
  SIGNED_OUT_TEXT,
  browserTransportEnv,
  uid,
  type Payload,
  type TransportEnv,
} from './transport';

export const WATCHDOG_MS = 2000;
export const RESYNC_AFTER_RECONNECT_MS = 100;
const NOT_ATTACHED = 'Not connected as a multiplayer client.';
const ACTION_REJECTED = 'Dedicated server rejected the action.';

type Tone = 'good' | 'warn' | 'bad';

interface Player {
  readonly id: string;
  readonly name: string;
  readonly stationId: string | null;
  readonly connected: boolean;
  readonly isHost: boolean;
}

interface Station {
  readonly id: string;
  readonly name: string;
  readonly services: readonly string[];
  readonly roles: readonly string[];
  readonly permissions: readonly string[];
  readonly occupant?: { readonly type?: string; readonly name?: string; readonly clientId?: string };
}

interface Definition {
  readonly name?: string;
  readonly stationAssignmentMode?: string;
  readonly stations?: readonly Station[];
}

interface Badge {
  readonly text: string;
  readonly style: Tone;
}

/** `window.QK_DEDICATED`. */
export interface DedicatedFacade {
  readonly version: string;
  readonly transport: DedicatedTransport | null;
  create(): DedicatedTransport;
  leave(): void;
  uid(prefix: string): string;
  /** Sends a remote action of the shared shift; resolves with the authority's reply. */
  mpSendAction(action: string, data: object): Promise<Payload>;
}

declare global {
  interface Window {
    QK_DEDICATED?: DedicatedFacade;
  }
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function readPlayers(value: unknown): Player[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((p): p is Record<string, unknown> => typeof p === 'object' && p !== null)
    .map((p) => ({
      id: String(p.id ?? ''),
      name: String(p.name ?? ''),
      stationId: typeof p.stationId === 'string' ? p.stationId : null,
      connected: p.connected === true,
      isHost: p.isHolder === true || p.isHost === true,
    }));
}

function stationsOf(definition: Definition | null): Station[] {
  const list = definition?.stations;
  if (!Array.isArray(list)) return [];
  return list.map((s) => ({
    ...s,
    id: String(s.id),
    name: String(s.name ?? s.id),
    services: texts(s.services),
    roles: texts(s.roles),
    permissions: texts(s.permissions),
  }));
}

function spaced(text: string): string {
  return text.replace(/_/g, ' ');
}

function messageOf(err: unknown, fallback: string): string {
  if (err instanceof Error && err.message) return err.message;
  return typeof err === 'string' && err ? err : fallback;
}

function catalogueDefaults(): { shiftMinutes: number; difficulty: string } {
  const data = globalThis.QK_DATA as { multiplayerDefaultsV19?: { testShiftMinutes?: unknown; defaultDifficulty?: unknown } } | undefined;
  const v19 = data?.multiplayerDefaultsV19;
  return {
    shiftMinutes: typeof v19?.testShiftMinutes === 'number' ? v19.testShiftMinutes : 20,
    difficulty: typeof v19?.defaultDifficulty === 'string' ? v19.defaultDifficulty : 'Standard',
  };
}

export class DedicatedClient {
  readonly facade: DedicatedFacade;
  private transport_: DedicatedTransport | null = null;
  private offs_: Array<() => void> = [];
  private attached_ = false;
  private inShift_ = false;
  private isHolder_ = false;
  private playerId_: string | null = null;
  private sessionCode_: string | null = null;
  private stationId_: string | null = null;
  private status_ = 'LOBBY';
  private players_: Player[] = [];
  private definition_: Definition | null = null;
  private watchdog_: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly host: EngineHost,
    private readonly accounts: AccountLayer,
    private readonly makeEnv: () => TransportEnv = browserTransportEnv,
  ) {
    const self = this;
    this.facade = Object.freeze({
      version: DEDICATED_VERSION,
      get transport() {
        return self.transport_;
      },
      create: () => self.createTransport(),
      leave: () => self.leave(),
      uid: (prefix: string) => uid(prefix),
      mpSendAction: (action: string, data: object) => self.mpSendAction(action, data as Payload),
    });
    host.onEffects((effects) => {
      this.forwardRemoteActions(effects);
      if (effects.some((e) => e.kind === 'repaint' && Array.isArray(e.panels) && e.panels.includes('liveSession'))) {
        this.guard(() => this.dressLiveWindow());
      }
    });
  }

  wire(): void {
    byId('mpHostBtn').addEventListener('click', () => void this.hostSession());
    byId('mpJoinBtn').addEventListener('click', () => void this.joinSession());
    byId('mpRejoinLastBtn').addEventListener('click', () => {
      const code = this.lastCode();
      if (code) void this.joinSession(code);
    });
    byId('mpStartBtn').addEventListener('click', () => void this.startSession());
    byId('mpLeaveBtn').addEventListener('click', () => this.leave());
    for (const nav of document.querySelectorAll<HTMLElement>('[data-page="multiplayerPage"]')) {
      nav.addEventListener('click', () => this.refreshRejoin());
    }
    // The in-shift SESSION window: on a dedicated workstation its changes are
    // requests to the server, made by the holder only.
    document.getElementById('sessionLiveBtn')?.addEventListener('click', () => this.guard(() => this.dressLiveWindow()));
    byId('liveApplyBtn').addEventListener(
      'click',
      (event) => {
        if (!this.inShift_) return;
        event.stopImmediatePropagation();
        void this.applyLiveStation();
      },
      { capture: true },
    );
    byId('liveSaveTemplateBtn').addEventListener(
      'click',
      (event) => {
        if (this.inShift_) event.stopImmediatePropagation();
      },
      { capture: true },
    );
    this.accounts.addView({ renderProfile: () => this.refreshRejoin(), renderCloud: () => {}, ownerChanged: () => {} });
    this.refreshRejoin();
  }

  // ----------------------------------------------------------- transport ---

  private createTransport(): DedicatedTransport {
    this.dropTransport();
    const transport = new DedicatedTransport(this.makeEnv());
    this.transport_ = transport;
    const on = (type: string, handler: (payload: Payload) => void) =>
      this.offs_.push(transport.on(type, (payload) => this.guard(() => handler(payload))));
    on('LOBBY_STATE', (p) => this.onLobbyState(p));
    on('SESSION_STARTED', (p) => this.onSessionStarted(p));
    on('STATE_SNAPSHOT', (p) => this.onSnapshot(p));
    on('STATION_REASSIGNED', (p) => this.onStationReassigned(p));
    on('SESSION_ENDED', (p) => this.onSessionEnded(p));
    on('DISCONNECTED', () => {
      this.setConnection('RECONNECTING', 'warn');
      showBanner('Connection to the dedicated game server was lost. Reconnecting…');
    });
    on('RECONNECTED', (reply) => {
      this.takeReply(reply);
      this.setConnection('RECONNECTED', 'good');
      setTimeout(() => this.requestResync('reconnected'), RESYNC_AFTER_RECONNECT_MS);
    });
    on('RECONNECT_FAILED', (p) => this.setConnection(typeof p.error === 'string' && p.error ? p.error : 'RECONNECT FAILED', 'bad'));
    on('SIGNED_OUT', () => this.onSignedOut());
    return transport;
  }

  private dropTransport(): void {
    for (const off of this.offs_) off();
    this.offs_ = [];
    this.transport_?.close();
    this.transport_ = null;
  }

  private signedIn(): boolean {
    return this.accounts.currentUser !== null && !this.accounts.offline;
  }

  // --------------------------------------------------------- page actions ---

  async hostSession(): Promise<void> {
    if (!this.signedIn()) {
      showBanner('Sign in before hosting dedicated multiplayer.');
      return;
    }
    const transport = this.createTransport();
    this.setConnection('CONNECTING', 'warn');
    try {
      const definition = this.host.run('v23SessionDefinition', {
        assignmentMode: byId<HTMLSelectElement>('mpAssignmentMode').value || 'HOST_ASSIGN',
        useGateway: byId<HTMLInputElement>('mpUseGateway').checked,
      });
      const reply = await transport.create(definition, catalogueDefaults());
      this.attach(reply, true);
      this.setConnection('SERVER AUTHORITY', 'good');
    } catch (err) {
      if (this.transport_ === transport) this.dropTransport();
      this.setConnection('FAILED', 'bad');
      showBanner(messageOf(err, 'Unable to create dedicated session.'));
    }
  }

  async joinSession(given?: string): Promise<void> {
    if (!this.signedIn()) {
      showBanner('Sign in before joining dedicated multiplayer.');
      return;
    }
    const code = (given ?? byId<HTMLInputElement>('mpJoinCode').value).trim().toUpperCase();
    if (code.length < 4) {
      showBanner('Enter the session code.');
      return;
    }
    const transport = this.createTransport();
    this.setConnection('CONNECTING', 'warn');
    try {
      const reply = await transport.join(code);
      this.attach(reply, reply.isHolder === true);
      this.setConnection(reply.rejoined === true ? 'REJOINED' : 'SERVER AUTHORITY', 'good');
    } catch (err) {
      if (this.transport_ === transport) this.dropTransport();
      this.setConnection('JOIN FAILED', 'bad');
      showBanner(messageOf(err, 'Unable to join dedicated session.'));
    }
  }

  async startSession(): Promise<void> {
    if (!this.isHolder_) {
      showBanner('Only the session holder can start the session.');
      return;
    }
    await this.ask('START_SESSION', catalogueDefaults());
  }

  leave(): void {
    this.dropTransport();
    this.stopWatchdog();
    this.guard(() => this.host.run('leaveDedicated'));
    this.attached_ = false;
    this.inShift_ = false;
    this.isHolder_ = false;
    this.playerId_ = null;
    this.sessionCode_ = null;
    this.stationId_ = null;
    this.players_ = [];
    this.definition_ = null;
    this.status_ = 'LOBBY';
    byId('multiplayerLobby').hidden = true;
    byId('multiplayerSetup').hidden = false;
    byId('mpStartBtn').hidden = true;
    setText(byId('mpSessionCode'), '------');
    setText(byId('mpLobbyNotice'), '');
    this.showShiftBadges(false);
    this.setConnection('OFFLINE', 'warn');
    this.refreshRejoin();
  }

  /** A request whose refusal or failure is shown as a banner. */
  private async ask(type: string, payload: Payload): Promise<Payload | null> {
    const transport = this.transport_;
    if (!transport) {
      showBanner('Dedicated server is not connected.');
      return null;
    }
    try {
      return await transport.request(type, payload);
    } catch (err) {
      showBanner(messageOf(err, 'Dedicated request rejected.'));
      return null;
    }
  }

  private attach(reply: Payload, holder: boolean): void {
    this.attached_ = true;
    this.takeReply(reply);
    this.isHolder_ = holder;
    this.status_ = typeof reply.status === 'string' ? reply.status : 'LOBBY';
    if (this.sessionCode_) {
      try {
        globalThis.localStorage.setItem(LAST_SESSION_KEY, this.sessionCode_);
      } catch {
        // the code is only a convenience
      }
    }
    byId('multiplayerSetup').hidden = true;
    byId('multiplayerLobby').hidden = false;
    setText(byId('mpSessionCode'), this.sessionCode_ ?? '------');
    this.drawLobby();
  }

  private takeReply(reply: Payload): void {
    if (typeof reply.sessionCode === 'string') this.sessionCode_ = reply.sessionCode;
    if (typeof reply.playerId === 'string') this.playerId_ = reply.playerId;
    if (typeof reply.isHolder === 'boolean') this.isHolder_ = reply.isHolder;
  }

  // --------------------------------------------------- live SESSION window ---

  private dressLiveWindow(): void {
    if (!this.inShift_) return;
    const view = this.host.panel<{ dedicated?: boolean; seatedPlayerId?: string; saveLabel?: string; saveHint?: string }>('liveSession');
    if (view.dedicated !== true) return;
    const players = byId<HTMLSelectElement>('livePlayerSelect');
    players.value = view.seatedPlayerId ?? '';
    players.disabled = !this.isHolder_;
    byId<HTMLSelectElement>('liveStationSelect').disabled = !this.isHolder_;
    const save = byId<HTMLButtonElement>('liveSaveTemplateBtn');
    setText(save, view.saveLabel ?? 'SERVER AUTOSAVE ACTIVE');
    save.title = view.saveHint ?? '';
    save.disabled = true;
    for (const field of byId('liveStationEditor').querySelectorAll<HTMLInputElement | HTMLSelectElement>('input, select')) {
      field.disabled = !this.isHolder_;
    }
  }

  private async applyLiveStation(): Promise<void> {
    if (!this.isHolder_) {
      showBanner('Only the Session Holder can change station responsibilities.');
      return;
    }
    const stationId = byId<HTMLSelectElement>('liveStationSelect').value;
    const form = readStationEditor(byId('liveStationEditor'));
    if (form.services.length === 0 || form.roles.length === 0) {
      showBanner('A station needs at least one service and role.');
      return;
    }
    const list = (text: string, blank: string) => {
      const items = text.split(',').map((t) => t.trim()).filter((t) => t !== '');
      return items.length > 0 ? items : [blank];
    };
    const patch = {
      services: form.services,
      roles: form.roles,
      visibilityMode: form.visibilityMode,
      geography: list(form.geography, 'ALL'),
      resourceIds: list(form.resourceIds, '*'),
      talkgroups: list(form.talkgroups, '*'),
      permissions: form.permissions,
    };
    const transport = this.transport_;
    if (!transport) return;
    try {
      await transport.request('UPDATE_STATION', { stationId, patch });
      const chosen = byId<HTMLSelectElement>('livePlayerSelect').value;
      if (chosen) {
        await transport.request('ASSIGN_STATION', { playerId: chosen, stationId });
      } else {
        const seated = this.players_.find((p) => p.stationId === stationId);
        if (seated) await transport.request('ASSIGN_STATION', { playerId: seated.id, stationId: null });
      }
      showBanner('Dedicated station configuration updated.');
    } catch (err) {
      showBanner(messageOf(err, 'Unable to update station.'));
    }
  }

  // ------------------------------------------------------------ events ---

  private onLobbyState(payload: Payload): void {
    if (!this.attached_) return;
    if (typeof payload.definition === 'object' && payload.definition !== null) this.definition_ = payload.definition as Definition;
    this.players_ = readPlayers(payload.players);
    if (typeof payload.sessionCode === 'string') this.sessionCode_ = payload.sessionCode;
    if (typeof payload.status === 'string') this.status_ = payload.status;
    const me = this.players_.find((p) => p.id === this.playerId_);
    if (me) {
      this.isHolder_ = me.isHost;
      if (!this.inShift_) this.stationId_ = me.stationId;
    }
    setText(byId('mpLobbyNotice'), typeof payload.notice === 'string' ? payload.notice : '');
    this.host.run('dedicatedLobby', {
      players: this.players_,
      definition: this.definition_,
      sessionCode: this.sessionCode_ ?? '',
    });
    this.drawLobby();
  }

  private onSessionStarted(payload: Payload): void {
    if (!this.attached_) return;
    if (typeof payload.definition === 'object' && payload.definition !== null) this.definition_ = payload.definition as Definition;
    const stationId = typeof payload.stationId === 'string' ? payload.stationId : null;
    this.status_ = 'RUNNING';
    this.drawLobby();
    if (!stationId) {
      showBanner('The dedicated server started the shift but this account has no station.');
      return;
    }
    if (this.inShift_) {
      // Back into a shift that runs here already (a rejoin).
      if (stationId !== this.stationId_) {
        const station = stationsOf(this.definition_).find((s) => s.id === stationId);
        this.host.run('stationReassigned', { stationId, stationName: station?.name ?? stationId });
      }
      this.stationId_ = stationId;
      this.requestResync('session-rejoin');
      return;
    }
    this.stationId_ = stationId;
    const entered = this.host.run<{ liveBadge: string }>('enterDedicatedShift', {
      definition: this.definition_,
      stationId,
      shiftMinutes: typeof payload.shiftMinutes === 'number' ? payload.shiftMinutes : 20,
      difficulty: typeof payload.difficulty === 'string' ? payload.difficulty : 'Standard',
      playerId: this.playerId_ ?? '',
      sessionCode: this.sessionCode_ ?? '',
      operatorName: this.accounts.identity().displayName || 'Operator',
      isHolder: this.isHolder_,
      players: this.players_,
    });
    this.inShift_ = true;
    setText(byId('mpLiveBadge'), entered.liveBadge);
    this.showShiftBadges(true);
    this.setConnection('SERVER AUTHORITY', 'good');
    this.startWatchdog();
  }

  private onSnapshot(payload: Payload): void {
    if (!this.inShift_) return;
    const result = this.host.run<{ applied: boolean; resync: string | null; badge: Badge | null }>('mpOnSnapshot', payload);
    if (result.resync) this.requestResync(result.resync);
    if (result.badge) this.setSync(result.badge.text, result.badge.style);
  }

  private onStationReassigned(payload: Payload): void {
    const stationId = typeof payload.stationId === 'string' ? payload.stationId : null;
    const stationName = typeof payload.stationName === 'string' ? payload.stationName : null;
    this.stationId_ = stationId;
    if (!this.inShift_) {
      this.drawLobby();
      return;
    }
    this.host.run('stationReassigned', { stationId, stationName });
    this.requestResync('station-reassigned');
  }

  // The server closed the socket because the sign-in ended. The seat is held
  // for the player (the lobby says so to the others); they sign in and rejoin.
  private onSignedOut(): void {
    this.stopWatchdog();
    // No more lobby states come: the list shows this player gone, as the others see it.
    this.players_ = this.players_.map((p) => (p.id === this.playerId_ ? { ...p, connected: false } : p));
    if (!this.inShift_) this.drawLobby();
    byId('mpStartBtn').hidden = true;
    this.setConnection('SIGNED OUT', 'bad');
    setText(byId('mpLobbyNotice'), SIGNED_OUT_TEXT);
    showBanner(SIGNED_OUT_TEXT);
  }

  private onSessionEnded(payload: Payload): void {
    this.stopWatchdog();
    this.status_ = 'ENDED';
    this.host.run('dedicatedSessionEnded', { reason: typeof payload.reason === 'string' ? payload.reason : '' });
    this.setConnection('SESSION ENDED', 'warn');
    this.drawLobby();
  }

  // ------------------------------------------------------ shared shift ---

  /** Asks the authority for a fresh view; a failed send is ignored. */
  requestResync(reason: string): void {
    const transport = this.transport_;
    if (!this.attached_ || !transport?.connected) return;
    try {
      transport.send('RESYNC_REQUEST', {
        stationId: this.stationId_,
        lastSnapshotSeq: this.host.get<number>('/multiplayerSnapshotSeq') ?? 0,
        reason,
      });
    } catch {
      // the watchdog asks again
    }
  }

  async mpSendAction(action: string, data: Payload): Promise<Payload> {
    const transport = this.transport_;
    if (!this.inShift_ || !transport) throw new Error(NOT_ATTACHED);
    const payload = this.host.run<Payload>('mpActionPayload', { action, data });
    const reply = await transport.request('ACTION', payload);
    if (reply.ok !== true) {
      if (reply.conflict === true) this.requestResync('revision-conflict');
      throw new Error(typeof reply.error === 'string' && reply.error ? reply.error : ACTION_REJECTED);
    }
    return reply;
  }

  private forwardRemoteActions(effects: readonly EngineEffect[]): void {
    for (const effect of effects) {
      if (effect.kind !== 'remoteAction' || typeof effect.action !== 'string') continue;
      const action = effect.action;
      const data = (typeof effect.data === 'object' && effect.data !== null ? effect.data : {}) as Payload;
      // After the operation that raised it has returned.
      queueMicrotask(() => {
        this.mpSendAction(action, data).catch((err: unknown) => showBanner(messageOf(err, ACTION_REJECTED)));
      });
    }
  }

  private startWatchdog(): void {
    this.stopWatchdog();
    this.watchdog_ = setInterval(
      () =>
        this.guard(() => {
          const result = this.host.run<{ badge: Badge | null; resync: string | null }>('v22ClientWatchdog');
          if (result.badge) this.setSync(result.badge.text, result.badge.style);
          if (result.resync) this.requestResync(result.resync);
        }),
      WATCHDOG_MS,
    );
  }

  private stopWatchdog(): void {
    if (this.watchdog_ !== null) clearInterval(this.watchdog_);
    this.watchdog_ = null;
  }

  // -------------------------------------------------------------- drawing ---

  private setConnection(text: string, tone: Tone): void {
    const node = byId('mpConnectionState');
    setText(node, text);
    node.className = tone;
    if (this.inShift_) this.setSync(text, tone);
  }

  private setSync(text: string, tone: Tone): void {
    const badge = byId('mpSyncBadge');
    setText(badge, text);
    badge.classList.remove('good', 'warn', 'bad');
    badge.classList.add(tone);
  }

  private showShiftBadges(shown: boolean): void {
    byId('mpLiveBadge').hidden = !shown;
    byId('mpSyncBadge').hidden = !shown;
  }

  private lastCode(): string | null {
    try {
      return globalThis.localStorage.getItem(LAST_SESSION_KEY);
    } catch {
      return null;
    }
  }

  private refreshRejoin(): void {
    const code = this.lastCode();
    const button = byId<HTMLButtonElement>('mpRejoinLastBtn');
    button.hidden = !code;
    setText(button, code ? `REJOIN ${code}` : '');
  }

  private hostAssigns(): boolean {
    return (this.definition_?.stationAssignmentMode ?? 'HOST_ASSIGN') !== 'PLAYER_CLAIM';
  }

  private drawLobby(): void {
    setText(byId('mpLobbyName'), this.definition_?.name || 'Ostrelle Dedicated Session');
    setText(byId('mpSessionCode'), this.sessionCode_ ?? '------');
    byId('mpStartBtn').hidden = !(this.isHolder_ && this.status_ !== 'RUNNING' && this.status_ !== 'ENDED');
    const stations = stationsOf(this.definition_);
    this.drawPlayers(stations);
    this.drawStations(stations);
  }

  private drawPlayers(stations: readonly Station[]): void {
    const list = byId('mpPlayerList');
    const rows = this.players_.map((player) => {
      const row = element('div', { className: 'mp-row', data: { playerId: player.id } });
      const main = element('div', { className: 'mp-row-main' });
      main.append(
        element('span', { className: 'mp-row-title', text: player.name + (player.isHost ? ' • SESSION HOLDER' : '') }),
        element('span', {
          className: `mp-row-detail ${player.connected ? 'mp-connected' : 'mp-disconnected'}`,
          text: player.connected ? 'CONNECTED' : 'DISCONNECTED',
        }),
        element('span', {
          className: 'mp-row-detail',
          text: player.stationId ? stations.find((s) => s.id === player.stationId)?.name ?? player.stationId : 'UNASSIGNED',
        }),
      );
      row.append(main);
      if (this.isHolder_ && this.hostAssigns() && this.status_ !== 'ENDED') {
        const select = element('select', { className: 'mp-assign', data: { playerId: player.id } });
        select.append(element('option', { text: 'UNASSIGNED' }));
        select.options[0]!.value = '';
        for (const station of stations) {
          const option = element('option', { text: station.name });
          option.value = station.id;
          select.append(option);
        }
        select.value = player.stationId ?? '';
        select.addEventListener('change', () => {
          void this.ask('ASSIGN_STATION', { playerId: player.id, stationId: select.value || null });
        });
        row.append(select);
      }
      return row;
    });
    list.replaceChildren(...rows);
  }

  private drawStations(stations: readonly Station[]): void {
    const board = byId('mpStationBoard');
    const rows = stations.map((station) => {
      const occupant = this.players_.find((p) => p.stationId === station.id) ?? null;
      const mine = station.id === this.stationId_ && occupant?.id === this.playerId_;
      const gateway = station.roles.includes('GATEWAY') && station.permissions.includes('ROUTE_999_CALL');
      const row = element('div', { className: 'mp-row', data: { stationId: station.id } });
      row.classList.toggle('gateway', gateway);
      if (gateway) row.title = '999 Gateway: receives new public calls first and routes each to its service.';
      row.classList.toggle('mine', mine);
      const main = element('div', { className: 'mp-row-main' });
      const roles = element('div', { className: 'mp-roles' });
      for (const role of station.roles) roles.append(element('span', { className: 'badge', text: spaced(role) }));
      main.append(
        element('span', { className: 'mp-row-title', text: station.name }),
        element('span', { className: 'mp-row-detail', text: `${station.id} • ${station.services.join(' + ')}` }),
        roles,
        element('span', { className: 'mp-row-detail', text: occupant ? `Occupied by ${occupant.name}` : 'VACANT' }),
      );
      const button = element('button', {
        className: 'mp-claim',
        text: mine ? 'YOUR STATION' : !this.isHolder_ && this.hostAssigns() ? 'HOLDER ASSIGNS' : 'CLAIM',
      });
      button.type = 'button';
      button.disabled =
        (this.hostAssigns() && !this.isHolder_) || (occupant !== null && occupant.id !== this.playerId_) || this.status_ === 'ENDED';
      button.addEventListener('click', () => void this.ask('CLAIM_STATION', { stationId: station.id }));
      row.append(main, button);
      return row;
    });
    board.replaceChildren(...rows);
  }

  private guard(action: () => void): void {
    try {
      action();
    } catch (err) {
      reportError(err);
    }
  }
}
