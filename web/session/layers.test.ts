// @vitest-environment node
// The session folder's shape: storage, then api, then realtime, then engine, each importing only
// the layers before it (and itself), nothing outside the folder, and no import cycle anywhere in
// it, type-only imports included. A new cycle or a wrong-way import fails here with its path.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import { findCycles, importsOf, layerViolations } from './testing/importGraph';

const root = import.meta.dirname;
const LAYERS = ['storage', 'api', 'realtime', 'engine'];

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== 'gen' && name !== 'node_modules') out.push(...sourceFiles(path));
    } else if (/\.tsx?$/.test(name) && !name.endsWith('.d.ts')) {
      out.push(path);
    }
  }
  return out;
}

function resolveImport(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [`${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), base]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // try the next form
    }
  }
  return base; // unresolved: reported by the outside-the-folder check when it leaves the folder
}

const files = sourceFiles(root);
const graph = new Map<string, string[]>();
const outside: string[] = [];
for (const file of files) {
  const targets: string[] = [];
  for (const specifier of importsOf(readFileSync(file, 'utf8'))) {
    const target = resolveImport(file, specifier);
    if (!target) continue;
    const rel = relative(root, target);
    if (rel.startsWith('..')) outside.push(`${relative(root, file)} -> ${specifier}`);
    else if (!rel.startsWith(`proto${sep}gen`)) targets.push(rel);
  }
  graph.set(relative(root, file), targets);
}

describe('web/session layout', () => {
  it('imports nothing from outside the folder (tests and their helpers aside)', () => {
    const fromSource = outside.filter((line) => !/(\.test\.tsx?|^e2e\/|^testing\/)/.test(line.split(' -> ')[0]));
    expect(fromSource).toEqual([]);
  });

  it('has no import cycle', () => {
    expect(findCycles(graph).map((cycle) => cycle.join(' -> '))).toEqual([]);
  });

  it('each layer imports only itself and the layers before it', () => {
    expect(layerViolations(graph, LAYERS)).toEqual([]);
  });
});

describe('the import graph helpers', () => {
  it.each([
    ["import { a } from './a';", ['./a']],
    ["import type { A } from '../x/a';", ['../x/a']],
    ["export * from './b';\nexport { c, type D } from \"./c\";", ['./b', './c']],
    ["import './side-effect';", ['./side-effect']],
    ["const m = await import('./lazy');", ['./lazy']],
    ["import {\n  a,\n  b,\n} from './multi';", ['./multi']],
    ["// import { x } from './commented';\nconst s = \"from './string'\";", []],
  ])('reads the imports of %j', (source, expected) => {
    expect(importsOf(source)).toEqual(expected);
  });

  it('finds a cycle and a wrong-way import', () => {
    const g = new Map([
      ['engine/a.ts', ['engine/b.ts']],
      ['engine/b.ts', ['engine/a.ts']],
      ['api/x.ts', ['engine/b.ts', 'storage/y.ts']],
      ['storage/y.ts', []],
    ]);
    expect(findCycles(g).map((c) => c.join(' -> '))).toEqual(['engine/a.ts -> engine/b.ts -> engine/a.ts']);
    expect(layerViolations(g, LAYERS)).toEqual(['api/x.ts -> engine/b.ts']);
  });
});
