// The session layer's public face: storage, accounts, constants, session, REST client and errors.
export * from './storage';
export {
  MAX_WORK_ACCOUNTS,
  isValidWorkId,
  isValidWorkAccount,
  readAccounts,
  writeAccounts,
  listWorkAccounts,
  upsertWorkAccount,
  renameWorkAccount,
  removeWorkAccount,
  switchAccount,
  leaveWorkAccount,
  storeAccountNotice,
  takeAccountNotice,
  type WorkAccount,
  type AccountsRecord,
  type ActiveAccount,
  type AccountNotice,
} from './accounts';
export { IdbStore, openDb, deleteDb, type DbHandle, type WriteOps } from './idb';
export * from './constants';
export { installId, deviceName } from './device';
export { appHeaders } from './appHeaders';
export * from './errors';
export {
  SessionStore,
  initSession,
  useSessionState,
  useHasSession,
  useRevoked,
  useRemoved,
  type Session,
  type TokenResponse,
  type AccessResult,
} from './sessionStore';
export { ApiClient, type RequestOptions } from './apiClient';
export { MeStore, useMeStore, fetchMe, myUserId, useMyUserId, type User } from './meStore';
export { decodeJson } from './decodeJson';
export { bytesToBase64, base64ToBytes } from './base64';
export { mediaUrl } from './mediaUrl';
export { pageNavigation } from './pageNavigation';
