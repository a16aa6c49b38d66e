// Our binding layer for the MLS WebAssembly module: instantiates it with the crypto imports and
// wraps its plain C exports as functions over Uint8Arrays. Failures are thrown as Error with the
// module's own failure text. Works in the page and under Node; uses no eval.
import { cryptoImports } from './crypto_imports.js';

// The module needs nothing from a system interface; calls that reach one are answered inertly
// (an abort still ends the instance through proc_exit).
function systemStubs(module) {
  const stubs = { env: {}, wasi_snapshot_preview1: {} };
  for (const imp of WebAssembly.Module.imports(module)) {
    if (imp.module === 'velmor' || imp.kind !== 'function') continue;
    stubs[imp.module] ??= {};
    stubs[imp.module][imp.name] =
      imp.name === 'proc_exit'
        ? (code) => {
            throw new Error(`mls module exited (${code})`);
          }
        : () => 52; // ENOSYS
  }
  return stubs;
}

/**
 * @param {BufferSource | WebAssembly.Module} source the module's bytes or a compiled module
 * @param {{ random?: (n: number) => Uint8Array, now?: () => number }} [platform]
 */
export async function instantiateMls(source, platform) {
  const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
  let instance;
  const memory = () => instance.exports.memory;
  instance = await WebAssembly.instantiate(module, {
    ...systemStubs(module),
    velmor: cryptoImports(memory, platform),
  });
  instance.exports._initialize?.();
  return wrapExports(instance.exports);
}

function wrapExports(x) {
  const heap = () => new Uint8Array(x.memory.buffer);

  // Copies byte arguments into the module; returns [pointer, length] pairs to pass on.
  function withBytes(args, call) {
    const pointers = [];
    try {
      const flat = [];
      for (const arg of args) {
        if (arg instanceof Uint8Array) {
          const ptr = x.velmor_alloc(arg.length);
          pointers.push(ptr);
          heap().set(arg, ptr);
          flat.push(ptr, arg.length);
        } else {
          flat.push(arg);
        }
      }
      return call(...flat);
    } finally {
      for (const ptr of pointers) x.velmor_free(ptr);
    }
  }

  // Reads a result block (status, length, payload) and releases it.
  function take(block) {
    const view = new DataView(x.memory.buffer);
    const status = view.getUint32(block, true);
    const length = view.getUint32(block + 4, true);
    const payload = heap().slice(block + 8, block + 8 + length);
    x.velmor_free(block);
    if (status !== 0) throw new Error(new TextDecoder().decode(payload));
    return payload;
  }

  const bytesCall = (fn) => (...args) => take(withBytes(args, fn));

  return {
    callSenderKey: bytesCall(x.callSenderKey),
    callCodeCommit: bytesCall(x.callCodeCommit),
    callCode: bytesCall(x.callCode),
    mediaKey: bytesCall(x.mediaKey),
    encryptMedia: bytesCall(x.encryptMedia),
    decryptMedia: bytesCall(x.decryptMedia),
    encryptedMediaSize: (n) => x.encryptedMediaSize(n),
  };
}
