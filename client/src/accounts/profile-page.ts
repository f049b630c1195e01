// The PROFILE page: the identity card, the editable control-room identity,
// the account's entitlements, its cloud saves and its signed-in devices.

import { byId, element, setText } from '../ui/dom';
import type { AccountLayer, AccountViews } from './layer';
import { cloudRows, entitlementChips, initials, sessionRows, spaced, type ListRow } from './model';

export function localTime(text: string): string {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms).toLocaleString() : text;
}

function localDate(text: string): string {
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? new Date(ms).toLocaleDateString() : text;
}

export function listRow(row: ListRow): HTMLElement {
  const node = element('div', { className: 'account-row' });
  const text = element('div', { className: 'account-row-text' });
  text.append(
    element('span', { className: 'account-row-title', text: row.title }),
    element('span', { className: 'account-row-detail', text: row.detail }),
  );
  node.append(text);
  if (row.aside !== undefined) node.append(element('span', { className: 'account-row-aside', text: row.aside }));
  return node;
}

export class ProfilePage implements AccountViews {
  constructor(private readonly layer: AccountLayer) {}

  wire(): void {
    byId('profileSaveBtn').addEventListener('click', () => {
      void this.layer.saveProfile({
        displayName: byId<HTMLInputElement>('profileDisplayName').value,
        preferredService: byId<HTMLSelectElement>('profilePreferredService').value,
        preferredCallsign: byId<HTMLInputElement>('profilePreferredCallsign').value,
      });
    });
    byId('profilePushCloudBtn').addEventListener('click', () => void this.layer.pushLocalData());
    byId('profileRefreshCloudBtn').addEventListener('click', () => void this.layer.refreshCloud(true));
    byId('profileLogoutOtherBtn').addEventListener('click', () => void this.layer.signOutOtherDevices());
  }

  ownerChanged(): void {}

  renderProfile(): void {
    const user = this.layer.currentUser;
    const signedIn = user !== null;
    const identity = this.layer.identity();
    byId('profileOfflineNotice').hidden = signedIn;
    setText(byId('profileAvatar'), initials(identity.displayName));
    setText(byId('profileDisplayNameCard'), identity.displayName);
    setText(byId('profileRoleCard'), spaced(identity.role));
    setText(
      byId('profileCreatedCard'),
      user ? `Created ${localDate(user.createdAt ?? '')}` : 'Local offline identity',
    );

    const name = byId<HTMLInputElement>('profileDisplayName');
    const service = byId<HTMLSelectElement>('profilePreferredService');
    const callsign = byId<HTMLInputElement>('profilePreferredCallsign');
    name.value = identity.displayName;
    service.value = identity.preferredService;
    if (service.value === '') service.value = 'ANY';
    callsign.value = identity.callsign;
    for (const id of ['profileDisplayName', 'profilePreferredService', 'profilePreferredCallsign', 'profileSaveBtn',
      'profilePushCloudBtn', 'profileRefreshCloudBtn', 'profileLogoutOtherBtn']) {
      (byId(id) as HTMLInputElement | HTMLSelectElement | HTMLButtonElement).disabled = !signedIn;
    }

    byId('profileEntitlements').replaceChildren(
      ...entitlementChips(user).map((chip) =>
        element('span', { className: chip.privileged ? 'chip privileged' : 'chip', text: chip.text }),
      ),
    );
    this.renderCloud();
  }

  renderCloud(): void {
    byId('cloudSaveList').replaceChildren(...cloudRows(this.layer.signedIn, this.layer.cloudSaves, localTime).map(listRow));
    this.renderSessions();
  }

  private renderSessions(): void {
    const list = byId('profileSessionList');
    if (!this.layer.signedIn) {
      list.replaceChildren();
      return;
    }
    list.replaceChildren(
      ...sessionRows(this.layer.loginSessions, localTime).map((row) => {
        const node = listRow(row);
        if (row.id === '') return node;
        if (row.current) {
          node.append(element('span', { className: 'account-row-active', text: 'ACTIVE' }));
        } else {
          const revoke = element('button', { className: 'danger', text: 'REVOKE' });
          revoke.type = 'button';
          revoke.addEventListener('click', () => void this.layer.revokeSession(row.id));
          node.append(revoke);
        }
        return node;
      }),
    );
  }
}
