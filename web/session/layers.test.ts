// @vitest-environment node
// The session folder's shape: storage, then api, then realtime, then engine, each importing only
// the layers before it (and itself), nothing outside the folder but the kit below it (core), and
// no import cycle anywhere in it, type-only imports included. A new cycle or a wrong-way import
// fails here with its path, also when it goes through the folder's own index.ts or another file
// outside the layers.
import { dirname, join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { findCycles, importsOf, importsOutsideLayers, layerViolations, readFolderGraph, reExportsOf, throughBarrels } from '../core/testing/importGraph';

const root = import.meta.dirname;
const LAYERS = ['storage', 'api', 'realtime', 'engine'];

const { graph, outside } = readFolderGraph(root, (path) => !/^proto[\/]gen[\/]/.test(path));
const sources = new Map([...graph].filter(([file]) => !/(\.test\.tsx?$|^e2e\/|^testing\/)/.test(file)));

describe('web/session layout', () => {
  it('imports nothing from outside the folder but the kit (tests and their helpers aside)', () => {
    const intoKit = (line: string) => {
      const [file, specifier] = line.split(' -> ');
      return relative(join(root, '..', 'core'), join(root, dirname(file), specifier)).split(/[\\/]/)[0] !== '..';
    };
    const fromSource = outside.filter((line) => !/(\.test\.tsx?|^e2e\/|^testing\/)/.test(line.split(' -> ')[0]) && !intoKit(line));
    expect(fromSource).toEqual([]);
  });

  it('has no import cycle', () => {
    expect(findCycles(graph).map((cycle) => cycle.join(' -> '))).toEqual([]);
  });

  it('each layer imports only itself and the layers before it', () => {
    expect(layerViolations(graph, LAYERS)).toEqual([]);
  });

  it('a layer imports no file outside the layers, the folder\'s index.ts included', () => {
    expect(importsOutsideLayers(sources, LAYERS)).toEqual([]);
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

  it('reads re-exports, and counts importing a barrel as importing what it re-exports', () => {
    expect(reExportsOf("export * from './a';\nexport { b, type C } from '../b';\nimport { d } from './d';\nexport { d };")).toEqual(['./a', '../b']);
    const direct = new Map([
      ['storage/x.ts', ['index.ts']],
      ['index.ts', ['engine/e.ts']],
      ['engine/e.ts', ['engine/barrel.ts']],
      ['engine/barrel.ts', ['engine/f.ts']],
      ['engine/f.ts', []],
    ]);
    const reExports = new Map([
      ['index.ts', ['engine/barrel.ts']],
      ['engine/barrel.ts', ['engine/f.ts']],
    ]);
    const g = throughBarrels(direct, reExports);
    expect(layerViolations(g, LAYERS)).toEqual(['storage/x.ts -> engine/barrel.ts', 'storage/x.ts -> engine/f.ts']);
    expect(importsOutsideLayers(g, LAYERS)).toEqual(['storage/x.ts -> index.ts']);
  });
});
