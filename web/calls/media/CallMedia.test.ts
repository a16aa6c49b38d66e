// The encrypted call's rules where the media engine applies them, over a stand-in room: a track
// that arrives without frame encryption is never subscribed, so nothing of it is played; a peer
// whose frames come with a key epoch not held here shows as reconnecting and makes the group catch up.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { Encryption_Type, RoomEvent } from 'livekit-client';
import type { CallMediaEvent, CallSecret, ConnectOptions } from './mediaTypes';

type Handler = (...args: unknown[]) => void;

class StandInTrack {
  constructor(readonly kind: string, readonly sid: string) {}
  attach(): HTMLMediaElement {
    return document.createElement(this.kind === 'audio' ? 'audio' : 'video');
  }
  detach(): void {}
}

class StandInPublication {
  readonly track: StandInTrack;
  isSubscribed = false;
  readonly subscribed: boolean[] = [];
  constructor(
    private readonly room: StandInRoom,
    readonly participant: StandInParticipant,
    readonly kind: 'audio' | 'video',
    encryption: Encryption_Type,
    readonly mimeType: string,
  ) {
    this.track = new StandInTrack(kind, `${participant.identity}-${kind}-${mimeType}`);
    this.trackInfo = { encryption };
  }
  readonly trackInfo: { encryption: Encryption_Type };
  isMuted = false;
  setSubscribed(on: boolean): void {
    this.subscribed.push(on);
    this.isSubscribed = on;
    if (on) this.room.fire(RoomEvent.TrackSubscribed, this.track, this, this.participant);
  }
}

class StandInParticipant {
  readonly attributes: Record<string, string> = {};
  readonly trackPublications = new Map<string, StandInPublication>();
  readonly audioTrackPublications = new Map<string, StandInPublication>();
  readonly videoTrackPublications = new Map<string, StandInPublication>();
  readonly joinedAt = new Date();
  isSpeaking = false;
  connectionQuality = 'excellent';
  constructor(readonly identity: string) {}
}

/** A microphone or camera track as the media library makes it; tells whether it was stopped. */
class StandInLocalTrack {
  stopped = false;
  constructor(readonly kind: 'audio' | 'video') {}
  get source(): string {
    return this.kind === 'audio' ? 'microphone' : 'camera';
  }
  async mute(): Promise<void> {}
  stop(): void {
    this.stopped = true;
  }
}

/** A step that waits until the test lets it go on. */
function gate() {
  let open: () => void = () => undefined;
  const passed = new Promise<void>((resolve) => (open = resolve));
  return { passed, open };
}

/** Every local track made, and the gates that opening and publishing each kind wait for. */
const capture = {
  made: [] as StandInLocalTrack[],
  opening: {} as Partial<Record<'audio' | 'video', Promise<void>>>,
  publishing: {} as Partial<Record<'audio' | 'video', Promise<void>>>,
  /** Asked to open a device (the library's getUserMedia). */
  asked: 0,
};

async function openDevice(kind: 'audio' | 'video'): Promise<StandInLocalTrack> {
  capture.asked++;
  await capture.opening[kind];
  const track = new StandInLocalTrack(kind);
  capture.made.push(track);
  return track;
}

