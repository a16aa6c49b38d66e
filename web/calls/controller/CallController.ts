// The page's one call and its phases: placing, ringing, answering, and ending, in one place
// (`finish`), with a reason and the decision whether the other side is told. The media room
// (mediaRoom.ts) and the link health (linkHealth.ts) are modules of their own; the four paths that
// change a running call (glare merge, move into a group call, video upgrade, re-join with
// encryption) are in callChanges.ts. This controller drives them and hands each what it needs.
//
// Every step after a wait re-checks `live(callId)` (and, while joining, that its engine is still the
// current one) and stops silently when it fails: hang-ups, merges and moves that happen during a
// wait win over the older work.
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
import { CallChanges } from './callChanges';
import type { CallControllerDeps } from './callDeps';
import { LinkHealth } from './linkHealth';
import { MediaRoom } from './mediaRoom';
import { CONNECTION_CODES, CallCryptoUnsupported, CallError, callRefusedReason } from './callErrors';
import { CallSignals } from './callSignals';
import {
  CALL_TIMINGS,
  FINISHED_CALLS_KEPT,
  INITIAL_CALL_STATE,
  LONG_LINGER_REASONS,
  endReasonOf,
  type CallNotice,
  type CallState,
  type EndReason,
  type EndWord,
  type OtherEndWord,
  type RosterStatus,
} from './callState';
import type { CallMediaApi, DeviceKind } from '../media/mediaTypes';

