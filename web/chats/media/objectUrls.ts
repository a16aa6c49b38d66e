// Object URLs of decrypted attachments, shared by every view of the page so that a picture shown
// in several places is decrypted once. Holding them all for the page's life would grow without
// bound in a page that stays in the tray for days, so the pool keeps a byte budget: past it the
// least recently asked-for entries are revoked, except those something still shows (an element of
// the document refers to the address, or a view holds it). A revoked entry is simply loaded again
// (from the offline cache) the next time a view asks for it.

export interface ObjectUrlHost {
  create(blob: Blob): string;
  revoke(url: string): void;
  /** Whether an element of the document refers to the address. */
  shown(url: string): boolean;
}

interface Entry {
  url: string;
  bytes: number;
}

export class ObjectUrlPool {
  /** In order of last use, oldest first (a Map keeps insertion order). */
  private readonly entries = new Map<string, Entry>();
  private readonly holds = new Map<string, number>();
  private total = 0;

  constructor(
    private readonly budget: number,
    private readonly host: ObjectUrlHost,
  ) {}

  /** The address stored under `key`, now the most recently used; undefined when there is none. */
  get(key: string): string | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    this.entries.delete(key);
    this.entries.set(key, entry);
    return entry.url;
  }

  /** A new address for `blob` under `key` (replacing any earlier one), then trims to the budget. */
  put(key: string, blob: Blob): string {
    this.drop(key);
    const entry = { url: this.host.create(blob), bytes: blob.size };
    this.entries.set(key, entry);
    this.total += entry.bytes;
    this.trim(key);
    return entry.url;
  }

  /** Keeps the address alive until the returned release is called (once). */
  hold(url: string): () => void {
    this.holds.set(url, (this.holds.get(url) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const left = (this.holds.get(url) ?? 1) - 1;
      if (left > 0) this.holds.set(url, left);
      else this.holds.delete(url);
    };
  }

  /** Bytes behind the addresses the pool keeps. */
  get bytes(): number {
    return this.total;
  }

  get size(): number {
    return this.entries.size;
  }

  /** Revokes everything (the session ended). */
  clear(): void {
    for (const key of [...this.entries.keys()]) this.drop(key);
    this.holds.clear();
  }

  private inUse(url: string): boolean {
    return this.holds.has(url) || this.host.shown(url);
  }

  /** Revokes the oldest unused entries until the budget holds; `fresh` (just handed out) stays. */
  private trim(fresh: string): void {
    if (this.total <= this.budget) return;
    for (const [key, entry] of [...this.entries]) {
      if (this.total <= this.budget) return;
      if (key !== fresh && !this.inUse(entry.url)) this.drop(key);
    }
  }

  private drop(key: string): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    this.entries.delete(key);
    this.total -= entry.bytes;
    this.host.revoke(entry.url);
  }
}

const REFERRING = ['src', 'poster', 'href'];

/** The page's own host: real object URLs, and a look through the document for users. */
export const documentUrlHost: ObjectUrlHost = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
  shown: (url) => {
    const quoted = JSON.stringify(url);
    return document.querySelector(REFERRING.map((name) => `[${name}=${quoted}]`).join(',')) !== null;
  },
};
