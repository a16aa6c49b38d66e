// The page's one call: placing, ringing, answering, ending with a reason, the call timers, the
// media room join and what the media engine reports. The four paths that change a running call
// (glare merge, move into a group call, video upgrade, re-join with encryption) are in
// callChanges.ts, which this controller drives and hands what they need of it.
//
// Every step after a wait re-checks `live(callId)` (and, while joining, that its engine is still the
// current one) and stops silently when it fails: hang-ups, merges and moves that happen during a
// wait win over the older work.
import type { StoreApi } from 'zustand';
import {
  ApiError,
  CallParticipantStatus,
  WsError,
  type CallAnswer,
  type CallEnd,
  type CallOffer,
  type CallParticipants,
  type CallRinging,
  type CallVideo,
  type ChatMembership,
  type RealtimeStatus,
} from '../../session';
import type { LiveKitAccess } from './callApi';
import type { CallE2ee } from './callE2ee';
import { CallChanges } from './callChanges';
import { CONNECTION_CODES, CallCryptoUnsupported, CallError, callRefusedReason } from './callErrors';
import { CallSignals, type CallRealtime } from './callSignals';
import {
  CALL_TIMINGS,
  FINISHED_CALLS_KEPT,
  INITIAL_CALL_STATE,
  LONG_LINGER_REASONS,
  type CallNotice,
  type CallState,
  type RosterStatus,
} from './callState';
import type {
  CallCrypto,
  CallDevices,
  CallMediaApi,
  CallMediaEvent,
  CallMediaModule,
  DeviceKind,
  Quality,
} from '../media/mediaTypes';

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

type Timer = ReturnType<typeof setTimeout>;

const ROSTER_WORDS: Partial<Record<CallParticipantStatus, RosterStatus>> = {
  [CallParticipantStatus.RINGING]: 'ringing',
  [CallParticipantStatus.JOINED]: 'joined',
  [CallParticipantStatus.DECLINED]: 'declined',
  [CallParticipantStatus.LEFT]: 'left',
  [CallParticipantStatus.MISSED]: 'missed',
  [CallParticipantStatus.BUSY]: 'busy',
};

/** The roster of a `CallParticipants` push; unknown statuses are left out. */
export function rosterOf(push: Pick<CallParticipants, 'participants'>): Record<string, RosterStatus> {
  const roster: Record<string, RosterStatus> = {};
  for (const participant of push.participants) {
    const word = ROSTER_WORDS[participant.status];
    if (word) roster[participant.userId] = word;
  }
  return roster;
}

export class CallController {
  private media: CallMediaApi | null = null;
  private offMedia: (() => void) | null = null;
  /** Calls placed here whose offer has not been sent yet. */
  private readonly unoffered = new Set<string>();
  /** Finished call ids, oldest first, with their end reasons. */
  private readonly finished = new Map<string, string>();
  private ringTimer: Timer | null = null;
  private lingerTimer: Timer | null = null;
  private lostTimer: Timer | null = null;
  private awayTimer: Timer | null = null;
  private calmTimer: Timer | null = null;
  private peerGone = false;
  private mineQuality: Quality = 'good';
  private peerQuality: Quality = 'good';
  private unsubs: Array<() => void> = [];
  private running = false;
  private readonly signals: CallSignals;
  private readonly changes: CallChanges;

  constructor(private readonly deps: CallControllerDeps) {
    this.signals = new CallSignals(deps.realtime);
    this.changes = new CallChanges({
      signals: this.signals,
      state: () => this.state,
      media: () => this.media,
      set: (partial) => this.set(partial),
      replace: (partial) => this.replace(partial),
      notice: (notice, user) => this.notice(notice, user),
      live: (callId) => this.live(callId),
      remember: (callId, reason) => this.remember(callId, reason),
      offered: (callId) => !this.unoffered.has(callId),
      forgetUnoffered: (callId) => this.unoffered.delete(callId),
      endPeer: (callId, reason) => this.endPeer(callId, reason),
      finish: (callId, reason) => this.finish(callId, reason),
      startConnectTimer: (callId) => this.startConnectTimer(callId),
      clearRingTimer: () => this.clearRingTimer(),
      clearLinkTimers: () => this.clearLinkTimers(),
      releaseMedia: () => this.releaseMedia(),
      peerBack: () => {
        this.peerGone = false;
      },
      peer: () => this.state.peerId || (this.deps.chatPeer(this.state.chatId) ?? ''),
      joinRoom: (callId, reseal) => this.joinRoom(callId, reseal),
      prepare: (chatId, create) => this.prepare(chatId, create),
      refusal: (error) => this.refusal(error),
      syncLost: (callId) => this.syncLost(callId),
      denied: (mic, camera) => this.denied(mic, camera),
      ensureChat: (chatId) => this.deps.ensureChat(chatId),
      uuid: () => this.deps.uuid(),
      log: (text, error) => this.deps.log(text, error),
    });
  }