export type { CallControllerDeps } from './callDeps';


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
  /** Calls placed here whose offer has not been sent yet. */
  private readonly unoffered = new Set<string>();
  /** Finished call ids, oldest first, with their end reasons. */
  private readonly finished = new Map<string, string>();
  private ringTimer: Timer | null = null;
  private lingerTimer: Timer | null = null;
  private unsubs: Array<() => void> = [];
  private running = false;
  private readonly signals: CallSignals;
  private readonly changes: CallChanges;
  private readonly health: LinkHealth;
  private readonly room: MediaRoom;

  constructor(private readonly deps: CallControllerDeps) {
    this.signals = new CallSignals(deps.realtime);
    const end = (callId: string, reason: EndReason | OtherEndWord, tellPeer: EndWord | false) => this.finish(callId, reason, tellPeer);
    this.health = new LinkHealth({
      state: () => this.state,
      set: (partial) => this.set(partial),
      live: (callId) => this.live(callId),
      media: () => this.media,
      end,
    });
    this.room = new MediaRoom({
      state: () => this.state,
      set: (partial) => this.set(partial),
      live: (callId) => this.live(callId),
      end,
      talking: () => this.talking(),
      clearRingTimer: () => this.clearRingTimer(),
      prepare: (chatId, create) => this.prepare(chatId, create),
      denied: (mic, camera) => this.denied(mic, camera),
      unsealedLeft: (identity) => this.changes.unsealedLeft(identity),
      sealMismatch: (callId, identity, sealed) => this.changes.sealMismatch(callId, identity, sealed),
      health: this.health,
      deps,
    });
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
      finish: end,
      startConnectTimer: (callId) => this.startConnectTimer(callId),
      clearRingTimer: () => this.clearRingTimer(),
      clearLinkTimers: () => this.clearLinkTimers(),
      releaseMedia: () => this.room.release(),
      peerBack: () => this.health.clear(),
      peer: () => this.state.peerId || (this.deps.chatPeer(this.state.chatId) ?? ''),
      joinRoom: (callId, reseal) => this.room.join(callId, reseal),
      prepare: (chatId, create) => this.prepare(chatId, create),
      refusal: (error) => this.refusal(error),
      syncLost: (callId) => this.health.syncLost(callId),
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
    return this.room.engine;
  }

  private get media(): CallMediaApi | null {
    return this.room.engine;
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
    this.room.release();
    this.deps.store.setState({ ...INITIAL_CALL_STATE }, true);
  }

  // ---------------------------------------------------------------- placing and joining

  async call(chatId: string, { video, group = false, invite = [] }: { video: boolean; group?: boolean; invite?: string[] }): Promise<void> {
    this.checkCanStart();
    this.clear('lingerTimer');
    const callId = this.deps.uuid().toLowerCase();
    this.replace({ phase: 'outgoing', callId, chatId, video, outgoing: true, cameraOn: video, group });
    this.startRingTimer(callId, 'timeout', 'timeout', CALL_TIMINGS.ring + (group ? CALL_TIMINGS.groupRingGrace : 0));
    this.unoffered.add(callId);

    let encrypted: boolean;
    try {
      encrypted = await this.prepare(chatId, true);
    } catch (error) {
      const reason = this.refusal(error);
      if (reason === 'failed') this.deps.log('call e2e failed', error);
      this.finish(callId, reason, false);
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
        this.finish(callId, 'full', false);
        return;
      }
      this.deps.log('call offer failed', error);
      if (this.signals.connected) this.finish(callId, 'failed', false);
      else this.cancelOffline(callId);
      return;
    }
    if (this.live(callId)) await this.room.join(callId);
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
    void this.room.join(callId);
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
  private refusal(error: unknown): EndReason {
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
      this.finish(s.callId, 'elsewhere', false);
      return;
    }
    this.set({ roster });
    this.health.syncLost(s.callId);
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
      this.finish(s.callId, 'elsewhere', false);
    }
  }

  private onEnd(push: CallEnd): void {
    const s = this.state;
    if (this.changes.ownMoveEnd(push)) return;
    if (push.callId !== s.callId || s.phase === 'idle') return;
    if (push.reason === 'moved' && this.changes.awaitContinuation(s)) return;
    let reason = endReasonOf(push.reason);
    if (reason === 'failed' && s.phase === 'active') reason = 'lost';
    if (reason === 'timeout' && s.phase === 'incoming') reason = 'missed';
    this.finish(s.callId, reason, false);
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
      if (error instanceof ApiError && error.code === 'call_ended' && this.live(callId)) this.finish(callId, 'gone', false);
    }
  }

  /** The user left (or lost) the chat of the call: the call ends with it. */
  private onMembership(push: ChatMembership): void {
    const s = this.state;
    if ((push.member && !push.deleted) || push.chatId !== s.chatId || s.phase === 'idle' || s.phase === 'ended') return;
    this.finish(s.callId, 'hangup', s.phase !== 'incoming' && 'hangup');
  }

  // ---------------------------------------------------------------- answering and ending

  accept(): void {
    const s = this.state;
    if (s.phase !== 'incoming') return;
    this.startConnectTimer(s.callId);
    this.set({ phase: 'connecting' });
    this.signals.notifyCallAnswer(s.callId, s.chatId);
    void this.room.join(s.callId);
  }

  decline(): void {
    const s = this.state;
    if (s.phase !== 'incoming') return;
    this.finish(s.callId, 'declined', 'declined');
  }

  hangup(): void {
    const s = this.state;
    if (s.phase === 'idle' || s.phase === 'ended') return;
    if (s.phase === 'incoming') {
      this.decline();
      return;
    }
    this.finish(s.callId, 'hangup', 'hangup');
  }

  /** The page is being left: hang up, and leave the media room now, before the page is gone. */
  leavePage(): void {
    const s = this.state;
    if (s.phase === 'idle' || s.phase === 'ended') return;
    this.hangup();
    this.room.release(true);
  }

  private talking(): void {
    this.clearRingTimer();
    this.set({ phase: 'active', startedAt: this.deps.now(), remoteVideo: !!this.media?.remoteVideo });
    this.media?.allowPeers();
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

  private startRingTimer(callId: string, reason: EndReason, tellPeer: EndWord | false, ms: number = CALL_TIMINGS.ring): void {
    this.clearRingTimer();
    this.ringTimer = setTimeout(() => {
      this.ringTimer = null;
      const s = this.state;
      if (s.callId !== callId || (s.phase !== 'outgoing' && s.phase !== 'incoming')) return;
      this.finish(callId, reason, tellPeer);
    }, ms);
  }

  private startConnectTimer(callId: string): void {
    this.clearRingTimer();
    this.ringTimer = setTimeout(() => {
      this.ringTimer = null;
      const s = this.state;
      if (s.callId !== callId || s.phase !== 'connecting') return;
      this.finish(callId, 'failed', 'failed');
    }, CALL_TIMINGS.connect);
  }

  private cancelOffline(callId: string): void {
    const s = this.state;
    if (!callId || s.callId !== callId || s.phase !== 'outgoing') return;
    this.finish(callId, 'offline', 'hangup');
  }

  /** Tells the other side the call ended, unless it was never offered (nothing to tell then). */
  private endPeer(callId: string, word: EndWord): void {
    if (!this.unoffered.has(callId)) this.signals.notifyCallEnd(callId, this.state.chatId, word);
  }

  /**
   * The one place a call ends: with its reason, telling the other side `tellPeer` (the word of the
   * `CallEnd`) unless that is false or the call was never offered.
   */
  private finish(callId: string, reason: EndReason | OtherEndWord, tellPeer: EndWord | false): void {
    const s = this.state;
    if (s.callId !== callId || s.phase === 'ended') return;
    if (tellPeer) this.endPeer(callId, tellPeer);
    this.remember(callId, reason);
    this.unoffered.delete(callId);
    this.clearRingTimer();
    this.clearLinkTimers();
    this.set({ phase: 'ended', endReason: reason });
    const linger = CALL_TIMINGS.linger * (LONG_LINGER_REASONS.has(reason) ? 3 : 1);
    this.restart('lingerTimer', linger, () => {
      if (this.state.callId === callId) this.deps.store.setState({ ...INITIAL_CALL_STATE }, true);
    });
    const engine = this.media;
    setTimeout(() => {
      if (engine && this.media === engine) this.room.release();
    }, CALL_TIMINGS.release);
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
    this.health.clear();
    this.changes.clearTimers();
  }

  private clear(name: 'ringTimer' | 'lingerTimer'): void {
    const timer = this[name];
    if (timer !== null) clearTimeout(timer);
    this[name] = null;
  }

  private restart(name: 'lingerTimer', ms: number, fn: () => void): void {
    this.clear(name);
    this[name] = setTimeout(() => {
      this[name] = null;
      fn();
    }, ms);
  }
}
