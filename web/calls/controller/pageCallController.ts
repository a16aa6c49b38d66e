// The page's one call controller, wired to the realtime connection, the REST client, the
// encryption manager and the separately loaded call media code.
import { API_BASE, ChatsStore, IS_WORK_ACCOUNT, RealtimeConnection, myUserId } from '../../session';
import { CallController } from './CallController';
import { ensureChat, requestLiveKitToken, rewriteLiveKitUrl } from './callApi';
import { readCallDevices, storeCallDevice } from './callDevices';
import { callE2ee, makeCallCrypto } from './callE2ee';
import { useCallState } from './callState';
import { canEncryptCalls } from './capabilities';
import type { CallRealtime } from './callSignals';

export const callController = new CallController({
  store: useCallState,
  realtime: RealtimeConnection as unknown as CallRealtime,
  e2ee: callE2ee,
  loadMedia: () => import('../media/CallMedia'),
  makeCrypto: makeCallCrypto,
  requestToken: requestLiveKitToken,
  ensureChat,
  mediaUrl: (url) => rewriteLiveKitUrl(url, location, API_BASE, IS_WORK_ACCOUNT),
  canEncrypt: canEncryptCalls,
  devices: readCallDevices,
  storeDevice: storeCallDevice,
  uuid: () => crypto.randomUUID(),
  selfId: myUserId,
  chatPeer: (chatId) => ChatsStore.getChat(chatId)?.peer?.id,
  now: Date.now,
  log: (text, error) => console.warn(text, error),
});
