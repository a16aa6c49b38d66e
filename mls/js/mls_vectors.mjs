// The WebAssembly twin of the native `mls_vectors KIND FILE`: same runner, same output and exit
// code, with the page's crypto backend. The file reaches the module as its standard input.
//   node mls_vectors.mjs KIND FILE [path/to/mls_vectors.wasm]
import fs from 'node:fs';
import path from 'node:path';
import { runWasi } from './run_wasi.mjs';

const [kind, file, wasm] = process.argv.slice(2);
if (!kind || !file) {
  console.error('usage: mls_vectors.mjs KIND FILE [mls_vectors.wasm]');
  process.exit(2);
}
const wasmPath = wasm ?? path.join(process.env.VELMOR_BUILD ?? 'build', 'mls-wasm', 'mls_vectors.wasm');
const input = fs.openSync(file, 'r');
process.exitCode = await runWasi(wasmPath, [kind, file], { stdin: input });
