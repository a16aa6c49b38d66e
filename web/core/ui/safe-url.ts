/**
 * Addresses that come from the server reach href/src only when they are https: or blob:;
 * anything else (javascript:, data:, relative or malformed addresses) gives undefined. A build
 * whose media host is plain http (the local variant, against a server on this machine) also admits
 * http addresses on exactly that host; a build with an https media host admits no http at all.
 */
export function safeMediaUrlFor(url: string | null | undefined, mediaHost: string): string | undefined {
  if (!url) return undefined;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return undefined;
  }
  if (parsed.protocol === 'https:' || parsed.protocol === 'blob:') return parsed.href;
  return parsed.protocol === 'http:' && parsed.origin === plainHttpOrigin(mediaHost) ? parsed.href : undefined;
}

function plainHttpOrigin(host: string): string | undefined {
  try {
    const parsed = new URL(host);
    return parsed.protocol === 'http:' ? parsed.origin : undefined;
  } catch {
    return undefined;
  }
}

/** `safeMediaUrlFor` with this build's media host. */
export function safeMediaUrl(url: string | null | undefined): string | undefined {
  return safeMediaUrlFor(url, __VELMOR_MEDIA_HOST__);
}
