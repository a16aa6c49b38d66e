// The call key schedule: one secret per MLS epoch, from which every participant's sender key is
// derived and installed at the key index of that epoch (epoch mod 16). A participant gets keys only
// for the epochs whose members it is among: once an epoch leaves someone out, that participant's
// keys are dropped and it is no longer heard or shown. The schedule announces the epochs it holds
// and moves its own sending to a newer epoch once every peer holds it, at the latest 3 s after it
// arrived, and at once when the new epoch removed someone; it never goes back to an older one.
// Epochs older than the one every remaining peer sends with are retired. A peer whose frames fail
// to decrypt while it holds an epoch newer than any held here is marked unreadable, and the group
// is asked to catch up at once instead of waiting for the next epoch to arrive by itself.
import type { CallSecret } from './mediaTypes';

export const KEYRING_SIZE = 16;

/** Where the schedule writes keys (the media engine's key provider behind it). */
export interface KeyTarget {
  setKey(identity: string, index: number, key: Uint8Array): void | Promise<void>;
  /** The participant's key at that index stops decrypting anything. */
  dropKey(identity: string, index: number): void | Promise<void>;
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
  /** The set of participants that the group removed changed. */
  removedChanged?: () => void;
}

interface Range {
  min: number;
  max: number;
}

/** A peer's announced range, when it last grew, and the highest epoch it announced before that. */
interface Announced extends Range {
  at: number;
  before: number | undefined;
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
  private readonly peers = new Map<string, Announced | undefined>();
  /** The members of each held epoch whose members are known. */
  private readonly members = new Map<number, ReadonlySet<string>>();
  /** Participants that were members of a held epoch and are not of the newest one. */
  private readonly removedPeers = new Set<string>();
  /** Key indexes installed for each remote participant, so they can be dropped again. */
  private readonly installed = new Map<string, Set<number>>();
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

  /** Participants that the group removed: nothing of theirs is decrypted. */
  get removed(): ReadonlySet<string> {
    return this.removedPeers;
  }

  /** The queue's current promise: resolves when every queued key operation has run. */
  get settled(): Promise<void> {
    return this.ops;
  }

