import { cached, type AssetFiles } from './asset-files';

// The 32 ornaments of the call verification code (/ornaments/<name>.svg): simple drawings on a
// 100 x 100 view box in each ornament's colours. The order and names are the ones the calls code
// derives symbols into; each drawing only has to be told apart at 28 px.
type Drawing = (c: string[]) => string;

const horns = (c: string[], curl: number) =>
  `<path d="M50 82V52M50 52C40 30 14 ${curl} 20 56c4 12 18 8 14-2M50 52c10-22 36-${100 - curl - 22} 30 4c-4 12-18 8-14-2" fill="none" stroke="${c[0]}" stroke-width="8" stroke-linecap="round"/>`;
const diamond = (x: number, y: number, r: number, fill: string) =>
  `<path d="M${x} ${y - r}L${x + r} ${y}L${x} ${y + r}L${x - r} ${y}Z" fill="${fill}"/>`;

const DRAWINGS: Record<string, Drawing> = {
  ram_horns: (c) => horns(c, 26),
  moon_horns: (c) => `<path d="M22 30a34 34 0 0 0 56 0a28 28 0 0 1-56 0Z" fill="${c[0]}"/><path d="M50 56v28" stroke="${c[0]}" stroke-width="8" stroke-linecap="round"/>`,
  four_horns: (c) =>
    [0, 90, 180, 270].map((a) => `<path transform="rotate(${a} 50 50)" d="M50 50C50 30 30 20 22 28c-6 6 2 16 10 10" fill="none" stroke="${c[0]}" stroke-width="7" stroke-linecap="round"/>`).join(''),
  tumar: (c) => `<path d="M50 14L86 76H14Z" fill="none" stroke="${c[0]}" stroke-width="7" stroke-linejoin="round"/><circle cx="50" cy="58" r="9" fill="${c[0]}"/>`,
  sun: (c) =>
    `<circle cx="50" cy="50" r="18" fill="${c[0]}"/>` +
    Array.from({ length: 8 }, (_, i) => `<path transform="rotate(${i * 45} 50 50)" d="M50 8v16" stroke="${c[0]}" stroke-width="7" stroke-linecap="round"/>`).join(''),
  // The inner arc is wider than the outer half circle (radius above half its 76-unit chord), so it
  // bulges less and leaves a crescent.
  moon: (c) => `<path d="M62 12a38 38 0 1 0 0 76a48 48 0 0 1 0-76Z" fill="${c[0]}"/>`,
  star: (c) => `<path d="M50 8l11 29h31l-25 19 9 30-26-18-26 18 9-30-25-19h31Z" fill="${c[0]}"/>`,
  tunduk: (c) =>
    `<circle cx="50" cy="50" r="36" fill="none" stroke="${c[0]}" stroke-width="7"/><path d="M24 36h52M24 64h52M36 24v52M64 24v52" stroke="${c[0]}" stroke-width="6"/>`,
  mountains: (c) => `<path d="M6 84L36 30l18 30 12-18 28 42Z" fill="${c[0]}"/><path d="M29 43l7-13 7 13-7 5Z" fill="${c[1]}"/>`,
  waves: (c) =>
    [30, 50, 70].map((y) => `<path d="M8 ${y}q10-12 21 0t21 0 21 0 21 0" fill="none" stroke="${c[0]}" stroke-width="7" stroke-linecap="round"/>`).join(''),
  tulip: (c) => `<path d="M50 92V50" stroke="${c[0]}" stroke-width="6"/><path d="M50 70c-14 0-22-8-24-18 12 0 20 6 24 18Z" fill="${c[0]}"/><path d="M28 18l11 12 11-16 11 16 11-12v18a22 22 0 0 1-44 0Z" fill="${c[1]}"/>`,
  leaf: (c) => `<path d="M16 84C16 40 44 16 86 14 84 58 60 84 16 84Z" fill="${c[0]}"/><path d="M22 78L70 30" stroke="#ffffff66" stroke-width="4"/>`,
  archa: (c) => `<path d="M50 8L76 44H62L82 70H18L38 44H24Z" fill="${c[0]}"/><rect x="44" y="70" width="12" height="20" fill="${c[1]}"/>`,
  badam: (c) => `<path d="M50 10c26 20 30 52 10 74-6 6-14 6-20 0C20 62 24 30 50 10Z" fill="${c[0]}"/><path d="M50 24c8 14 10 32 2 50" fill="none" stroke="#ffffff88" stroke-width="4"/>`,
  flower: (c) =>
    Array.from({ length: 6 }, (_, i) => `<ellipse transform="rotate(${i * 60} 50 50)" cx="50" cy="26" rx="11" ry="18" fill="${c[0]}"/>`).join('') +
    `<circle cx="50" cy="50" r="11" fill="${c[1]}"/>`,
  camel: (c) => `<path d="M14 62c6-10 14-12 18-4 4-18 14-22 20-8 4-14 14-16 18 0l8-16c6-2 10 2 8 8l-10 10c0 10-4 16-10 18v18h-6V72H40v16h-6V70c-8-2-14-4-20-8Z" fill="${c[0]}"/>`,
  paw: (c) =>
    `<ellipse cx="50" cy="64" rx="20" ry="16" fill="${c[0]}"/>` +
    [[24, 42], [38, 26], [62, 26], [76, 42]].map(([x, y]) => `<ellipse cx="${x}" cy="${y}" rx="8" ry="10" fill="${c[0]}"/>`).join(''),
  horse: (c) => `<path d="M30 90V56c-8-4-10-14-4-22l18-22 6 8 20 6 10 16-8 6-14-6-4 12 10 16v26H62V72l-14-8-6 26Z" fill="${c[0]}"/><circle cx="58" cy="24" r="3" fill="${c[1]}"/>`,
  yurt: (c) => `<path d="M12 56L50 22l38 34Z" fill="${c[0]}"/><rect x="16" y="56" width="68" height="30" fill="${c[1]}"/><rect x="42" y="62" width="16" height="24" fill="${c[0]}"/>`,
  komuz: (c) => `<path d="M50 6v46" stroke="${c[0]}" stroke-width="7" stroke-linecap="round"/><path d="M50 44c18 0 24 16 20 30-4 14-36 14-40 0-4-14 2-30 20-30Z" fill="${c[1]}"/><circle cx="50" cy="66" r="5" fill="${c[0]}"/>`,
  kalpak: (c) => `<path d="M22 80L36 14h28l14 66Z" fill="${c[2]}"/><path d="M18 80h64v8H18Z" fill="${c[0]}"/><path d="M40 30h20M38 44h24" stroke="${c[1]}" stroke-width="4"/>`,
  piala: (c) => `<path d="M14 36h72c0 26-16 44-36 44S14 62 14 36Z" fill="${c[0]}"/><path d="M26 50h48" stroke="${c[1]}" stroke-width="5"/>`,
  nan: (c) =>
    `<circle cx="50" cy="50" r="38" fill="${c[0]}"/><circle cx="50" cy="50" r="24" fill="${c[1]}"/>` +
    [[42, 42], [58, 42], [50, 56], [42, 58], [58, 58]].map(([x, y]) => `<circle cx="${x}" cy="${y}" r="3" fill="${c[0]}"/>`).join(''),
  kumgan: (c) => `<path d="M36 86h28l4-30c0-14-8-22-18-22S32 42 32 56Z" fill="${c[0]}"/><path d="M44 34V18h12v16M68 50l16-14M30 50c-12 0-12 20 4 22" fill="none" stroke="${c[0]}" stroke-width="6"/><path d="M40 62h20" stroke="${c[1]}" stroke-width="4"/>`,
  wolf_teeth: (c) => `<path d="M8 30h84L80 62 68 30 56 62 44 30 32 62 20 30Z" fill="${c[0]}"/><path d="M8 76h84" stroke="${c[0]}" stroke-width="7"/>`,
  nine_rhombi: (c) =>
    [20, 50, 80].flatMap((y) => [20, 50, 80].map((x) => diamond(x, y, 11, c[0]))).join(''),
  chain: (c) =>
    [[30, 50], [50, 50], [70, 50]].map(([x, y], i) => `<ellipse cx="${x}" cy="${y}" rx="16" ry="10" transform="rotate(${i % 2 ? 90 : 0} ${x} ${y})" fill="none" stroke="${c[0]}" stroke-width="6"/>`).join(''),
  bow: (c) => `<path d="M28 10c30 20 30 60 0 80" fill="none" stroke="${c[0]}" stroke-width="8" stroke-linecap="round"/><path d="M28 10v80" stroke="${c[1]}" stroke-width="3"/><path d="M30 50h56M76 42l10 8-10 8" fill="none" stroke="${c[0]}" stroke-width="5"/>`,
  comb: (c) => `<path d="M12 26h76v18H12Z" fill="${c[0]}"/>` + Array.from({ length: 8 }, (_, i) => `<rect x="${14 + i * 9.5}" y="44" width="5" height="34" rx="2" fill="${c[0]}"/>`).join(''),
  kazan: (c) => `<path d="M10 40h80c0 30-18 46-40 46S10 70 10 40Z" fill="${c[0]}"/><path d="M16 40c0-10 10-14 14-14M84 40c0-10-10-14-14-14" fill="none" stroke="${c[0]}" stroke-width="6"/>`,
  fire: (c) => `<path d="M50 6c10 20 30 30 30 54a30 30 0 0 1-60 0c0-14 8-20 12-30 4 10 8 14 10 14 0-14 4-26 8-38Z" fill="${c[1]}"/><path d="M50 50c6 10 14 14 14 24a14 14 0 0 1-28 0c0-8 8-14 14-24Z" fill="${c[0]}"/>`,
  eagle: (c) => `<path d="M50 40L8 24c10 16 20 24 30 28L50 90l12-38c10-4 20-12 30-28Z" fill="${c[0]}"/><circle cx="50" cy="34" r="9" fill="${c[1]}"/>`,
};