class StandInRoom {
  static last: StandInRoom;
  readonly handlers = new Map<string, Handler[]>();
  readonly remoteParticipants = new Map<string, StandInParticipant>();
  readonly options = { audioCaptureDefaults: {} };
  canPlaybackAudio = true;
  connectedWith: { autoSubscribe?: boolean } | undefined;
  readonly localParticipant = {
    identity: 'me',
    attributes: {} as Record<string, string>,
    trackPublications: new Map(),
    connectionQuality: 'excellent',
    setTrackSubscriptionPermissions: () => undefined,
    setAttributes: async () => undefined,
    getTrackPublication: (source: string) =>
      [...this.localParticipant.trackPublications.values()].find((publication) => publication.track.source === source),
    publishTrack: async (track: StandInLocalTrack) => {
      await capture.publishing[track.kind];
      this.localParticipant.trackPublications.set(track.source, { track, isMuted: false });
    },
    // As the library does: a device with no published track is opened and published first.
    setMicrophoneEnabled: async (on: boolean) => {
      if (on && !this.localParticipant.getTrackPublication('microphone')) await this.localParticipant.publishTrack(await openDevice('audio'));
    },
    setCameraEnabled: async (on: boolean) => {
      if (on && !this.localParticipant.getTrackPublication('camera')) await this.localParticipant.publishTrack(await openDevice('video'));
    },
  };
  /** Participants already in the room when it is joined. */
  static present: (room: StandInRoom) => void = () => undefined;
  constructor() {
    StandInRoom.last = this;
  }
  on(event: string, handler: Handler): this {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
    return this;
  }
  fire(event: string, ...args: unknown[]): void {
    for (const handler of this.handlers.get(event) ?? []) handler(...args);
  }
  async setE2EEEnabled(): Promise<void> {}
  async connect(_url: string, _token: string, options: { autoSubscribe?: boolean }): Promise<void> {
    this.connectedWith = options;
    StandInRoom.present(this);
  }
  async disconnect(): Promise<void> {}
  join(identity: string): StandInParticipant {
    const participant = new StandInParticipant(identity);
    this.remoteParticipants.set(identity, participant);
    return participant;
  }
  publish(participant: StandInParticipant, kind: 'audio' | 'video', encryption: Encryption_Type, mimeType = kind === 'audio' ? 'audio/opus' : 'video/vp8'): StandInPublication {
    const publication = new StandInPublication(this, participant, kind, encryption, mimeType);
    participant.trackPublications.set(publication.track.sid, publication);
    (kind === 'audio' ? participant.audioTrackPublications : participant.videoTrackPublications).set(publication.track.sid, publication);
    return publication;
  }
}

// The stand-in is read when a room is made (the mock itself is set up before this file's classes).
vi.mock('livekit-client', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  Room: function Room() {
    return new StandInRoom();
  },
  createLocalAudioTrack: () => openDevice('audio'),
  createLocalVideoTrack: () => openDevice('video'),
}));
vi.mock('./callWorker', () => ({ createCallWorker: async () => ({ terminate: () => undefined }) }));

const ENCRYPTED: ConnectOptions = {
  mic: true,
  camera: false,
  caller: false,
  group: true,
  devices: {},
  secrets: () => () => undefined,
  crypto: { senderKey: () => new Uint8Array(16), codeCommit: () => new Uint8Array(32), code: () => new Uint8Array(32) },
};

