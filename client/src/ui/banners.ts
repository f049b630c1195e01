// The operations banner (short-lived notices) and the runtime error banner
// (stays until dismissed). Neither stops the shift.

import { isEngineError, type EngineEffect } from '../engine/engine';
import { byId, setText } from './dom';

export const BANNER_MS = 6000;
export const UNEXPECTED_ERROR_PREFIX = 'An unexpected interface error occurred: ';
export const BACKGROUND_FAILURE = 'A background operation failed. The simulation can usually continue.';

let bannerTimer: ReturnType<typeof setTimeout> | null = null;

export function showBanner(text: string): void {
  const banner = byId('opsBanner');
  setText(banner, text);
  banner.hidden = false;
  if (bannerTimer !== null) clearTimeout(bannerTimer);
  bannerTimer = setTimeout(hideBanner, BANNER_MS);
}

export function hideBanner(): void {
  if (bannerTimer !== null) clearTimeout(bannerTimer);
  bannerTimer = null;
  byId('opsBanner').hidden = true;
}

export function showRuntimeError(message: string): void {
  setText(byId('runtimeErrorText'), message);
  byId('runtimeErrorBanner').hidden = false;
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message || 'unknown error';
  if (typeof err === 'string' && err) return err;
  return 'unknown error';
}

/**
 * Shows an error caught around a player action or a timer step. The engine's
 * refusals carry their own text; anything else is an interface fault.
 */
export function reportError(err: unknown): void {
  if (isEngineError(err) && err.kind === 'refused') showRuntimeError(err.message);
  else showRuntimeError(UNEXPECTED_ERROR_PREFIX + messageOf(err));
}

export function installErrorBanner(): void {
  byId('dismissRuntimeError').addEventListener('click', () => {
    byId('runtimeErrorBanner').hidden = true;
  });
  window.addEventListener('error', (event) => {
    showRuntimeError(UNEXPECTED_ERROR_PREFIX + messageOf(event.error ?? event.message));
  });
  window.addEventListener('unhandledrejection', () => {
    showRuntimeError(BACKGROUND_FAILURE);
  });
}

/**
 * The engine's notices: `banner` to the operations banner, `error` to the
 * error banner. Each shows one text at a time, so of a batch (a busy step
 * raises several) only the last of each kind is put up.
 */
export function showNoticeEffects(effects: readonly EngineEffect[]): void {
  let banner: string | null = null;
  let error: string | null = null;
  for (const effect of effects) {
    if (effect.kind === 'banner' && typeof effect.text === 'string') banner = effect.text;
    else if (effect.kind === 'error' && typeof effect.text === 'string') error = effect.text;
  }
  if (banner !== null) showBanner(banner);
  if (error !== null) showRuntimeError(error);
}
