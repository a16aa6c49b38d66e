// @vitest-environment node
// The web client's shape: its areas in one order, lowest first, each importing only itself and the
// areas before it, no source file importing a file outside the areas, and no import cycle among
// the source files (tests, journeys, benchmarks and their helpers aside), type-only imports
// included. Importing a barrel counts as importing what it re-exports, so a wrong-way import or a
// cycle through an index.ts fails here too, with its path.
import { describe, expect, it } from 'vitest';
import { findCycles, importsOutsideLayers, layerViolations, readFolderGraph } from './core/testing/importGraph';

const root = import.meta.dirname;
/** Lowest first; the same order as the layout table of the README and the comment in app/main.tsx. */
const AREAS = ['core', 'session', 'e2ee', 'chats', 'calls', 'login', 'settings', 'app'];

const isSource = (path: string) =>
  !/(\.test\.tsx?$|\.e2e\.ts$|\.bench[-.]|(^|[\\/])(e2e|testing|bench)[\\/]|(^|[\\/])proto[\\/]gen[\\/])/.test(path);
const { graph } = readFolderGraph(root, isSource);

describe('web layout', () => {
  it('has no import cycle among its source files', () => {
    expect(findCycles(graph).map((cycle) => cycle.join(' -> '))).toEqual([]);
  });

  it('each area imports only itself and the areas before it', () => {
    expect(layerViolations(graph, AREAS)).toEqual([]);
  });

  it('no area imports a source file outside the areas', () => {
    expect(importsOutsideLayers(graph, AREAS)).toEqual([]);
  });
});
