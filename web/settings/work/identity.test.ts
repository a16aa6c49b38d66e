import { beforeAll, describe, expect, it } from 'vitest';
import { decodeBase64Any, IDENTITY_PROOF_LABEL, newNonce, verifyWorkIdentity } from './identity';

const COMPANY = 'acme';
const NONCE = 'AAECAwQFBgcICQoLDA0ODxAR';

const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const b64url = (bytes: Uint8Array) => b64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

async function keyPair() {
  const pair = (await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify'])) as CryptoKeyPair;
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  const sign = async (text: string) => new Uint8Array(await crypto.subtle.sign('Ed25519', pair.privateKey, new TextEncoder().encode(text)));
  return { raw, sign };
}

type Pair = Awaited<ReturnType<typeof keyPair>>;
let server: Pair;
let other: Pair;
let goodSig: Uint8Array;

beforeAll(async () => {
  server = await keyPair();
  other = await keyPair();
  goodSig = await server.sign(`${IDENTITY_PROOF_LABEL}\n${COMPANY}\n${NONCE}`);
});

const answer = (overrides: Record<string, unknown> = {}) => ({
  company_id: COMPANY,
  nonce: NONCE,
  server_pubkey: b64(server.raw),
  sig: b64url(goodSig),
  ...overrides,
});

it('the proof label is 23 bytes and a nonce is 24 base64url characters of 18 bytes', () => {
  expect(new TextEncoder().encode(IDENTITY_PROOF_LABEL)).toHaveLength(23);
  const nonce = newNonce();
  expect(nonce).toMatch(/^[A-Za-z0-9_-]{24}$/);
  expect(decodeBase64Any(nonce)).toHaveLength(18);
});

describe('verifyWorkIdentity', () => {
  it('accepts the right proof, whatever base64 form the key and signature come in', async () => {
    expect(await verifyWorkIdentity(answer(), b64url(server.raw), COMPANY, NONCE)).toBe(true);
    expect(await verifyWorkIdentity(answer({ sig: b64(goodSig) }), b64(server.raw).replace(/=+$/, ''), COMPANY, NONCE)).toBe(true);
  });

  it.each([
    ['another company', () => answer({ company_id: 'evil' })],
    ['an old nonce', () => answer({ nonce: 'BBECAwQFBgcICQoLDA0ODxAR' })],
    ['a signature made over another nonce', async () => answer({ sig: b64(await server.sign(`${IDENTITY_PROOF_LABEL}\n${COMPANY}\nother`)) })],
    ['a signature without the label', async () => answer({ sig: b64(await server.sign(`${COMPANY}\n${NONCE}`)) })],
    // The right nonce, and a valid signature, but made with a key the directory never published.
    ['its own key, validly signed', async () => answer({ server_pubkey: b64(other.raw), sig: b64(await other.sign(`${IDENTITY_PROOF_LABEL}\n${COMPANY}\n${NONCE}`)) })],
    ['a truncated signature', () => answer({ sig: b64(goodSig.slice(0, 63)) })],
    ['a signature that is not base64', () => answer({ sig: '%%%' })],
    ['a key of 31 bytes', () => answer({ server_pubkey: b64(server.raw.slice(0, 31)) })],
    ['a key missing', () => answer({ server_pubkey: undefined })],
    ['not an object', () => 'ok'],
    ['a list', () => [answer()]],
  ])('refuses %s', async (_why, make) => {
    expect(await verifyWorkIdentity(await make(), b64(server.raw), COMPANY, NONCE)).toBe(false);
  });

  it('refuses when the directory key itself is unusable', async () => {
    expect(await verifyWorkIdentity(answer(), b64(server.raw.slice(0, 16)), COMPANY, NONCE)).toBe(false);
    expect(await verifyWorkIdentity(answer(), 'not base64!', COMPANY, NONCE)).toBe(false);
  });
});

describe('decodeBase64Any', () => {
  it.each([
    ['AQID', [1, 2, 3]],
    ['AQI', [1, 2]],
    ['AQI=', [1, 2]],
    ['_-8', [255, 239]],
    ['/+8=', [255, 239]],
    ['', []],
  ])('%s decodes', (text, bytes) => {
    expect(Array.from(decodeBase64Any(text)!)).toEqual(bytes);
  });

  it.each([
    ['A', 'a length of 1 modulo 4'],
    ['AQIDB', 'a length of 1 modulo 4 after 4'],
    ['AQ=I', 'padding inside'],
    ['AQI==', 'too much padding'],
    ['A+_8', 'the two alphabets mixed'],
    ['AQ I', 'white space'],
  ])('%s is refused (%s)', (text) => {
    expect(decodeBase64Any(text)).toBeNull();
  });
});