  get state(): CallState {
    return this.deps.store.getState();
  }

  get currentMedia(): CallMediaApi | null {
    return this.media;
  }

  // ---------------------------------------------------------------- lifecycle

  start(): void {
    if (this.running) return;
    this.running = true;
    const rt = this.deps.realtime;
    this.unsubs = [
      rt.on('callOffer', (value: CallOffer) => this.onOffer(value)),
      rt.on('callRinging', (value: CallRinging) => this.onRinging(value)),
      rt.on('callVideo', (value: CallVideo) => this.changes.onVideo(value)),
      rt.on('callParticipants', (value: CallParticipants) => this.onParticipants(value)),
      rt.on('callAnswer', (value: CallAnswer) => this.onAnswer(value)),
      rt.on('callEnd', (value: CallEnd) => this.onEnd(value)),
      rt.on('status', (status: RealtimeStatus) => {
        if (status !== 'online') this.cancelOffline(this.state.callId);
      }),
      rt.on('open', () => void this.recheck()),
      rt.on('chatMembership', (value: ChatMembership) => this.onMembership(value)),
    ];
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    for (const off of this.unsubs) off();
    this.unsubs = [];
    const s = this.state;
    if (s.phase !== 'idle' && s.phase !== 'ended') {
      if (s.phase === 'incoming') this.remember(s.callId);
      else {
        this.endPeer(s.callId, 'hangup');
        this.remember(s.callId, 'hangup');
      }
    }
    this.clearRingTimer();
    this.clearLinkTimers();
    this.clear('lingerTimer');
    this.releaseMedia();
    this.deps.store.setState({ ...INITIAL_CALL_STATE }, true);
  }

  // ---------------------------------------------------------------- placing and joining

  async call(chatId: string, { video, group = false, invite = [] }: { video: boolean; group?: boolean; invite?: string[] }): Promise<void> {
    this.checkCanStart();
    this.clear('lingerTimer');
    const callId = this.deps.uuid().toLowerCase();
    this.replace({ phase: 'outgoing', callId, chatId, video, outgoing: true, cameraOn: video, group });
    this.startRingTimer(callId, 'timeout', true, CALL_TIMINGS.ring + (group ? CALL_TIMINGS.groupRingGrace : 0));
    this.unoffered.add(callId);

    let encrypted: boolean;
    try {
      encrypted = await this.prepare(chatId, true);
    } catch (error) {
      const reason = this.refusal(error);
      if (reason === 'failed') this.deps.log('call e2e failed', error);
      this.finish(callId, reason);
      return;
    }
    if (!this.live(callId)) return;
    this.unoffered.delete(callId);
    if (encrypted) this.set({ encrypted: true });
    try {
      await this.signals.sendCallOffer({ callId, chatId, video, group, invite });
    } catch (error) {
      if (!this.live(callId)) return;
      if (group && error instanceof WsError && error.code === 'call_exists') {
        // The chat already has a call: join it, keeping the own id for the screens.
        this.remember(callId);
        this.enter(chatId, error.message, { video, encrypted, systemCallId: callId });
        return;
      }
      if (group && error instanceof WsError && error.code === 'call_full') {
        this.finish(callId, 'full');
        return;
      }
      this.deps.log('call offer failed', error);
      if (this.signals.connected) this.finish(callId, 'failed');
      else this.cancelOffline(callId);
      return;
    }
    if (this.live(callId)) await this.joinRoom(callId);
  }

