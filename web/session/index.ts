// The session layer's public face. Other areas import the session only from here. Inside, the
// folder is laid out by layer, each using only those before it: storage/ (IndexedDB, key-value
// storage, accounts, the offline database), api/ (constants, session, REST client, errors),
// realtime/ (wire schema, connection), engine/ (timelines, stores, sync, send, outbox).

// Storage, accounts, constants, session, REST client and errors.
export { KeyValueStore, KEY_PREFIX, type KeyValueApi } from '../core/storage/keyValueStore';
export {
  AccountRegistry,
  ACTIVE_ACCOUNT,
  IS_WORK_ACCOUNT,
  PERSONAL_ACCOUNT_ID,
  scopedKey,
  scopedDbName,
  workAccountKey,
  MAX_WORK_ACCOUNTS,
  isValidWorkId,
  isValidWorkAccount,
  readAccounts,
  writeAccounts,
  listWorkAccounts,
  ownWorkAccounts,
  personalUserId,
  upsertWorkAccount,
  renameWorkAccount,
  removeWorkAccount,
  switchAccount,
  leaveWorkAccount,
  type LeaveKind,
  storeAccountNotice,
  takeAccountNotice,
  type WorkAccount,
  type AccountsRecord,
  type ActiveAccount,
  type AccountNotice,
} from './storage/accounts';
export { ScopedStore } from './storage/scopedStore';
export { userStore, userRecordPrefix, userSegment } from './storage/userScope';
export { IdbStore, openDb, deleteDb, prefixRange, type DbHandle, type WriteOps } from './storage/idb';
export { pageNavigation } from './storage/pageNavigation';
export { OfflineDb, deleteOfflineDb } from './storage/offlineDb';
export * from './api/constants';
export { installId, deviceName } from './api/device';
export { appHeaders } from './api/appHeaders';
export * from './api/errors';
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
} from './api/sessionStore';
export { onLegacyUserData, onOtherUser, pageUserId, type ForgetOtherUser } from './api/profileUser';
export { ApiClient, type RequestOptions } from './api/apiClient';
export { decodeJson } from './api/decodeJson';
export { bytesToBase64, base64ToBytes } from './api/base64';
export { readBounded } from './api/readBounded';
export { mediaUrl } from './api/mediaUrl';
export { REQUEST_TIMEOUT_MS, withTimeLimit } from './api/timeLimit';

// The messaging engine: wire schema, realtime connection, timelines and stores, sync, send, outbox.
export * from './realtime/wire';
export { RealtimeConnection, RealtimeClient, reconnectDelay, type RealtimeStatus } from './realtime/realtimeConnection';
export { ConnectionStore, type ConnectionStatus } from './realtime/connectionStore';
export { MeStore, useMeStore, fetchMe, myUserId, useMyUserId } from './engine/meStore';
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
} from './engine/content';
export * from './engine/timeline';
export { applySideEntries } from './engine/sideEntries';
export {
  TimelineStore,
  useTimelineStore,
  useTimeline,
  useLastItem,
  hideForMe,
  clearHidden,
  isHiddenForMe,
} from './engine/timelineStore';
export { ChatsStore, useChatsStore, useChat } from './engine/chatsStore';
export { memberDelta, chatAfterLiveRow } from './engine/memberRows';
export { PresenceStore, usePresenceStore, useTypingUsers, useOnline, useLastSeen, TYPING_TTL_MS } from './engine/presenceStore';
export { DraftStore, useDraftStore, useDraft } from './engine/draftStore';
export { OfflineSnapshot, prefetchSnapshot } from './engine/offlineSnapshot';
export { eraseUserData } from './engine/userOfflineData';
export { scheduleKeyedRetry, clearKeyedRetries } from './engine/keyedRetry';
export { fetchChats, fetchMessages, fetchMessage, postRead, PAGE_SIZE } from './engine/messagesApi';
export { SyncEngine, useSyncEngine, MAX_SYNC_ROUNDS, onSessionWiped } from './engine/lifecycle';
export { loadNewest } from './engine/history';
export { onSyncNews } from './engine/syncNews';
export { useOpenChat, setOpenChat } from './engine/openChat';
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
} from './engine/sendPipeline';
export { Outbox, useOutbox } from './engine/outbox';
export { UnsavedSends, useUnsavedStore, useUnsaved } from './engine/unsavedSends';
export { e2ee, setE2eeManager, E2eeError, E2eeHeld, E2eePlainAttachment, E2eeServerFailed, type E2eeManagerApi } from './engine/e2eeBridge';
export { isEncryptionRefusal } from './engine/sendErrors';
export { phoneHistory, setPhoneHistory, type PhoneHistoryApi, type OlderFromPhone } from './engine/phoneHistoryBridge';
export { setUploads, putWithProgress, uploadPlain, type Uploads, type MediaMeta } from './engine/mediaUpload';
