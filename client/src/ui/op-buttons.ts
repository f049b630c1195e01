// Buttons that carry the engine operation they run. Renderers stamp each
// button with its operation and arguments; the workspace runs whatever a
// pressed button carries, so a panel never needs its own click handler.
//
//   setOp(button, 'dispatchUnit', { unitId: 'AMB 01', incidentId: 'AMB-01001' });
//   const call = readOp(button);   // { op: 'dispatchUnit', args: { ... } }

export const OP_SELECTOR = 'button[data-ws-op]';

export interface OpCall {
  readonly op: string;
  readonly args: Record<string, unknown>;
}

export function setOp(button: HTMLElement, op: string, args: Readonly<Record<string, unknown>> = {}): void {
  const text = JSON.stringify(args);
  if (button.dataset.wsOp !== op) button.dataset.wsOp = op;
  if (button.dataset.wsArgs !== text) button.dataset.wsArgs = text;
}

/** The operation a button carries; null when it carries none or its arguments are unreadable. */
export function readOp(button: HTMLElement): OpCall | null {
  const op = button.dataset.wsOp;
  if (!op) return null;
  try {
    const args: unknown = JSON.parse(button.dataset.wsArgs ?? '{}');
    if (typeof args !== 'object' || args === null || Array.isArray(args)) return null;
    return { op, args: args as Record<string, unknown> };
  } catch {
    return null;
  }
}
