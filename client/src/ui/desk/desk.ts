// The multi-monitor desk: once the player signs on, the game screen's panels
// become movable, resizable windows spread over three virtual monitors (one
// shown at a time), with title bars, focus stacking, the WINDOWS menu and
// read-only duplicate viewers. The layout is page state, kept in the local
// store under LAYOUT_KEY and handed to the account layer after every save.
// Panels keep drawing the engine's view models; the desk only places them.
//
//   const desk = new WorkstationDesk(host, { resizeMap: () => map.resize(), layoutSaved: () => {} });
//   desk.wire();                 // top-bar buttons, menu, sign-on hook
//   window.QK_WORKSTATION = desk.facade;

import { isEngineError, type EngineEffect } from '../../engine/engine';
import type { EngineHost } from '../../engine/runtime';
import { reportError, showBanner } from '../banners';
import type { DeskKeys } from '../keyboard';
import { byId, element, setText } from '../dom';
import {
  DUPLICATE_KINDS,
  FOCUS_TARGETS,
  GRID,
  LAYOUT_KEY,
  MIN_HEIGHT,
  MIN_WIDTH,
  MONITORS,
  defaultLayout,
  fitLayout,
  isMonitor,
  monitorLabel,
  newDuplicate,
  nextMonitor,
  normaliseEntry,
  parseLayout,
  snap,
  type Monitor,
  type WindowEntry,
  type WorkstationLayout,
} from './layout';
import { EMPTY_TEXT, mirrorRows, type MirrorSource } from './mirrors';

export const WORKSTATION_VERSION = '1.3.0';
export const SAVED_BANNER = 'Workstation layout saved.';
export const RESET_BANNER = 'Professional workstation layout restored.';
/** The store refused the layout (full or blocked): the next sign-on reads the one stored before. */
export const NOT_SAVED_BANNER = 'The local store is full: the workstation layout could not be saved.';
/** The sign-on applies the stored layout this long after the shift has started. */
const APPLY_DELAY_MS = 120;
/** The live map is resized this long after the shown windows change. */
const MAP_RESIZE_DELAY_MS = 80;
/** A rendered size this close to the stored one is the same size. */
const SIZE_TOLERANCE = 4;

export interface DeskHooks {
  /** Resizes the live map to its panel (after visibility changes and resizes of the map window). */
  resizeMap(): void;
  /** The layout was stored: the account layer copies it to the cloud when signed in. */
  layoutSaved?(): void;
}

/** `window.QK_WORKSTATION`. */
export interface WorkstationFacade {
  readonly version: string;
  readonly layout: WorkstationLayout;
  load(): void;
  /** False when the store refused the layout. */
  save(): boolean;
  reset(): boolean;
  applyAll(): void;
  setMonitor(monitor: string): void;
  focusWindow(id: string): void;
  duplicate(kind: string): WindowEntry | null;
  refreshMirrors(): void;
  openWindowManager(): void;
  closeWindowManager(): void;
}

declare global {
  interface Window {
    QK_WORKSTATION?: WorkstationFacade;
  }
}

interface Drag {
  readonly el: HTMLElement;
  readonly entry: WindowEntry;
  readonly pointerId: number;
  readonly startX: number;
  readonly startY: number;
  readonly fromX: number;
  readonly fromY: number;
  readonly scale: number;
}

export class WorkstationDesk {
  private layout_: WorkstationLayout = defaultLayout();
  /**
   * Where each panel window is shown: its entry, or on a screen too small for
   * the desk the entry fitted into the area (the stored entry stays as it is).
   */
  private shown_ = new Map<string, WindowEntry>();
  private live_ = false;
  private stack_ = 100;
  private focusedId_: string | null = null;
  private drag_: Drag | null = null;
  private resizeObserver_: ResizeObserver | null = null;
  /** The rows each viewer's body was last drawn from (as JSON). */
  private readonly mirrorsDrawn_ = new WeakMap<HTMLElement, string>();
  private mapTimer_: ReturnType<typeof setTimeout> | null = null;
  readonly facade: WorkstationFacade;

