// The type a decrypted object URL gets. The sender chooses the type inside the sealed content, so
// only plain picture, video and sound types pass; anything else (an SVG picture that could run
// script, an HTML page) becomes an opaque download.
const SAFE = /^(image|video|audio)\/[a-z0-9.+-]+$/;

export function safeMediaType(mime: string): string {
  const type = mime.toLowerCase().split(';')[0].trim();
  if (!SAFE.test(type) || type.startsWith('image/svg')) return 'application/octet-stream';
  return type;
}
