// The import graph of a folder, read from its source text: what each file imports, the cycles,
// and the imports that go the wrong way between layers. Used by the layout tests. A barrel (a file
// that re-exports others) counts as importing what it re-exports, and a file that imports it as
// importing those files too, so a wrong-way import or a cycle cannot hide behind an `index.ts`.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

const STATIC_IMPORT = /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\s+from\s+)?['"]([^'"]+)['"]/g;
const DYNAMIC_IMPORT = /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g;
const RE_EXPORT = /(?:^|[\s;])export\s+(?:type\s+)?(?:\*(?:\s+as\s+\w+)?|\{[^}]*\})\s*from\s*['"]([^'"]+)['"]/g;

function withoutComments(source: string): string {
  return source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
}

/** The module specifiers a file imports or re-exports, type-only ones included, in source order. */
export function importsOf(source: string): string[] {
  const text = withoutComments(source);
  const found: Array<[number, string]> = [];
  for (const pattern of [STATIC_IMPORT, DYNAMIC_IMPORT]) {
    for (const match of text.matchAll(pattern)) found.push([match.index ?? 0, match[1]]);
  }
  return found.sort((a, b) => a[0] - b[0]).map(([, specifier]) => specifier);
}

/** The module specifiers a file re-exports (`export * from`, `export { a } from`). */
export function reExportsOf(source: string): string[] {
  return [...withoutComments(source).matchAll(RE_EXPORT)].map((match) => match[1]);
}

/**
 * Adds to each file's imports every file reached from them through re-exports only: importing a
 * barrel is importing what it re-exports.
 */
export function throughBarrels(graph: Map<string, string[]>, reExports: Map<string, string[]>): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const [file, targets] of graph) {
    const reached = new Set(targets);
    const queue = [...targets];
    while (queue.length > 0) {
      for (const next of reExports.get(queue.shift()!) ?? []) {
        if (!reached.has(next)) {
          reached.add(next);
          queue.push(next);
        }
      }
    }
    out.set(file, [...reached]);
  }
  return out;
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (!['gen', 'node_modules', 'dist', 'dist-local'].includes(name)) out.push(...sourceFiles(path));
    } else if (/\.tsx?$/.test(name) && !name.endsWith('.d.ts')) {
      out.push(path);
    }
  }
  return out;
}

function resolveImport(from: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const base = resolve(dirname(from), specifier);
  for (const candidate of [`${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx'), base]) {
    try {
      if (statSync(candidate).isFile()) return candidate;
    } catch {
      // try the next form
    }
  }
  return base; // unresolved: reported by the outside-the-folder check when it leaves the folder
}

export interface FolderGraph {
  /** Each file's imports (paths relative to the folder), barrels resolved to what they re-export. */
  graph: Map<string, string[]>;
  /** Imports that leave the folder, as "file -> specifier". */
  outside: string[];
}

/** Reads the TypeScript files of `root` that `keep` accepts (relative paths) and their relative imports among them. */
export function readFolderGraph(root: string, keep: (path: string) => boolean): FolderGraph {
  const direct = new Map<string, string[]>();
  const reExports = new Map<string, string[]>();
  const outside: string[] = [];
  const inside = (file: string, specifier: string): string | null => {
    const target = resolveImport(file, specifier);
    if (!target) return null;
    const rel = relative(root, target);
    if (rel.startsWith('..')) {
      outside.push(`${relative(root, file)} -> ${specifier}`);
      return null;
    }
    return /\.tsx?$/.test(rel) && keep(rel) ? rel : null;
  };
  for (const file of sourceFiles(root)) {
    const rel = relative(root, file);
    if (!keep(rel)) continue;
    const source = readFileSync(file, 'utf8');
    const resolved = (specifiers: string[]) => specifiers.map((specifier) => inside(file, specifier)).filter((t): t is string => t !== null);
    direct.set(rel, resolved(importsOf(source)));
    const outsideBefore = outside.length;
    reExports.set(rel, resolved(reExportsOf(source)));
    outside.length = outsideBefore; // already counted with the imports
  }
  return { graph: throughBarrels(direct, reExports), outside };
}

/** The first folder of a relative path ('' for a file at the top). */
export function topFolder(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts.length > 1 ? parts[0] : '';
}

/** One cycle per strongly connected part of the graph (the shortest through its first file). */
export function findCycles(graph: Map<string, string[]>): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];
  const parts: string[][] = [];
  let counter = 0;

  const visit = (node: string) => {
    index.set(node, counter);
    low.set(node, counter);
    counter += 1;
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) === index.get(node)) {
      const part: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        part.push(member);
      } while (member !== node);
      const selfLoop = (graph.get(node) ?? []).includes(node);
      if (part.length > 1 || selfLoop) parts.push(part);
    }
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);

  return parts.map((part) => {
    const members = new Set(part);
    const start = [...part].sort()[0];
    // Breadth-first inside the part, back to the start.
    const previous = new Map<string, string>();
    const queue = [start];
    while (queue.length > 0) {
      const node = queue.shift()!;
      for (const next of graph.get(node) ?? []) {
        if (!members.has(next)) continue;
        if (next === start) {
          const path = [start];
          for (let at = node; at !== start; at = previous.get(at)!) path.splice(1, 0, at);
          return [...path, start];
        }
        if (!previous.has(next)) {
          previous.set(next, node);
          queue.push(next);
        }
      }
    }
    return [start, start];
  });
}

/** Imports from a layer folder into a later one ("from -> to"); files outside the layers are free. */
export function layerViolations(graph: Map<string, string[]>, layers: string[]): string[] {
  const rank = (file: string) => layers.indexOf(file.split(/[\\/]/)[0]);
  const out: string[] = [];
  for (const [from, targets] of graph) {
    const own = rank(from);
    if (own < 0) continue;
    for (const to of targets) if (rank(to) > own) out.push(`${from} -> ${to}`);
  }
  return out.sort();
}

/** Imports from a layer folder into a file that belongs to no layer ("from -> to"). */
export function importsOutsideLayers(graph: Map<string, string[]>, layers: string[]): string[] {
  const inLayer = (file: string) => layers.includes(file.split(/[\\/]/)[0]) && topFolder(file) !== '';
  const out: string[] = [];
  for (const [from, targets] of graph) {
    if (!inLayer(from)) continue;
    for (const to of targets) if (!inLayer(to)) out.push(`${from} -> ${to}`);
  }
  return out.sort();
}
