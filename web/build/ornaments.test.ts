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

it('draws something visible for every symbol: a shape the renderer collapses (an arc too short for its chord, say) is caught', async () => {
  const empty: string[] = [];
  for (const [path, produce] of ornamentFiles()) {
    const { data } = await sharp(await produce()).ensureAlpha().raw().toBuffer({ resolveWithObject: true });
    let painted = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 128) painted += 1;
    // A symbol covers at least a twentieth of its square.
    if (painted < 500) empty.push(`${path}: ${painted}`);
  }
  expect(empty).toEqual([]);
});
