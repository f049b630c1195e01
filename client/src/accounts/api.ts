// Requests to the game server's JSON API on the page's own origin, with the
// page's sign-in cookie. Every request says it carries JSON (the server
// accepts state-changing requests only in that form). A failed answer becomes
// an ApiError whose message is the server's `error` text, or the status
// fallback when the body has none.
//
//   const { account } = await api<{ account: Account | null }>('/api/auth/me');
//   await api('/api/auth/logout', { method: 'POST', body: {} });
//
// No DOM here: the unit tests run it under node against a stand-in fetch.

export class ApiError extends Error {
  override readonly name = 'ApiError';
  constructor(
    message: string,
    readonly status: number,
    readonly body: Record<string, unknown>,
  ) {
    super(message);
  }
}

export interface ApiOptions {
  readonly method?: string;
  /** Sent as JSON text. */
  readonly body?: unknown;
  readonly headers?: Readonly<Record<string, string>>;
}

/** The text shown for a failed answer: the server's `error`, else the status fallback. */
export function failureText(status: number, body: unknown): string {
  const error = typeof body === 'object' && body !== null ? (body as { error?: unknown }).error : undefined;
  return typeof error === 'string' && error ? error : `Request failed (${status}).`;
}

/** The message of anything thrown by a request (network failures included). */
export function errorMessage(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  return 'Request failed.';
}

async function readRecord(response: Response): Promise<Record<string, unknown>> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    return typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    // An unreadable body reads as an empty record.
    return {};
  }
}

export async function api<T = Record<string, unknown>>(
  path: string,
  options: ApiOptions = {},
  fetcher: typeof fetch = globalThis.fetch.bind(globalThis),
): Promise<T> {
  const init: RequestInit = {
    method: options.method ?? 'GET',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json', ...options.headers },
  };
  if (options.body !== undefined) init.body = JSON.stringify(options.body);
  const response = await fetcher(path, init);
  const body = await readRecord(response);
  if (!response.ok) throw new ApiError(failureText(response.status, body), response.status, body);
  return body as T;
}

/** A path segment ({slot}, {id}) made safe to put in a path. */
export function segment(value: string): string {
  return encodeURIComponent(value);
}
