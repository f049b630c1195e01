// The game screen's workspace: repaints the panels the engine names in its
// effects, turns clicks and keys into engine operations, and shows refusals
// in the operations banner. Buttons stamped with an operation (op-buttons.ts)
// all run through one listener.
//
//   const workspace = new Workspace(host);
//   workspace.wire();   // once; repaints then follow the engine's effects

import { isEngineError, type EngineEffect } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import type {
  CadView,
  CallView,
  EngineStatusView,
  HistoryView,
  LinkedCadView,
  NetworkView,
  QueueView,
  ServiceCadView,
  SupervisorView,
  TimelineView,
} from '../engine/views';
import type {
  AlertsView,
  CapabilityView,
  CommandDrawerView,
  CustodyView,
  MajorIncidentView,
  CoverView,
  DestinationView,
  HospitalsView,
  RadioView,
  ResourcesView,
  StandbyView,
} from '../engine/views-workspace';
import { renderAlerts, toggleAlertsDrawer } from './alerts-panel';
import { renderCommandDrawer, renderCustody, renderMajorIncident } from './command-panels';
import { reportError, showBanner } from './banners';
import { readCadForm, renderCad, renderHistory, renderLinkedCad, renderServiceCad, renderSupervisor, renderTimeline } from './cad-panel';
import { renderCall, renderEngineStatus, renderNetwork, renderQueue } from './call-panels';
import { renderCover, renderStandby } from './cover-panel';
import { byId } from './dom';
import { renderHospitals } from './hospitals-panel';
import { OP_SELECTOR, readOp } from './op-buttons';
import { renderRadio } from './radio-panel';
import { renderCapability, renderDestination, renderResources } from './resources-panel';

const PANELS = [
  'queue',
  'call',
  'cad',
  'supervisor',
  'linkedCad',
  'history',
  'serviceCad',
  'timeline',
  'network',
  'engineStatus',
  'resources',
  'capability',
  'destination',
  'hospitals',
  'cover',
  'standby',
  'radio',
  'alerts',
  'custody',
  'commandDrawer',
  'majorIncident',
] as const;
type PanelName = (typeof PANELS)[number];

/**
 * Panels drawn along with another the engine names: the capability strip
 * follows the roster (unit statuses decide shortfalls) and the selection.
 */
const ALSO: Partial<Record<PanelName, readonly PanelName[]>> = {
  resources: ['capability'],
  cad: ['capability', 'destination'],
};

/** Panels of services a desk may be built without; until the engine has them they stay empty. */
const OPTIONAL: ReadonlySet<PanelName> = new Set<PanelName>(['custody', 'commandDrawer', 'majorIncident']);

export class Workspace {
  /** Set while an operation that must refill the CAD form (select, save, close) runs. */
  private refill_ = false;
  private selectedId_: string | null = null;
  /** The control that opened the standby dialog; focus returns to it on close. */
  private standbyOpener_: HTMLElement | null = null;
  /** Optional panels this engine does not build. */
  private readonly absent_ = new Set<PanelName>();

  constructor(private readonly host: EngineHost) {
    host.onEffects((effects) => this.apply(effects));
  }

  /** The incident the call panel and the CAD form show. */
  get selectedId(): string | null {
    return this.selectedId_;
  }