  async join(chatId: string, callId: string, video: boolean): Promise<void> {
    this.checkCanStart();
    this.clear('lingerTimer');
    this.enter(chatId, callId, { video });
  }

  private checkCanStart(): void {
    if (this.state.phase !== 'idle') throw new CallError('call.alreadyInCall');
    if (!this.signals.connected) throw new CallError('call.noServer');
  }

  private enter(chatId: string, callId: string, { video, encrypted = false, systemCallId = '' }: { video: boolean; encrypted?: boolean; systemCallId?: string }): void {
    this.replace({ phase: 'connecting', callId, chatId, video, cameraOn: video, group: true, encrypted, systemCallId });
    this.startConnectTimer(callId);
    this.signals.notifyCallAnswer(callId, chatId);
    void this.joinRoom(callId);
  }

  async invite(userIds: string[]): Promise<void> {
    const s = this.state;
    if (!s.group || s.phase === 'idle' || s.phase === 'ended' || userIds.length === 0) return;
    try {
      await this.signals.sendCallInvite(s.callId, s.chatId, userIds);
    } catch (error) {
      if (error instanceof WsError && !CONNECTION_CODES.has(error.code)) {
        throw new CallError(error.code === 'call_full' ? 'call.full' : 'call.inviteFailed');
      }
      throw new CallError('call.noServer');
    }
  }

  /** Whether the call will be encrypted; `CallCryptoUnsupported` when it must be and cannot. */
  private async prepare(chatId: string, create: boolean): Promise<boolean> {
    const encrypted = await this.deps.e2ee().prepareCall(chatId, create);
    if (encrypted && !this.deps.canEncrypt()) throw new CallCryptoUnsupported();
    return encrypted;
  }

  /** The end reason of a failed encryption decision. */
  private refusal(error: unknown): string {
    if (error instanceof CallCryptoUnsupported) return 'browser';
    return callRefusedReason(error) ?? 'failed';
  }

  // ---------------------------------------------------------------- pushes

  private onOffer(offer: CallOffer): void {
    if (this.finished.has(offer.callId)) return;
    const s = this.state;
    if (offer.continueCallId) {
      if (offer.callId === s.callId) return; // the own move coming back
      if (this.finished.has(offer.continueCallId)) {
        if (this.finished.get(offer.continueCallId) !== 'elsewhere') {
          this.signals.notifyCallEnd(offer.callId, offer.chatId, 'declined');
        }
        return;
      }
    }
    if (s.phase !== 'idle') {
      if (this.changes.follows(offer) || this.changes.glare(offer)) return;
      this.busy(offer);
      return;
    }
    this.clear('lingerTimer');
    this.replace({
      phase: 'incoming',
      callId: offer.callId,
      chatId: offer.chatId,
      peerId: offer.fromUserId,
      video: offer.video,
      cameraOn: offer.video,
      group: offer.group,
    });
    this.startRingTimer(offer.callId, 'missed', false);
    if (!offer.group) this.signals.notifyCallRinging(offer.callId, offer.chatId);
    else {
      this.deps.ensureChat(offer.chatId).catch((error) => this.deps.log('call chat prefetch', error));
    }
  }

  private busy(offer: CallOffer): void {
    const s = this.state;
    if (offer.callId === s.callId || this.finished.has(offer.callId)) return;
    this.remember(offer.callId, 'busy');
    this.signals.notifyCallEnd(offer.callId, offer.chatId, 'busy');
    if (s.phase !== 'ended') this.notice('missedWhileBusy', offer.fromUserId);
  }

  private onRinging(push: CallRinging): void {
    const s = this.state;
    if (push.callId !== s.callId || s.phase !== 'outgoing' || s.group || s.peerRinging) return;
    this.set({ peerRinging: true });
  }

  private onParticipants(push: CallParticipants): void {
    const s = this.state;
    if (push.callId !== s.callId || s.phase === 'idle' || s.phase === 'ended' || push.ended) return;
    const roster = rosterOf(push);
    const me = this.deps.selfId();
    if (s.phase === 'incoming' && me && roster[me] === 'joined') {
      // A group call taken on another of the user's devices.
      this.finish(s.callId, 'elsewhere');
      return;
    }
    this.set({ roster });
    this.syncLost(s.callId);
  }

