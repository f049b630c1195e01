// The PROFILE page: the identity card, the editable control-room identity,
// the account's entitlements, its cloud saves, its signed-in devices and the
// password form.

import { byId, element, setText } from '../ui/dom';
import { errorMessage } from './api';
import type { AccountLayer, AccountViews } from './layer';
import {
  cloudRows,
  entitlementChips,
  initials,
  passwordChangedText,
  passwordChangeProblem,
  sessionRows,
  spaced,
  type ListRow,
} from './model';

const PASSWORD_FIELDS = ['profileCurrentPassword', 'profileNewPassword', 'profileConfirmPassword'] as const;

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
    this.addPasswordCard();
  }

  /** The PASSWORD card, after the device list: current, new and confirmed password. */
  private addPasswordCard(): void {
    const card = element('div', { className: 'profile-card' });
    card.id = 'profilePasswordCard';
    const form = element('form', { className: 'password-form' });
    form.noValidate = true;
    const grid = element('div', { className: 'form-grid' });
    const labels: Record<(typeof PASSWORD_FIELDS)[number], string> = {
      profileCurrentPassword: 'Current password',
      profileNewPassword: 'New password',
      profileConfirmPassword: 'Confirm new password',
    };
    for (const id of PASSWORD_FIELDS) {
      const label = element('label', { text: labels[id] });
      label.htmlFor = id;
      const input = element('input');
      input.type = 'password';
      input.id = id;
      input.maxLength = 128;
      input.autocomplete = id === 'profileCurrentPassword' ? 'current-password' : 'new-password';
      grid.append(label, input);
    }
    const button = element('button', { className: 'primary', text: 'CHANGE PASSWORD' });
    button.type = 'submit';
    button.id = 'profileChangePasswordBtn';
    const message = element('div', { className: 'cloud-status password-message' });
    message.id = 'profilePasswordMessage';
    message.setAttribute('role', 'status');
    form.append(grid, button);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      void this.changePassword();
    });
    card.append(
      element('div', { className: 'section-title', text: 'PASSWORD' }),
      element('p', {
        className: 'profile-text',
        text: 'Changing your password signs out every other browser and device on this account. Use 10 or more characters with a letter and a number; common passwords are refused.',
      }),
      form,
      message,
    );
    byId('profileSessionList').closest('.profile-grid')!.append(card);
  }

  private showPasswordMessage(text: string, tone: 'good' | 'error' | ''): void {
    const line = byId('profilePasswordMessage');
    setText(line, text);
    line.classList.toggle('good', tone === 'good');
    line.classList.toggle('error', tone === 'error');
  }

  private async changePassword(): Promise<void> {
    if (!this.layer.signedIn) return;
    const [current, next, confirm] = PASSWORD_FIELDS.map((id) => byId<HTMLInputElement>(id).value);
    const problem = passwordChangeProblem(current!, next!, confirm!);
    if (problem !== null) {
      this.showPasswordMessage(problem, 'error');
      return;
    }
    const button = byId<HTMLButtonElement>('profileChangePasswordBtn');
    button.disabled = true;
    this.showPasswordMessage('Changing password…', '');
    try {
      const signedOut = await this.layer.changePassword(current!, next!);
      for (const id of PASSWORD_FIELDS) byId<HTMLInputElement>(id).value = '';
      this.showPasswordMessage(passwordChangedText(signedOut), 'good');
    } catch (err) {
      this.showPasswordMessage(errorMessage(err), 'error');
    } finally {
      button.disabled = !this.layer.signedIn;
    }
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
      'profilePushCloudBtn', 'profileRefreshCloudBtn', 'profileLogoutOtherBtn', ...PASSWORD_FIELDS,
      'profileChangePasswordBtn']) {
      (byId(id) as HTMLInputElement | HTMLSelectElement | HTMLButtonElement).disabled = !signedIn;
    }
    if (!signedIn) {
      // Nothing typed for one account is left for the next.
      for (const id of PASSWORD_FIELDS) byId<HTMLInputElement>(id).value = '';
      this.showPasswordMessage('', '');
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
