// Renders the program's icon files from the brand mark at build time (with the web build's sharp):
//   node render_icons.mjs <brand badge.svg> <output folder>
// writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.icns and
// icons/icon.ico (PNG images of 16, 24, 32, 48, 64 and 256 pixels, 32 bits per pixel: the icon
// group that the Windows executable carries as resource 32512), and icon-32.rgba, the 32-pixel
// image as raw RGBA rows, which the Windows tests compare the loaded icon with.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const sharp = createRequire(join(here, '../../web/package.json'))('sharp');

export const ICO_SIZES = [16, 24, 32, 48, 64, 256];
const ICNS_TYPES = [['icp4', 16], ['icp5', 32], ['icp6', 64], ['ic07', 128], ['ic08', 256], ['ic09', 512]];

function render(svg, size) {
  return sharp(svg, { density: 384 })
    .resize(size, size, { fit: 'contain', background: { r: 0, g: 0, b: 0, alpha: 0 } })
    .ensureAlpha();
}

// ICONDIR, one ICONDIRENTRY per image (0 stands for 256), then the PNG images themselves.
export function icoFile(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const entry = 6 + 16 * i;
    header.writeUInt8(size % 256, entry);
    header.writeUInt8(size % 256, entry + 1);
    header.writeUInt16LE(1, entry + 4);  // colour planes
    header.writeUInt16LE(32, entry + 6);  // bits per pixel
    header.writeUInt32LE(png.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((image) => image.png)]);
}

// "icns", the file's length, then per image its four-letter type, its length and a PNG.
export function icnsFile(images) {
  const parts = images.map(({ type, png }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'latin1');
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'latin1');
  head.writeUInt32BE(8 + parts.reduce((sum, part) => sum + part.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

async function main([source, out]) {
  const svg = readFileSync(source);
  const png = (size) => render(svg, size).png({ compressionLevel: 9 }).toBuffer();
  mkdirSync(join(out, 'icons'), { recursive: true });
  writeFileSync(join(out, 'icons/32x32.png'), await png(32));
  writeFileSync(join(out, 'icons/128x128.png'), await png(128));
  writeFileSync(join(out, 'icons/128x128@2x.png'), await png(256));
  writeFileSync(join(out, 'icons/icon.ico'), icoFile(await Promise.all(ICO_SIZES.map(async (size) => ({ size, png: await png(size) })))));
  writeFileSync(join(out, 'icons/icon.icns'), icnsFile(await Promise.all(ICNS_TYPES.map(async ([type, size]) => ({ type, png: await png(size) })))));
  // The 32-pixel PNG decoded again, so that the expectation is exactly what the icon file holds.
  writeFileSync(join(out, 'icon-32.rgba'), await sharp(await png(32)).ensureAlpha().raw().toBuffer());
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main(process.argv.slice(2));
