// The call key schedule: one secret per MLS epoch, from which every participant's sender key is
// derived and installed at the key index of that epoch (epoch mod 16). The schedule announces the
// epochs it holds and moves its own sending to a newer epoch once every peer holds it, or at the
// latest 3 s after it arrived; it never goes back to an older one. A peer whose frames fail to
// decrypt while it holds an epoch newer than any held here is marked unreadable, and the group is
// asked to catch up at once instead of waiting for the next epoch to arrive by itself.
import type { CallSecret } from './mediaTypes';

export const KEYRING_SIZE = 16;

/** Where the schedule writes keys (the media engine's key provider behind it). */
export interface KeyTarget {
  setKey(identity: string, index: number, key: Uint8Array): void | Promise<void>;
  useIndex(index: number): void | Promise<void>;
  advertise(min: number, max: number): void | Promise<void>;
}

export interface CallKeysOptions {
  senderKey: (secret: Uint8Array, identity: string) => Uint8Array;
  switchAfterMs?: number;
  now?: () => number;
  log?: (text: string, error?: unknown) => void;
  /** Frames of an epoch not held here arrived: fetch the group's newer epochs now. */
  behind?: () => void;
  /** The set of peers whose frames cannot be decrypted here changed. */
  unreadableChanged?: () => void;
}

interface Range {
  min: number;
  max: number;
}

/** The `e2ee` attribute "<min>-<max>"; undefined for anything else. */
export function parseEpochRange(value: string | undefined): Range | undefined {
  if (!value) return undefined;
  const parts = value.split('-');
  if (parts.length !== 2 || !parts.every((part) => /^[0-9]+$/.test(part))) return undefined;
  const [min, max] = parts.map(Number);
  return max >= min ? { min, max } : undefined;
}

export class CallKeys {
  private readonly secrets = new Map<number, Uint8Array>();
  private readonly gotAt = new Map<number, number>();
  private me: string | undefined;
  private readonly peers = new Map<string, Range | undefined>();
  private sending: number | undefined;
  private deadline: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  /** Peers whose frames failed to decrypt, until an epoch that covers them arrives. */
  private readonly unreadablePeers = new Set<string>();
  /** The newest epoch held when the last catch-up was asked for: one request per epoch held. */
  private caughtUpFrom: number | undefined | null = null;
  private ops: Promise<void> = Promise.resolve();
  private readonly switchAfterMs: number;
  private readonly now: () => number;
  private readonly log: (text: string, error?: unknown) => void;

  constructor(
    private readonly target: KeyTarget,
    private readonly options: CallKeysOptions,
  ) {
    this.switchAfterMs = options.switchAfterMs ?? 3_000;
    this.now = options.now ?? Date.now;
    this.log = options.log ?? ((text, error) => console.warn(text, error));
  }

  get sendingEpoch(): number | undefined {
    return this.sending;
  }

  get newestEpoch(): number | undefined {
    return this.secrets.size === 0 ? undefined : Math.max(...this.secrets.keys());
  }

  /** Peers whose frames cannot be decrypted with the epochs held here. */
  get unreadable(): ReadonlySet<string> {
    return this.unreadablePeers;
  }

  /** The queue's current promise: resolves when every queued key operation has run. */
  get settled(): Promise<void> {
    return this.ops;
  }

  addSecret({ epoch, secret }: CallSecret): void {
    if (this.closed || this.secrets.has(epoch)) return;
    const newest = this.newestEpoch;
    if (newest !== undefined && epoch <= newest - KEYRING_SIZE) return;
    this.secrets.set(epoch, secret);
    this.gotAt.set(epoch, this.now());
    while (this.secrets.size > KEYRING_SIZE) {
      const lowest = Math.min(...this.secrets.keys());
      this.secrets.delete(lowest);
      this.gotAt.delete(lowest);
    }
    if (this.me !== undefined) this.install(this.me, epoch);
    for (const peer of this.peers.keys()) this.install(peer, epoch);
    this.advertise();
    this.reevaluate();
    this.recheckUnreadable();
  }

  attach(identity: string): void {
    if (this.closed || this.me !== undefined) return;
    this.me = identity;
    for (const epoch of this.heldAscending()) this.install(identity, epoch);
    this.advertise();
    this.reevaluate();
  }

