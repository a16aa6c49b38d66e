// What the call controller and the screens know of the media engine. Types only: the engine
// itself lives in the separately loaded call media code.

/** One MLS epoch's call secret. */
export interface CallSecret {
  epoch: number;
  /** 32 bytes. */
  secret: Uint8Array;
  /** User ids of the chat group's members in this epoch; when missing, everyone in the room counts as one. */
  members?: readonly string[];
}

/** The call key and verification-code derivations of the MLS module. */
export interface CallCrypto {
  senderKey(secret: Uint8Array, identity: string): Uint8Array;
  codeCommit(epoch: number, nonce: Uint8Array): Uint8Array;
  code(secret: Uint8Array, epoch: number, callerNonce: Uint8Array, calleeNonce: Uint8Array): Uint8Array;
}

export type Quality = 'good' | 'poor' | 'lost';
export type VideoPause = 'none' | 'peerNetwork' | 'myNetwork';

export type CallMediaEvent =
  | { type: 'remoteJoined'; identity: string }
  | { type: 'remoteLeft'; identity: string }
  | { type: 'tracksChanged' }
  | { type: 'peerChanged' }
  | { type: 'quality'; mine: Quality; peer: Quality }
  | { type: 'deviceDenied'; mic: boolean; camera: boolean }
  | { type: 'sealMismatch'; identity: string; sealed: boolean }
  | { type: 'code'; symbols: number[] }
  | { type: 'reconnecting' }
  | { type: 'reconnected' }
  | { type: 'disconnected' };

export type CallMediaListener = (event: CallMediaEvent) => void;

/** Chosen device ids; any may be missing. */
export interface CallDevices {
  mic?: string;
  camera?: string;
  speaker?: string;
}

export interface ConnectOptions {
  mic: boolean;
  camera: boolean;
  /** Subscribes a listener to the call secrets; answers its removal. None for an unencrypted call. */
  secrets?: (listener: (secret: CallSecret) => void) => () => void;
  crypto?: CallCrypto;
  /** This client placed the call. */
  caller: boolean;
  /** Encrypted calls: a peer sends with an epoch not held here; the group should catch up now. */
  catchUp?: () => void;
  group: boolean;
  devices: CallDevices;
}

/** A media track as the screens attach it to an element. */
export interface MediaTrackView {
  attach(element: HTMLMediaElement): HTMLMediaElement;
  detach(element?: HTMLMediaElement): HTMLMediaElement | HTMLMediaElement[];
}

export interface PeerView {
  id: string;
  micOff: boolean;
  video: MediaTrackView | undefined;
  speaking: boolean;
  weak: boolean;
  onHold: boolean;
  videoPause: VideoPause;
  /** The peer's frames cannot be decrypted here yet. */
  reconnecting: boolean;
}

export type DeviceKind = 'audioinput' | 'videoinput' | 'audiooutput';

/** The media side of one room join. */
export interface CallMediaApi {
  on(listener: CallMediaListener): () => void;
  connect(server: { url: string; token: string }, options: ConnectOptions): Promise<void>;
  allowPeers(): void;
  setMic(on: boolean): Promise<void>;
  setCamera(on: boolean): Promise<void>;
  switchDevice(kind: DeviceKind, deviceId: string): Promise<void>;
  unblockAudio(): Promise<void>;
  setAttributes(partial: Record<string, string>): Promise<void>;
  /** Leaves the room; `quick` skips the pause that lets the own tracks fall silent first (the page is going away). */
  disconnect(quick?: boolean): Promise<void>;
  readonly peerPresent: boolean;
  readonly audioBlocked: boolean;
  readonly localVideo: MediaTrackView | undefined;
  readonly remoteVideo: MediaTrackView | undefined;
  readonly remoteVideoPause: VideoPause;
  readonly peerMicOff: boolean;
  readonly peerOnHold: boolean;
  readonly peerUnreadable: boolean;
  readonly speaking: boolean;
  readonly peers: PeerView[];
}

/** What the separately loaded media code exports. */
export interface CallMediaModule {
  createCallMedia(): CallMediaApi;
}