  private onAnswer(push: CallAnswer): void {
    const s = this.state;
    if (push.callId !== s.callId) return;
    if (s.phase === 'outgoing') {
      if (!s.group && this.media?.peerPresent) this.talking();
      else {
        this.startConnectTimer(s.callId);
        this.set({ phase: 'connecting' });
      }
    } else if (s.phase === 'incoming' && !s.group) {
      // Only the callee answers a one-to-one call: here, on another of the user's devices. In a
      // group call any invitee may have answered; the roster tells when it was this user.
      this.finish(s.callId, 'elsewhere');
    }
  }

  private onEnd(push: CallEnd): void {
    const s = this.state;
    if (this.changes.ownMoveEnd(push)) return;
    if (push.callId !== s.callId || s.phase === 'idle') return;
    if (push.reason === 'moved' && this.changes.awaitContinuation(s)) return;
    let reason = push.reason || 'hangup';
    if (reason === 'failed' && s.phase === 'active') reason = 'lost';
    if (reason === 'timeout' && s.phase === 'incoming') reason = 'missed';
    this.finish(s.callId, reason);
  }

  /**
   * The realtime connection is back during a call: an end pushed while it was down is lost, so ask
   * the server whether the call still runs (a media token is refused for a call that ended).
   */
  private async recheck(): Promise<void> {
    const s = this.state;
    if (s.phase !== 'incoming' && s.phase !== 'connecting' && s.phase !== 'active') return;
    const callId = s.callId;
    try {
      await this.deps.requestToken(s.chatId, callId);
    } catch (error) {
      if (error instanceof ApiError && error.code === 'call_ended' && this.live(callId)) this.finish(callId, 'gone');
    }
  }

  /** The user left (or lost) the chat of the call: the call ends with it. */
  private onMembership(push: ChatMembership): void {
    const s = this.state;
    if ((push.member && !push.deleted) || push.chatId !== s.chatId || s.phase === 'idle' || s.phase === 'ended') return;
    if (s.phase !== 'incoming') this.endPeer(s.callId, 'hangup');
    this.finish(s.callId, 'hangup');
  }

  // ---------------------------------------------------------------- answering and ending

  accept(): void {
    const s = this.state;
    if (s.phase !== 'incoming') return;
    this.startConnectTimer(s.callId);
    this.set({ phase: 'connecting' });
    this.signals.notifyCallAnswer(s.callId, s.chatId);
    void this.joinRoom(s.callId);
  }

  decline(): void {
    const s = this.state;
    if (s.phase !== 'incoming') return;
    this.signals.notifyCallEnd(s.callId, s.chatId, 'declined');
    this.finish(s.callId, 'declined');
  }

  hangup(): void {
    const s = this.state;
    if (s.phase === 'idle' || s.phase === 'ended') return;
    if (s.phase === 'incoming') {
      this.decline();
      return;
    }
    this.endPeer(s.callId, 'hangup');
    this.finish(s.callId, 'hangup');
  }

  private talking(): void {
    this.clearRingTimer();
    this.set({ phase: 'active', startedAt: this.deps.now(), remoteVideo: !!this.media?.remoteVideo });
    this.media?.allowPeers();
  }

  // ---------------------------------------------------------------- the media room

