// Globals the page's classic scripts publish and the bundle reads or writes.
import type { AuthFacade } from './accounts/accounts';
import type { EngineFacade } from './engine/runtime';

declare global {
  /** The world catalogue, set by data/data.js. */
  var QK_DATA: unknown;
  interface Window {
    QK_ENGINE?: EngineFacade;
    QK_AUTH?: AuthFacade;
  }
}

export {};