beforeEach(() => vi.stubGlobal('RTCRtpScriptTransform', class {}));
afterEach(() => {
  StandInRoom.present = () => undefined;
  Object.assign(capture, { made: [], opening: {}, publishing: {}, asked: 0 });
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

const played = (identity: string) => document.querySelectorAll(`[data-call-audio="${identity}"]`).length;

it.each([
  ['already in the room when the call is joined', 'connect'],
  ['publishing after the join', 'published'],
  ['publishing again after a reconnection', 'reconnected'],
] as const)('an encrypted call plays a sealed track and skips a plain one and an AV1 one: a participant %s', async (_when, point) => {
  const { CallMedia } = await import('./CallMedia');
  const media = new CallMedia();
  const events: CallMediaEvent[] = [];
  media.on((event) => events.push(event));
  const tracks: Record<string, StandInPublication> = {};
  const arrive = (room: StandInRoom) => {
    const sealed = room.join('sealed');
    const plain = room.join('plain');
    tracks.sealed = room.publish(sealed, 'audio', Encryption_Type.GCM);
    tracks.av1 = room.publish(sealed, 'video', Encryption_Type.GCM, 'video/AV1');
    tracks.plainAudio = room.publish(plain, 'audio', Encryption_Type.NONE);
    tracks.plainVideo = room.publish(plain, 'video', Encryption_Type.NONE);
  };
  if (point === 'connect') StandInRoom.present = arrive;
  await media.connect({ url: 'ws://media.test', token: 't' }, ENCRYPTED);
  const room = StandInRoom.last;
  expect(room.connectedWith).toEqual({ autoSubscribe: false });
  if (point === 'published') {
    arrive(room);
    for (const publication of Object.values(tracks)) room.fire(RoomEvent.TrackPublished, publication, publication.participant);
  }
  if (point === 'reconnected') {
    arrive(room);
    room.fire(RoomEvent.Reconnected);
    await Promise.resolve();
  }

  expect(tracks.sealed.subscribed).toEqual([true]);
  expect(played('sealed')).toBe(1);
  for (const skipped of [tracks.av1, tracks.plainAudio, tracks.plainVideo]) expect(skipped.subscribed).toEqual([]);
  expect(played('plain')).toBe(0);
  expect(media.peers.find((peer) => peer.id === 'plain')?.video).toBeUndefined();
  // The plain participant is reported (the controller tolerates it for a while); the AV1 track is not.
  const mismatches = events.filter((e) => e.type === 'sealMismatch');
  expect(mismatches).toEqual([
    { type: 'sealMismatch', identity: 'plain', sealed: false },
    { type: 'sealMismatch', identity: 'plain', sealed: false },
  ]);
  await media.disconnect();
});

it('a peer sending with a key epoch not held here shows as reconnecting, and the group catches up once, until the epoch arrives', async () => {
  const { CallMedia } = await import('./CallMedia');
  const media = new CallMedia();
  const events: CallMediaEvent[] = [];
  media.on((event) => events.push(event));
  let feed: (secret: CallSecret) => void = () => undefined;
  let catchUps = 0;
  StandInRoom.present = (room) => {
    room.join('ahead').attributes.e2ee = '5-6';
  };
  await media.connect({ url: 'ws://media.test', token: 't' }, {
    ...ENCRYPTED,
    secrets: (listener) => {
      feed = listener;
      return () => undefined;
    },
    catchUp: () => void catchUps++,
  });
  const secret = (epoch: number) => ({ epoch, secret: new Uint8Array(32).fill(epoch) });
  feed(secret(5));
  const room = StandInRoom.last;
  const ahead = room.remoteParticipants.get('ahead');
  // As the library's worker reports a frame it cannot decrypt: its reason leads the text.
  const failure = () => room.fire(RoomEvent.EncryptionError, new Error('MissingKey: missing key at index 6 for participant ahead'), ahead);
  failure();
  failure();
  expect(media.peers.map((peer) => [peer.id, peer.reconnecting])).toEqual([['ahead', true]]);
  expect(media.peerUnreadable).toBe(true);
  expect(catchUps).toBe(1);
  expect(events).toContainEqual({ type: 'peerChanged' });
  feed(secret(6));
  expect(media.peers.map((peer) => [peer.id, peer.reconnecting])).toEqual([['ahead', false]]);
  // Another kind of failure says nothing about the epochs.
  room.fire(RoomEvent.EncryptionError, new Error('InternalError: no active decrypt transform for encrypted track'), ahead);
  expect(media.peerUnreadable).toBe(false);
  await media.disconnect();
});

it.each([
  ['the microphone is still being opened', 'opening', 'audio'],
  ['the microphone is still being published', 'publishing', 'audio'],
  ['the camera is still being opened', 'opening', 'video'],
  ['the camera is still being published', 'publishing', 'video'],
] as const)('a hang-up while %s stops every track the call made, that one too', async (_when, step, kind) => {
  const { CallMedia } = await import('./CallMedia');
  const media = new CallMedia();
  const held = gate();
  capture[step][kind] = held.passed;
  const connecting = media.connect({ url: 'ws://media.test', token: 't' }, { ...ENCRYPTED, mic: true, camera: true });
  // Held where the step waits: the device asked for, or its track made and being published.
  const stuckAt = kind === 'audio' ? 1 : 2;
  const stuck = () => (step === 'opening' ? capture.asked === stuckAt : capture.made.some((track) => track.kind === kind));
  for (let i = 0; i < 50 && !stuck(); i++) await new Promise((resolve) => setTimeout(resolve, 0));
  expect(stuck()).toBe(true);
  await media.disconnect();
  held.open();
  await connecting;
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(capture.made.length).toBeGreaterThan(0);
  expect(capture.made.map((track) => [track.kind, track.stopped])).toEqual(capture.made.map((track) => [track.kind, true]));
});