  private async joinRoom(callId: string, reseal = false): Promise<void> {
    let module: CallMediaModule;
    try {
      module = await this.deps.loadMedia();
    } catch (error) {
      this.deps.log('call media load failed', error);
      if (this.live(callId)) {
        this.signals.notifyCallEnd(callId, this.state.chatId, 'failed');
        this.finish(callId, 'failed');
      }
      return;
    }
    if (!this.live(callId)) return;
    const engine = module.createCallMedia();
    this.offMedia?.();
    this.media = engine;
    this.peerGone = false;
    this.mineQuality = 'good';
    this.peerQuality = 'good';
    this.offMedia = engine.on((event) => this.onMedia(callId, event));
    const stale = () => this.media !== engine || !this.live(callId);
    const chatId = this.state.chatId;

    try {
      if (!reseal && !this.state.outgoing) {
        let encrypted: boolean;
        try {
          await this.deps.ensureChat(chatId);
          encrypted = await this.prepare(chatId, false);
        } catch (error) {
          const refused = callRefusedReason(error) ?? (error instanceof CallCryptoUnsupported ? 'browser' : undefined);
          if (!refused) throw error;
          if (!stale()) {
            this.endPeer(callId, 'failed');
            this.finish(callId, refused);
          }
          return;
        }
        if (stale()) return;
        if (encrypted !== this.state.encrypted) this.set({ encrypted });
      }
      const s = this.state;
      // The token names the call, one-to-one too: while two calls of a personal chat cross (glare),
      // the chat alone does not say which room this side belongs in.
      const access = await this.deps.requestToken(chatId, callId);
      if (stale()) return this.dropIfReplaced(engine);
      const crypto = s.encrypted ? await this.deps.makeCrypto() : undefined;
      if (stale()) return this.dropIfReplaced(engine);
      const e2ee = this.deps.e2ee();
      const asked = { mic: this.state.micOn, camera: this.state.cameraOn };
      await engine.connect(
        { url: this.deps.mediaUrl(access.url), token: access.token },
        {
          mic: asked.mic,
          camera: asked.camera,
          secrets: s.encrypted ? (listener) => e2ee.watchCall(chatId, callId, listener) : undefined,
          crypto,
          caller: s.outgoing,
          catchUp: s.encrypted ? () => e2ee.catchUpCall?.(chatId) : undefined,
          group: s.group,
          devices: this.deps.devices(),
        },
      );
      if (stale()) return this.dropIfReplaced(engine);
      const wanted = { mic: this.state.micOn, camera: this.state.cameraOn };
      if (this.state.group && this.state.phase === 'connecting') {
        this.clearRingTimer();
        this.set({ phase: 'active', startedAt: this.deps.now() });
        this.syncLost(callId);
      }
      this.set({ inRoom: true, audioBlocked: engine.audioBlocked });
      if (wanted.mic !== asked.mic || wanted.camera !== asked.camera) {
        try {
          if (wanted.mic !== asked.mic) await engine.setMic(wanted.mic);
          if (wanted.camera !== asked.camera) await engine.setCamera(wanted.camera);
        } catch (error) {
          this.deps.log('call devices after join failed', error);
        }
      }
    } catch (error) {
      this.deps.log('call join failed', error);
      if (stale()) return this.dropIfReplaced(engine);
      const code = error instanceof ApiError ? error.code : '';
      const reason = code === 'call_full' ? 'full' : code === 'call_ended' ? 'gone' : 'failed';
      if (reason === 'failed') this.signals.notifyCallEnd(callId, chatId, 'failed');
      this.finish(callId, reason);
    }
  }

  /** A join overtaken by a newer engine leaves its room. */
  private dropIfReplaced(engine: CallMediaApi): void {
    if (this.media !== engine) engine.disconnect().catch((error) => this.deps.log('media release failed', error));
  }

  private onMedia(callId: string, event: CallMediaEvent): void {
    const s = this.state;
    if (s.callId !== callId || s.phase === 'idle') return;
    if (s.group) this.onGroupMedia(callId, event);
    else this.onPeerMedia(callId, event);
  }

