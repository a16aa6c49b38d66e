// How the phone seals one history part for a linked device, written from the format with Node's
// own crypto (an implementation apart from the page's): a fresh P-256 key per part, the part key
// from ECDH with the device's link key and HKDF-SHA-256 under the shared salt label, the
// serialized `HistoryPart` compressed with gzip, then the attachment cipher (AES-256-GCM over
// 64 KiB chunks, a nonce of the chunk's index and last flag).
import { createCipheriv, createECDH, ECDH, hkdfSync } from 'node:crypto';
import { gzipSync } from 'node:zlib';
import { create, toBinary, type MessageInitShape } from '@bufbuild/protobuf';
import { PART_KEY_SALT } from '../../web/e2ee/history/partKeySalt';
import { HistoryPartSchema } from './wire';

const CURVE = 'prime256v1';
const CHUNK = 65_536;

export type HistoryPartInit = MessageInitShape<typeof HistoryPartSchema>;

/** A link key as the QR value carries it (33-byte compressed, unpadded base64url) as the raw 65-byte point. */
export function linkKeyFromQr(qrValue: string): Buffer | null {
  const k = /[?&]k=([A-Za-z0-9_-]+)/.exec(qrValue)?.[1];
  if (!k) return null;
  try {
    return ECDH.convertKey(Buffer.from(k, 'base64url'), CURVE, undefined, undefined, 'uncompressed') as Buffer;
  } catch {
    return null;
  }
}

/** A fresh key pair standing for the link of some other device. */
export function otherLinkKey(): Buffer {
  const ecdh = createECDH(CURVE);
  return ecdh.generateKeys();
}

function nonce(index: number, last: boolean): Buffer {
  const bytes = Buffer.alloc(12);
  bytes.writeBigUInt64BE(BigInt(index), 3);
  bytes[11] = last ? 1 : 0;
  return bytes;
}

/** The attachment cipher. */
export function encryptMedia(plaintext: Uint8Array, key: Uint8Array): Buffer {
  const chunks = Math.max(1, Math.ceil(plaintext.length / CHUNK));
  const out: Buffer[] = [];
  for (let i = 0; i < chunks; i++) {
    const cipher = createCipheriv('aes-256-gcm', key, nonce(i, i === chunks - 1));
    out.push(cipher.update(plaintext.subarray(i * CHUNK, (i + 1) * CHUNK)), cipher.final(), cipher.getAuthTag());
  }
  return Buffer.concat(out);
}

/** The part key for a phone key pair and a link's 65-byte public key. */
export function partKey(phone: ECDH, linkPub: Buffer): Buffer {
  const shared = phone.computeSecret(linkPub);
  const info = Buffer.concat([phone.getPublicKey(), linkPub]);
  return Buffer.from(hkdfSync('sha256', shared, Buffer.from(PART_KEY_SALT, 'ascii'), info, 32));
}

/** The part sealed for the link: its bytes and the phone's public key for it (65 bytes). */
export function sealHistoryPart(part: HistoryPartInit, linkPub: Buffer): { ciphertext: Buffer; phonePub: Buffer } {
  const phone = createECDH(CURVE);
  phone.generateKeys();
  const packed = gzipSync(toBinary(HistoryPartSchema, create(HistoryPartSchema, part)));
  return { ciphertext: encryptMedia(packed, partKey(phone, linkPub)), phonePub: phone.getPublicKey() };
}
