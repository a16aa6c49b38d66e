// Addresses from the server reach src and href only through the media hook and only when they are
// http(s) or object URLs: a "javascript:" or "data:" address in a message never becomes a link.
import { mediaUrl } from '../../session';

const ALLOWED = new Set(['https:', 'http:', 'blob:']);

export function mediaAddress(url: string | undefined | null): string | undefined {
  if (!url) return undefined;
  let parsed: URL;
  try {
    parsed = new URL(mediaUrl(url));
  } catch {
    return undefined;
  }
  return ALLOWED.has(parsed.protocol) ? parsed.href : undefined;
}
