// Who a device is and which group belongs to a chat: the device identity `<userId>/<deviceId>`
// (the credential of its MLS leaf) and the 16-byte group id made of the chat's UUID.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export const utf8Bytes = (text: string): Uint8Array => encoder.encode(text);

/** The device's MLS identity text. */
export function deviceIdentity(userId: string, deviceId: string): string {
  return `${userId}/${deviceId}`;
}

/** The device id inside an identity: the part after the first "/"; null when that "/" is missing, first or last. */
export function deviceIdOfIdentity(identity: Uint8Array): string | null {
  const text = decoder.decode(identity);
  const slash = text.indexOf('/');
  if (slash <= 0 || slash === text.length - 1) return null;
  return text.slice(slash + 1);
}

/** The user id inside an identity (the part before the first "/"); null when malformed. */
export function userIdOfIdentity(identity: Uint8Array): string | null {
  const text = decoder.decode(identity);
  const slash = text.indexOf('/');
  if (slash <= 0 || slash === text.length - 1) return null;
  return text.slice(0, slash);
}

/** The MLS group id of a chat: the 16 bytes of its UUID. */
export function groupIdOf(chatId: string): Uint8Array {
  const hex = chatId.replace(/-/g, '');
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new Error(`bad chat id ${chatId}`);
  return fromHex(hex);
}

/** Lowercase hexadecimal, two digits per byte. */
export function toHex(bytes: Uint8Array): string {
  let out = '';
  for (const byte of bytes) out += byte.toString(16).padStart(2, '0');
  return out;
}

export function fromHex(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
