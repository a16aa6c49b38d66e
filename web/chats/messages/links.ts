// Links inside message text: "http://" or "https://" and a run of at least two characters that
// are neither blanks nor "<", without the punctuation that ends a sentence. Links to an invite of
// the share address become links inside the app.
import { EXTERNAL_LINKS } from '../../session';

export type TextPiece =
  | { kind: 'text'; text: string }
  | { kind: 'link'; text: string; href: string }
  | { kind: 'invite'; text: string; code: string };

const CANDIDATE = /https?:\/\/[^\s<]+/g;
const TRAILING = /[.,:;"')\]!?]+$/;
const INVITE_CODE = /^[A-Za-z0-9_-]+$/;

/** The invite code when the link opens an invite of the share address. */
export function inviteCodeOf(link: string, shareBase: string = EXTERNAL_LINKS.share): string | null {
  const prefix = `${shareBase}/j/`;
  if (!link.startsWith(prefix)) return null;
  const code = link.slice(prefix.length);
  return INVITE_CODE.test(code) ? code : null;
}

export function splitLinks(text: string, shareBase: string = EXTERNAL_LINKS.share): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const match of text.matchAll(CANDIDATE)) {
    const link = match[0].replace(TRAILING, '');
    const scheme = link.startsWith('https://') ? 8 : 7;
    if (link.length - scheme < 2) continue;
    const start = match.index;
    if (start > at) pieces.push({ kind: 'text', text: text.slice(at, start) });
    const code = inviteCodeOf(link, shareBase);
    pieces.push(code !== null ? { kind: 'invite', text: link, code } : { kind: 'link', text: link, href: link });
    at = start + link.length;
  }
  if (at < text.length) pieces.push({ kind: 'text', text: text.slice(at) });
  return pieces;
}
