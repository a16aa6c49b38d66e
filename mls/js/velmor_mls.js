// Our binding layer for the MLS WebAssembly module: instantiates it with the crypto imports and
// wraps its plain C exports as functions over Uint8Arrays, and the device exports as the
// WebDevice class. Failures are thrown as Error with the module's own failure text. Works in the
// page and under Node; uses no eval.
import { cryptoImports, loadSodium } from './crypto_imports.js';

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
  const [module, sodium] = await Promise.all([
    source instanceof WebAssembly.Module ? source : WebAssembly.compile(source),
    loadSodium(),
  ]);
  let instance;
  const memory = () => instance.exports.memory;
  instance = await WebAssembly.instantiate(module, {
    ...systemStubs(module),
    velmor: cryptoImports(memory, sodium, platform),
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
    WebDevice: webDeviceClass(x, withBytes, take),
    callSenderKey: bytesCall(x.callSenderKey),
    callCodeCommit: bytesCall(x.callCodeCommit),
    callCode: bytesCall(x.callCode),
    mediaKey: bytesCall(x.mediaKey),
    encryptMedia: bytesCall(x.encryptMedia),
    decryptMedia: bytesCall(x.decryptMedia),
    encryptedMediaSize: (n) => x.encryptedMediaSize(n),
  };
}

// ---- field lists (the module's structured values: each field a u32 length and its bytes) ----

function readFields(payload) {
  const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
  const fields = [];
  for (let pos = 0; pos < payload.length; ) {
    const n = view.getUint32(pos, true);
    fields.push(payload.slice(pos + 4, pos + 4 + n)); // own buffers: the page stores them
    pos += 4 + n;
  }
  return fields;
}

function writeFields(list) {
  const out = new Uint8Array(list.reduce((n, item) => n + 4 + item.length, 0));
  const view = new DataView(out.buffer);
  let pos = 0;
  for (const item of list) {
    view.setUint32(pos, item.length, true);
    out.set(item, pos + 4);
    pos += 4 + item.length;
  }
  return out;
}

const u32Of = (field) => new DataView(field.buffer, field.byteOffset, 4).getUint32(0, true);
const numberOf = (field) => new DataView(field.buffer, field.byteOffset, 8).getFloat64(0, true);
const textOf = (field) => new TextDecoder().decode(field);

function leafList(leaves) {
  const out = new Uint8Array(4 * leaves.length);
  const view = new DataView(out.buffer);
  leaves.forEach((leaf, i) => {
    if (!Number.isInteger(leaf) || leaf < 0 || leaf > 0xffffffff) throw new Error(`invalid leaf index ${leaf}`);
    view.setUint32(4 * i, leaf, true);
  });
  return out;
}

// A join names the group it is for: a welcome or group info of another group must not replace it.
function expectedGroup(groupId) {
  if (!(groupId instanceof Uint8Array)) throw new Error('join needs the expected group id');
  return groupId;
}

// The page's WebDevice over the module's device exports; one instance holds one device handle.
function webDeviceClass(x, withBytes, take) {
  const call = (fn, ...args) => take(withBytes(args, fn));
  // The fields of a result that carries key material; the block they were cut from is cleared.
  const secretFields = (payload) => {
    const fields = readFields(payload);
    payload.fill(0);
    return fields;
  };

  return class WebDevice {
    #handle;

    /**
     * @param {Uint8Array} identity
     * @param {Uint8Array | undefined | null} signatureKey
     * @param {Uint8Array[]} keys
     * @param {Uint8Array[]} values
     */
    constructor(identity, signatureKey, keys = [], values = []) {
      const sig = signatureKey ?? new Uint8Array(0);
      // The stored values hold private keys: their joined copy is cleared once the module has them.
      const [keyList, valueList] = [writeFields(keys), writeFields(values)];
      try {
        const payload = call(x.webdevice_new, identity, signatureKey == null ? 0 : 1, sig, keyList, valueList);
        this.#handle = u32Of(readFields(payload)[0]);
      } finally {
        keyList.fill(0);
        valueList.fill(0);
      }
    }

    get #h() {
      if (this.#handle === 0) throw new Error('device was freed');
      return this.#handle;
    }

    free() {
      if (this.#handle !== 0) x.__wbg_webdevice_free(this.#handle);
      this.#handle = 0;
    }

    publicKey() {
      return call(x.webdevice_publicKey, this.#h);
    }
    signatureKey() {
      return call(x.webdevice_signatureKey, this.#h);
    }
    takeChanges() {
      const fields = secretFields(call(x.webdevice_takeChanges, this.#h));
      const puts = u32Of(fields[0]);
      const put = [];
      for (let i = 0; i < puts; i++) put.push([fields[1 + 2 * i], fields[2 + 2 * i]]);
      return { put, del: fields.slice(1 + 2 * puts) };
    }
    keyPackages(count) {
      if (!Number.isInteger(count) || count < 0 || count > 0xffffffff) throw new Error(`invalid count ${count}`);
      return readFields(call(x.webdevice_keyPackages, this.#h, count));
    }
    lastResortKeyPackage() {
      return call(x.webdevice_lastResortKeyPackage, this.#h);
    }
    hasGroup(groupId) {
      return call(x.webdevice_hasGroup, this.#h, groupId)[0] === 1;
    }
    epoch(groupId) {
      return numberOf(readFields(call(x.webdevice_epoch, this.#h, groupId))[0]);
    }
    ownIndex(groupId) {
      return u32Of(readFields(call(x.webdevice_ownIndex, this.#h, groupId))[0]);
    }
    members(groupId) {
      const fields = readFields(call(x.webdevice_members, this.#h, groupId));
      const out = [];
      for (let i = 0; i + 2 < fields.length; i += 3)
        out.push({ index: u32Of(fields[i]), identity: fields[i + 1], signatureKey: fields[i + 2] });
      return out;
    }
    createGroup(groupId) {
      call(x.webdevice_createGroup, this.#h, groupId);
    }
    commit(groupId, keyPackages, removeLeaves) {
      const [commit, groupInfo, welcome] = readFields(
        call(x.webdevice_commit, this.#h, groupId, writeFields(keyPackages), leafList(removeLeaves)),
      );
      return welcome ? { commit, welcome, groupInfo } : { commit, groupInfo };
    }
    mergePending(groupId) {
      call(x.webdevice_mergePending, this.#h, groupId);
    }
    clearPending(groupId) {
      call(x.webdevice_clearPending, this.#h, groupId);
    }
    deleteGroup(groupId) {
      call(x.webdevice_deleteGroup, this.#h, groupId);
    }
    join(welcome, groupId) {
      return call(x.webdevice_join, this.#h, welcome, expectedGroup(groupId));
    }
    joinExternal(groupInfo, expected) {
      const [groupId, commit, info] = readFields(call(x.webdevice_joinExternal, this.#h, groupInfo, expectedGroup(expected)));
      return { groupId, commit, groupInfo: info };
    }
    encrypt(groupId, plaintext) {
      return call(x.webdevice_encrypt, this.#h, groupId, plaintext);
    }
    process(groupId, message) {
      const [kind, epoch, sender, data] = readFields(call(x.webdevice_process, this.#h, groupId, message));
      const result = { kind: textOf(kind), epoch: numberOf(epoch) };
      if (sender) result.sender = sender;
      if (data) result.data = data;
      return result;
    }
    callSecret(groupId, callId) {
      const [epoch, secret] = secretFields(call(x.webdevice_callSecret, this.#h, groupId, callId));
      return { epoch: numberOf(epoch), secret };
    }
  };
}
