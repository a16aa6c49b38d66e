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
export { MeStore, useMeStore, fetchMe, myUserId, useMyUserId } from './meStore';
export { decodeJson } from './decodeJson';
export { bytesToBase64, base64ToBytes } from './base64';
export { mediaUrl } from './mediaUrl';
export { pageNavigation } from './pageNavigation';

// The messaging engine: wire schema, realtime connection, timelines and stores, sync, send, outbox.
export * from './wire';
export { RealtimeConnection, RealtimeClient, reconnectDelay, type RealtimeStatus } from './realtimeConnection';
export {
  SIDE_ENTRY_TYPES,
  isSideEntry,
  contentText,
  parseContentJson,
  mlsRowStatus,
  restContentTypeName,
  contentTypeForFile,
  isVoiceAttachment,
  firstEmoji,
  type MlsRowStatus,
} from './content';
export * from './timeline';
export { applySideEntries } from './sideEntries';
export { TimelineStore, useTimelineStore, useTimeline, useLastItem, hideForMe, clearHidden, isHiddenForMe } from './timelineStore';
export { ChatsStore, useChatsStore, useChat } from './chatsStore';
export { PresenceStore, usePresenceStore, useTypingUsers, useOnline, useLastSeen, TYPING_TTL_MS } from './presenceStore';
export { DraftStore, useDraftStore, useDraft } from './draftStore';
export { ConnectionStore, type ConnectionStatus } from './connectionStore';
export { OfflineDb, deleteOfflineDb } from './offlineDb';
export { OfflineSnapshot } from './offlineSnapshot';
export { scheduleKeyedRetry, clearKeyedRetries } from './keyedRetry';
export { fetchChats, fetchMessages, fetchMessage, postRead, PAGE_SIZE } from './messagesApi';
export { SyncEngine, useSyncEngine, MAX_SYNC_ROUNDS } from './syncEngine';
export {
  sendText,
  sendPoll,
  sendFiles,
  sendVoice,
  cancelSend,
  retrySend,
  removeItem,
  notifyTyping,
  MAX_UPLOAD_BYTES,
} from './sendPipeline';
export { Outbox, useOutbox } from './outbox';
export { e2ee, setE2eeManager, E2eeError, type E2eeManagerApi } from './e2eeBridge';
export { setUploads, uploadPlain, type Uploads } from './mediaUpload';
