// Keyboard shortcuts of the page and the shortcut dialog. Keys typed into a
// text field, text area or choice list belong to that field. Each key runs
// the same complete operation as its button.

import { isEngineError } from '../engine/engine';
import type { EngineHost } from '../engine/runtime';
import { reportError, showBanner } from './banners';
import { byId, element, isEditing } from './dom';

/** Operations that need the workspace's own state (the selection, the CAD form). */
export interface KeyboardActions {
  nextOpenCall(): void;
  saveCad(): void;
  /** The multi-monitor desk, once the player has signed on. */
  readonly desk?: DeskKeys;
}

/** What the keyboard asks of the desk: the window manager, monitors and moving the focused window. */
export interface DeskKeys {
  readonly live: boolean;
  openWindowManager(): void;
  /** Steps through M1 → M2 → M3 → M1 (`step` 1) or back (`step` -1). */
  stepMonitor(step: 1 | -1): void;
  /** Moves the focused window by whole grid steps; false when no window is focused. */
  nudgeFocused(dx: number, dy: number): boolean;
}

export const SHORTCUTS: ReadonlyArray<readonly [key: string, action: string]> = [
  ['Space', 'Pause / resume'],
  ['1', '1× speed'],
  ['2', '2× speed'],
  ['4', '4× speed'],
  ['8', '8× speed'],
  ['N', 'Next open call'],
  ['S', 'Save CAD'],
  ['R', 'Acknowledge oldest radio'],
  ['M', 'Toggle map-focused workspace'],
  ['?', 'This help'],
];

/** The desk's keys, listed apart in the same dialog. */
export const DESK_SHORTCUTS: ReadonlyArray<readonly [key: string, action: string]> = [
  ['W', 'Window manager: focus or duplicate a window'],
  [']', 'Next monitor'],
  ['[', 'Previous monitor'],
  ['Shift + arrows', 'Move the focused window one grid step'],
  ['Arrows', 'The same, on a window frame or title bar'],
];

const NUDGES: Readonly<Record<string, readonly [number, number]>> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

const SPEED_KEYS: Readonly<Record<string, number>> = { '1': 1, '2': 2, '4': 4, '8': 8 };

export function openShortcutModal(): void {
  byId('shortcutModal').hidden = false;
  byId('closeShortcutModal').focus();
}

export function closeShortcutModal(): void {
  byId('shortcutModal').hidden = true;
}

export class Keyboard {
  constructor(
    private readonly host: EngineHost,
    private readonly actions: KeyboardActions,
  ) {}

  wire(): void {
    const list = byId('shortcutList');
    list.replaceChildren();
    for (const [key, action] of SHORTCUTS) {
      list.append(element('dt', { className: 'shortcut-key', text: key }), element('dd', { text: action }));
    }
    const deskList = document.getElementById('deskShortcutList');
    deskList?.replaceChildren(
      ...DESK_SHORTCUTS.flatMap(([key, action]) => [element('dt', { className: 'shortcut-key', text: key }), element('dd', { text: action })]),
    );
    byId('closeShortcutModal').addEventListener('click', closeShortcutModal);
    // The top bar's "?" button; it joins the page with the top bar.
    document.getElementById('shortcutHelpBtn')?.addEventListener('click', openShortcutModal);
    document.addEventListener('keydown', (event) => this.keyboardHandler(event));
  }

  keyboardHandler(event: KeyboardEvent): void {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
    // A focused text input, text area or choice list keeps its keys.
    if (isEditing(event.target)) return;
    const key = event.key;
    if (key === 'Escape' && !byId('shortcutModal').hidden) {
      closeShortcutModal();
      return;
    }
    if (!this.host.loaded) return;
    if (key === ' ') {
      event.preventDefault();
      const speed = this.host.get<number>('/speed');
      this.act(() => this.host.run('setSpeed', { speed: speed > 0 ? 0 : 1 }));
    } else if (key in SPEED_KEYS) {
      this.act(() => this.host.run('setSpeed', { speed: SPEED_KEYS[key] }));
    } else if (key === 'n' || key === 'N') {
      this.act(() => this.actions.nextOpenCall());
    } else if (key === 's' || key === 'S') {
      this.act(() => this.actions.saveCad());
    } else if (key === 'r' || key === 'R') {
      this.act(() => this.host.run('ackOldestRadio'));
    } else if (key === 'm' || key === 'M') {
      this.act(() => this.toggleMapWorkspace());
    } else if (key === '?') {
      openShortcutModal();
    } else {
      this.deskKey(event);
    }
  }

  /**
   * The desk's keys, once it is live: W opens the window manager, ] and [
   * step through the monitors, Shift+arrows move the focused window a grid
   * step (plain arrows too while the keyboard is on its frame or title bar,
   * where they scroll nothing).
   */
  private deskKey(event: KeyboardEvent): void {
    const desk = this.actions.desk;
    if (!desk?.live || byId('gameScreen').hidden) return;
    const key = event.key;
    if (key === 'w' || key === 'W') {
      event.preventDefault();
      desk.openWindowManager();
    } else if (key === ']') {
      desk.stepMonitor(1);
    } else if (key === '[') {
      desk.stepMonitor(-1);
    } else if (key in NUDGES) {
      const onFrame = event.target instanceof Element && (event.target.classList.contains('desk-window') || event.target.closest('.desk-controls') !== null);
      if (!event.shiftKey && !onFrame) return;
      const [dx, dy] = NUDGES[key]!;
      if (desk.nudgeFocused(dx, dy)) event.preventDefault();
    }
  }

  /** "map", or back to "balanced" from "map" — never to the preset before it. */
  private toggleMapWorkspace(): void {
    const current = this.host.get<string>('/workspace');
    this.host.run('saveGlobalSettings', { workspace: current === 'map' ? 'balanced' : 'map' });
  }

  private act(action: () => void): void {
    try {
      action();
    } catch (err) {
      if (isEngineError(err) && err.kind === 'refused') {
        if (!err.silent) showBanner(err.message);
      } else {
        reportError(err);
      }
    }
  }
}
