// The dedicated transport: one WebSocket to the game server's /game, carrying
// protocol 6 envelopes {protocolVersion, type, requestId, payload}. Requests
// are matched to replies by request id; everything else is an event for the
// handlers of its type. A lost connection is retried after 1, 2, 4, 8, 8 …
// seconds while a session is known, and the player's seat is taken back with
// the same code and resume token. A socket the server closes because the
// sign-in behind it has ended (close code 4401) is not retried: the server
// would refuse it until the player signs in again.
//
//   const transport = new DedicatedTransport(browserTransportEnv());
//   transport.on('LOBBY_STATE', (payload) => drawLobby(payload));
//   await transport.create(definition, { shiftMinutes: 20, difficulty: 'Standard' });
//   const reply = await transport.request('CLAIM_STATION', { stationId: 'AMB-CALL' });
//   transport.close();
//
// No DOM here: the socket, clock, timers and store are passed in, so the tests
// drive the same code with their own.

export const DEDICATED_VERSION = '2.6.0';
export const PROTOCOL_VERSION = 6;
export const CONNECT_TIMEOUT_MS = 6000;
export const REQUEST_TIMEOUT_MS = 8000;
export const RESUME_TOKEN_KEY = 'qk_dedicated_resume_v23';
export const LAST_SESSION_KEY = 'qk_dedicated_last_v23';

export const CLOSED_TEXT = 'Dedicated transport closed.';
export const CONNECT_TIMEOUT_TEXT = 'Dedicated server connection timed out.';
export const NOT_CONNECTED_TEXT = 'Dedicated server is not connected.';
export const REQUEST_TIMEOUT_TEXT = 'Dedicated server request timed out.';
export const REJECTED_TEXT = 'Dedicated request rejected.';
export const SIGNED_OUT_TEXT =
  'You were signed out, so the multiplayer connection was closed. Sign in again to rejoin.';

/** The close code of a socket whose sign-in has ended (signed out, revoked, expired, suspended). */
export const CLOSE_SIGNED_OUT = 4401;

/** The part of a WebSocket the transport uses. */
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(): void;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
}

export const SOCKET_OPEN = 1;

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface TransportEnv {
  readonly url: string;
  createSocket(url: string): SocketLike;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
  random(): number;
  readonly store: KeyValueStore;
  /** Where a handler's fault is reported (the others still run). */
  log?(error: unknown): void;
}

export type Payload = Record<string, unknown>;
export type Handler = (payload: Payload, message: Envelope) => void;

export interface Envelope {
  readonly protocolVersion: number;
  readonly type: string;
  readonly requestId: string | null;
  readonly payload: Payload;
}

export interface ShiftOptions {
  readonly shiftMinutes?: number;
  readonly difficulty?: string;
}

/** PREFIX-<ms in base 36>-<random below 10^9 in base 36>. */
export function uid(prefix: string, now: number = Date.now(), random: () => number = Math.random): string {
  return `${prefix}-${Math.floor(now).toString(36)}-${Math.floor(random() * 1e9).toString(36)}`;
}

/** The close code of a socket's close event (0 when it has none). */
export function closeCode(event: unknown): number {
  const code = typeof event === 'object' && event !== null ? (event as { code?: unknown }).code : undefined;
  return typeof code === 'number' ? code : 0;
}

/** The wait before reconnection attempt `attempt` (0 first): 1, 2, 4, 8, 8 … seconds. */
export function reconnectDelayMs(attempt: number): number {
  return Math.min(8000, 1000 * 2 ** Math.min(attempt, 4));
}

/** ws(s)://host/game for a page at `location`. */
export function socketAddress(location: { protocol: string; host: string }): string {
  return `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/game`;
}

function errorText(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  return typeof err === 'string' && err ? err : 'Dedicated transport error.';
}

interface Pending {
  resolve(payload: Payload): void;
  reject(error: Error): void;
  timer: unknown;
}

export class DedicatedTransport {
  connected = false;
  intentional = false;
  sessionCode: string | null = null;
  playerId: string | null = null;
  isHolder = false;
  /** The server ended the socket because the sign-in ended; nothing is retried. */
  signedOut = false;
  reconnectAttempt = 0;
  readonly resumeToken: string;

  private socket_: SocketLike | null = null;
  private readonly handlers_ = new Map<string, Set<Handler>>();
  private readonly pending_ = new Map<string, Pending>();
  private reconnectTimer_: unknown = null;