  joined(identity: string): void {
    if (this.closed || identity === this.me || this.peers.has(identity)) return;
    this.peers.set(identity, undefined);
    for (const epoch of this.heldAscending()) this.install(identity, epoch);
    this.reevaluate();
  }

  left(identity: string): void {
    if (!this.peers.delete(identity)) return;
    if (this.unreadablePeers.delete(identity)) this.options.unreadableChanged?.();
    this.reevaluate();
  }

  /**
   * A peer's frame could not be decrypted. When the peer may be sending with an epoch not held here
   * (it announced a newer one, or nothing yet), it shows as unreadable and the group catches up.
   */
  undecryptable(identity: string): void {
    if (this.closed || identity === this.me || !this.peers.has(identity) || !this.ahead(identity)) return;
    if (!this.unreadablePeers.has(identity)) {
      this.unreadablePeers.add(identity);
      this.options.unreadableChanged?.();
    }
    const newest = this.newestEpoch;
    if (this.caughtUpFrom === newest) return;
    this.caughtUpFrom = newest;
    this.options.behind?.();
  }

  advertised(identity: string, min: number, max: number): void {
    if (this.closed || identity === this.me) return;
    if (!this.peers.has(identity)) this.joined(identity);
    this.peers.set(identity, { min, max });
    // Marked while its range was unknown: an epoch held here reads it again.
    if (!this.ahead(identity) && this.unreadablePeers.delete(identity)) this.options.unreadableChanged?.();
    this.reevaluate();
  }

  close(): void {
    this.closed = true;
    if (this.deadline !== null) clearTimeout(this.deadline);
    this.deadline = null;
  }

  /** Whether the peer may hold an epoch newer than every one held here. */
  private ahead(identity: string): boolean {
    const range = this.peers.get(identity);
    const newest = this.newestEpoch;
    return range === undefined || newest === undefined || range.max > newest;
  }

  /** A newer epoch arrived: peers it covers are readable again (a further failure marks them anew). */
  private recheckUnreadable(): void {
    let changed = false;
    for (const identity of this.unreadablePeers) {
      if (this.ahead(identity) && this.peers.get(identity) !== undefined) continue;
      this.unreadablePeers.delete(identity);
      changed = true;
    }
    if (changed) this.options.unreadableChanged?.();
  }

  private heldAscending(): number[] {
    return [...this.secrets.keys()].sort((a, b) => a - b);
  }

  private queue(label: string, step: () => void | Promise<void>): void {
    this.ops = this.ops.then(async () => {
      if (this.closed) return;
      try {
        await step();
      } catch (error) {
        this.log(`call keys: ${label}`, error);
      }
    });
  }

  private install(identity: string, epoch: number): void {
    const secret = this.secrets.get(epoch);
    if (!secret) return;
    let key: Uint8Array;
    try {
      key = this.options.senderKey(secret, identity);
    } catch (error) {
      this.log('call keys: sender key', error);
      return;
    }
    this.queue('set key', () => this.target.setKey(identity, epoch % KEYRING_SIZE, key));
  }

  private advertise(): void {
    if (this.me === undefined || this.secrets.size === 0) return;
    const held = this.heldAscending();
    const [min, max] = [held[0], held[held.length - 1]];
    this.queue('advertise', () => this.target.advertise(min, max));
  }

  private reevaluate(): void {
    if (this.deadline !== null) clearTimeout(this.deadline);
    this.deadline = null;
    if (this.closed || this.me === undefined || this.secrets.size === 0) return;
    const now = this.now();
    for (const epoch of this.heldAscending().reverse()) {
      if (this.sending !== undefined && epoch <= this.sending) break;
      const everyPeerHolds = [...this.peers.values()].every((range) => range === undefined || range.max >= epoch);
      const waitedEnough = now - (this.gotAt.get(epoch) ?? now) >= this.switchAfterMs;
      if (this.sending === undefined || everyPeerHolds || waitedEnough) {
        this.sending = epoch;
        this.queue('use index', () => this.target.useIndex(epoch % KEYRING_SIZE));
        break;
      }
    }
    const sending = this.sending;
    const pending = this.heldAscending().filter((epoch) => sending === undefined || epoch > sending);
    if (pending.length === 0) return;
    const due = Math.min(...pending.map((epoch) => (this.gotAt.get(epoch) ?? now) + this.switchAfterMs));
    this.deadline = setTimeout(() => {
      this.deadline = null;
      this.reevaluate();
    }, Math.max(0, due - now));
  }
}
