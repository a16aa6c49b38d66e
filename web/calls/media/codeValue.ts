// The `code` participant attribute of the verification code exchange: "v1:<epoch>:<item>[:<item>]",
// each item 32 bytes in base64url without padding.

export interface CodeValue {
  epoch: number;
  items: Uint8Array[];
}

const ITEM_BYTES = 32;

export function base64url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** Decodes base64url (standard "+" and "/" accepted too; padding completed); undefined when invalid. */
export function fromBase64url(text: string): Uint8Array | undefined {
  const bare = text.replace(/=+$/, '');
  if (!/^[A-Za-z0-9\-_+/]*$/.test(bare) || bare.length % 4 === 1) return undefined;
  const standard = bare.replace(/-/g, '+').replace(/_/g, '/');
  try {
    const binary = atob(standard + '='.repeat((4 - (standard.length % 4)) % 4));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return undefined;
  }
}

export function formatCodeValue(epoch: number, items: Uint8Array[]): string {
  return ['v1', String(epoch), ...items.map(base64url)].join(':');
}

export function parseCodeValue(value: string | undefined): CodeValue | undefined {
  if (!value) return undefined;
  const parts = value.split(':');
  if (parts.length < 3 || parts[0] !== 'v1' || !/^[0-9]+$/.test(parts[1])) return undefined;
  const items: Uint8Array[] = [];
  for (const part of parts.slice(2)) {
    const item = fromBase64url(part);
    if (!item || item.length !== ITEM_BYTES) return undefined;
    items.push(item);
  }
  return { epoch: Number(parts[1]), items };
}

/** Equal bytes, compared without an early exit. */
export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}