  constructor(private readonly env: TransportEnv) {
    this.resumeToken = this.loadResumeToken();
  }

  on(type: string, handler: Handler): () => void {
    let set = this.handlers_.get(type);
    if (!set) this.handlers_.set(type, (set = new Set()));
    set.add(handler);
    return () => this.off(type, handler);
  }

  off(type: string, handler: Handler): void {
    this.handlers_.get(type)?.delete(handler);
  }

  /** Opens the socket; settles when it is open (or after 6000 ms with the time-out). */
  connect(): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      let socket: SocketLike;
      try {
        socket = this.env.createSocket(this.env.url);
      } catch (err) {
        reject(new Error(errorText(err)));
        return;
      }
      this.socket_ = socket;
      let settled = false;
      const timer = this.env.setTimeout(() => {
        if (settled) return;
        settled = true;
        reject(new Error(CONNECT_TIMEOUT_TEXT));
        // A socket that never opened is given up; its close, as any close,
        // schedules the next attempt while a session is known.
        if (this.socket_ === socket) {
          try {
            socket.close();
          } catch {
            // already closing
          }
        }
      }, CONNECT_TIMEOUT_MS);
      socket.onopen = () => {
        if (this.socket_ !== socket) return;
        this.env.clearTimeout(timer);
        this.connected = true;
        this.reconnectAttempt = 0;
        if (!settled) {
          settled = true;
          resolve();
        }
        this.emit('CONNECTED', {});
      };
      // Errors are followed by a close, which does the work.
      socket.onerror = () => {};
      socket.onmessage = (event) => {
        if (this.socket_ === socket) this.receive(event.data);
      };
      socket.onclose = (event) => {
        if (this.socket_ !== socket) return;
        this.socket_ = null;
        this.connected = false;
        if (closeCode(event) === CLOSE_SIGNED_OUT) {
          this.signedOut = true;
          this.env.clearTimeout(timer);
          if (!settled) {
            settled = true;
            reject(new Error(SIGNED_OUT_TEXT));
          }
          this.failPending(SIGNED_OUT_TEXT);
          this.emit('SIGNED_OUT', { error: SIGNED_OUT_TEXT });
          return;
        }
        this.emit('DISCONNECTED', {});
        this.scheduleReconnect();
      };
    });
  }

  send(type: string, payload: Payload = {}, requestId: string | null = null): void {
    const socket = this.socket_;
    if (!this.connected || !socket || socket.readyState !== SOCKET_OPEN) throw new Error(NOT_CONNECTED_TEXT);
    const envelope: Envelope = { protocolVersion: PROTOCOL_VERSION, type, requestId, payload };
    socket.send(JSON.stringify(envelope));
  }

  request(type: string, payload: Payload = {}, timeoutMs = REQUEST_TIMEOUT_MS): Promise<Payload> {
    const requestId = uid('REQ', this.env.now(), () => this.env.random());
    return new Promise<Payload>((resolve, reject) => {
      const timer = this.env.setTimeout(() => {
        if (this.pending_.delete(requestId)) reject(new Error(REQUEST_TIMEOUT_TEXT));
      }, timeoutMs);
      this.pending_.set(requestId, { resolve, reject, timer });
      try {
        this.send(type, payload, requestId);
      } catch (err) {
        this.pending_.delete(requestId);
        this.env.clearTimeout(timer);
        reject(err instanceof Error ? err : new Error(errorText(err)));
      }
    });
  }

  async create(definition: unknown, options: ShiftOptions = {}): Promise<Payload> {
    if (!this.connected) await this.connect();
    const reply = await this.request('CREATE_SESSION', {
      definition,
      shiftMinutes: options.shiftMinutes ?? 20,
      difficulty: options.difficulty ?? 'Standard',
      resumeToken: this.resumeToken,
    });
    this.sessionCode = typeof reply.sessionCode === 'string' ? reply.sessionCode : null;
    this.playerId = typeof reply.playerId === 'string' ? reply.playerId : null;
    this.isHolder = true;
    return reply;
  }

  async join(code: string): Promise<Payload> {
    if (!this.connected) await this.connect();
    const reply = await this.request('JOIN_SESSION', { sessionCode: code.toUpperCase(), resumeToken: this.resumeToken });
    this.takeSeat(reply);
    return reply;
  }

  async reconnect(): Promise<void> {
    try {
      await this.connect();
      if (this.sessionCode) {
        const reply = await this.request('JOIN_SESSION', { sessionCode: this.sessionCode, resumeToken: this.resumeToken });
        this.takeSeat(reply);
        this.emit('RECONNECTED', reply);
      }
    } catch (err) {
      this.emit('RECONNECT_FAILED', { error: errorText(err) });
    }
  }

  /** Leaves for good: LEAVE when connected, the socket closed, pending requests failed. */
  close(): void {
    this.intentional = true;
    if (this.reconnectTimer_ !== null) {
      this.env.clearTimeout(this.reconnectTimer_);
      this.reconnectTimer_ = null;
    }
    if (this.connected) {
      try {
        this.send('LEAVE', {});
      } catch {
        // leaving anyway
      }
    }
    const socket = this.socket_;
    this.socket_ = null;
    if (socket) {
      detach(socket);
      try {
        socket.close();
      } catch {
        // already closed
      }
    }
    this.failPending(CLOSED_TEXT);
    this.connected = false;
  }

  private failPending(text: string): void {
    for (const [id, pending] of this.pending_) {
      this.env.clearTimeout(pending.timer);
      this.pending_.delete(id);
      pending.reject(new Error(text));
    }
  }

  private takeSeat(reply: Payload): void {
    if (typeof reply.sessionCode === 'string') this.sessionCode = reply.sessionCode;
    if (typeof reply.playerId === 'string') this.playerId = reply.playerId;
    this.isHolder = reply.isHolder === true;
  }

  private scheduleReconnect(): void {
    if (this.intentional || this.signedOut || !this.sessionCode || this.reconnectTimer_ !== null) return;
    const delay = reconnectDelayMs(this.reconnectAttempt);
    this.reconnectAttempt += 1;
    this.reconnectTimer_ = this.env.setTimeout(() => {
      this.reconnectTimer_ = null;
      if (!this.intentional) void this.reconnect();
    }, delay);
  }

  private receive(data: unknown): void {
    if (typeof data !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    const envelope = message as Partial<Envelope>;
    if (envelope.protocolVersion !== PROTOCOL_VERSION || typeof envelope.type !== 'string') return;
    const payload = (typeof envelope.payload === 'object' && envelope.payload !== null ? envelope.payload : {}) as Payload;
    const whole: Envelope = {
      protocolVersion: PROTOCOL_VERSION,
      type: envelope.type,
      requestId: typeof envelope.requestId === 'string' ? envelope.requestId : null,
      payload,
    };
    const pending = whole.requestId ? this.pending_.get(whole.requestId) : undefined;
    if (pending && whole.requestId) {
      this.pending_.delete(whole.requestId);
      this.env.clearTimeout(pending.timer);
      if (whole.type === 'ERROR') {
        pending.reject(new Error(typeof payload.error === 'string' && payload.error ? payload.error : REJECTED_TEXT));
      } else {
        pending.resolve(payload);
      }
      return;
    }
    this.emit(whole.type, payload, whole);
  }

  private emit(type: string, payload: Payload, message?: Envelope): void {
    const set = this.handlers_.get(type);
    if (!set) return;
    const envelope = message ?? { protocolVersion: PROTOCOL_VERSION, type, requestId: null, payload };
    for (const handler of [...set]) {
      try {
        handler(payload, envelope);
      } catch (err) {
        (this.env.log ?? console.error)(err);
      }
    }
  }

  private loadResumeToken(): string {
    try {
      const kept = this.env.store.getItem(RESUME_TOKEN_KEY);
      if (kept) return kept;
    } catch {
      // a store that cannot be read gives a token for this page only
    }
    const token = `${uid('RESUME', this.env.now(), () => this.env.random())}-${uid('TOKEN', this.env.now(), () => this.env.random())}`;
    try {
      this.env.store.setItem(RESUME_TOKEN_KEY, token);
    } catch {
      // kept in memory only
    }
    return token;
  }
}

function detach(socket: SocketLike): void {
  socket.onopen = null;
  socket.onclose = null;
  socket.onerror = null;
  socket.onmessage = null;
}

/** The page's environment: the real WebSocket, timers, clock and local store. */
export function browserTransportEnv(): TransportEnv {
  return {
    url: socketAddress(globalThis.location),
    createSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
    random: () => Math.random(),
    store: globalThis.localStorage,
  };
}
