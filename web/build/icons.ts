import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { cached, type AssetFiles, type PackageDir } from './asset-files';
import { ICON_SOURCES, type IconSource } from './icon-sources';


/** Strips comments and the XML prolog; the drawing itself is used as shipped. */
export function cleanSvg(svg: string): string {
  return svg
    .replace(/<\?xml[^>]*\?>/g, '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/\s*\n\s*/g, ' ')
    .replace(/>\s+</g, '><')
    .trim();
}

type SolarSet = { icons: Record<string, { body: string; width?: number; height?: number }>; width?: number; height?: number };
let solarSet: SolarSet | undefined;

async function readIconSvg(source: IconSource, ownDir: string, packageDir: PackageDir): Promise<string> {
  switch (source.set) {
    case 'lucide':
      return readFile(path.join(packageDir('lucide-static'), 'icons', `${source.file}.svg`), 'utf8');
    case 'phosphor':
      return readFile(path.join(packageDir('@phosphor-icons/core'), 'assets', source.weight, `${source.file}.svg`), 'utf8');
    case 'fluent':
      return readFile(path.join(packageDir('@fluentui/svg-icons'), 'icons', `${source.file}.svg`), 'utf8');
    case 'bootstrap':
      return readFile(path.join(packageDir('bootstrap-icons'), 'icons', `${source.file}.svg`), 'utf8');
    case 'own':
      return readFile(path.join(ownDir, `${source.file}.svg`), 'utf8');
    case 'solar': {
      solarSet ??= JSON.parse(await readFile(path.join(packageDir('@iconify-json/solar'), 'icons.json'), 'utf8')) as SolarSet;
      const icon = solarSet.icons[source.name];
      if (!icon) throw new Error(`solar icon ${source.name} not found`);
      const w = icon.width ?? solarSet.width ?? 24;
      const h = icon.height ?? solarSet.height ?? 24;
      return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">${icon.body}</svg>`;
    }
  }
}

const FLUENT_LICENSE = `MIT License

Copyright (c) Microsoft Corporation.

Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated
documentation files (the "Software"), to deal in the Software without restriction, including without limitation
the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and to
permit persons to whom the Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or substantial portions of
the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE
WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR
COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR
OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.`;

async function licensesMarkdown(packageDir: PackageDir): Promise<string> {
  const bySet = new Map<string, string[]>();
  for (const [name, source] of Object.entries(ICON_SOURCES)) {
    const list = bySet.get(source.set) ?? [];
    list.push(name);
    bySet.set(source.set, list);
  }
  const used = (set: string) => (bySet.get(set) ?? []).join(', ');
  const licenseOf = (pkg: string) => readFile(path.join(packageDir(pkg), 'LICENSE'), 'utf8');
  const sections = [
    '# Icon licences',
    '',
    'The interface icons are taken unchanged from the public icon sets below (their npm packages, at build time).',
    'The delivery ticks check_single and check_double are drawn for this application.',
    '',
    `## Lucide (lucide-static)\n\nUsed for: ${used('lucide')}\n\n\`\`\`\n${(await licenseOf('lucide-static')).trim()}\n\`\`\``,
    `## Phosphor Icons (@phosphor-icons/core)\n\nUsed for: ${used('phosphor')}\n\n\`\`\`\n${(await licenseOf('@phosphor-icons/core')).trim()}\n\`\`\``,
    `## Fluent UI System Icons (@fluentui/svg-icons)\n\nUsed for: ${used('fluent')}\n\n\`\`\`\n${FLUENT_LICENSE}\n\`\`\``,
    `## Solar (@iconify-json/solar), by 480 Design\n\nUsed for: ${used('solar')}\n\nLicensed under Creative Commons Attribution 4.0 International (CC BY 4.0): https://creativecommons.org/licenses/by/4.0/`,
    `## Bootstrap Icons (bootstrap-icons)\n\nUsed for: ${used('bootstrap')}\n\n\`\`\`\n${(await licenseOf('bootstrap-icons')).trim()}\n\`\`\``,
  ];
  return sections.join('\n\n') + '\n';
}

/** /icons/<name>.svg for every interface icon, plus /icons/LICENSES.md. */
export function iconFiles(ownDir: string, packageDir: PackageDir): AssetFiles {
  const files: AssetFiles = new Map();
  for (const [name, source] of Object.entries(ICON_SOURCES)) {
    files.set(`/icons/${name}.svg`, cached(async () => Buffer.from(cleanSvg(await readIconSvg(source, ownDir, packageDir)))));
  }
  files.set('/icons/LICENSES.md', cached(async () => Buffer.from(await licensesMarkdown(packageDir))));
  return files;
}

/** The country flags of the phone login, from flag-icons. */
export function flagFiles(codes: readonly string[], packageDir: PackageDir): AssetFiles {
  const files: AssetFiles = new Map();
  const dir = packageDir('flag-icons');
  for (const code of codes) {
    files.set(`/flags/${code}.svg`, cached(async () => Buffer.from(cleanSvg(await readFile(path.join(dir, 'flags', '4x3', `${code}.svg`), 'utf8')))));
  }
  files.set('/flags/LICENSE.txt', cached(() => readFile(path.join(dir, 'LICENSE'))));
  return files;
}
