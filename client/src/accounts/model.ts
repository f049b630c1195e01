// The account layer's records and the rules that need no page: the player's
// identity, avatar initials, which side of a cloud save wins at sign-in, the
// password form's own checks, and the rows of the cloud, device, owner and
// audit lists as the player reads them. Times are formatted by the caller
// (the page uses the local format).

export const GAME_VERSION = '2.6.0';
export const CLOUD_SCHEMA_VERSION = 1;

export type Service = 'ANY' | 'AMBULANCE' | 'POLICE' | 'FIRE';

export interface AccountProfile {
  readonly displayName?: string;
  readonly preferredService?: string;
  readonly preferredCallsign?: string;
}

export interface Account {
  readonly id: string;
  readonly email: string;
  readonly role: string;
  readonly status: string;
  readonly createdAt?: string;
  readonly entitlements?: readonly string[];
  readonly communityPublishingAllowed?: boolean;
  readonly profile?: AccountProfile;
}

export interface ServerStatus {
  readonly ownerBootstrapAvailable: boolean;
  readonly ownerExists: boolean;
  readonly identityBackend?: string;
  readonly desktopOffline?: boolean;
}

export interface CloudSave {
  readonly slot: string;
  readonly kind: string;
  readonly revision: number;
  readonly updatedAt?: string;
  readonly gameVersion?: string;
  readonly payload: unknown;
}

export interface LoginSession {
  readonly id: string;
  readonly userAgent?: string;
  readonly ipAddress?: string;
  readonly createdAt?: string;
  readonly current?: boolean;
}

export interface AuditEntry {
  readonly action: string;
  readonly at?: string;
  readonly actorEmail?: string | null;
  readonly details?: unknown;
}

export interface Identity {
  readonly displayName: string;
  readonly callsign: string;
  readonly preferredService: string;
  readonly accountId: string | null;
  readonly role: string;
}

export const OFFLINE_IDENTITY: Identity = Object.freeze({
  displayName: 'Offline Player',
  callsign: 'CONTROL 1',
  preferredService: 'ANY',
  accountId: null,
  role: 'OFFLINE',
});

export const OWNER_ROLE = 'SYSTEM_OWNER';
/** Roles a System Owner may give; the owner role itself is never offered. */
export const ASSIGNABLE_ROLES = ['PLAYER', 'CREATOR', 'COMMUNITY_MODERATOR', 'ADMINISTRATOR'] as const;
export const ACCOUNT_STATUSES = ['ACTIVE', 'SUSPENDED'] as const;
export const PRIVILEGED_ENTITLEMENTS: readonly string[] = ['DEVELOPER_TOOLS', 'SERVER_ADMIN'];

/** The flags the owner console shows, in order. */
export const FEATURE_FLAGS: ReadonlyArray<{ readonly name: string; readonly label: string }> = [
  { name: 'experimentalContent', label: 'Experimental content' },
  { name: 'developerToolsEnabled', label: 'Developer tools' },
  { name: 'communityPublishing', label: 'Community publishing' },
  { name: 'maintenanceMode', label: 'Maintenance mode' },
];

export const PREFERRED_SERVICES: ReadonlyArray<{ readonly value: Service; readonly label: string }> = [
  { value: 'ANY', label: 'Any service' },
  { value: 'AMBULANCE', label: 'Ambulance' },
  { value: 'POLICE', label: 'Police' },
  { value: 'FIRE', label: 'Fire' },
];

/** Cloud slots other than the story slots, with their local store keys. */
export const KEYED_SLOTS: ReadonlyArray<{ readonly slot: string; readonly kind: string; readonly key: string }> = [
  { slot: 'preferences-ui', kind: 'PREFERENCES', key: 'qk_cc_settings' },
  { slot: 'workstation-default', kind: 'WORKSTATION', key: 'qk_cc_workstation_layout_v13' },
];
export const STORY_SLOTS = [1, 2, 3] as const;

export function storyKey(slot: number): string {
  return `qk_cc_save_${slot}`;
}

export function storyCloudSlot(slot: number): string {
  return `story-${slot}`;
}

