// The media side of one room join on the LiveKit media server: publishes the own microphone and
// camera, plays remote audio, exposes remote video and the peers' state, and for encrypted calls
// hosts the key schedule, the key provider with its filtered worker and the verification code
// exchange. An encrypted call subscribes only to encrypted tracks; an unencrypted call reports a
// peer that encrypts, so the controller can join again encrypted.
import {
  ConnectionQuality,
  Encryption_Type,
  Room,
  RoomEvent,
  Track,
  createLocalAudioTrack,
  createLocalVideoTrack,
  type LocalTrack,
  type Participant,
  type RemoteParticipant,
  type RemoteTrack,
  type RemoteTrackPublication,
  type RoomOptions,
} from 'livekit-client';
import { CallCodeExchange } from './CallCodeExchange';
import { CallKeyProvider } from './CallKeyProvider';
import { CallKeys, parseEpochRange, type KeyTarget } from './CallKeys';
import { createCallWorker } from './callWorker';
import type {
  CallMediaApi,
  CallMediaEvent,
  CallMediaListener,
  ConnectOptions,
  DeviceKind,
  MediaTrackView,
  PeerView,
  Quality,
  VideoPause,
} from './mediaTypes';

export const RING_ATTRIBUTE = 'ring';
export const HOLD_ATTRIBUTE = 'hold';
export const VIDEO_PAUSE_ATTRIBUTE = 'vpause';

const AUDIO_MAX_BITRATE = 32_000;
const LEAVE_WAIT_MS = 60;
const ATTRIBUTE_RETRY_WAITS = [500, 1_000];

/** A frame error from the media library's worker starts with its reason: a key missing or not fitting. */
const KEY_FAILURE = /^(MissingKey|InvalidKey):/;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function qualityWord(quality: ConnectionQuality): Quality {
  if (quality === ConnectionQuality.Poor) return 'poor';
  if (quality === ConnectionQuality.Lost) return 'lost';
  return 'good';
}

/** Whether frames can be transformed in a worker here. */
function canTransformFrames(): boolean {
  const sender = (globalThis as unknown as { RTCRtpSender?: { prototype: Record<string, unknown> } }).RTCRtpSender;
  return typeof sender?.prototype.createEncodedStreams === 'function' || typeof globalThis.RTCRtpScriptTransform !== 'undefined';
}

export class CallMedia implements CallMediaApi {
  room: Room | null = null;
  private worker: Worker | null = null;
  private keys: CallKeys | null = null;
  private code: CallCodeExchange | null = null;
  private unwatch: (() => void) | null = null;
  private readonly listeners = new Set<CallMediaListener>();
  private readonly attributes: Record<string, string> = {};
  private readonly audioEls = new Map<string, HTMLMediaElement[]>();
  private group = false;
  private closed = false;
  private restoring = false;
  private mineQuality: Quality = 'good';
  private peerQuality: Quality = 'good';
  private speakerId: string | undefined;
  private guarded = false;
  private encrypted = false;
  private readonly ringingPeers = new Set<string>();
  private readonly pausedPubs = new Set<RemoteTrackPublication>();
  private attrChain: Promise<unknown> = Promise.resolve();
  private provider: CallKeyProvider | null = null;
  /** Own frame keys by key index; only the sending index's key is installed. */
  private readonly ownKeys = new Map<number, Uint8Array>();
  private sendIndex: number | undefined;
  /**
   * Every local track this engine made, published or not yet: a hang-up that comes while one is
   * still being opened or published stops it too, instead of leaving the device capturing.
   */
  private readonly ownTracks = new Set<LocalTrack>();

  /** The epoch whose key the own frames go out with; none in an unencrypted call. */
  get sendingEpoch(): number | undefined {
    return this.keys?.sendingEpoch;
  }

