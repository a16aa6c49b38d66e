import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { cached, type AssetFiles } from './asset-files';
import { packIco } from './ico';

// Colour pairs of the default person pictures (background, figure), taken from the light avatar tiles.
const AVATAR_PALETTES: ReadonlyArray<readonly [string, string]> = [
  ['#FFCDE4', '#3D0019'],
  ['#DCC0A0', '#5C4020'],
  ['#C9DDFF', '#0B2A5C'],
  ['#BDEFD0', '#0B4A26'],
  ['#FFE0B3', '#5C3300'],
  ['#D9D2FF', '#2A1A6E'],
];

// Bar heights (of 160) drawn behind the figure; each picture starts at its own offset.
const BAR_HEIGHTS = [64, 96, 52, 118, 80, 104, 58, 90];

/** Default person picture k (1..6): rounded bars behind a simple head-and-shoulders figure. */
export function avatarSvg(k: number): string {
  const [bg, ink] = AVATAR_PALETTES[(k - 1) % AVATAR_PALETTES.length];
  const bars = Array.from({ length: 7 }, (_, i) => {
    const h = BAR_HEIGHTS[(i + k * 3) % BAR_HEIGHTS.length];
    const x = 8 + i * 21;
    return `<rect x="${x}" y="${160 - h}" width="14" height="${h + 8}" rx="7" fill="${ink}" fill-opacity=".10"/>`;
  }).join('');
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160" viewBox="0 0 160 160">` +
    `<rect width="160" height="160" fill="${bg}"/>${bars}` +
    `<circle cx="80" cy="64" r="26" fill="${ink}" fill-opacity=".72"/>` +
    `<path d="M30 160c2-30 24-50 50-50s48 20 50 50z" fill="${ink}" fill-opacity=".72"/>` +
    `</svg>`
  );
}

type Sharp = typeof import('sharp');
let sharpModule: Promise<Sharp> | undefined;
const loadSharp = () => (sharpModule ??= import('sharp').then((m) => (m.default ?? m) as unknown as Sharp));

async function render(svg: string | Buffer, size: number, format: 'png' | 'webp'): Promise<Buffer> {
  const sharp = await loadSharp();
  const image = sharp(Buffer.from(svg), { density: 384 }).resize(size, size, { fit: 'contain', background: { r: 0, g: 0, b: 0, alpha: 0 } });
  return format === 'png' ? image.png({ compressionLevel: 9 }).toBuffer() : image.webp({ quality: 90, alphaQuality: 100 }).toBuffer();
}

async function renderWide(svg: Buffer, width: number, height: number): Promise<Buffer> {
  const sharp = await loadSharp();
  return sharp(svg, { density: 384 }).resize(width, height).png({ compressionLevel: 9 }).toBuffer();
}

/** Brand images, root page icons, default pictures, wallpaper and date ornament. */
export function brandFiles(sourceDir: string): AssetFiles {
  const source = (name: string) => readFile(path.join(sourceDir, name));
  const files: AssetFiles = new Map();
  files.set('/brand/velmor_badge.webp', cached(async () => render(await source('badge.svg'), 256, 'webp')));
  files.set('/brand/velmor_mark.webp', cached(async () => render(await source('mark.svg'), 256, 'webp')));
  files.set('/brand/doodles.svg', cached(() => source('doodles.svg')));
  files.set('/brand/date_ornament.png', cached(async () => renderWide(await source('date_ornament.svg'), 240, 48)));
  // The root icons show the square brand mark (the badge) at the sizes browsers ask for.
  files.set('/favicon.png', cached(async () => render(await source('badge.svg'), 64, 'png')));
  files.set('/apple-touch-icon.png', cached(async () => render(await source('badge.svg'), 180, 'png')));
  files.set('/icon-192.png', cached(async () => render(await source('badge.svg'), 192, 'png')));
  files.set('/icon-512.webp', cached(async () => render(await source('badge.svg'), 512, 'webp')));
  files.set(
    '/favicon.ico',
    cached(async () => {
      const svg = await source('badge.svg');
      const sizes = [16, 32, 48];
      return packIco(await Promise.all(sizes.map(async (size) => ({ size, png: await render(svg, size, 'png') }))));
    }),
  );
  for (let k = 1; k <= 6; k++) files.set(`/avatars/bars_${k}.png`, cached(() => render(avatarSvg(k), 160, 'png')));
  return files;
}
