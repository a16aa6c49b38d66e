// Runs inside the desktop shell's web engine (injected by cipher.bench.mjs over DevTools): times
// the page's Web Crypto attachment cipher against the MLS module's twin on the same bytes and
// checks that both give the same ciphertext. Prints nothing itself; the runner prints the figures.
import { instantiateMls } from '../../../../mls/js/velmor_mls.js';
import { AttachmentCipher, randomMediaKey } from '../attachmentCipher';

export interface BenchRow {
  bytes: number;
  implementation: 'page' | 'module';
  encryptMs: number;
  decryptMs: number;
}

function randomBytes(n: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i += 65_536) crypto.getRandomValues(bytes.subarray(i, Math.min(i + 65_536, n)));
  return bytes;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function timed(fn: () => unknown): Promise<number> {
  const started = performance.now();
  await fn();
  return performance.now() - started;
}

function equal(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export async function run(wasmUrl: string, sizes: number[], runs: number): Promise<{ engine: string; rows: BenchRow[] }> {
  const mls = await instantiateMls(await (await fetch(wasmUrl)).arrayBuffer());
  const rows: BenchRow[] = [];
  for (const size of sizes) {
    const plaintext = randomBytes(size);
    const key = randomMediaKey();
    const sealed = await AttachmentCipher.encrypt(plaintext, key);
    if (!equal(sealed, mls.encryptMedia(plaintext, key))) throw new Error(`ciphertexts differ at ${size} bytes`);
    const implementations = {
      page: { encrypt: () => AttachmentCipher.encrypt(plaintext, key), decrypt: () => AttachmentCipher.decrypt(sealed, key) },
      module: { encrypt: () => mls.encryptMedia(plaintext, key), decrypt: () => mls.decryptMedia(sealed, key) },
    };
    for (const [implementation, calls] of Object.entries(implementations) as Array<['page' | 'module', typeof implementations.page]>) {
      await calls.encrypt(); // warm-up
      const encrypt: number[] = [];
      const decrypt: number[] = [];
      for (let r = 0; r < runs; r++) {
        encrypt.push(await timed(calls.encrypt));
        decrypt.push(await timed(calls.decrypt));
      }
      rows.push({ bytes: size, implementation, encryptMs: median(encrypt), decryptMs: median(decrypt) });
    }
  }
  return { engine: navigator.userAgent, rows };
}
