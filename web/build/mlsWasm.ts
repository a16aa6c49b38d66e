import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { searchForWorkspaceRoot, type Plugin } from 'vite';

export const MLS_WASM_MODULE = 'virtual:velmor-mls-wasm';
const RESOLVED = '\0' + MLS_WASM_MODULE;
const DEV_URL = '/assets/velmor_mls_bg.wasm';

/** The loader chunk every build carries: `loadMls` with the binding and libsodium, loaded lazily. */
export const MLS_LOADER_FILE = 'assets/velmor-mls-loader.js';

/**
 * The MLS WebAssembly module, built before the web client by scripts/build.d/10-mls-wasm.sh,
 * becomes the asset /assets/velmor_mls_bg-<hash>.wasm; `virtual:velmor-mls-wasm` exports its URL.
 * The build also emits `loadMls` as a chunk of its own (MLS_LOADER_FILE), so the embedded assets
 * always carry the module with its loader and the engine's tests can load it as the page does.
 * The dev server and the unit tests get a fixed URL (served here when the module is built).
 */
export function mlsWasm(): Plugin {
  let root = process.cwd();
  let building = false;
  let assetRef: string | undefined;
  const wasmPath = () =>
    path.join(process.env.VELMOR_BUILD ?? path.join(root, '..', 'build'), 'mls-wasm', 'velmor_mls_bg.wasm');

  return {
    name: 'velmor-mls-wasm',
    config(_config, env) {
      building = env.command === 'build';
      // The page's binding layer lives beside the module's sources, outside the web root.
      return { server: { fs: { allow: [searchForWorkspaceRoot(process.cwd()), path.resolve(process.cwd(), '../mls/js')] } } };
    },
    configResolved(config) {
      root = config.root;
    },
    // Emitted whether or not a chunk imports it yet: the embedded assets always carry the module.
    buildStart() {
      if (!building) return;
      const file = wasmPath();
      if (!existsSync(file)) this.error(`MLS module not built: ${file} (run scripts/build.d/10-mls-wasm.sh first)`);
      assetRef = this.emitFile({ type: 'asset', name: 'velmor_mls_bg.wasm', source: readFileSync(file) });
      this.emitFile({
        type: 'chunk',
        id: path.resolve(root, 'e2ee/mls/loadMls.ts'),
        fileName: MLS_LOADER_FILE,
        preserveSignature: 'strict',
      });
    },
    resolveId(id) {
      return id === MLS_WASM_MODULE ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      if (!building || !assetRef) return `export default ${JSON.stringify(DEV_URL)};`;
      return `export default import.meta.ROLLUP_FILE_URL_${assetRef};`;
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if ((req.url ?? '').split('?')[0] !== DEV_URL || !existsSync(wasmPath())) return next();
        res.setHeader('Content-Type', 'application/wasm');
        res.end(readFileSync(wasmPath()));
      });
    },
  };
}
