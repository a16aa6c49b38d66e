import { existsSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

// A set of generated public files: public path -> lazily produced bytes.
export type AssetProducer = () => Promise<Buffer>;
export type AssetFiles = Map<string, AssetProducer>;

/** Produces each file at most once, however often it is asked for. */
export function cached(produce: AssetProducer): AssetProducer {
  let result: Promise<Buffer> | undefined;
  return () => (result ??= produce());
}

/** Folder of an installed npm package, resolved from the web client's own root. */
export type PackageDir = (name: string) => string;

export function packageResolver(root: string): PackageDir {
  const require = createRequire(path.join(root, 'package.json'));
  // Some packages hide package.json behind "exports", so search the node_modules folders directly.
  return (name) => {
    for (const dir of require.resolve.paths(name) ?? []) {
      const candidate = path.join(dir, name);
      if (existsSync(path.join(candidate, 'package.json'))) return candidate;
    }
    throw new Error(`package ${name} is not installed`);
  };
}
