import wasmUrl from 'virtual:velmor-mls-wasm';
import { instantiateMls, type MlsModule } from '../../../mls/js/velmor_mls.js';

export type {
  CallSecret,
  CommitResult,
  ExternalJoinResult,
  GroupMember,
  ProcessKind,
  ProcessResult,
  StorageChanges,
  WebDevice,
} from '../../../mls/js/velmor_mls.js';

/** The module namespace the page uses: the device class and the call and media functions. */
export type MlsNamespace = Pick<
  MlsModule,
  | 'WebDevice'
  | 'callCode'
  | 'callCodeCommit'
  | 'callSenderKey'
  | 'mediaKey'
  | 'encryptMedia'
  | 'decryptMedia'
  | 'encryptedMediaSize'
>;

// fetch + instantiate (not instantiateStreaming): in the desktop shell fetch of the page's own
// origin goes through XMLHttpRequest and answers no streaming-capable Response.
async function fetchAndInstantiate(): Promise<MlsNamespace> {
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`mls module: HTTP ${response.status}`);
  return instantiateMls(await response.arrayBuffer());
}

/**
 * One shared load: callers during the load share its promise; a failed load is forgotten so the
 * next call tries again; after success every call answers the same namespace.
 */
export function createMlsLoader(load: () => Promise<MlsNamespace>): () => Promise<MlsNamespace> {
  let pending: Promise<MlsNamespace> | undefined;
  return () => {
    pending ??= load().catch((error: unknown) => {
      pending = undefined;
      throw error;
    });
    return pending;
  };
}

/** Loads the MLS module once per page. */
export const loadMls = createMlsLoader(fetchAndInstantiate);
