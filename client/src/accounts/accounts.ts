// Builds the account layer with its screens and publishes it as `QK_AUTH`.
//
//   const auth = startAccounts(host, { redrawSaveSlots: () => story.redrawSlots() });
//   window.QK_AUTH = auth.facade;
//   auth.layer.boot();

import type { EngineHost } from '../engine/runtime';
import type { ApiOptions } from './api';
import { AccountLayer, type AccountHooks } from './layer';
import type { Account, CloudSave, Identity, LoginSession, ServerStatus } from './model';
import { OwnerConsole } from './owner-console';
import { OwnerTools } from './owner-tools';
import { ProfilePage } from './profile-page';

/** `window.QK_AUTH`: what other parts of the page and the browser tests read. */
export interface AuthFacade {
  readonly currentUser: Account | null;
  readonly offline: boolean;
  readonly ready: boolean;
  readonly status: ServerStatus;
  readonly featureFlags: Readonly<Record<string, boolean>>;
  readonly cloudSaves: readonly CloudSave[];
  readonly loginSessions: readonly LoginSession[];
  identity(): Identity;
  has(entitlement: string): boolean;
  isOwner(): boolean;
  applyIdentityDefaults(): void;
  syncStorySlot(slot: number, data: unknown): Promise<void>;
  enterApplication(): void;
  api(path: string, options?: ApiOptions): Promise<unknown>;
  runOwnerDevAction(action: string): Promise<void>;
}

export interface Accounts {
  readonly layer: AccountLayer;
  readonly facade: AuthFacade;
}

export function startAccounts(host: EngineHost, hooks: AccountHooks): Accounts {
  const layer = new AccountLayer(hooks);
  const profile = new ProfilePage(layer);
  const owner = new OwnerConsole(layer);
  const tools = new OwnerTools(layer, host);
  layer.addView(profile);
  layer.addView(owner);
  layer.addView(tools);
  profile.wire();
  owner.wire();
  tools.wire();
  layer.wire();
  const facade: AuthFacade = Object.freeze({
    get currentUser() {
      return layer.currentUser;
    },
    get offline() {
      return layer.offline;
    },
    get ready() {
      return layer.ready;
    },
    get status() {
      return layer.status;
    },
    get featureFlags() {
      return layer.featureFlags;
    },
    get cloudSaves() {
      return layer.cloudSaves;
    },
    get loginSessions() {
      return layer.loginSessions;
    },
    identity: () => layer.identity(),
    has: (entitlement: string) => layer.has(entitlement),
    isOwner: () => layer.isOwner(),
    applyIdentityDefaults: () => layer.applyIdentityDefaults(),
    syncStorySlot: (slot: number, data: unknown) => layer.syncStorySlot(slot, data),
    enterApplication: () => layer.enterApplication(),
    api: (path: string, options?: ApiOptions) => layer.api(path, options),
    runOwnerDevAction: (action: string) => tools.runOwnerDevAction(action),
  });
  return { layer, facade };
}