  private onPeerMedia(callId: string, event: CallMediaEvent): void {
    const ended = this.state.phase === 'ended';
    switch (event.type) {
      case 'remoteJoined': {
        const phase = this.state.phase;
        if (phase === 'connecting' || phase === 'outgoing') this.talking();
        if (this.peerGone) {
          this.peerGone = false;
          this.clear('awayTimer');
          this.set({ peerAway: false });
        }
        this.syncPeer();
        this.syncLost(callId);
        return;
      }
      case 'remoteLeft':
        this.changes.unsealedLeft(event.identity);
        if (this.state.phase === 'active') {
          this.peerGone = true;
          this.set({ remoteVideo: !!this.media?.remoteVideo, tracksVersion: this.state.tracksVersion + 1 });
          this.restart('awayTimer', CALL_TIMINGS.peerAway, () => {
            if (this.live(callId) && this.peerGone) this.set({ peerAway: true });
          });
          this.syncLost(callId);
        }
        return;
      case 'reconnecting':
      case 'reconnected':
        if (ended) return;
        this.reconnectMark(event.type === 'reconnecting', () => ({ remoteVideo: !!this.media?.remoteVideo }));
        this.syncLost(callId);
        return;
      case 'quality':
        this.mineQuality = event.mine;
        this.peerQuality = event.peer;
        if (!ended) this.applyQuality();
        return;
      case 'tracksChanged':
        this.set({
          remoteVideo: !!this.media?.remoteVideo,
          tracksVersion: this.state.tracksVersion + 1,
          audioBlocked: !!this.media?.audioBlocked,
        });
        this.syncPeer();
        return;
      case 'peerChanged':
        this.syncPeer();
        return;
      case 'code':
        if (!ended) this.set({ code: event.symbols });
        return;
      default:
        this.onCommonMedia(callId, event);
    }
  }

  private onGroupMedia(callId: string, event: CallMediaEvent): void {
    const ended = this.state.phase === 'ended';
    switch (event.type) {
      case 'remoteJoined': {
        const phase = this.state.phase;
        if (phase === 'outgoing' || phase === 'connecting') {
          this.clearRingTimer();
          this.set({ phase: 'active', startedAt: this.deps.now() });
        }
        this.refreshTracks();
        this.syncLost(callId);
        return;
      }
      case 'remoteLeft':
        this.changes.unsealedLeft(event.identity);
        this.refreshTracks();
        this.syncLost(callId);
        return;
      case 'tracksChanged':
      case 'peerChanged':
        this.refreshTracks();
        this.syncLost(callId);
        return;
      case 'reconnecting':
      case 'reconnected':
        if (ended) return;
        if (event.type === 'reconnected') this.refreshTracks();
        this.reconnectMark(event.type === 'reconnecting', () => ({}));
        this.syncLost(callId);
        return;
      case 'quality':
        this.mineQuality = event.mine;
        if (!ended) this.applyQuality();
        return;
      case 'code':
        return;
      default:
        this.onCommonMedia(callId, event);
    }
  }

  private onCommonMedia(callId: string, event: CallMediaEvent): void {
    switch (event.type) {
      case 'deviceDenied':
        this.denied(event.mic, event.camera);
        return;
      case 'sealMismatch':
        this.changes.sealMismatch(callId, event.identity, event.sealed);
        return;
      case 'disconnected':
        if (this.state.phase === 'ended') return;
        this.signals.notifyCallEnd(callId, this.state.chatId, 'failed');
        this.finish(callId, this.state.phase === 'active' ? 'lost' : 'failed');
        return;
      default:
    }
  }

  private reconnectMark(reconnecting: boolean, extra: () => Partial<CallState>): void {
    if (reconnecting) this.set({ reconnecting: true });
    else this.set({ reconnecting: false, ...extra(), tracksVersion: this.state.tracksVersion + 1 });
  }

  private refreshTracks(): void {
    if (this.state.phase === 'ended') return;
    this.set({
      remoteVideo: !!this.media?.remoteVideo,
      tracksVersion: this.state.tracksVersion + 1,
      audioBlocked: !!this.media?.audioBlocked,
    });
  }

  // ---------------------------------------------------------------- link health

  /** Runs or stops the lost-call timer, and keeps a group call's away mark. */
  private syncLost(callId: string): void {
    const s = this.state;
    if (s.callId !== callId) return;
    const alone = s.group && (this.media?.peers.length ?? 0) === 0 && !Object.values(s.roster).includes('ringing');
    if (s.group && s.phase === 'active' && s.peerAway !== alone) this.set({ peerAway: alone });
    const mustRun = s.phase === 'active' && (s.reconnecting || (s.group && alone) || (!s.group && this.peerGone));
    if (!mustRun) {
      this.clear('lostTimer');
      return;
    }
    if (this.lostTimer) return;
    this.lostTimer = setTimeout(() => {
      this.lostTimer = null;
      if (!this.live(callId)) return;
      const now = this.state;
      if (now.group && !now.reconnecting) {
        this.endPeer(callId, 'hangup');
        this.finish(callId, 'hangup');
      } else {
        this.signals.notifyCallEnd(callId, now.chatId, 'failed');
        this.finish(callId, 'lost');
      }
    }, CALL_TIMINGS.reconnect);
  }