  constructor(
    private readonly host: EngineHost,
    private readonly hooks: DeskHooks,
  ) {
    // The facade reads the desk through arrow functions so that it always sees the current layout.
    const desk = this;
    this.facade = Object.freeze({
      version: WORKSTATION_VERSION,
      get layout() {
        return desk.layout_;
      },
      load: () => desk.load(),
      save: () => desk.save(),
      reset: () => desk.reset(),
      applyAll: () => desk.applyAll(),
      setMonitor: (monitor: string) => desk.setMonitor(monitor),
      focusWindow: (id: string) => desk.focusWindow(id),
      duplicate: (kind: string) => desk.duplicate(kind),
      refreshMirrors: () => desk.refreshMirrors(),
      openWindowManager: () => desk.openWindowManager(),
      closeWindowManager: () => desk.closeWindowManager(),
    });
  }

  get layout(): WorkstationLayout {
    return this.layout_;
  }

  get live(): boolean {
    return this.live_;
  }

  wire(): void {
    for (const button of document.querySelectorAll<HTMLButtonElement>('.monitor-buttons [data-monitor]')) {
      button.addEventListener('click', () => this.setMonitor(button.dataset.monitor ?? ''));
    }
    byId('windowManagerBtn').addEventListener('click', () => this.openWindowManager());
    byId('closeWindowManager').addEventListener('click', () => this.closeWindowManager());
    byId('saveDeskLayoutBtn').addEventListener('click', () => {
      showBanner(this.save() ? SAVED_BANNER : NOT_SAVED_BANNER);
    });
    byId('resetDeskLayoutBtn').addEventListener('click', () => {
      showBanner(this.reset() ? RESET_BANNER : NOT_SAVED_BANNER);
    });
    this.buildMenu();
    byId('windowManagerMenu').addEventListener('keydown', (event) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        this.closeWindowManager();
        byId('windowManagerBtn').focus();
      }
    });
    // Runs after the sign-on's own handler (wired earlier): once the shift runs, the desk follows.
    byId('loginStartBtn').addEventListener('click', () => {
      if (this.host.loaded && this.host.get('/running') === true) {
        setTimeout(() => this.guard(() => this.signedOn()), APPLY_DELAY_MS);
      }
    });
    this.host.onEffects((effects) => this.afterEffects(effects));
    const area = this.area();
    window.addEventListener('resize', () => {
      if (!this.live_) return;
      this.guard(() => this.placeAll());
      this.resizeMapSoon();
    });
    area.addEventListener('pointermove', (event) => this.dragMove(event));
    area.addEventListener('pointerup', (event) => this.dragEnd(event));
    area.addEventListener('pointercancel', (event) => this.dragEnd(event));
  }

  /** The sign-on's step: the stored layout replaces the one in memory, and the desk is applied. */
  signedOn(): void {
    this.load();
    this.applyAll();
  }

  // ------------------------------------------------------------- storage ---

  /** Replaces the layout with the stored one when it can be read and has a `windows` list. */
  load(): void {
    let text: string | null = null;
    try {
      text = globalThis.localStorage?.getItem(LAYOUT_KEY) ?? null;
    } catch {
      return;
    }
    const stored = parseLayout(text);
    if (!stored) return;
    this.layout_ = stored;
  }

  /** Stores the layout; false when the store refused it (the desk in memory still works). */
  save(): boolean {
    const store = globalThis.localStorage;
    if (!store) return false;
    try {
      store.setItem(LAYOUT_KEY, JSON.stringify(this.layout_));
    } catch {
      // A full or blocked store keeps its last copy.
      return false;
    }
    this.hooks.layoutSaved?.();
    return true;
  }

  /** Back to the default layout, applied and stored; false when the store refused it. */
  reset(): boolean {
    this.layout_ = defaultLayout();
    this.layout_.windows = this.layout_.windows.map(normaliseEntry);
    const saved = this.save();
    this.applyAll();
    return saved;
  }

  // ------------------------------------------------------------ applying ---

  applyAll(): void {
    const screen = byId('gameScreen');
    screen.classList.add('desk-live');
    this.live_ = true;
    for (const panel of this.panels()) {
      const id = panel.dataset.workspaceId ?? '';
      const index = this.layout_.windows.findIndex((w) => w.id === id);
      if (index < 0) {
        // Not in this layout: the panel keeps its place and shows on every monitor.
        panel.classList.remove('desk-window', 'desk-minimized');
        panel.removeAttribute('style');
        continue;
      }
      const entry = normaliseEntry(this.layout_.windows[index]!);
      this.layout_.windows[index] = entry;
      this.giveTitleBar(panel);
      panel.classList.add('desk-window');
    }
    this.placeAll();
    this.drawMirrors();
    this.applyVisibility();
    this.watchSizes();
  }

  /**
   * Places every panel window and viewer. A desk larger than this screen (laid
   * out on a bigger one, or the default on a small one) is shown fitted into
   * the area, each monitor's windows shrunk in proportion without overlapping;
   * the stored layout keeps its own places and sizes.
   */
  private placeAll(): void {
    const area = this.area();
    const fitted = area.clientWidth > 0 && area.clientHeight > 0 ? fitLayout(this.layout_, area.clientWidth, area.clientHeight) : this.layout_;
    this.shown_ = new Map(fitted.windows.map((w) => [w.id, w]));
    for (const el of this.windows()) {
      const entry = this.entryOf(el);
      if (entry && !el.classList.contains('desk-dragging')) this.place(el, entry);
    }
  }

  private place(el: HTMLElement, entry: WindowEntry): void {
    el.classList.add('desk-window');
    el.classList.toggle('desk-minimized', entry.minimized);
    const fitted = this.shown_.get(entry.id);
    const at = fitted && fitted.monitor === entry.monitor ? { ...entry, x: fitted.x, y: fitted.y, width: fitted.width, height: fitted.height } : entry;
    this.shown_.set(entry.id, at);
    // A window that still lies past the area's edge is pulled back inside it; one larger than the area starts at its edge.
    const area = this.area();
    const left = area.clientWidth > 0 ? Math.max(0, Math.min(at.x, area.clientWidth - at.width)) : at.x;
    const top = area.clientHeight > 0 ? Math.max(0, Math.min(at.y, area.clientHeight - (entry.minimized ? 34 : at.height))) : at.y;
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
    el.style.width = `${at.width}px`;
    el.style.height = entry.minimized ? '' : `${at.height}px`;
    const monitor = el.querySelector<HTMLButtonElement>(':scope > .desk-titlebar .desk-monitor-btn, :scope > .panel-head .desk-monitor-btn');
    if (monitor) setText(monitor, monitorLabel(entry.monitor));
    const minimise = el.querySelector<HTMLButtonElement>('.desk-min-btn');
    minimise?.setAttribute('aria-pressed', String(entry.minimized));
  }

  /** Shows the windows of the active monitor only, and marks its top-bar button. */
  applyVisibility(): void {
    const active = this.layout_.activeMonitor;
    for (const el of this.windows()) {
      const entry = this.entryOf(el);
      el.classList.toggle('desk-away', entry !== null && entry.monitor !== active);
    }
    for (const button of document.querySelectorAll<HTMLElement>('.monitor-buttons [data-monitor]')) {
      const on = button.dataset.monitor === active;
      button.classList.toggle('active', on);
      button.setAttribute('aria-pressed', String(on));
    }
    this.resizeMapSoon();
  }

  private resizeMapSoon(): void {
    if (this.mapTimer_ !== null) clearTimeout(this.mapTimer_);
    this.mapTimer_ = setTimeout(() => {
      this.mapTimer_ = null;
      this.hooks.resizeMap();
    }, MAP_RESIZE_DELAY_MS);
  }

  setMonitor(monitor: string): void {
    if (!isMonitor(monitor)) return;
    this.layout_.activeMonitor = monitor;
    this.save();
    this.applyVisibility();
  }

  /** The next monitor in the order M1 → M2 → M3 → M1, or the one before (keyboard shortcuts). */
  stepMonitor(step: 1 | -1): void {
    const index = MONITORS.indexOf(this.layout_.activeMonitor);
    this.setMonitor(MONITORS[(index + step + MONITORS.length) % MONITORS.length]!);
  }

  /** What the keyboard shortcuts ask of the desk. */
  get keys(): DeskKeys {
    const desk = this;
    return {
      get live() {
        return desk.live_;
      },
      openWindowManager: () => desk.openWindowManager(),
      stepMonitor: (step: 1 | -1) => desk.stepMonitor(step),
      nudgeFocused: (dx: number, dy: number) => desk.nudgeFocused(dx, dy),
    };
  }

  focusWindow(id: string): void {
    const el = this.windowEl(id);
    const entry = el ? this.entryOf(el) : null;
    if (!el || !entry) return;
    if (!this.live_) this.applyAll();
    this.layout_.activeMonitor = entry.monitor;
    entry.minimized = false;
    this.place(el, entry);
    this.raise(el);
    this.save();
    this.applyVisibility();
    // The keyboard follows: the window's frame takes the focus, Tab leads into it.
    el.focus({ preventScroll: false });
  }

  /** Moves the focused window one grid step (keyboard); true when there was one to move. */
  nudgeFocused(dx: number, dy: number): boolean {
    if (!this.live_ || this.focusedId_ === null) return false;
    const el = this.windowEl(this.focusedId_);
    const entry = el ? this.entryOf(el) : null;
    if (!el || !entry || entry.monitor !== this.layout_.activeMonitor) return false;
    // From where it is shown, which on a small screen is its fitted place.
    const shown = this.shown_.get(entry.id) ?? entry;
    entry.x = Math.max(0, snap(shown.x + dx * GRID));
    entry.y = Math.max(0, snap(shown.y + dy * GRID));
    this.shown_.set(entry.id, { ...shown, x: entry.x, y: entry.y });
    this.place(el, entry);
    this.save();
    return true;
  }

  // --------------------------------------------------------- title bars ---

  /** The panel's header becomes its title bar, with the monitor and minimise buttons, once. */
  private giveTitleBar(panel: HTMLElement): void {
    if (panel.dataset.deskTitled === 'true') return;
    panel.dataset.deskTitled = 'true';
    const head = panel.querySelector<HTMLElement>(':scope > .panel-head');
    const title = (panel.querySelector('.panel-title')?.textContent ?? panel.dataset.workspaceId ?? '').replace(/\s+/g, ' ').trim();
    panel.dataset.deskTitle = title;
    panel.tabIndex = -1;
    panel.setAttribute('aria-label', title);
    const bar = head ?? element('header', { className: 'panel-head' });
    if (!head) panel.prepend(bar);
    bar.classList.add('desk-handle');
    bar.append(this.windowControls(panel, title, false));
    this.wireWindow(panel, bar);
  }

  private windowControls(el: HTMLElement, title: string, mirror: boolean): HTMLElement {
    const controls = element('span', { className: 'desk-controls' });
    const monitor = element('button', { className: 'desk-monitor-btn', text: 'M1' });
    monitor.type = 'button';
    monitor.title = 'Move to the next monitor';
    monitor.setAttribute('aria-label', `Move ${title} to the next monitor`);
    monitor.addEventListener('click', () => this.guard(() => this.moveToNextMonitor(el)));
    controls.append(monitor);
    if (mirror) {
      const close = element('button', { className: 'desk-close-btn', text: '×' });
      close.type = 'button';
      close.setAttribute('aria-label', `Close ${title}`);
      close.addEventListener('click', () => this.guard(() => this.closeMirror(el)));
      controls.append(close);
    } else {
      const minimise = element('button', { className: 'desk-min-btn', text: '—' });
      minimise.type = 'button';
      minimise.title = 'Minimise';
      minimise.setAttribute('aria-label', `Minimise ${title}`);
      minimise.addEventListener('click', () => this.guard(() => this.toggleMinimised(el)));
      controls.append(minimise);
    }
    return controls;
  }

  private wireWindow(el: HTMLElement, handle: HTMLElement): void {
    el.addEventListener('pointerdown', () => this.raise(el), true);
    el.addEventListener('focusin', () => this.raise(el));
    handle.addEventListener('pointerdown', (event) => this.dragStart(event, el));
  }

  private moveToNextMonitor(el: HTMLElement): void {
    const entry = this.entryOf(el);
    if (!entry) return;
    entry.monitor = nextMonitor(entry.monitor);
    this.place(el, entry);
    this.save();
    this.applyVisibility();
  }

  private toggleMinimised(el: HTMLElement): void {
    const entry = this.entryOf(el);
    if (!entry) return;
    entry.minimized = !entry.minimized;
    this.place(el, entry);
    this.save();
    if (el.dataset.workspaceId === 'map') this.resizeMapSoon();
  }

  /** The focused window alone carries the mark and lies above every other. */
  private raise(el: HTMLElement): void {
    const id = this.idOf(el);
    if (!id || !this.live_) return;
    if (this.focusedId_ === id && el.classList.contains('desk-focused')) return;
    for (const other of this.windows()) other.classList.remove('desk-focused');
    el.classList.add('desk-focused');
    this.stack_ += 1;
    el.style.zIndex = String(this.stack_);
    this.focusedId_ = id;
  }

  // ------------------------------------------------------------- dragging ---

  private dragStart(event: PointerEvent, el: HTMLElement): void {
    if (event.button !== 0 || !this.live_) return;
    if (event.target instanceof Element && event.target.closest('button, select, input, textarea, a, summary, label')) return;
    const entry = this.entryOf(el);
    if (!entry) return;
    event.preventDefault();
    this.raise(el);
    const area = this.area();
    // Under an interface scale the pointer moves in screen pixels and the windows in the page's.
    const scale = area.offsetWidth > 0 ? area.getBoundingClientRect().width / area.offsetWidth : 1;
    this.drag_ = {
      el,
      entry,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      // From where the window is shown, which may be pulled back from its stored place.
      fromX: el.offsetLeft,
      fromY: el.offsetTop,
      scale: scale > 0 ? scale : 1,
    };
    el.classList.add('desk-dragging');
    try {
      area.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone ends the drag on its own.
    }
  }

  private dragMove(event: PointerEvent): void {
    const drag = this.drag_;
    if (!drag || event.pointerId !== drag.pointerId) return;
    drag.entry.x = Math.max(0, snap(drag.fromX + (event.clientX - drag.startX) / drag.scale));
    drag.entry.y = Math.max(0, snap(drag.fromY + (event.clientY - drag.startY) / drag.scale));
    drag.el.style.left = `${drag.entry.x}px`;
    drag.el.style.top = `${drag.entry.y}px`;
  }

  private dragEnd(event: PointerEvent): void {
    const drag = this.drag_;
    if (!drag || event.pointerId !== drag.pointerId) return;
    this.drag_ = null;
    drag.el.classList.remove('desk-dragging');
    const shown = this.shown_.get(drag.entry.id);
    if (shown) this.shown_.set(drag.entry.id, { ...shown, x: drag.entry.x, y: drag.entry.y });
    this.save();
  }

  // -------------------------------------------------------- size watching ---

  private watchSizes(): void {
    if (typeof ResizeObserver === 'undefined') return;
    if (!this.resizeObserver_) this.resizeObserver_ = new ResizeObserver((entries) => this.sizesChanged(entries));
    for (const el of this.windows()) this.resizeObserver_.observe(el);
  }

  /**
   * A displayed window that is not minimised and whose rendered size differs
   * from its entry by more than 4 pixels takes that size, on the grid; the
   * layout is saved once per batch. Hidden and minimised windows keep theirs.
   */
  private sizesChanged(entries: readonly ResizeObserverEntry[]): void {
    let changed = false;
    let mapResized = false;
    for (const record of entries) {
      const el = record.target as HTMLElement;
      const entry = this.entryOf(el);
      if (!entry || entry.minimized || !el.isConnected) continue;
      if (el.classList.contains('desk-away') || el.offsetParent === null) continue;
      // The map-focused preset stretches the map over the desk; that is not the player's size.
      if (el.dataset.workspaceId === 'map' && document.body.classList.contains('workspace-map')) continue;
      // Against the size it is shown at (fitted on a small screen); a window wider than the
      // area is shown at the area's width, which is the screen's doing, not the player's.
      const shown = this.shown_.get(entry.id) ?? entry;
      const areaWidth = this.area().clientWidth;
      const held = shown.width > areaWidth && el.offsetWidth >= areaWidth - 1;
      const width = held ? shown.width : el.offsetWidth;
      const height = el.offsetHeight;
      if (Math.abs(width - shown.width) <= SIZE_TOLERANCE && Math.abs(height - shown.height) <= SIZE_TOLERANCE) continue;
      entry.width = Math.max(MIN_WIDTH, snap(width));
      entry.height = Math.max(MIN_HEIGHT, snap(height));
      this.shown_.set(entry.id, { ...shown, width: entry.width, height: entry.height });
      changed = true;
      mapResized ||= el.dataset.workspaceId === 'map';
    }
    if (changed) this.save();
    if (mapResized) this.hooks.resizeMap();
  }

  // ------------------------------------------------------ window manager ---

  openWindowManager(): void {
    const menu = byId('windowManagerMenu');
    menu.hidden = false;
    menu.querySelector<HTMLButtonElement>('[data-focus-window]')?.focus();
  }

  closeWindowManager(): void {
    byId('windowManagerMenu').hidden = true;
  }

  private buildMenu(): void {
    const focusList = byId('windowFocusList');
    focusList.replaceChildren(
      ...FOCUS_TARGETS.map(({ id, label }) => {
        const button = element('button', { className: 'wm-btn', text: label, data: { focusWindow: id } });
        button.type = 'button';
        button.addEventListener('click', () =>
          this.guard(() => {
            this.closeWindowManager();
            this.focusWindow(id);
          }),
        );
        return button;
      }),
    );
    const duplicateList = byId('duplicateKindList');
    duplicateList.replaceChildren(
      ...DUPLICATE_KINDS.map(({ kind, label }) => {
        const button = element('button', { className: 'wm-btn', text: label, data: { duplicateKind: kind } });
        button.type = 'button';
        button.addEventListener('click', () =>
          this.guard(() => {
            this.closeWindowManager();
            const entry = this.duplicate(kind);
            if (entry) this.windowEl(entry.id)?.focus();
          }),
        );
        return button;
      }),
    );
  }

  // ----------------------------------------------------- duplicate viewers ---

  duplicate(kind: string): WindowEntry | null {
    if (!DUPLICATE_KINDS.some((d) => d.kind === kind)) return null;
    const entry = newDuplicate(this.layout_, kind, Date.now());
    this.layout_.duplicates.push(entry);
    this.save();
    if (!this.live_) {
      this.applyAll();
    } else {
      this.drawMirrors();
      this.applyVisibility();
      this.watchSizes();
    }
    const el = this.windowEl(entry.id);
    if (el) this.raise(el);
    return entry;
  }

  private closeMirror(el: HTMLElement): void {
    const id = el.dataset.mirrorId;
    this.layout_.duplicates = this.layout_.duplicates.filter((d) => d.id !== id);
    this.resizeObserver_?.unobserve(el);
    el.remove();
    if (this.focusedId_ === id) this.focusedId_ = null;
    this.save();
  }

  /** One viewer per duplicate entry: new ones made, closed ones removed, all placed and filled. */
  private drawMirrors(): void {
    const layer = byId('deskMirrorLayer');
    const wanted = new Set(this.layout_.duplicates.map((d) => d.id));
    for (const viewer of layer.querySelectorAll<HTMLElement>('.desk-mirror')) {
      if (!wanted.has(viewer.dataset.mirrorId ?? '')) viewer.remove();
    }
    this.layout_.duplicates = this.layout_.duplicates.map(normaliseEntry);
    for (const entry of this.layout_.duplicates) {
      let viewer = this.windowEl(entry.id);
      if (!viewer) {
        viewer = this.makeMirror(entry);
        layer.append(viewer);
      }
      this.place(viewer, entry);
    }
    this.refreshMirrors();
  }

  private makeMirror(entry: WindowEntry): HTMLElement {
    const title = `${entry.kind.replaceAll('_', ' ')} • DUPLICATE`;
    const viewer = element('section', { className: 'panel desk-mirror', data: { mirrorId: entry.id, mirrorKind: entry.kind } });
    viewer.tabIndex = -1;
    viewer.setAttribute('aria-label', title);
    const bar = element('header', { className: 'panel-head desk-titlebar desk-handle' });
    bar.append(element('span', { className: 'panel-title', text: title }), this.windowControls(viewer, title, true));
    viewer.append(bar, element('div', { className: 'panel-body mirror-body' }));
    this.wireWindow(viewer, bar);
    return viewer;
  }

  /**
   * Redraws the duplicate viewers from the live shift. A viewer whose rows
   * read as the ones it shows is left as it is.
   */
  refreshMirrors(): void {
    const viewers = [...document.querySelectorAll<HTMLElement>('#deskMirrorLayer .desk-mirror')];
    if (viewers.length === 0 || !this.host.loaded) return;
    const source = this.mirrorSource();
    for (const viewer of viewers) {
      const kind = viewer.dataset.mirrorKind ?? '';
      const body = viewer.querySelector<HTMLElement>('.mirror-body');
      if (!body) continue;
      const rows = mirrorRows(kind, source);
      const drawn = JSON.stringify(rows);
      if (this.mirrorsDrawn_.get(body) === drawn) continue;
      this.mirrorsDrawn_.set(body, drawn);
      if (rows.length === 0) {
        body.replaceChildren(element('div', { className: 'mirror-empty', text: EMPTY_TEXT[kind] ?? '' }));
        continue;
      }
      body.replaceChildren(
        ...rows.map((row) => {
          const node = element('div', { className: 'mirror-row' });
          node.append(element('strong', { className: 'mirror-head', text: row.head }), element('div', { className: 'mirror-line', text: row.body }));
          return node;
        }),
      );
    }
  }

  /** Reads each part of the shift at most once per redraw, and only when a viewer asks. */
  private mirrorSource(): MirrorSource {
    const host = this.host;
    const once = <T>(read: () => T): (() => T) => {
      let value: { v: T } | null = null;
      return () => (value ??= { v: read() }).v;
    };
    const list = <T>(pointer: string) => once(() => asList<T>(host.get(pointer)));
    return {
      incidents: list('/incidents'),
      units: list('/units'),
      radioMessages: list('/radioMessages'),
      hospitals: list('/hospitals'),
      coverRows: once(() => asList(optionalPanel<{ rows?: unknown }>(host, 'cover')?.rows)),
      // The colleagues' own records: fatigue and workload as fractions of one.
      staffRows: list('/controlStaff'),
      selectedIncidentId: once(() => {
        const id = host.get('/selectedIncidentId');
        return typeof id === 'string' ? id : null;
      }),
    };
  }

  private afterEffects(effects: readonly EngineEffect[]): void {
    if (!this.live_) return;
    if (effects.some((e) => e.kind === 'repaint')) this.guard(() => this.refreshMirrors());
  }

  // --------------------------------------------------------------- lookup ---

  private area(): HTMLElement {
    return byId('deskArea');
  }

  private panels(): HTMLElement[] {
    return [...this.area().querySelectorAll<HTMLElement>(':scope > .panel[data-workspace-id]')];
  }

  private windows(): HTMLElement[] {
    return [...this.area().querySelectorAll<HTMLElement>('.desk-window')];
  }

  private idOf(el: HTMLElement): string | null {
    return el.dataset.workspaceId ?? el.dataset.mirrorId ?? null;
  }

  private windowEl(id: string): HTMLElement | null {
    for (const el of this.area().querySelectorAll<HTMLElement>('.panel[data-workspace-id], .desk-mirror')) {
      if (this.idOf(el) === id) return el;
    }
    return null;
  }

  /** The layout's entry of a window element (the record itself: changes to it change the layout). */
  private entryOf(el: HTMLElement): WindowEntry | null {
    if (el.dataset.mirrorId) return this.layout_.duplicates.find((d) => d.id === el.dataset.mirrorId) ?? null;
    if (!el.classList.contains('desk-window')) return null;
    return this.layout_.windows.find((w) => w.id === el.dataset.workspaceId) ?? null;
  }

  private guard(action: () => void): void {
    try {
      action();
    } catch (err) {
      reportError(err);
    }
  }
}

/** A panel view model, or null for a panel this engine does not build. */
function optionalPanel<T>(host: EngineHost, name: string): T | null {
  try {
    return host.panel<T>(name);
  } catch (err) {
    if (isEngineError(err) && err.kind === 'refused' && err.message.startsWith('Unknown panel')) return null;
    throw err;
  }
}

function asList<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export { MONITORS, type Monitor };
