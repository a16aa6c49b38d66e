// The cleartext head of an RFC 9420 MLSMessage: version, wire format, then (for public and
// private messages) the group id and the epoch. Read without any key, so the page can tell
// which epoch a message it could not open belongs to.

const PUBLIC_MESSAGE = 1;
const PRIVATE_MESSAGE = 2;

export interface MlsMessageHeader {
  groupId: Uint8Array;
  epoch: number;
}

/** Reads an RFC 9420 variable-length integer at `at`; null when it runs past the end or uses the reserved prefix. */
export function readVarint(bytes: Uint8Array, at: number): { value: number; next: number } | null {
  if (at >= bytes.length) return null;
  const prefix = bytes[at] >> 6;
  if (prefix === 3) return null;
  const size = 1 << prefix;
  if (at + size > bytes.length) return null;
  let value = bytes[at] & 0x3f;
  for (let i = 1; i < size; i++) value = value * 256 + bytes[at + i];
  return { value, next: at + size };
}

/** The group id and epoch of a public or private message; null for anything else or when truncated. */
export function mlsMessageHeader(bytes: Uint8Array): MlsMessageHeader | null {
  if (bytes.length < 5) return null;
  const wireFormat = (bytes[2] << 8) | bytes[3];
  if (wireFormat !== PUBLIC_MESSAGE && wireFormat !== PRIVATE_MESSAGE) return null;
  const length = readVarint(bytes, 4);
  if (!length) return null;
  const epochAt = length.next + length.value;
  if (epochAt + 8 > bytes.length) return null;
  let epoch = 0;
  for (let i = 0; i < 8; i++) epoch = epoch * 256 + bytes[epochAt + i];
  return { groupId: bytes.slice(length.next, epochAt), epoch };
}

/** The epoch of an MLS message, or null (see `mlsMessageHeader`). */
export function mlsMessageEpoch(bytes: Uint8Array): number | null {
  return mlsMessageHeader(bytes)?.epoch ?? null;
}
