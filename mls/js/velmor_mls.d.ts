// Types of the binding layer (velmor_mls.js) for TypeScript callers.

export interface MlsPlatform {
  /** Cryptographically secure random bytes; defaults to crypto.getRandomValues. */
  random?: (n: number) => Uint8Array;
  /** Wall-clock time in milliseconds; defaults to Date.now. */
  now?: () => number;
  /** AES-GCM with @noble/ciphers' `gcm` signature; defaults to it (tests watch what it is handed). */
  aesGcm?: (
    key: Uint8Array,
    nonce: Uint8Array,
    aad: Uint8Array,
  ) => { encrypt(data: Uint8Array): Uint8Array; decrypt(data: Uint8Array): Uint8Array };
}

export interface StorageChanges {
  put: [Uint8Array, Uint8Array][];
  del: Uint8Array[];
}

export interface GroupMember {
  index: number;
  identity: Uint8Array;
  signatureKey: Uint8Array;
}

export interface CommitResult {
  commit: Uint8Array;
  /** Only when members were added. */
  welcome?: Uint8Array;
  groupInfo: Uint8Array;
}

export interface ExternalJoinResult {
  groupId: Uint8Array;
  commit: Uint8Array;
  groupInfo: Uint8Array;
}

export type ProcessKind = 'application' | 'proposal' | 'commit' | 'own-commit' | 'own' | 'ahead' | 'old';

export interface ProcessResult {
  kind: ProcessKind;
  epoch: number;
  /** Application messages only: the sender's credential identity. */
  sender?: Uint8Array;
  /** Application messages only: the plaintext. */
  data?: Uint8Array;
}

export interface CallSecret {
  epoch: number;
  secret: Uint8Array;
}

/** The page's MLS device; every operation except publicKey and free may throw the module's Error. */
export declare class WebDevice {
  constructor(identity: Uint8Array, signatureKey: Uint8Array | undefined | null, keys: Uint8Array[], values: Uint8Array[]);
  free(): void;
  publicKey(): Uint8Array;
  signatureKey(): Uint8Array;
  takeChanges(): StorageChanges;
  keyPackages(count: number): Uint8Array[];
  lastResortKeyPackage(): Uint8Array;
  hasGroup(groupId: Uint8Array): boolean;
  epoch(groupId: Uint8Array): number;
  ownIndex(groupId: Uint8Array): number;
  members(groupId: Uint8Array): GroupMember[];
  createGroup(groupId: Uint8Array): void;
  commit(groupId: Uint8Array, keyPackages: Uint8Array[], removeLeaves: number[]): CommitResult;
  mergePending(groupId: Uint8Array): void;
  clearPending(groupId: Uint8Array): void;
  deleteGroup(groupId: Uint8Array): void;
  /** Refuses ("welcome of another group") a welcome whose group is not `groupId`, before anything is replaced. */
  join(welcome: Uint8Array, groupId: Uint8Array): Uint8Array;
  /** Refuses ("group info of another group") a group info whose group is not `groupId`, before anything is replaced. */
  joinExternal(groupInfo: Uint8Array, groupId: Uint8Array): ExternalJoinResult;
  encrypt(groupId: Uint8Array, plaintext: Uint8Array): Uint8Array;
  process(groupId: Uint8Array, message: Uint8Array): ProcessResult;
  callSecret(groupId: Uint8Array, callId: Uint8Array): CallSecret;
}

export interface MlsModule {
  WebDevice: typeof WebDevice;
  callSenderKey(secret: Uint8Array, identity: Uint8Array): Uint8Array;
  callCodeCommit(epoch: number, nonce: Uint8Array): Uint8Array;
  callCode(secret: Uint8Array, epoch: number, callerNonce: Uint8Array, calleeNonce: Uint8Array): Uint8Array;
  mediaKey(): Uint8Array;
  encryptMedia(plaintext: Uint8Array, key: Uint8Array): Uint8Array;
  decryptMedia(ciphertext: Uint8Array, key: Uint8Array): Uint8Array;
  encryptedMediaSize(n: number): number;
}

export function instantiateMls(source: BufferSource | WebAssembly.Module, platform?: MlsPlatform): Promise<MlsModule>;
