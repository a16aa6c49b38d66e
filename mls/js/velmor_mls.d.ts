// Types of the binding layer (velmor_mls.js) for TypeScript callers.

export interface MlsPlatform {
  /** Cryptographically secure random bytes; defaults to crypto.getRandomValues. */
  random?: (n: number) => Uint8Array;
  /** Wall-clock time in milliseconds; defaults to Date.now. */
  now?: () => number;
}

export interface MlsModule {
  callSenderKey(secret: Uint8Array, identity: Uint8Array): Uint8Array;
  callCodeCommit(epoch: number, nonce: Uint8Array): Uint8Array;
  callCode(secret: Uint8Array, epoch: number, callerNonce: Uint8Array, calleeNonce: Uint8Array): Uint8Array;
  mediaKey(): Uint8Array;
  encryptMedia(plaintext: Uint8Array, key: Uint8Array): Uint8Array;
  decryptMedia(ciphertext: Uint8Array, key: Uint8Array): Uint8Array;
  encryptedMediaSize(n: number): number;
}

export function instantiateMls(source: BufferSource | WebAssembly.Module, platform?: MlsPlatform): Promise<MlsModule>;
