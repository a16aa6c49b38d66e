import path from 'node:path';
import sharp from 'sharp';
import { describe, expect, it } from 'vitest';
import { packageResolver } from './asset-files';
import { brandFiles } from './brand';
import { fontFaceCss, onestFaces, parseUnicodeRanges } from './fonts';
import { packIco } from './ico';
import { ICON_SOURCES } from './icon-sources';
import { flagFiles, iconFiles } from './icons';

const webRoot = path.resolve(__dirname, '..');
const packageDir = packageResolver(webRoot);

describe('packIco', () => {
  it('writes a directory that points at each PNG', () => {
    const a = Buffer.from('PNG-A');
    const b = Buffer.from('PNG-BB');
    const ico = packIco([
      { size: 16, png: a },
      { size: 256, png: b },
    ]);
    expect(ico.readUInt16LE(2)).toBe(1);
    expect(ico.readUInt16LE(4)).toBe(2);
    // entry 1
    expect(ico.readUInt8(6)).toBe(16);
    expect(ico.readUInt32LE(6 + 8)).toBe(a.length);
    const offA = ico.readUInt32LE(6 + 12);
    expect(ico.subarray(offA, offA + a.length).toString()).toBe('PNG-A');
    // entry 2: 256 is written as 0
    expect(ico.readUInt8(22)).toBe(0);
    const offB = ico.readUInt32LE(22 + 12);
    expect(ico.subarray(offB).toString()).toBe('PNG-BB');
  });
});

describe('fonts', () => {
  it('reads each subset\'s unicode range from a fontsource style sheet', () => {
    const css = `/* onest-cyrillic-ext-400-normal */
@font-face { font-family: 'Onest'; unicode-range: U+0460-052F,U+20B4; }
/* onest-latin-400-normal */
@font-face { font-family: 'Onest'; unicode-range: U+0000-00FF; }`;
    expect([...parseUnicodeRanges(css)]).toEqual([
      ['cyrillic-ext', 'U+0460-052F,U+20B4'],
      ['latin', 'U+0000-00FF'],
    ]);
  });

  it('serves five weights with the Kyrgyz letters covered', async () => {
    const faces = await onestFaces(packageDir);
    expect(new Set(faces.map((f) => f.weight))).toEqual(new Set([300, 400, 500, 600, 700]));
    // Ң U+04A2, Ө U+04E8, Ү U+04AE must fall into a served range.
    const covered = (cp: number) =>
      faces.some((f) =>
        f.unicodeRange.split(',').some((r) => {
          const [lo, hi] = r.replace('U+', '').split('-').map((h) => parseInt(h, 16));
          return cp >= lo && cp <= (hi ?? lo);
        }),
      );
    for (const cp of [0x04a2, 0x04e8, 0x04ae, 0x0416, 0x0041]) expect(covered(cp)).toBe(true);
    expect(fontFaceCss(faces)).toContain('font-display:swap');
  });
});

describe('generated public files', () => {
  it('has a single-colour SVG for every icon name', async () => {
    const files = iconFiles(path.join(webRoot, 'assets-src', 'icons'), packageDir);
    for (const name of Object.keys(ICON_SOURCES)) {
      const svg = (await files.get(`/icons/${name}.svg`)!()).toString();
      expect(svg, name).toMatch(/^<svg[^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
      expect(svg, name).not.toMatch(/<script|on\w+=/i);
    }
    const licences = (await files.get('/icons/LICENSES.md')!()).toString();
    for (const set of ['Lucide', 'Phosphor', 'Fluent', 'Solar', 'Bootstrap']) expect(licences).toContain(set);
  });

  it('has the four login flags', async () => {
    const files = flagFiles(['kg', 'kz', 'ru', 'uz'], packageDir);
    for (const code of ['kg', 'kz', 'ru', 'uz']) expect((await files.get(`/flags/${code}.svg`)!()).toString()).toMatch(/^<svg/);
  });

  it('renders the brand images and default pictures at their sizes', async () => {
    const files = brandFiles(path.join(webRoot, 'assets-src', 'brand'));
    const expected: Array<[string, string, number, number]> = [
      ['/apple-touch-icon.png', 'png', 180, 180],
      ['/icon-192.png', 'png', 192, 192],
      ['/icon-512.webp', 'webp', 512, 512],
      ['/favicon.png', 'png', 64, 64],
      ['/brand/velmor_badge.webp', 'webp', 256, 256],
      ['/brand/velmor_mark.webp', 'webp', 256, 256],
      ['/brand/date_ornament.png', 'png', 240, 48],
      ...[1, 2, 3, 4, 5, 6].map((k): [string, string, number, number] => [`/avatars/bars_${k}.png`, 'png', 160, 160]),
    ];
    for (const [file, format, width, height] of expected) {
      const meta = await sharp(await files.get(file)!()).metadata();
      expect({ file, format: meta.format, width: meta.width, height: meta.height }).toEqual({ file, format, width, height });
    }
    const ico = await files.get('/favicon.ico')!();
    expect(ico.readUInt16LE(4)).toBe(3);
    expect((await files.get('/brand/doodles.svg')!()).toString()).toContain('<svg');
  });
});
