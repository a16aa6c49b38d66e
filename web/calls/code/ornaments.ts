// The 32 ornaments that show the verification code of an encrypted one-to-one call.
import { translate } from '../../core/i18n';

export const ORNAMENTS = [
  'ram_horns', 'moon_horns', 'four_horns', 'tumar', 'sun', 'moon', 'star', 'tunduk',
  'mountains', 'waves', 'tulip', 'leaf', 'archa', 'badam', 'flower', 'camel',
  'paw', 'horse', 'yurt', 'komuz', 'kalpak', 'piala', 'nan', 'kumgan',
  'wolf_teeth', 'nine_rhombi', 'chain', 'bow', 'comb', 'kazan', 'fire', 'eagle',
] as const;

export type OrnamentName = (typeof ORNAMENTS)[number];

/** Four ornament indexes from the code bytes: the bytes at 7, 15, 23 and 31, modulo 32. */
export function callCodeSymbols(code: Uint8Array): number[] {
  if (code.length < 32) throw new Error('call code is too short');
  return [7, 15, 23, 31].map((position) => code[position] % ORNAMENTS.length);
}

export function ornamentUrl(index: number): string {
  return `/ornaments/${ORNAMENTS[index]}.svg`;
}

/** "ornament." + the name with each "_x" turned into "X". */
export function ornamentLabelKey(index: number): string {
  return `ornament.${ORNAMENTS[index].replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase())}`;
}

export function ornamentLabel(index: number): string {
  return translate(ornamentLabelKey(index));
}
