// The QR login as a small state machine: fetch a code, poll its status every 1.5 s, renew it on
// decline or expiry (at most 6 times in a row), and stop at approval. A code that runs out here is
// renewed at once, even while a status request is still on its way (that request is aborted).
// Free of UI; the screen subscribes to its state.
import { ApiError } from '../session';
import { IncompleteApprovalError, type QrSession, type QrStatus } from './authApi';
import type { LinkKey } from '../e2ee/linkKey';

export const QR_POLL_MS = 1_500;
export const QR_MAX_RENEWALS = 6;

export type QrPhase = 'loading' | 'pending' | 'scanned' | 'stale' | 'error';
/** "failed": the server said "approved" but gave no usable session. */
export type QrNotice = '' | 'declined' | 'rateLimited' | 'offline' | 'failed';

export interface QrLoginState {
  session: QrSession | null;
  value: string;
  phase: QrPhase;
  notice: QrNotice;
  life: { expiresAt: number; ttl: number };
  generation: number;
  renewals: number;
}

export interface QrFlowDeps {
  createQrSession(): Promise<QrSession>;
  pollQrStatus(id: string, secret: string, signal: AbortSignal): Promise<QrStatus>;
  /** The page's link key (null when none can be made). */
  linkKey(): Promise<LinkKey | null>;
  /** Hands out the page's key and forgets it. */
  takeLinkKey(): Promise<LinkKey | null>;
  saveLinkKey(key: LinkKey): Promise<void>;
  qrValue(qr: string, key: LinkKey | null): string;
  now(): number;
}

/** The lifetime of a code whose `expires_in` is missing or unusable, in seconds. */
export const QR_DEFAULT_LIFETIME_S = 900;

/** A code's lifetime from `expires_in` (seconds, a number or numeric text); unusable: the default. */
export function codeLifetimeMs(expiresIn: unknown): number {
  const seconds = typeof expiresIn === 'string' && expiresIn.trim() !== '' ? Number(expiresIn) : expiresIn;
  const usable = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0;
  return (usable ? seconds : QR_DEFAULT_LIFETIME_S) * 1000;
}

export const INITIAL_QR_STATE: QrLoginState = {
  session: null,
  value: '',
  phase: 'loading',
  notice: '',
  life: { expiresAt: 0, ttl: 0 },
  generation: 0,
  renewals: 0,
};

export class QrLoginFlow {
  private state: QrLoginState = INITIAL_QR_STATE;
  private listeners = new Set<(state: QrLoginState) => void>();
  /** Identifies the live run; a stop or restart makes every older callback a no-op. */
  private run = 0;
  private live = false;
  private abort: AbortController | null = null;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  /** Renews the shown code when it runs out here. */
  private expiryTimer: ReturnType<typeof setTimeout> | null = null;
  /** The status request in flight, aborted when its code is replaced or the flow stops. */
  private polling: AbortController | null = null;
  /** Counts the codes shown; an answer about an older code changes nothing. */
  private code = 0;

  constructor(private readonly deps: QrFlowDeps) {}

  getState = (): QrLoginState => this.state;

  subscribe = (listener: (state: QrLoginState) => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  start(): void {
    this.run += 1;
    this.live = true;
    this.abort = new AbortController();
    void this.load(this.run);
  }

  stop(): void {
    this.live = false;
    this.run += 1;
    this.abort?.abort();
    this.abort = null;
    this.leaveCode();
  }

  /** The shown code is done with: its poll, its request in flight and its expiry go. */
  private leaveCode(): void {
    this.code += 1;
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    if (this.expiryTimer !== null) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
    this.polling?.abort();
    this.polling = null;
  }

  /** The refresh button: a new start with all renewals available again. */
  restart(): void {
    this.stop();
    this.set({ renewals: 0, notice: '', generation: this.state.generation + 1 });
    this.start();
  }

  private set(patch: Partial<QrLoginState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener(this.state);
  }

  private isLive(run: number): boolean {
    return this.live && run === this.run;
  }

  private async load(run: number): Promise<void> {
    this.set({ phase: 'loading' });
    try {
      const [session, key] = await Promise.all([this.deps.createQrSession(), this.deps.linkKey()]);
      if (!this.isLive(run)) return;
      const ttl = codeLifetimeMs(session.expires_in);
      this.leaveCode();
      const code = this.code;
      this.set({
        session,
        value: this.deps.qrValue(session.qr, key),
        life: { expiresAt: this.deps.now() + ttl, ttl },
        phase: 'pending',
      });
      this.expiryTimer = setTimeout(() => {
        this.expiryTimer = null;
        if (!this.isLive(run) || code !== this.code) return;
        this.leaveCode();
        this.renew(run);
      }, ttl);
      this.schedulePoll(run);
    } catch (error) {
      if (!this.isLive(run)) return;
      const rateLimited = error instanceof ApiError && error.code === 'rate_limited';
      this.set({ phase: 'error', notice: rateLimited ? 'rateLimited' : 'offline' });
    }
  }

  private renew(run: number): void {
    this.leaveCode();
    const renewals = this.state.renewals + 1;
    if (renewals > QR_MAX_RENEWALS) {
      this.set({ renewals, phase: 'stale' });
      return;
    }
    this.set({ renewals });
    void this.load(run);
  }

  private schedulePoll(run: number): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      void this.poll(run);
    }, QR_POLL_MS);
  }

  private locallyExpired(): boolean {
    const { expiresAt, ttl } = this.state.life;
    return ttl === 0 || this.deps.now() > expiresAt;
  }

  private async poll(run: number): Promise<void> {
    const session = this.state.session;
    if (!this.isLive(run) || !session || !this.abort) return;
    const code = this.code;
    const polling = new AbortController();
    this.polling = polling;
    let status: QrStatus;
    try {
      status = await this.deps.pollQrStatus(session.id, session.secret, polling.signal);
    } catch (error) {
      if (!this.isLive(run) || code !== this.code) return;
      if (error instanceof IncompleteApprovalError) {
        // Polling on would only hear "approved" again: stop and offer the refresh button.
        this.set({ phase: 'error', notice: 'failed' });
        return;
      }
      // Failures are retried quietly until the code runs out here.
      if (this.locallyExpired()) this.renew(run);
      else this.schedulePoll(run);
      return;
    } finally {
      if (this.polling === polling) this.polling = null;
    }
    if (status === 'approved') {
      // The session is already saved; keep the link even if the page is leaving meanwhile.
      const key = await this.deps.takeLinkKey();
      if (key) await this.deps.saveLinkKey(key).catch(() => undefined);
      return;
    }
    if (!this.isLive(run) || code !== this.code) return;
    if (status === 'declined') {
      this.set({ notice: 'declined' });
      this.renew(run);
      return;
    }
    // Whatever else the server says (scanned, or a status this page does not know), a code that
    // has run out here is replaced: the phone can no longer use it.
    if (status === 'expired' || this.locallyExpired()) {
      this.renew(run);
      return;
    }
    if (status === 'scanned') this.set({ phase: 'scanned', notice: '' });
    this.schedulePoll(run);
  }
}