  on(listener: CallMediaListener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private emit(event: CallMediaEvent): void {
    if (this.closed) return;
    for (const listener of [...this.listeners]) {
      try {
        listener(event);
      } catch (error) {
        console.error('call media listener failed', error);
      }
    }
  }

  async connect({ url, token }: { url: string; token: string }, options: ConnectOptions): Promise<void> {
    this.group = options.group;
    this.speakerId = options.devices.speaker;
    this.guarded = options.caller && !options.group;
    this.encrypted = !!options.secrets && !!options.crypto;
    if (this.encrypted && !canTransformFrames()) throw new Error('e2ee unsupported');

    if (this.encrypted) {
      this.provider = new CallKeyProvider();
      this.worker = await createCallWorker({ name: 'velmor-call-e2ee' });
      if (this.closed) {
        this.worker.terminate();
        return;
      }
    }
    const room = new Room(this.roomOptions(options));
    this.room = room;
    globalThis.addEventListener?.('pagehide', this.pageHidden);

    if (this.encrypted) {
      const crypto = options.crypto!;
      this.keys = new CallKeys(this.keyTarget(), {
        senderKey: crypto.senderKey,
        log: (text, error) => console.warn(text, error),
        behind: options.catchUp,
        unreadableChanged: () => this.emit({ type: 'peerChanged' }),
        removedChanged: () => this.dropRemoved(),
      });
      if (!this.group) {
        this.code = new CallCodeExchange({
          caller: options.caller,
          publish: (value) => this.setAttributes({ code: value }),
          onCode: (symbols) => this.emit({ type: 'code', symbols }),
          commit: crypto.codeCommit,
          derive: crypto.code,
        });
      }
      this.unwatch = options.secrets!((secret) => {
        this.keys?.addSecret(secret);
        this.code?.addSecret(secret);
      });
    }

    this.listen(room);
    if (this.encrypted) await room.setE2EEEnabled(true);
    if (this.closed) {
      await this.leave(room);
      return;
    }
    try {
      await room.connect(url, token, { autoSubscribe: !this.encrypted });
    } finally {
      if (this.closed) await this.leave(room);
    }
    if (this.closed) return;
    if (this.guarded) room.localParticipant.setTrackSubscriptionPermissions(false, []);

    if (this.encrypted) {
      this.keys!.attach(room.localParticipant.identity);
      this.code?.attach();
      for (const participant of room.remoteParticipants.values()) {
        this.peerKeys(participant);
        for (const publication of participant.trackPublications.values()) this.sealedRule(participant, publication);
      }
    } else {
      let encrypting = false;
      for (const participant of room.remoteParticipants.values()) encrypting = this.detectEncryption(participant) || encrypting;
      if (encrypting) return;
    }

    await this.publishMicrophone(room, options.mic);
    if (this.closed) return;
    if (options.camera) {
      try {
        await this.publishOwn(room, 'camera');
      } catch (error) {
        console.warn('call camera failed', error);
        this.emit({ type: 'deviceDenied', mic: false, camera: true });
      }
    }
    if (this.closed) return;
    if (this.nonRingingPresent()) {
      this.emit({ type: 'remoteJoined', identity: '' });
      this.allowPeers();
    }
    this.emit({ type: 'tracksChanged' });
  }

  private roomOptions(options: ConnectOptions): Partial<RoomOptions> {
    const { devices } = options;
    return {
      adaptiveStream: true,
      dynacast: true,
      // The page leaves the room itself when it is really left (pagehide): a user who chooses to
      // stay at the leave warning keeps the call.
      disconnectOnPageLeave: false,
      singlePeerConnection: false,
      publishDefaults: {
        videoCodec: 'vp8',
        backupCodec: false,
        red: false,
        dtx: true,
        simulcast: true,
        audioPreset: { maxBitrate: AUDIO_MAX_BITRATE },
      },
      videoCaptureDefaults: { deviceId: devices.camera, facingMode: 'user' },
      audioCaptureDefaults: {
        deviceId: devices.mic,
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true,
      },
      ...(devices.speaker ? { audioOutput: { deviceId: devices.speaker } } : {}),
      ...(this.encrypted ? { encryption: { keyProvider: this.provider!, worker: this.worker! } } : {}),
    };
  }

  /** The microphone track is published even when it starts muted, so turning it on only unmutes. */
  private async publishMicrophone(room: Room, on: boolean): Promise<void> {
    try {
      await this.publishOwn(room, 'mic', !on);
    } catch (error) {
      console.warn('call microphone failed', error);
      if (!this.closed) this.emit({ type: 'deviceDenied', mic: true, camera: false });
    }
  }

  /** Opens the microphone or camera as a track of this engine's own and publishes it. */
  private async publishOwn(room: Room, device: 'mic' | 'camera', muted = false): Promise<void> {
    const track =
      device === 'mic'
        ? await createLocalAudioTrack(room.options.audioCaptureDefaults)
        : await createLocalVideoTrack(room.options.videoCaptureDefaults);
    this.ownTracks.add(track);
    if (this.closed) {
      track.stop();
      return;
    }
    if (muted) await track.mute();
    try {
      await room.localParticipant.publishTrack(track);
    } catch (error) {
      track.stop();
      throw error;
    }
  }

  /** Turns a device on or off; a device with no track yet gets one of this engine's own. */
  private async setDevice(device: 'mic' | 'camera', on: boolean): Promise<void> {
    const room = this.room;
    if (!room || this.closed) return;
    const source = device === 'mic' ? Track.Source.Microphone : Track.Source.Camera;
    if (on && !room.localParticipant.getTrackPublication(source)) {
      await this.publishOwn(room, device);
      return;
    }
    if (device === 'mic') await room.localParticipant.setMicrophoneEnabled(on);
    else await room.localParticipant.setCameraEnabled(on);
  }

  allowPeers(): void {
    if (!this.guarded) return;
    this.guarded = false;
    this.room?.localParticipant.setTrackSubscriptionPermissions(true);
  }

  async setMic(on: boolean): Promise<void> {
    await this.setDevice('mic', on);
  }

  async setCamera(on: boolean): Promise<void> {
    await this.setDevice('camera', on);
    this.emit({ type: 'tracksChanged' });
  }

  async switchDevice(kind: DeviceKind, deviceId: string): Promise<void> {
    if (kind === 'audiooutput') this.speakerId = deviceId;
    await this.room?.switchActiveDevice(kind, deviceId);
  }

  async unblockAudio(): Promise<void> {
    await this.room?.startAudio();
  }

  /** Publishes own attributes in order behind earlier updates, with up to three tries each. */
  setAttributes(partial: Record<string, string>): Promise<void> {
    Object.assign(this.attributes, partial);
    const update = this.attrChain.then(async () => {
      for (let attempt = 0; ; attempt++) {
        const room = this.room;
        if (!room || this.closed) return;
        try {
          await room.localParticipant.setAttributes(partial);
          return;
        } catch (error) {
          if (attempt >= ATTRIBUTE_RETRY_WAITS.length) throw error;
          await sleep(ATTRIBUTE_RETRY_WAITS[attempt]);
        }
      }
    });
    this.attrChain = update.catch(() => undefined);
    return update;
  }

  /**
   * The page is going away (not merely asked to): leave the room while it still can, also when a
   * leave is already under way but still pausing before it tells the media server.
   */
  private readonly pageHidden = () => {
    if (!this.closed) void this.disconnect(true);
    else void this.leavingRoom?.disconnect();
  };
  private leavingRoom: Room | null = null;

  async disconnect(quick = false): Promise<void> {
    this.closed = true;
    const room = this.room;
    this.room = null;
    this.unwatch?.();
    this.unwatch = null;
    this.keys?.close();
    this.code?.close();
    this.listeners.clear();
    if (room) await this.leave(room, quick);
    for (const elements of this.audioEls.values()) for (const element of elements) element.remove();
    this.audioEls.clear();
    this.worker?.terminate();
    this.worker = null;
  }

  private async leave(room: Room, quick = false): Promise<void> {
    this.leavingRoom = room;
    const published = [...room.localParticipant.trackPublications.values()]
      .map((publication) => publication.track)
      .filter((track): track is LocalTrack => !!track);
    const tracks = [...new Set([...published, ...this.ownTracks])];
    for (const track of quick ? [] : tracks) {
      try {
        await track.mute();
      } catch {
        // stopping follows
      }
    }
    if (tracks.length > 0 && !quick) await sleep(LEAVE_WAIT_MS);
    for (const track of tracks) {
      try {
        track.stop();
      } catch (error) {
        console.warn('call track stop failed', error);
      }
    }
    try {
      await room.disconnect();
    } catch (error) {
      console.warn('room disconnect failed', error);
    }
    globalThis.removeEventListener?.('pagehide', this.pageHidden);
  }

  // ---------------------------------------------------------------- getters for the screens

  get peerPresent(): boolean {
    return this.remotes().length > 0;
  }

  get audioBlocked(): boolean {
    return !!this.room && !this.room.canPlaybackAudio;
  }

  get localVideo(): MediaTrackView | undefined {
    const publication = this.room?.localParticipant.getTrackPublication(Track.Source.Camera);
    if (!publication || publication.isMuted || !publication.track) return undefined;
    return publication.track;
  }

  get remoteVideo(): MediaTrackView | undefined {
    const remotes = this.remotes();
    if (this.group) {
      const speaking = remotes.find((participant) => participant.isSpeaking && this.videoOf(participant));
      if (speaking) return this.videoOf(speaking);
    }
    for (const participant of remotes) {
      const video = this.videoOf(participant);
      if (video) return video;
    }
    return undefined;
  }

  get remoteVideoPause(): VideoPause {
    for (const participant of this.remotes()) {
      const word = this.pauseOf(participant);
      if (word !== 'none') return word;
    }
    return 'none';
  }

  get peerMicOff(): boolean {
    return this.remotes().some((participant) => this.micOffOf(participant));
  }

  /** One-to-one: the peer's frames cannot be decrypted here (it sends with an epoch not held yet). */
  get peerUnreadable(): boolean {
    return this.remotes().some((participant) => this.unreadable(participant));
  }

  get peerOnHold(): boolean {
    return this.remotes().some((participant) => participant.attributes[HOLD_ATTRIBUTE] === '1');
  }

  get speaking(): boolean {
    return !!this.room?.localParticipant.isSpeaking;
  }

  get peers(): PeerView[] {
    return this.remotes()
      .filter((participant) => participant.identity !== '')
      .sort((a, b) => (a.joinedAt?.getTime() ?? 0) - (b.joinedAt?.getTime() ?? 0))
      .map((participant) => ({
        id: participant.identity,
        micOff: this.micOffOf(participant),
        video: this.videoOf(participant),
        speaking: participant.isSpeaking,
        weak: qualityWord(participant.connectionQuality) !== 'good',
        onHold: participant.attributes[HOLD_ATTRIBUTE] === '1',
        videoPause: this.pauseOf(participant),
        reconnecting: this.unreadable(participant),
      }));
  }

  private unreadable(participant: RemoteParticipant): boolean {
    return !!this.keys?.unreadable.has(participant.identity);
  }

  /** The remote participants the call shows: those the chat's group has not removed. */
  private remotes(): RemoteParticipant[] {
    if (!this.room) return [];
    return [...this.room.remoteParticipants.values()].filter((participant) => !this.isRemoved(participant));
  }

  private isRemoved(participant: RemoteParticipant): boolean {
    return !!this.keys?.removed.has(participant.identity);
  }

  /** Someone the group removed is still in the room: stop receiving it (its keys are gone already). */
  private dropRemoved(): void {
    for (const participant of this.room?.remoteParticipants.values() ?? []) {
      if (!this.isRemoved(participant)) continue;
      for (const publication of participant.trackPublications.values()) publication.setSubscribed(false);
    }
    this.emit({ type: 'peerChanged' });
    this.emit({ type: 'tracksChanged' });
  }

  private videoOf(participant: RemoteParticipant): MediaTrackView | undefined {
    for (const publication of participant.videoTrackPublications.values()) {
      if (publication.isSubscribed && !publication.isMuted && publication.track) return publication.track;
    }
    return undefined;
  }

  private micOffOf(participant: RemoteParticipant): boolean {
    const first = participant.audioTrackPublications.values().next().value as RemoteTrackPublication | undefined;
    return !!first?.isMuted;
  }

  private pauseOf(participant: RemoteParticipant): VideoPause {
    if (participant.attributes[VIDEO_PAUSE_ATTRIBUTE] === '1') return 'peerNetwork';
    for (const publication of participant.videoTrackPublications.values()) {
      if (publication.isSubscribed && !publication.isMuted && this.pausedPubs.has(publication)) return 'myNetwork';
    }
    return 'none';
  }

  private nonRingingPresent(): boolean {
    return this.remotes().some((participant) => !participant.attributes[RING_ATTRIBUTE]);
  }

  // ---------------------------------------------------------------- room events

  private listen(room: Room): void {
    room
      .on(RoomEvent.Connected, () => {
        this.ringingPeers.clear();
        for (const participant of room.remoteParticipants.values()) {
          if (participant.attributes[RING_ATTRIBUTE]) this.ringingPeers.add(participant.identity);
        }
        if (this.nonRingingPresent()) {
          this.emit({ type: 'remoteJoined', identity: '' });
          this.allowPeers();
        }
      })
      .on(RoomEvent.ParticipantConnected, (participant) => {
        this.peerKeys(participant);
        if (this.isRemoved(participant)) return;
        if (participant.attributes[RING_ATTRIBUTE]) this.ringingPeers.add(participant.identity);
        else {
          this.emit({ type: 'remoteJoined', identity: participant.identity });
          this.allowPeers();
        }
        if (!this.encrypted) this.detectEncryption(participant);
      })
      .on(RoomEvent.ParticipantDisconnected, (participant) => {
        this.keys?.left(participant.identity);
        this.ringingPeers.delete(participant.identity);
        this.emit({ type: 'remoteLeft', identity: participant.identity });
        if (this.peerQuality !== 'good') {
          this.peerQuality = 'good';
          this.emit({ type: 'quality', mine: this.mineQuality, peer: this.peerQuality });
        }
      })
      .on(RoomEvent.TrackPublished, (publication, participant) => {
        if (this.encrypted) this.sealedRule(participant, publication);
        else this.detectEncryption(participant);
      })
      .on(RoomEvent.TrackSubscribed, (track, _publication, participant) => {
        if (track.kind === Track.Kind.Audio) this.playAudio(track, participant);
        this.emit({ type: 'tracksChanged' });
      })
      .on(RoomEvent.TrackUnsubscribed, (track, publication) => {
        this.pausedPubs.delete(publication);
        this.stopAudio(track);
        this.emit({ type: 'tracksChanged' });
      })
      .on(RoomEvent.TrackStreamStateChanged, (publication, streamState) => {
        if (streamState === Track.StreamState.Paused) this.pausedPubs.add(publication);
        else this.pausedPubs.delete(publication);
        this.emit({ type: 'tracksChanged' });
      })
      .on(RoomEvent.TrackMuted, () => this.emit({ type: 'tracksChanged' }))
      .on(RoomEvent.TrackUnmuted, () => this.emit({ type: 'tracksChanged' }))
      .on(RoomEvent.LocalTrackPublished, () => this.emit({ type: 'tracksChanged' }))
      .on(RoomEvent.LocalTrackUnpublished, () => this.emit({ type: 'tracksChanged' }))
      .on(RoomEvent.ParticipantAttributesChanged, (_changed, participant) => {
        if (participant === room.localParticipant) return;
        const remote = participant as RemoteParticipant;
        this.peerKeys(remote);
        if (!this.encrypted) this.detectEncryption(remote);
        if (!remote.attributes[RING_ATTRIBUTE] && this.ringingPeers.delete(remote.identity)) {
          this.emit({ type: 'remoteJoined', identity: remote.identity });
          this.allowPeers();
        }
        this.emit({ type: 'peerChanged' });
      })
      .on(RoomEvent.Disconnected, () => this.emit({ type: 'disconnected' }))
      .on(RoomEvent.Reconnecting, () => this.reconnecting())
      .on(RoomEvent.SignalReconnecting, () => this.reconnecting())
      .on(RoomEvent.Reconnected, () => void this.reconnected(room))
      .on(RoomEvent.ConnectionQualityChanged, (quality, participant) => this.qualityChanged(room, quality, participant))
      .on(RoomEvent.EncryptionError, (error, participant) => this.encryptionError(error, participant))
      .on(RoomEvent.ActiveSpeakersChanged, () => {
        if (this.group) this.emit({ type: 'tracksChanged' });
      });
  }

  private reconnecting(): void {
    if (this.restoring) return;
    this.restoring = true;
    this.emit({ type: 'reconnecting' });
  }

  private async reconnected(room: Room): Promise<void> {
    if (this.closed) return;
    this.restoring = false;
    this.ringingPeers.clear();
    for (const participant of room.remoteParticipants.values()) {
      if (participant.attributes[RING_ATTRIBUTE]) this.ringingPeers.add(participant.identity);
      this.peerKeys(participant);
      if (this.encrypted) {
        for (const publication of participant.trackPublications.values()) this.sealedRule(participant, publication);
      } else this.detectEncryption(participant);
    }
    const mine = qualityWord(room.localParticipant.connectionQuality);
    const first = room.remoteParticipants.values().next().value as RemoteParticipant | undefined;
    const peer = first ? qualityWord(first.connectionQuality) : 'good';
    if (mine !== this.mineQuality || peer !== this.peerQuality) {
      this.mineQuality = mine;
      this.peerQuality = peer;
      this.emit({ type: 'quality', mine, peer });
    }
    if (this.nonRingingPresent()) {
      this.emit({ type: 'remoteJoined', identity: '' });
      this.allowPeers();
    }
    this.emit({ type: 'tracksChanged' });
    this.emit({ type: 'reconnected' });
    if (this.guarded) room.localParticipant.setTrackSubscriptionPermissions(false, []);
    if (Object.keys(this.attributes).length > 0) {
      room.localParticipant
        .setAttributes({ ...this.attributes })
        .catch((error) => console.warn('call attributes after reconnect', error));
    }
  }

  private qualityChanged(room: Room, quality: ConnectionQuality, participant: Participant): void {
    const word = qualityWord(quality);
    if (participant === room.localParticipant) {
      if (word === this.mineQuality) return;
      this.mineQuality = word;
    } else {
      if (this.group) this.emit({ type: 'tracksChanged' });
      if (word === this.peerQuality) return;
      this.peerQuality = word;
    }
    this.emit({ type: 'quality', mine: this.mineQuality, peer: this.peerQuality });
  }

  // ---------------------------------------------------------------- encryption rules

  /** A remote frame that fails to decrypt goes to the key schedule, which knows whether it is behind. */
  private encryptionError(error: Error | undefined, participant: Participant | undefined): void {
    console.warn('call e2ee:', error?.message ?? error);
    const identity = participant?.identity;
    if (!identity || identity === this.room?.localParticipant.identity || !KEY_FAILURE.test(error?.message ?? '')) return;
    this.keys?.undecryptable(identity);
  }

  private peerKeys(participant: RemoteParticipant): void {
    if (!this.keys) return;
    this.keys.joined(participant.identity);
    const range = parseEpochRange(participant.attributes.e2ee);
    if (range) this.keys.advertised(participant.identity, range.min, range.max);
    this.code?.peerChanged(participant.identity, participant.attributes);
  }

  /** Encrypted calls subscribe only to GCM-encrypted tracks, and never to AV1. */
  private sealedRule(participant: RemoteParticipant, publication: RemoteTrackPublication): void {
    if (this.isRemoved(participant)) return;
    const kind = publication.kind;
    if (publication.trackInfo?.encryption !== Encryption_Type.GCM) {
      console.warn(`call e2ee: skip ${kind} track without encryption`);
      this.emit({ type: 'sealMismatch', identity: participant.identity, sealed: false });
      return;
    }
    if ((publication.mimeType ?? '').toLowerCase().includes('av1')) {
      console.warn(`call e2ee: skip ${kind} av1 track`);
      return;
    }
    publication.setSubscribed(true);
  }

  /** Unencrypted calls: a peer that encrypts is reported. */
  private detectEncryption(participant: RemoteParticipant): boolean {
    if (this.closed) return false;
    const encrypts =
      !!participant.attributes.e2ee ||
      [...participant.trackPublications.values()].some(
        (publication) => publication.trackInfo !== undefined && publication.trackInfo.encryption !== Encryption_Type.NONE,
      );
    if (encrypts) this.emit({ type: 'sealMismatch', identity: participant.identity, sealed: true });
    return encrypts;
  }

  private keyTarget(): KeyTarget {
    const own = () => this.room?.localParticipant.identity ?? '';
    return {
      setKey: async (identity, index, key) => {
        if (identity === own()) {
          this.ownKeys.set(index, key);
          if (index === this.sendIndex) await this.provider!.set(identity, index, key);
        } else {
          await this.provider!.set(identity, index, key);
        }
      },
      dropKey: async (identity, index) => {
        // A key of no one's making: frames under that index from that participant stop decrypting.
        await this.provider!.set(identity, index, crypto.getRandomValues(new Uint8Array(32)));
      },
      useIndex: async (index) => {
        this.sendIndex = index;
        const key = this.ownKeys.get(index);
        if (key) await this.provider!.set(own(), index, key);
      },
      advertise: async (min, max) => {
        await this.setAttributes({ e2ee: `${min}-${max}` }).catch((error) => console.warn('call keys attribute failed', error));
      },
    };
  }

  // ---------------------------------------------------------------- remote audio

  private playAudio(track: RemoteTrack, participant: RemoteParticipant): void {
    const element = track.attach();
    element.dataset.callAudio = participant.identity;
    element.hidden = true;
    document.body.appendChild(element);
    const key = track.sid ?? element.id;
    this.audioEls.set(key, [...(this.audioEls.get(key) ?? []), element]);
    if (this.speakerId) {
      const sink = element as HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> };
      sink.setSinkId?.(this.speakerId).catch(() => undefined);
    }
  }

  private stopAudio(track: RemoteTrack): void {
    const key = track.sid ?? '';
    for (const element of this.audioEls.get(key) ?? []) {
      track.detach(element);
      element.remove();
    }
    this.audioEls.delete(key);
  }
}

export function createCallMedia(): CallMediaApi {
  return new CallMedia();
}
