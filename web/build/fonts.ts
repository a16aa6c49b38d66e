import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { cached, type AssetFiles, type PackageDir } from './asset-files';


// The five static faces of Onest that the page uses.
export const ONEST_FACES = [
  { weight: 300, name: 'Light' },
  { weight: 400, name: 'Regular' },
  { weight: 500, name: 'Medium' },
  { weight: 600, name: 'SemiBold' },
  { weight: 700, name: 'Bold' },
] as const;

// Kyrgyz and Russian need both Cyrillic subsets (Ң, Ө, Ү live in the extended one); English and
// the digits need Latin.
const SUBSETS = ['cyrillic-ext', 'cyrillic', 'latin-ext', 'latin'] as const;

export interface FontFace {
  weight: number;
  subset: string;
  publicPath: string;
  sourceFile: string;
  unicodeRange: string;
}

/** Reads the unicode range of each subset from the package's per-weight style sheet. */
export function parseUnicodeRanges(css: string): Map<string, string> {
  const ranges = new Map<string, string>();
  const block = /\/\*\s*onest-([a-z-]+)-\d+-normal\s*\*\/\s*@font-face\s*\{([^}]*)\}/g;
  for (const m of css.matchAll(block)) {
    const range = /unicode-range:\s*([^;]+);/.exec(m[2]);
    if (range) ranges.set(m[1], range[1].trim());
  }
  return ranges;
}


export async function onestFaces(packageDir: PackageDir): Promise<FontFace[]> {
  const dir = packageDir('@fontsource/onest');
  const faces: FontFace[] = [];
  for (const face of ONEST_FACES) {
    const ranges = parseUnicodeRanges(await readFile(path.join(dir, `${face.weight}.css`), 'utf8'));
    for (const subset of SUBSETS) {
      const unicodeRange = ranges.get(subset);
      if (!unicodeRange) throw new Error(`@fontsource/onest: no ${subset} subset for weight ${face.weight}`);
      faces.push({
        weight: face.weight,
        subset,
        publicPath: `/fonts/Onest-${face.name}-${subset}.woff2`,
        sourceFile: path.join(dir, 'files', `onest-${subset}-${face.weight}-normal.woff2`),
        unicodeRange,
      });
    }
  }
  return faces;
}

/** @font-face rules for the served faces (swap display: text shows at once in a fallback face). */
export function fontFaceCss(faces: readonly FontFace[]): string {
  return faces
    .map(
      (f) =>
        `@font-face{font-family:"Onest";font-style:normal;font-weight:${f.weight};font-display:swap;` +
        `src:url("${f.publicPath}") format("woff2");unicode-range:${f.unicodeRange};}`,
    )
    .join('\n');
}

export async function fontFiles(packageDir: PackageDir): Promise<AssetFiles> {
  const files: AssetFiles = new Map();
  for (const face of await onestFaces(packageDir)) files.set(face.publicPath, cached(() => readFile(face.sourceFile)));
  files.set('/fonts/OFL.txt', cached(() => readFile(path.join(packageDir('@fontsource/onest'), 'LICENSE'))));
  return files;
}