  addSecret({ epoch, secret, members }: CallSecret): void {
    if (this.closed || this.secrets.has(epoch)) return;
    const newest = this.newestEpoch;
    if (newest !== undefined && epoch <= newest - KEYRING_SIZE) return;
    this.secrets.set(epoch, secret);
    this.gotAt.set(epoch, this.now());
    if (members) this.members.set(epoch, new Set(members));
    while (this.secrets.size > KEYRING_SIZE) this.forget(Math.min(...this.secrets.keys()));
    if (this.me !== undefined) this.install(this.me, epoch);
    for (const peer of this.peers.keys()) this.install(peer, epoch);
    this.updateRemoved();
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
    this.installed.delete(identity);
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
    const known = this.peers.get(identity);
    const grew = known === undefined || max > known.max;
    this.peers.set(identity, grew ? { min, max, at: this.now(), before: known?.max } : { ...known, min, max });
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

  private isMember(identity: string, epoch: number): boolean {
    const members = this.members.get(epoch);
    return members === undefined || members.has(identity);
  }

  private install(identity: string, epoch: number): void {
    const secret = this.secrets.get(epoch);
    if (!secret || !this.isMember(identity, epoch) || this.removedPeers.has(identity)) return;
    let key: Uint8Array;
    try {
      key = this.options.senderKey(secret, identity);
    } catch (error) {
      this.log('call keys: sender key', error);
      return;
    }
    const index = epoch % KEYRING_SIZE;
    if (identity !== this.me) {
      const indexes = this.installed.get(identity) ?? new Set<number>();
      indexes.add(index);
      this.installed.set(identity, indexes);
    }
    this.queue('set key', () => this.target.setKey(identity, index, key));
  }

  /** Drops a remote participant's keys at the given indexes (all it has when none are named). */
  private dropKeys(identity: string, indexes?: number[]): void {
    const had = this.installed.get(identity);
    if (!had) return;
    for (const index of indexes ?? [...had]) {
      if (!had.delete(index)) continue;
      this.queue('drop key', () => this.target.dropKey(identity, index));
    }
  }

  /** An epoch no longer held: its secret goes, and so do the keys installed for it. */
  private forget(epoch: number): void {
    this.secrets.delete(epoch);
    this.gotAt.delete(epoch);
    this.members.delete(epoch);
  }

  /**
   * Whoever was a member of a held epoch (or was removed before) and is not a member of the newest
   * epoch whose members are known is removed: its keys are dropped at once.
   */
  private updateRemoved(): void {
    const known = [...this.members.keys()];
    if (known.length === 0) return;
    const newest = this.members.get(Math.max(...known))!;
    const candidates = new Set<string>(this.removedPeers);
    for (const members of this.members.values()) for (const identity of members) candidates.add(identity);
    let changed = false;
    for (const identity of candidates) {
      const removed = identity !== this.me && !newest.has(identity);
      if (removed === this.removedPeers.has(identity)) continue;
      changed = true;
      if (removed) {
        this.removedPeers.add(identity);
        this.dropKeys(identity);
        if (this.unreadablePeers.delete(identity)) this.options.unreadableChanged?.();
      } else {
        this.removedPeers.delete(identity);
        if (this.peers.has(identity)) for (const epoch of this.heldAscending()) this.install(identity, epoch);
      }
    }
    if (changed) this.options.removedChanged?.();
  }

  /** Peers in the room that take part in the epoch: members of it that the group has not removed. */
  private peersOf(epoch: number): Array<Announced | undefined> {
    return [...this.peers]
      .filter(([identity]) => this.isMember(identity, epoch) && !this.removedPeers.has(identity))
      .map(([, range]) => range);
  }

  /** Whether going from the sending epoch to this one leaves a member of the sending epoch out. */
  private removesSomeone(epoch: number): boolean {
    const from = this.sending === undefined ? undefined : this.members.get(this.sending);
    const to = this.members.get(epoch);
    if (!from || !to) return false;
    return [...from].some((identity) => !to.has(identity));
  }

  /**
   * The highest epoch every remaining peer is known to send with by now: a peer switches at the
   * latest `switchAfterMs` after it announced an epoch. None while a peer has announced nothing, and
   * none while nobody else is here (a peer that comes may still send with an older epoch).
   */
  private sentByAll(now: number): number | undefined {
    if (this.sending === undefined) return undefined;
    const peers = this.peersOf(this.sending);
    if (peers.length === 0) return undefined;
    let floor = this.sending;
    for (const range of peers) {
      if (range === undefined) return undefined;
      const settled = now - range.at >= this.switchAfterMs ? range.max : range.before;
      if (settled === undefined) return undefined;
      floor = Math.min(floor, settled);
    }
    return floor;
  }

  /** Epochs older than the one every remaining peer (and this client) sends with stop decrypting. */
  private retire(now: number): void {
    const floor = this.sentByAll(now);
    if (floor === undefined) return;
    const old = this.heldAscending().filter((epoch) => epoch < floor);
    if (old.length === 0) return;
    for (const epoch of old) this.forget(epoch);
    const indexes = old.map((epoch) => epoch % KEYRING_SIZE);
    for (const identity of this.installed.keys()) this.dropKeys(identity, indexes);
    this.advertise();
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
      // Peers the epoch leaves out never announce it: only its members hold the switch back.
      const everyPeerHolds = this.peersOf(epoch).every((range) => range === undefined || range.max >= epoch);
      const waitedEnough = now - (this.gotAt.get(epoch) ?? now) >= this.switchAfterMs;
      if (this.sending === undefined || everyPeerHolds || waitedEnough || this.removesSomeone(epoch)) {
        this.sending = epoch;
        this.queue('use index', () => this.target.useIndex(epoch % KEYRING_SIZE));
        break;
      }
    }
    this.retire(now);
    const sending = this.sending;
    const dues = this.heldAscending()
      .filter((epoch) => sending === undefined || epoch > sending)
      .map((epoch) => (this.gotAt.get(epoch) ?? now) + this.switchAfterMs);
    // A peer's newer announcement that settles later lets older epochs retire then.
    for (const range of this.peers.values()) {
      if (range !== undefined && now - range.at < this.switchAfterMs) dues.push(range.at + this.switchAfterMs);
    }
    if (dues.length === 0) return;
    const due = Math.min(...dues);
    this.deadline = setTimeout(() => {
      this.deadline = null;
      this.reevaluate();
    }, Math.max(0, due - now));
  }
}