export function identityOf(user: Account | null): Identity {
  if (!user) return OFFLINE_IDENTITY;
  return {
    displayName: user.profile?.displayName ?? '',
    callsign: user.profile?.preferredCallsign ?? '',
    preferredService: user.profile?.preferredService || 'ANY',
    accountId: user.id,
    role: user.role,
  };
}

/** Role and entitlement names as shown: underscores as spaces. */
export function spaced(name: string): string {
  return name.replaceAll('_', ' ');
}

/**
 * The avatar's letters: the first letters of the first two words, upper case.
 * An empty name stands as "QK"; a name that yields no letter shows "QK".
 */
export function initials(displayName: string): string {
  const name = displayName === '' ? 'QK' : displayName;
  const letters = name
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => word[0]!.toUpperCase())
    .join('');
  return letters || 'QK';
}

/** A stored time text as milliseconds; missing or unreadable counts as 0. */
export function timeOf(value: unknown): number {
  if (typeof value !== 'string' || value === '') return 0;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : 0;
}

function savedAtOf(value: unknown): unknown {
  return typeof value === 'object' && value !== null ? (value as { savedAt?: unknown }).savedAt : undefined;
}

export type SyncStep = 'download' | 'upload' | 'keep';

/**
 * A story slot at sign-in: the copy saved later wins; a copy on one side only
 * goes to the other; equal times change nothing. The cloud copy's time is its
 * payload's `savedAt`, else the save's `updatedAt`.
 */
export function storySlotStep(local: unknown, cloud: CloudSave | undefined): SyncStep {
  const localTime = timeOf(savedAtOf(local));
  const cloudTime = cloud ? timeOf(savedAtOf(cloud.payload) ?? cloud.updatedAt) : 0;
  if (cloud && (local === undefined || cloudTime > localTime)) return 'download';
  if (local !== undefined && (!cloud || localTime > cloudTime)) return 'upload';
  return 'keep';
}

/** Preferences and layout at sign-in: a value on one side only goes to the other; both present, both stay. */
export function keyedSlotStep(local: unknown, cloud: CloudSave | undefined): SyncStep {
  if (cloud && local === undefined) return 'download';
  if (!cloud && local !== undefined) return 'upload';
  return 'keep';
}

