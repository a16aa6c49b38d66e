/**
 * Addresses that come from the server reach href/src only when they are https: or blob:;
 * anything else (javascript:, data:, relative or malformed addresses) gives undefined.
 */
export function safeMediaUrl(url: string | null | undefined): string | undefined {
  if (!url) return undefined;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return undefined;
  }
  return parsed.protocol === 'https:' || parsed.protocol === 'blob:' ? parsed.href : undefined;
}