  /** A weak link shows at once and clears only after a calm spell of good quality. */
  private applyQuality(): void {
    const s = this.state;
    const raise: Partial<CallState> = {};
    if (this.mineQuality !== 'good' && !s.weakSignal) raise.weakSignal = true;
    if (!s.group && this.peerQuality !== 'good' && !s.peerWeakSignal) raise.peerWeakSignal = true;
    if (Object.keys(raise).length > 0) this.set(raise);
    const after = this.state;
    const calming = (after.weakSignal && this.mineQuality === 'good') || (after.peerWeakSignal && this.peerQuality === 'good');
    if (!calming) return;
    const callId = after.callId;
    this.restart('calmTimer', CALL_TIMINGS.calm, () => {
      if (this.state.callId !== callId) return;
      this.set({
        weakSignal: this.mineQuality !== 'good',
        peerWeakSignal: !this.state.group && this.peerQuality !== 'good',
      });
    });
  }

  private syncPeer(): void {
    const media = this.media;
    const s = this.state;
    if (!media || s.phase === 'ended') return;
    const next = {
      peerMicOff: media.peerMicOff,
      peerOnHold: media.peerOnHold,
      peerVideoPause: media.remoteVideoPause,
      peerReconnecting: media.peerUnreadable,
    };
    if (
      next.peerMicOff !== s.peerMicOff ||
      next.peerOnHold !== s.peerOnHold ||
      next.peerVideoPause !== s.peerVideoPause ||
      next.peerReconnecting !== s.peerReconnecting
    ) {
      this.set(next);
    }
  }

  // ---------------------------------------------------------------- microphone, camera, devices

  toggleMic(): void {
    const on = !this.state.micOn;
    this.set(on ? { micOn: true, micDenied: false } : { micOn: false });
    if (!this.state.inRoom || !this.media) return;
    this.media.setMic(on).catch((error) => {
      this.deps.log('call microphone failed', error);
      if (on && this.state.phase !== 'idle') this.denied(true, false);
    });
  }

  toggleCamera(): void {
    const s = this.state;
    if (s.phase === 'active' && !s.group && !s.video) {
      if (s.videoRequest === 'none') void this.requestVideo();
      else if (s.videoRequest === 'sent') this.cancelVideo();
      else this.acceptVideo();
      return;
    }
    const on = !s.cameraOn;
    this.set({ cameraOn: on });
    if (!this.state.inRoom || !this.media) return;
    this.media.setCamera(on).catch((error) => {
      this.deps.log('call camera failed', error);
      if (on && this.state.phase !== 'idle') this.denied(false, true);
    });
  }

  private denied(mic: boolean, camera: boolean): void {
    if (this.state.phase === 'ended') return;
    const change: Partial<CallState> = {};
    if (mic) Object.assign(change, { micOn: false, micDenied: true });
    if (camera) change.cameraOn = false;
    this.set(change);
    this.notice(mic ? 'micDenied' : 'cameraDenied');
  }

  async switchDevice(kind: DeviceKind, deviceId: string): Promise<void> {
    this.deps.storeDevice(kind, deviceId);
    try {
      await this.media?.switchDevice(kind, deviceId);
    } catch (error) {
      this.deps.log('call device switch failed', error);
    }
  }

  async unblockAudio(): Promise<void> {
    try {
      await this.media?.unblockAudio();
    } catch {
      // the next gesture tries again
    }
    this.set({ audioBlocked: this.media?.audioBlocked ?? false });
  }

  // ---------------------------------------------------------------- paths that change a running call (callChanges.ts)

  moveToGroup(chatId: string, userIds: string[], expectedCallId?: string): Promise<void> {
    return this.changes.moveToGroup(chatId, userIds, expectedCallId);
  }

  requestVideo(): Promise<void> {
    return this.changes.requestVideo();
  }

  cancelVideo(): void {
    this.changes.cancelVideo();
  }

  acceptVideo(): void {
    this.changes.acceptVideo();
  }

