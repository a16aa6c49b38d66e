// What the call controller needs of the page: the state store, the realtime connection, the
// encryption manager, the media code, the REST calls and the clock (stand-ins in tests).
import type { StoreApi } from 'zustand';
import type { LiveKitAccess } from './callApi';
import type { CallE2ee } from './callE2ee';
import type { CallRealtime } from './callSignals';
import type { CallState } from './callState';
import type { CallCrypto, CallDevices, CallMediaModule, DeviceKind } from '../media/mediaTypes';

export interface CallControllerDeps {
  store: StoreApi<CallState>;
  realtime: CallRealtime;
  e2ee: () => CallE2ee;
  loadMedia: () => Promise<CallMediaModule>;
  makeCrypto: () => Promise<CallCrypto>;
  requestToken: (chatId: string, callId?: string) => Promise<LiveKitAccess>;
  ensureChat: (chatId: string) => Promise<void>;
  /** The media server address to use for the one a token answer names. */
  mediaUrl: (url: string) => string;
  canEncrypt: () => boolean;
  devices: () => CallDevices;
  storeDevice: (kind: DeviceKind, deviceId: string) => void;
  uuid: () => string;
  /** The signed-in user's id. */
  selfId: () => string | undefined;
  /** The other member of a personal chat, when the chat is known. */
  chatPeer: (chatId: string) => string | undefined;
  now: () => number;
  log: (text: string, error?: unknown) => void;
}
