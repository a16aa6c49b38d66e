import { createHash, createHmac } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { callCodeSymbols, ornamentLabelKey, ornamentUrl } from '../code/ornaments';
import { CallCodeExchange, type CodeExchangeOptions } from './CallCodeExchange';
import { base64url, formatCodeValue, parseCodeValue } from './codeValue';

// Stand-ins with the shape of the module's derivations (the module's own tests check the real ones).
const commit = (epoch: number, nonce: Uint8Array) =>
  new Uint8Array(createHash('sha256').update(`commit:${epoch}:`).update(nonce).digest());
const derive = (secret: Uint8Array, epoch: number, n1: Uint8Array, n2: Uint8Array) =>
  new Uint8Array(createHmac('sha256', secret).update(`code:${epoch}:`).update(n1).update(n2).digest());

const secret = (fill: number) => new Uint8Array(32).fill(fill);

interface Side {
  exchange: CallCodeExchange;
  published: string[];
  shown: number[][];
  logs: string[];
}

function side(caller: boolean, over: Partial<CodeExchangeOptions> = {}): Side {
  const s: Side = { published: [], shown: [], logs: [], exchange: undefined as unknown as CallCodeExchange };
  s.exchange = new CallCodeExchange({
    caller,
    publish: async (value) => void s.published.push(value),
    onCode: (symbols) => void s.shown.push(symbols),
    commit,
    derive,
    log: (text) => void s.logs.push(text),
    ...over,
  });
  return s;
}

/** Hands each side's latest `code` attribute and epoch range to the other until nothing changes. */
function relay(a: Side, b: Side, ranges: { a: string; b: string }, tamper?: (value: string) => string): void {
  for (let round = 0; round < 6; round++) {
    const lastA = a.published.at(-1);
    const lastB = b.published.at(-1);
    b.exchange.peerChanged('A', { e2ee: ranges.a, ...(lastA ? { code: tamper ? tamper(lastA) : lastA } : {}) });
    a.exchange.peerChanged('B', { e2ee: ranges.b, ...(lastB ? { code: lastB } : {}) });
  }
}

describe('verification code exchange', () => {
  it('both sides show the same symbols, derived with the caller\'s nonce first', () => {
    const a = side(true);
    const b = side(false);
    for (const s of [a, b]) {
      s.exchange.addSecret({ epoch: 4, secret: secret(4) });
      s.exchange.addSecret({ epoch: 5, secret: secret(5) });
      s.exchange.attach();
    }
    relay(a, b, { a: '4-5', b: '4-5' });
    expect(a.published.map((v) => v.split(':').length)).toEqual([3, 4]);
    expect(a.published[0].startsWith('v1:5:')).toBe(true);
    expect(b.published).toHaveLength(1);
    expect(a.shown).toHaveLength(1);
    expect(b.shown).toEqual(a.shown);
    expect(a.shown[0]).toHaveLength(4);
  });

  it('the caller commits only to an epoch the callee announced and it holds', () => {
    const a = side(true);
    a.exchange.addSecret({ epoch: 7, secret: secret(7) });
    a.exchange.attach();
    a.exchange.peerChanged('B', { e2ee: '5-6' });
    expect(a.published).toEqual([]);
    a.exchange.peerChanged('B', { e2ee: '5-7' });
    expect(a.published).toHaveLength(1);
    expect(parseCodeValue(a.published[0])?.epoch).toBe(7);
  });

  it('the callee answers only once it holds the committed epoch\'s secret', () => {
    const b = side(false);
    b.exchange.attach();
    const commitment = formatCodeValue(9, [commit(9, new Uint8Array(32))]);
    b.exchange.peerChanged('A', { code: commitment });
    expect(b.published).toEqual([]);
    b.exchange.addSecret({ epoch: 9, secret: secret(9) });
    expect(b.published).toHaveLength(1);
  });

  it('a reveal that does not match the commitment leaves the callee without symbols', () => {
    const a = side(true);
    const b = side(false);
    for (const s of [a, b]) {
      s.exchange.addSecret({ epoch: 1, secret: secret(1) });
      s.exchange.attach();
    }
    const otherNonce = base64url(new Uint8Array(32).fill(9));
    relay(a, b, { a: '1-1', b: '1-1' }, (value) => {
      const parts = value.split(':');
      return parts.length === 4 ? [...parts.slice(0, 3), otherNonce].join(':') : value;
    });
    expect(a.shown).toHaveLength(1);
    expect(b.shown).toEqual([]);
    expect(b.logs).toEqual(['call code: revealed nonce does not match the commitment']);
  });

  it('only the first remote identity counts as the peer', () => {
    const a = side(true);
    a.exchange.addSecret({ epoch: 2, secret: secret(2) });
    a.exchange.attach();
    a.exchange.peerChanged('B', {});
    a.exchange.peerChanged('C', { e2ee: '2-2' });
    expect(a.published).toEqual([]);
  });

  it.each([
    ['31-byte item', `v1:3:${base64url(new Uint8Array(31))}`],
    ['33-byte item', `v1:3:${base64url(new Uint8Array(33))}`],
    ['no item', 'v1:3'],
    ['other version', `v2:3:${base64url(new Uint8Array(32))}`],
    ['signed epoch', `v1:-3:${base64url(new Uint8Array(32))}`],
    ['bad characters', `v1:3:${'*'.repeat(43)}`],
  ])('a value with a %s does not parse', (_name, value) => {
    expect(parseCodeValue(value)).toBeUndefined();
  });

  it('accepts the standard alphabet and padding in items', () => {
    const bytes = new Uint8Array(32).fill(0xfb);
    const standard = btoa(String.fromCharCode(...bytes));
    expect(parseCodeValue(`v1:0:${standard}`)?.items[0]).toEqual(bytes);
  });
});

describe('ornaments', () => {
  it('symbols are the bytes at 7, 15, 23 and 31 modulo 32', () => {
    const code = new Uint8Array(32);
    [code[7], code[15], code[23], code[31]] = [0, 31, 32, 255];
    expect(callCodeSymbols(code)).toEqual([0, 31, 0, 31]);
    expect([ornamentUrl(0), ornamentUrl(31)]).toEqual(['/ornaments/ram_horns.svg', '/ornaments/eagle.svg']);
    expect([ornamentLabelKey(24), ornamentLabelKey(25), ornamentLabelKey(3)]).toEqual([
      'ornament.wolfTeeth',
      'ornament.nineRhombi',
      'ornament.tumar',
    ]);
    expect(() => callCodeSymbols(new Uint8Array(31))).toThrow('call code is too short');
  });
});