/** A stored text as its JSON value; none when absent or unreadable. */
export function parseStored(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export interface UploadBody {
  readonly kind: string;
  readonly schemaVersion: number;
  readonly gameVersion: string;
  readonly revision?: number | null;
  readonly payload: unknown;
}

/**
 * What a cloud upload sends. A story slot always names the revision it
 * replaces (null for a first copy); preferences and layout leave it out on
 * their first upload.
 */
export function uploadBody(kind: string, payload: unknown, cached: CloudSave | undefined): UploadBody {
  const body = { kind, schemaVersion: CLOUD_SCHEMA_VERSION, gameVersion: GAME_VERSION, payload };
  if (kind === 'STORY') return { ...body, revision: cached?.revision ?? null };
  return cached ? { ...body, revision: cached.revision } : body;
}

export interface ListRow {
  readonly title: string;
  readonly detail: string;
  readonly aside?: string;
}

export function cloudRows(signedIn: boolean, saves: readonly CloudSave[], formatTime: (text: string) => string): ListRow[] {
  if (!signedIn) return [{ title: 'OFFLINE', detail: 'Sign in to use Ostrelle cloud data.' }];
  if (saves.length === 0) {
    return [{ title: 'NO CLOUD SAVES YET', detail: 'Your next Story Mode save will be uploaded automatically.' }];
  }
  return saves.map((save) => ({
    title: save.slot.toUpperCase().replaceAll('-', ' '),
    detail: `${save.kind} • revision ${save.revision} • ${formatTime(save.updatedAt ?? '')}`,
    aside: `v${save.gameVersion ?? ''}`,
  }));
}

export function cloudStatusLine(count: number, identityBackend: string | undefined): string {
  return `Cloud sync online • ${count} saved item${count === 1 ? '' : 's'} • ${identityBackend || 'platform'}`;
}

export interface SessionRow extends ListRow {
  readonly id: string;
  readonly current: boolean;
}

export function sessionRows(sessions: readonly LoginSession[], formatTime: (text: string) => string): SessionRow[] {
  if (sessions.length === 0) {
    return [{ id: '', current: true, title: 'CURRENT SESSION', detail: 'No additional session information.' }];
  }
  return sessions.map((s) => ({
    id: s.id,
    current: s.current === true,
    title: s.userAgent || 'Browser session',
    detail: `${s.ipAddress || 'unknown IP'} • signed in ${formatTime(s.createdAt ?? '')}`,
  }));
}

export interface EntitlementChip {
  readonly text: string;
  readonly privileged: boolean;
}

export function entitlementChips(user: Account | null): EntitlementChip[] {
  const names = user ? (user.entitlements ?? []) : ['OFFLINE_PLAY'];
  return names.map((name) => ({ text: spaced(name), privileged: PRIVILEGED_ENTITLEMENTS.includes(name) }));
}

export interface OwnerSummary {
  readonly version?: string;
  readonly accountCount?: number;
  readonly activeAccountCount?: number;
  readonly activeRooms?: number;
  readonly connectedPeers?: number;
  readonly identityBackend?: string;
  readonly cloudSaveCount?: number;
  readonly activeLoginSessions?: number;
  readonly featureFlags?: Record<string, boolean>;
}

export function summaryCards(summary: OwnerSummary): Array<{ readonly label: string; readonly value: string }> {
  const count = (value: number | undefined) => String(value ?? 0);
  return [
    { label: 'SERVER', value: `v${summary.version ?? ''}` },
    { label: 'ACCOUNTS', value: count(summary.accountCount) },
    { label: 'ACTIVE ACCOUNTS', value: count(summary.activeAccountCount) },
    { label: 'MULTIPLAYER ROOMS', value: count(summary.activeRooms) },
    { label: 'CONNECTED PEERS', value: count(summary.connectedPeers) },
    { label: 'IDENTITY', value: summary.identityBackend ? summary.identityBackend.toUpperCase() : 'UNKNOWN' },
    { label: 'CLOUD SAVES', value: count(summary.cloudSaveCount) },
    { label: 'LOGIN SESSIONS', value: count(summary.activeLoginSessions) },
  ];
}

export interface AccountRowControls {
  readonly roles: readonly string[];
  readonly roleDisabled: boolean;
  readonly statusDisabled: boolean;
  readonly applyDisabled: boolean;
  /** "SIGN OUT EVERYWHERE": never on an owner's row (the owner's own devices are signed out from the profile). */
  readonly signOutDisabled: boolean;
}

/**
 * What the owner may change on one account row: an owner account keeps its
 * role; the owner cannot suspend themself; another owner's row is read-only.
 */
export function accountRowControls(account: Account, ownerId: string | null): AccountRowControls {
  const owner = account.role === OWNER_ROLE;
  const own = account.id === ownerId;
  return {
    roles: owner ? [OWNER_ROLE] : ASSIGNABLE_ROLES,
    roleDisabled: owner,
    statusDisabled: own,
    applyDisabled: owner && !own,
    signOutDisabled: owner || own,
  };
}

/** The banner after an owner signed an account out everywhere. */
export function signedOutEverywhereText(email: string, sessions: number | undefined): string {
  const count = sessions ?? 0;
  return `${email} signed out everywhere (${count} session${count === 1 ? '' : 's'} ended).`;
}

/**
 * What the password form must say before anything goes to the server, or
 * null: every field filled and the new password typed the same twice. The
 * server decides the rest (length, letter and number, common passwords).
 */
export function passwordChangeProblem(current: string, next: string, confirm: string): string | null {
  if (current === '') return 'Enter your current password.';
  if (next === '') return 'Enter a new password.';
  if (next !== confirm) return 'The new passwords do not match.';
  return null;
}

/** The success line of the password form. */
export function passwordChangedText(signedOut: number | undefined): string {
  const count = signedOut ?? 0;
  if (count === 0) return 'Password changed.';
  return `Password changed. ${count} other device${count === 1 ? ' was' : 's were'} signed out.`;
}