const COLOURS: Record<string, string[]> = {
  ram_horns: ['#F0484E'], moon_horns: ['#F7C948'], four_horns: ['#5B9CF6'], tumar: ['#FF8A3D'],
  sun: ['#F7C948'], moon: ['#F4E4C1'], star: ['#3CC9D6'], tunduk: ['#FF8A3D'],
  mountains: ['#5B9CF6', '#FFFFFF'], waves: ['#3CC9D6'], tulip: ['#4CC38A', '#F0484E'], leaf: ['#A8D85A'],
  archa: ['#4CC38A', '#C98A5A'], badam: ['#4CC38A'], flower: ['#F27BB0', '#F7C948'], camel: ['#DDB677'],
  paw: ['#C98A5A'], horse: ['#8A5A3C', '#F4E4C1'], yurt: ['#8A5A3C', '#F4E4C1'], komuz: ['#5A3A24', '#C98A5A'],
  kalpak: ['#8A5A3C', '#B9A27A', '#F4E4C1'], piala: ['#5B9CF6', '#FFFFFF'], nan: ['#8A5A3C', '#F7C948'], kumgan: ['#3CC9D6', '#FFFFFF'],
  wolf_teeth: ['#F0484E'], nine_rhombi: ['#A98BF5'], chain: ['#3CC9D6'], bow: ['#C98A5A', '#F4E4C1'],
  comb: ['#F27BB0'], kazan: ['#A9B4C4'], fire: ['#F7C948', '#FF8A3D'], eagle: ['#C98A5A', '#FFE9B0'],
};

export function ornamentSvg(name: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">${DRAWINGS[name](COLOURS[name])}</svg>`;
}

export const ORNAMENT_NAMES = Object.keys(DRAWINGS);

export function ornamentFiles(names: readonly string[] = ORNAMENT_NAMES): AssetFiles {
  return new Map(names.map((name) => [`/ornaments/${name}.svg`, cached(async () => Buffer.from(ornamentSvg(name)))]));
}
