// Seed-based choices for avatars: which default picture and which letter-tile colour.

/** "/avatars/bars_<k>.png", k = 1 + (32-bit FNV-1a of the seed's UTF-16 code units mod 6). */
export function defaultAvatarUrl(seed: string): string {
  let h = 2166136261;
  for (let i = 0; i < seed.length; i++) {
    h ^= seed.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return `/avatars/bars_${1 + (h % 6)}.png`;
}

/** h = h * 31 + unit over the UTF-16 code units, wrapped to signed 32 bits; index = |h| mod 8. */
export function letterColorIndex(seed: string): number {
  let h = 0;
  for (let i = 0; i < seed.length; i++) h = (Math.imul(h, 31) + seed.charCodeAt(i)) | 0;
  return Math.abs(h) % 8;
}

/** Letter-tile colours [background, letter] by index, per resolved theme. */
export const AVATAR_COLORS: Record<'light' | 'dark', ReadonlyArray<readonly [string, string]>> = {
  light: [
    ['#FFCDE4', '#3D0019'],
    ['#DCC0A0', '#5C4020'],
    ['#F792B0', '#6D0000'],
    ['#B728C5', '#FFC1FF'],
    ['#C9DDFF', '#0B2A5C'],
    ['#BDEFD0', '#0B4A26'],
    ['#FFE0B3', '#5C3300'],
    ['#D9D2FF', '#2A1A6E'],
  ],
  dark: [
    ['#991151', '#F9C8DC'],
    ['#B18655', '#D9C3A9'],
    ['#C12352', '#F49D9D'],
    ['#66216D', '#FFC1FF'],
    ['#1E4C9A', '#C9DDFF'],
    ['#1F6B3F', '#BDEFD0'],
    ['#8A5A14', '#FFE0B3'],
    ['#4A3A9E', '#D9D2FF'],
  ],
};

/** First character of the trimmed name in upper case, "?" for an empty name. */
export function avatarLetter(name: string | undefined): string {
  const first = [...(name ?? '').trim()][0];
  return first ? first.toUpperCase() : '?';
}
