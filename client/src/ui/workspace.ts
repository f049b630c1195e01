// The game screen's workspace: draws the view models of its panels that each
// operation hands over (the engine says which changed), turns clicks and keys
// into engine operations, and shows refusals in the operations banner.
// Buttons stamped with an operation (op-buttons.ts) all run through one
// listener.
//
//   const workspace = new Workspace(host);
//   workspace.wire();   // once; panels then follow the views each operation hands over

import { isEngineError, type PanelViews } from '../engine/engine';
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

/** The panels an operation that moves the selection refills the CAD form from. */
const REFILLED: readonly PanelName[] = ['cad', 'serviceCad'];

export class Workspace {
  /** Set while an operation that must refill the CAD form (select, save, close) runs. */
  private refill_ = false;
  private selectedId_: string | null = null;
  /** The control that opened the standby dialog; focus returns to it on close. */
  private standbyOpener_: HTMLElement | null = null;
  /** The refilled panels drawn while the current operation ran. */
  private readonly refilled_ = new Set<PanelName>();

  constructor(private readonly host: EngineHost) {
    host.watch(PANELS);
    host.onEffects((_effects, views) => this.draw(views));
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

  /** Draws every panel from scratch, in one crossing (benchmarks and tests). */
  repaintAll(): void {
    this.host.run('redraw', { panels: PANELS });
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
    this.refilled_.clear();
    try {
      this.host.run(op, args);
      // An operation that moved the selection refills the form even when
      // the engine had nothing new for it.
      if (this.refill_) {
        const missing = REFILLED.filter((name) => !this.refilled_.has(name));
        if (missing.length > 0) this.draw(Object.fromEntries(missing.map((name) => [name, this.host.panel(name)])));
      }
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

  /** Draws the panels whose view models an operation handed over. */
  private draw(views: PanelViews): void {
    const view = <T>(name: PanelName): T | undefined => views[name] as T | undefined;
    const queue = view<QueueView>('queue');
    if (queue) renderQueue(queue);
    const call = view<CallView>('call');
    if (call) this.selectedId_ = renderCall(call);
    const cad = view<CadView>('cad');
    if (cad) {
      this.selectedId_ = cad.incidentId;
      renderCad(cad, this.refill_);
      this.refilled_.add('cad');
    }
    const supervisor = view<SupervisorView>('supervisor');
    if (supervisor) renderSupervisor(supervisor);
    const linkedCad = view<LinkedCadView>('linkedCad');
    if (linkedCad) renderLinkedCad(linkedCad);
    const history = view<HistoryView>('history');
    if (history) renderHistory(history);
    const serviceCad = view<ServiceCadView>('serviceCad');
    if (serviceCad) {
      renderServiceCad(serviceCad, this.refill_);
      this.refilled_.add('serviceCad');
    }
    const timeline = view<TimelineView>('timeline');
    if (timeline) renderTimeline(timeline);
    const network = view<NetworkView>('network');
    if (network) renderNetwork(network);
    const engineStatus = view<EngineStatusView>('engineStatus');
    if (engineStatus) renderEngineStatus(engineStatus);
    const resources = view<ResourcesView>('resources');
    if (resources) renderResources(resources);
    const capability = view<CapabilityView>('capability');
    if (capability) renderCapability(capability);
    const destination = view<DestinationView>('destination');
    if (destination) renderDestination(destination);
    const hospitals = view<HospitalsView>('hospitals');
    if (hospitals) renderHospitals(hospitals);
    const cover = view<CoverView>('cover');
    if (cover) renderCover(cover);
    const standby = view<StandbyView>('standby');
    if (standby) this.repaintStandby(standby);
    const radio = view<RadioView>('radio');
    if (radio) renderRadio(radio);
    const alerts = view<AlertsView>('alerts');
    if (alerts) renderAlerts(alerts);
    const custody = view<CustodyView>('custody');
    if (custody) renderCustody(custody);
    const commandDrawer = view<CommandDrawerView>('commandDrawer');
    if (commandDrawer) renderCommandDrawer(commandDrawer);
    const majorIncident = view<MajorIncidentView>('majorIncident');
    if (majorIncident) renderMajorIncident(majorIncident);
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
