// OWNER CONTROL: the server summary, feature flags, account administration
// (roles, suspension, publishing, signing an account out everywhere) and the
// audit log, for the System Owner only. Every load does nothing for
// anyone else (the server checks the role again on each request).

import { showBanner } from '../ui/banners';
import { byId, element } from '../ui/dom';
import { errorMessage, segment } from './api';
import type { AccountLayer, AccountViews } from './layer';
import { listRow, localTime } from './profile-page';
import {
  ACCOUNT_STATUSES,
  FEATURE_FLAGS,
  accountRowControls,
  signedOutEverywhereText,
  spaced,
  summaryCards,
  type Account,
  type AuditEntry,
  type OwnerSummary,
} from './model';

export class OwnerConsole implements AccountViews {
  constructor(private readonly layer: AccountLayer) {}

  wire(): void {
    byId('ownerControlNav').addEventListener('click', () => void this.load());
    byId('ownerSaveFlagsBtn').addEventListener('click', () => void this.applyFlags());
    byId('ownerRefreshAccountsBtn').addEventListener('click', () => void this.guard(() => this.loadAccounts()));
    byId('ownerRefreshAuditBtn').addEventListener('click', () => void this.guard(() => this.loadAudit()));
  }

  renderProfile(): void {}

  renderCloud(): void {}

  ownerChanged(): void {
    if (!this.layer.isOwner()) {
      // A console left over from a signed-out owner shows nothing.
      for (const id of ['ownerSummaryCards', 'ownerFeatureFlags', 'ownerAccountTable', 'ownerAuditLog']) {
        byId(id).replaceChildren();
      }
    }
  }

  /** The whole console: summary and flags first, then accounts and audit together. */
  async load(): Promise<void> {
    await this.guard(async () => {
      const summary = await this.layer.api<OwnerSummary>('/api/owner/summary');
      if (summary.featureFlags) this.layer.featureFlags = summary.featureFlags;
      byId('ownerSummaryCards').replaceChildren(
        ...summaryCards(summary).map((card) => {
          const node = element('div', { className: 'owner-card' });
          node.append(
            element('span', { className: 'owner-card-label', text: card.label }),
            element('span', { className: 'owner-card-value', text: card.value }),
          );
          return node;
        }),
      );
      this.renderFlags();
      await Promise.all([this.loadAccounts(), this.loadAudit()]);
    });
  }

  private async guard(action: () => Promise<void>): Promise<void> {
    if (!this.layer.isOwner()) return;
    try {
      await action();
    } catch (err) {
      showBanner(errorMessage(err));
    }
  }

  private renderFlags(): void {
    byId('ownerFeatureFlags').replaceChildren(
      ...FEATURE_FLAGS.map((flag) => {
        const box = element('input');
        box.type = 'checkbox';
        box.dataset.flag = flag.name;
        box.checked = this.layer.featureFlags[flag.name] === true;
        const label = element('label');
        label.append(box, document.createTextNode(flag.label));
        return label;
      }),
    );
  }

  private async applyFlags(): Promise<void> {
    await this.guard(async () => {
      const flags: Record<string, boolean> = {};
      for (const box of byId('ownerFeatureFlags').querySelectorAll<HTMLInputElement>('input[data-flag]')) {
        flags[box.dataset.flag!] = box.checked;
      }
      const answer = await this.layer.api<{ featureFlags?: Record<string, boolean> }>('/api/owner/feature-flags', {
        method: 'PATCH',
        body: flags,
      });
      this.layer.featureFlags = answer.featureFlags ?? flags;
      this.renderFlags();
      this.layer.updateUi();
      showBanner('Owner feature flags updated.');
    });
  }

  private async loadAccounts(): Promise<void> {
    const answer = await this.layer.api<{ accounts?: Account[] }>('/api/owner/accounts');
    const accounts = Array.isArray(answer.accounts) ? answer.accounts : [];
    byId('ownerAccountTable').replaceChildren(...accounts.map((account) => this.accountRow(account)));
  }

  private accountRow(account: Account): HTMLElement {
    const controls = accountRowControls(account, this.layer.currentUser?.id ?? null);
    const row = element('div', { className: 'owner-account-row', data: { accountId: account.id } });
    const who = element('div', { className: 'account-row-text' });
    who.append(
      element('span', { className: 'account-row-title', text: account.profile?.displayName ?? '' }),
      element('span', { className: 'account-row-detail', text: account.email }),
      element('span', { className: 'account-row-detail', text: account.id }),
    );
    const role = select(controls.roles, account.role, spaced);
    role.disabled = controls.roleDisabled;
    role.setAttribute('aria-label', 'Role');
    const status = select(ACCOUNT_STATUSES, account.status, (s) => s);
    status.disabled = controls.statusDisabled;
    status.setAttribute('aria-label', 'Status');
    const publish = element('input');
    publish.type = 'checkbox';
    publish.checked = account.communityPublishingAllowed === true;
    const publishLabel = element('label');
    publishLabel.append(publish, document.createTextNode('Publish'));
    const apply = element('button', { text: 'APPLY' });
    apply.type = 'button';
    apply.disabled = controls.applyDisabled;
    apply.addEventListener('click', () =>
      void this.guard(async () => {
        await this.layer.api(`/api/owner/accounts/${segment(account.id)}`, {
          method: 'PATCH',
          body: { role: role.value, status: status.value, communityPublishingAllowed: publish.checked },
        });
        await this.load();
        showBanner('Account updated.');
      }),
    );
    const signOut = element('button', { className: 'warning', text: 'SIGN OUT EVERYWHERE' });
    signOut.type = 'button';
    signOut.disabled = controls.signOutDisabled;
    signOut.title = 'End every login session of this account without suspending it.';
    signOut.addEventListener('click', () =>
      void this.guard(async () => {
        const answer = await this.layer.api<{ signedOut?: number }>(
          `/api/owner/accounts/${segment(account.id)}/sign-out`,
          { method: 'POST', body: {} },
        );
        await this.load();
        showBanner(signedOutEverywhereText(account.email, answer.signedOut));
      }),
    );
    row.append(who, role, status, publishLabel, apply, signOut);
    return row;
  }

  private async loadAudit(): Promise<void> {
    const answer = await this.layer.api<{ entries?: AuditEntry[] }>('/api/owner/audit?limit=100');
    const entries = Array.isArray(answer.entries) ? answer.entries : [];
    const log = byId('ownerAuditLog');
    if (entries.length === 0) {
      log.replaceChildren(element('div', { className: 'placeholder', text: 'No audit entries yet.' }));
      return;
    }
    log.replaceChildren(
      ...entries.map((entry) => {
        const node = listRow({ title: entry.action, detail: `${localTime(entry.at ?? '')} • ${entry.actorEmail || 'system'}` });
        const details = element('pre', { className: 'audit-details', text: JSON.stringify(entry.details ?? null) });
        node.querySelector('.account-row-text')!.append(details);
        return node;
      }),
    );
  }
}

function select(values: readonly string[], current: string, label: (value: string) => string): HTMLSelectElement {
  const node = element('select');
  for (const value of values) {
    const option = element('option', { text: label(value) });
    option.value = value;
    node.append(option);
  }
  node.value = current;
  return node;
}
