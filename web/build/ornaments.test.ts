import sharp from 'sharp';
import { expect, it } from 'vitest';
import { ORNAMENTS } from '../calls/code/ornaments';
import { ornamentFiles } from './ornaments';

it('draws every ornament the calls code names, each a valid 100 x 100 SVG', async () => {
  const files = ornamentFiles();
  expect([...files.keys()].sort()).toEqual(ORNAMENTS.map((name) => `/ornaments/${name}.svg`).sort());
  let total = 0;
  for (const produce of files.values()) {
    const svg = await produce();
    total += svg.length;
    const { width, height } = await sharp(svg).metadata();
    expect([width, height]).toEqual([100, 100]);
  }
  expect(total).toBeLessThan(20_000);
});
