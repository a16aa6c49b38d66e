// Runs one of the WebAssembly test programs (unit tests, vector runner, cross-check tool) under
// Node's WASI with the page's crypto backend (libsodium and @noble/ciphers): node run_wasi.mjs PROGRAM.wasm [ARGS...] [< input]
// Exits with the program's exit code.
import fs from 'node:fs';
import { WASI } from 'node:wasi';
import { cryptoImports, loadSodium } from './crypto_imports.js';

export async function runWasi(wasmPath, args, { stdin = 0, stdout = 1 } = {}) {
  const wasi = new WASI({ version: 'preview1', args: [wasmPath, ...args], env: {}, returnOnExit: true, stdin, stdout });
  const module = await WebAssembly.compile(fs.readFileSync(wasmPath));
  const sodium = await loadSodium();
  let instance;
  const imports = { ...wasi.getImportObject(), velmor: cryptoImports(() => instance.exports.memory, sodium) };
  // System calls the test programs link but never need (file-system probes of the test framework).
  for (const imp of WebAssembly.Module.imports(module)) {
    imports[imp.module] ??= {};
    if (imp.kind === 'function' && !(imp.name in imports[imp.module])) imports[imp.module][imp.name] = () => -52;
  }
  instance = await WebAssembly.instantiate(module, imports);
  return wasi.start(instance);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [wasmPath, ...args] = process.argv.slice(2);
  process.exitCode = await runWasi(wasmPath, args);
}
