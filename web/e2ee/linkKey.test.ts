import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { openDb } from '../session';
import { compressLinkKey, generateLinkKey, LINK_DB, saveLinkKey } from './linkKey';

function fromBase64Url(text: string): Uint8Array<ArrayBuffer> {
  const standard = text.replace(/-/g, '+').replace(/_/g, '/');
  return Uint8Array.from(atob(standard + '='.repeat((4 - (standard.length % 4)) % 4)), (c) => c.charCodeAt(0));
}

describe('link key', () => {
  it('the compressed form is 44 characters that decode back to the same public point', async () => {
    const key = await generateLinkKey();
    expect(key.pub).toHaveLength(65);
    expect(key.priv.extractable).toBe(false);
    expect(key.priv.usages).toEqual(['deriveBits']);

    const text = compressLinkKey(key.pub);
    expect(text).toMatch(/^[A-Za-z0-9_-]{44}$/);
    const compressed = fromBase64Url(text);
    expect(compressed[0]).toBe(key.pub[64] & 1 ? 0x03 : 0x02);
    const imported = await crypto.subtle.importKey('raw', compressed, { name: 'ECDH', namedCurve: 'P-256' }, true, []);
    expect(new Uint8Array(await crypto.subtle.exportKey('raw', imported))).toEqual(key.pub);
  });

  it.each([
    ['an odd Y', 1, 0x03],
    ['an even Y', 2, 0x02],
  ])('a point with %s gets the prefix %i', (_, lastByte, prefix) => {
    const pub = new Uint8Array(65).fill(7);
    pub[0] = 0x04;
    pub[64] = lastByte;
    expect(fromBase64Url(compressLinkKey(pub))[0]).toBe(prefix);
  });

  it('refuses anything but a 65-byte uncompressed point', () => {
    expect(() => compressLinkKey(new Uint8Array(33))).toThrow();
    expect(() => compressLinkKey(new Uint8Array(65))).toThrow();
  });

  it('saving writes the link and drops a legacy pending record in the same step', async () => {
    const seed = await openDb(LINK_DB, ['keys']);
    await seed.write(['keys'], (ops) => ops.put('keys', 'pending', { done: [1] }));
    seed.close();

    const key = await generateLinkKey();
    const before = Date.now();
    await saveLinkKey(key);

    const db = await openDb(LINK_DB, ['keys']);
    const entries = await db.entries<{ priv: CryptoKey; pub: Uint8Array; at: number }>('keys');
    db.close();
    expect(entries.map(([name]) => name)).toEqual(['link']);
    const link = entries[0][1];
    expect(Array.from(link.pub)).toEqual(Array.from(key.pub));
    expect(link.priv.type).toBe('private');
    expect(link.at).toBeGreaterThanOrEqual(before);
  });
});