  wire(): void {
    byId('callQueue').addEventListener('click', (event) => {
      const card = closest(event.target, '[data-incident-id]');
      if (card) this.act('selectIncident', { id: card.dataset.incidentId }, true);
    });
    byId('callQueue').addEventListener('keydown', (event) => {
      const card = closest(event.target, '[data-incident-id]');
      if (card && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        this.act('selectIncident', { id: card.dataset.incidentId }, true);
      }
    });
    byId('questionButtons').addEventListener('click', (event) => {
      const button = closest<HTMLButtonElement>(event.target, 'button[data-question-key]');
      if (button && !button.disabled && this.selectedId_) {
        this.act('askQuestion', { incidentId: this.selectedId_, key: button.dataset.questionKey });
      }
    });
    byId('askFreeBtn').addEventListener('click', () => this.askFree());
    byId('freeQuestionInput').addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.askFree();
      }
    });
    byId('endCallBtn').addEventListener('click', () => this.withSelected((id) => this.act('endCall', { incidentId: id })));
    byId('linkDuplicateBtn').addEventListener('click', () => this.withSelected((id) => this.act('linkDuplicate', { incidentId: id }, true)));
    byId('saveCadBtn').addEventListener('click', () => this.saveCad());
    byId('closeCadBtn').addEventListener('click', () => this.withSelected((id) => this.act('closeCad', { incidentId: id }, true)));
    byId('majorIncidentBtn').addEventListener('click', () => this.act('declareMajorIncident'));
    byId('linkedCadPanel').addEventListener('click', (event) => {
      const button = closest(event.target, 'button[data-select-incident]');
      if (button) this.act('selectIncident', { id: button.dataset.selectIncident }, true);
    });
    byId('serviceCadPanel').addEventListener('change', (event) => {
      const control = closest<HTMLInputElement | HTMLSelectElement>(event.target, '[data-field-id]');
      if (control && this.selectedId_) {
        this.act('updateServiceCadField', { incidentId: this.selectedId_, fieldId: control.dataset.fieldId, value: control.value });
      }
    });
    byId('routingProtocolBtn').addEventListener('click', () => this.act('toggleIntelligentRouting'));
    byId('gameScreen').addEventListener('click', (event) => {
      const button = closest<HTMLButtonElement>(event.target, OP_SELECTOR);
      const call = button && !button.disabled ? readOp(button) : null;
      if (!call) return;
      if (call.op === 'selectStandbyUnit') this.standbyOpener_ = button;
      this.act(call.op, call.args);
    });
    byId('radioChannelFilter').addEventListener('change', (event) => {
      const filter = event.currentTarget as HTMLSelectElement;
      if (filter.dataset.op && filter.dataset.arg) this.act(filter.dataset.op, { [filter.dataset.arg]: filter.value });
    });
    byId('alertsFoldBtn').addEventListener('click', toggleAlertsDrawer);
    byId('standbyModal').addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        this.act('closeStandbyModal');
      } else if (event.key === 'Tab') {
        keepFocusWithin(event, byId('standbyModal'));
      }
    });
  }

  /** Draws every panel from scratch (shift start, or a repaint of "all"). */
  repaintAll(): void {
    this.repaint(new Set(PANELS));
  }

  private askFree(): void {
    const input = byId<HTMLInputElement>('freeQuestionInput');
    const text = input.value.trim();
    if (!text || !this.selectedId_) return;
    if (this.act('askFreeQuestion', { incidentId: this.selectedId_, text })) input.value = '';
  }

  /** Keyboard N: the next open call, with its CAD in the form. */
  selectNextOpenCall(): void {
    this.act('nextOpenCall', {}, true);
  }

  saveCad(): void {
    this.withSelected((id) => this.act('saveCad', { incidentId: id, ...readCadForm() }, true));
  }

  private withSelected(action: (id: string) => void): void {
    if (this.selectedId_) action(this.selectedId_);
  }

  /**
   * Runs a player operation. A refusal is the engine's word to the player and
   * goes to the operations banner; anything else is an interface fault.
   */
  private act(op: string, args: object = {}, refill = false): boolean {
    this.refill_ ||= refill;
    try {
      this.host.run(op, args);
      if (this.refill_) this.repaint(new Set<PanelName>(['cad', 'serviceCad']));
      return true;
    } catch (err) {
      if (isEngineError(err) && err.kind === 'refused') {
        if (!err.silent) showBanner(err.message);
      } else {
        reportError(err);
      }
      return false;
    } finally {
      this.refill_ = false;
    }
  }

  private apply(effects: readonly EngineEffect[]): void {
    const wanted = new Set<PanelName>();
    for (const effect of effects) {
      if (effect.kind !== 'repaint' || !Array.isArray(effect.panels)) continue;
      for (const name of effect.panels) {
        if (name === 'all') PANELS.forEach((p) => wanted.add(p));
        else if ((PANELS as readonly string[]).includes(String(name))) {
          wanted.add(name as PanelName);
          for (const extra of ALSO[name as PanelName] ?? []) wanted.add(extra);
        }
      }
    }
    if (wanted.size > 0) this.repaint(wanted);
  }

  private repaint(panels: ReadonlySet<PanelName>): void {
    const host = this.host;
    if (panels.has('queue')) renderQueue(host.panel<QueueView>('queue'));
    if (panels.has('call')) this.selectedId_ = renderCall(host.panel<CallView>('call'));
    if (panels.has('cad')) {
      const view = host.panel<CadView>('cad');
      this.selectedId_ = view.incidentId;
      renderCad(view, this.refill_);
    }
    if (panels.has('supervisor')) renderSupervisor(host.panel<SupervisorView>('supervisor'));
    if (panels.has('linkedCad')) renderLinkedCad(host.panel<LinkedCadView>('linkedCad'));
    if (panels.has('history')) renderHistory(host.panel<HistoryView>('history'));
    if (panels.has('serviceCad')) renderServiceCad(host.panel<ServiceCadView>('serviceCad'), this.refill_);
    if (panels.has('timeline')) renderTimeline(host.panel<TimelineView>('timeline'));
    if (panels.has('network')) renderNetwork(host.panel<NetworkView>('network'));
    if (panels.has('engineStatus')) renderEngineStatus(host.panel<EngineStatusView>('engineStatus'));
    if (panels.has('resources')) renderResources(host.panel<ResourcesView>('resources'));
    if (panels.has('capability')) renderCapability(host.panel<CapabilityView>('capability'));
    if (panels.has('destination')) renderDestination(host.panel<DestinationView>('destination'));
    if (panels.has('hospitals')) renderHospitals(host.panel<HospitalsView>('hospitals'));
    if (panels.has('cover')) renderCover(host.panel<CoverView>('cover'));
    if (panels.has('standby')) this.repaintStandby(host.panel<StandbyView>('standby'));
    if (panels.has('radio')) renderRadio(host.panel<RadioView>('radio'));
    if (panels.has('alerts')) renderAlerts(host.panel<AlertsView>('alerts'));
    if (panels.has('custody')) this.withOptional<CustodyView>('custody', renderCustody);
    if (panels.has('commandDrawer')) this.withOptional<CommandDrawerView>('commandDrawer', renderCommandDrawer);
    if (panels.has('majorIncident')) this.withOptional<MajorIncidentView>('majorIncident', renderMajorIncident);
  }

  private withOptional<T>(name: PanelName, render: (view: T) => void): void {
    if (this.absent_.has(name)) return;
    let view: T;
    try {
      view = this.host.panel<T>(name);
    } catch (err) {
      if (OPTIONAL.has(name) && isEngineError(err) && err.kind === 'refused' && err.message.startsWith('Unknown panel')) {
        this.absent_.add(name);
        return;
      }
      throw err;
    }
    render(view);
  }

  private repaintStandby(view: StandbyView): void {
    const modal = byId('standbyModal');
    const wasOpen = !modal.hidden;
    if (renderStandby(view)) {
      modal.querySelector<HTMLButtonElement>('.standby-point')?.focus();
    } else if (wasOpen && modal.hidden) {
      const opener = this.standbyOpener_;
      this.standbyOpener_ = null;
      if (opener?.isConnected) opener.focus();
    }
  }
}

/** Tab and Shift+Tab wrap round inside an open dialog instead of leaving it. */
function keepFocusWithin(event: KeyboardEvent, container: HTMLElement): void {
  const buttons = [...container.querySelectorAll<HTMLButtonElement>('button:not([disabled])')];
  if (buttons.length === 0) return;
  const first = buttons[0]!;
  const last = buttons[buttons.length - 1]!;
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

function closest<T extends HTMLElement = HTMLElement>(target: EventTarget | null, selector: string): T | null {
  return target instanceof Element ? target.closest<T>(selector) : null;
}
