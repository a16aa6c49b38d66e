// The one link key of this page load: made on first need, shared by every QR code shown until a
// QR login is approved, then forgotten so that a later login makes a new one.
import { compressLinkKey, generateLinkKey, type LinkKey } from '../e2ee/linkKey';

let pending: Promise<LinkKey | null> | null = null;

/** The page's key, or null when it cannot be made (the codes then carry no key). */
export function pageLinkKey(): Promise<LinkKey | null> {
  if (!pending) {
    const made = generateLinkKey().catch((error: unknown) => {
      console.warn('e2e: link key', error);
      if (pending === made) pending = null; // the next code tries again
      return null;
    });
    pending = made;
  }
  return pending;
}

/** Hands out the page's key and forgets it. */
export async function takePageLinkKey(): Promise<LinkKey | null> {
  const current = pending;
  pending = null;
  return current ? await current : null;
}

/** The text encoded in the QR code: the server's value, plus "&k=" and the key when there is one. */
export function qrValue(qr: string, key: LinkKey | null): string {
  return key ? `${qr}&k=${compressLinkKey(key.pub)}` : qr;
}
