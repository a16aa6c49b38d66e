// The page's one call controller, wired to the realtime connection, the REST client, the
// encryption manager and the separately loaded call media code.
import { API_BASE, ChatsStore, IS_WORK_ACCOUNT, RealtimeConnection, myUserId } from '../../session';
import { E2eeManager } from '../../e2ee';
import { CallController } from './CallController';
import { ensureChat, requestLiveKitToken, rewriteLiveKitUrl } from './callApi';
import { readCallDevices, storeCallDevice } from './callDevices';
import { callE2ee, makeCallCrypto } from './callE2ee';
import { isInCall, isRingingPhase, useCallState } from './callState';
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

// A change of members in the chat of this page's call (running or ringing) reaches its group at
// once, so that the call key moves to an epoch without a removed member.
E2eeManager.callHint = (chatId) => {
  const call = useCallState.getState();
  return call.chatId === chatId && (isInCall(call) || isRingingPhase(call));
};