  declineVideo(): void {
    this.changes.declineVideo();
  }


  // ---------------------------------------------------------------- timers and shared steps

  private startRingTimer(callId: string, reason: string, tellPeer: boolean, ms: number = CALL_TIMINGS.ring): void {
    this.clearRingTimer();
    this.ringTimer = setTimeout(() => {
      this.ringTimer = null;
      const s = this.state;
      if (s.callId !== callId || (s.phase !== 'outgoing' && s.phase !== 'incoming')) return;
      if (tellPeer) this.endPeer(callId, reason);
      this.finish(callId, reason);
    }, ms);
  }

  private startConnectTimer(callId: string): void {
    this.clearRingTimer();
    this.ringTimer = setTimeout(() => {
      this.ringTimer = null;
      const s = this.state;
      if (s.callId !== callId || s.phase !== 'connecting') return;
      this.signals.notifyCallEnd(callId, s.chatId, 'failed');
      this.finish(callId, 'failed');
    }, CALL_TIMINGS.connect);
  }

  private cancelOffline(callId: string): void {
    const s = this.state;
    if (!callId || s.callId !== callId || s.phase !== 'outgoing') return;
    this.endPeer(callId, 'hangup');
    this.finish(callId, 'offline');
  }

  /** Tells the other side, unless the call was never offered. */
  private endPeer(callId: string, reason: string): void {
    if (!this.unoffered.has(callId)) this.signals.notifyCallEnd(callId, this.state.chatId, reason);
  }

  private finish(callId: string, reason: string): void {
    const s = this.state;
    if (s.callId !== callId || s.phase === 'ended') return;
    this.remember(callId, reason);
    this.unoffered.delete(callId);
    this.clearRingTimer();
    this.clearLinkTimers();
    this.peerGone = false;
    this.set({ phase: 'ended', endReason: reason });
    const linger = CALL_TIMINGS.linger * (LONG_LINGER_REASONS.has(reason) ? 3 : 1);
    this.restart('lingerTimer', linger, () => {
      if (this.state.callId === callId) this.deps.store.setState({ ...INITIAL_CALL_STATE }, true);
    });
    const engine = this.media;
    setTimeout(() => {
      if (engine && this.media === engine) this.releaseMedia();
    }, CALL_TIMINGS.release);
  }

  private releaseMedia(): void {
    const engine = this.media;
    this.offMedia?.();
    this.offMedia = null;
    this.media = null;
    engine?.disconnect().catch((error) => this.deps.log('media release failed', error));
  }

  private remember(callId: string, reason = ''): void {
    this.finished.delete(callId);
    this.finished.set(callId, reason);
    while (this.finished.size > FINISHED_CALLS_KEPT) {
      this.finished.delete(this.finished.keys().next().value as string);
    }
  }

  hasFinished(callId: string): boolean {
    return this.finished.has(callId);
  }

  private live(callId: string): boolean {
    const s = this.state;
    return s.callId === callId && s.phase !== 'ended';
  }

  private notice(notice: CallNotice, user = ''): void {
    this.set({ notice, noticeUser: user, noticeSeq: this.state.noticeSeq + 1 });
  }

  private set(partial: Partial<CallState>): void {
    this.deps.store.setState(partial);
  }

  /** A fresh record for a new call. */
  private replace(partial: Partial<CallState>): void {
    this.deps.store.setState({ ...INITIAL_CALL_STATE, ...partial }, true);
  }

  private clearRingTimer(): void {
    this.clear('ringTimer');
  }

  private clearLinkTimers(): void {
    this.clear('lostTimer');
    this.clear('awayTimer');
    this.clear('calmTimer');
    this.changes.clearTimers();
  }

  private clear(name: 'ringTimer' | 'lingerTimer' | 'lostTimer' | 'awayTimer' | 'calmTimer'): void {
    const timer = this[name];
    if (timer !== null) clearTimeout(timer);
    this[name] = null;
  }

  private restart(name: 'lingerTimer' | 'awayTimer' | 'calmTimer', ms: number, fn: () => void): void {
    this.clear(name);
    this[name] = setTimeout(() => {
      this[name] = null;
      fn();
    }, ms);
  }
}
