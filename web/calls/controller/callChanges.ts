// The four paths that change a call already under way, beside the controller that owns the call:
// the glare merge, moving a one-to-one call into a group call (with a "moved" end that comes before
// the continuation offer), the video upgrade with the peer's consent, and a peer whose media
// encryption differs from the call's (re-joining encrypted, or ending or flagging the call).
// They keep their own state and timers; what they need of the controller comes as `CallHost`.
import { CallVideoAction, WsError, type CallEnd, type CallOffer, type CallVideo } from '../../session';
import { CONNECTION_CODES, CallBlocked, CallError, CallMoveLost, callRefusedReason } from './callErrors';
import type { CallSignals } from './callSignals';
import { CALL_TIMINGS, type CallNotice, type CallState, type EndReason, type EndWord, type OtherEndWord } from './callState';
import type { CallMediaApi } from '../media/mediaTypes';

type Timer = ReturnType<typeof setTimeout>;

/** The controller's state, steps and shared timers that the paths use. */
export interface CallHost {
  readonly signals: CallSignals;
  state(): CallState;
  media(): CallMediaApi | null;
  set(partial: Partial<CallState>): void;
  /** A fresh record for a new call. */
  replace(partial: Partial<CallState>): void;
  notice(notice: CallNotice, user?: string): void;
  live(callId: string): boolean;
  remember(callId: string, reason?: string): void;
  /** The offer of a call placed here has gone out (or the call was not placed here). */
  offered(callId: string): boolean;
  /** The call was placed here and its offer will not go out now. */
  forgetUnoffered(callId: string): void;
  /** Tells the other side of a call that is not finished here (the own call dropped in a merge). */
  endPeer(callId: string, word: EndWord): void;
  /** Ends the current call, telling the other side `tellPeer` unless false. */
  finish(callId: string, reason: EndReason | OtherEndWord, tellPeer: EndWord | false): void;
  startConnectTimer(callId: string): void;
  clearRingTimer(): void;
  clearLinkTimers(): void;
  releaseMedia(): void;
  /** The peer of the new room has not gone. */
  peerBack(): void;
  /** The other participant of the current one-to-one call, when known. */
  peer(): string;
  joinRoom(callId: string, reseal?: boolean): Promise<void>;
  prepare(chatId: string, create: boolean): Promise<boolean>;
  refusal(error: unknown): EndReason;
  syncLost(callId: string): void;
  denied(mic: boolean, camera: boolean): void;
  ensureChat(chatId: string): Promise<void>;
  uuid(): string;
  log(text: string, error?: unknown): void;
}

export class CallChanges {
  /** The call being moved into a group call. */
  private movingFrom = '';
  /** Runs while a "moved" end waits for the continuation offer of the same call. */
  private followTimer: Timer | null = null;
  private videoTimer: Timer | null = null;
  private readonly unsealed = new Map<string, Timer>();
  private readonly unsealedTold = new Set<string>();
  private resealing = '';

  constructor(private readonly host: CallHost) {}

  /** The "moved" end of the call this tab is moving itself: the move goes on. */
  ownMoveEnd(push: CallEnd): boolean {
    return push.reason === 'moved' && this.movingFrom !== '' && push.callId === this.movingFrom;
  }

  /** Stops the timers of the paths (the call ended, merged or moved). */
  clearTimers(): void {
    this.clearVideoTimer();
    if (this.followTimer !== null) clearTimeout(this.followTimer);
    this.followTimer = null;
    for (const timer of this.unsealed.values()) clearTimeout(timer);
    this.unsealed.clear();
    this.unsealedTold.clear();
  }

  // ---------------------------------------------------------------- glare merge

  /**
   * Both users of a personal chat call each other at once: the smaller call id wins, among calls
   * the peer has seen. An own call whose offer has not gone out yet (still being prepared) always
   * gives way, since the peer could never join it.
   */
  glare(offer: CallOffer): boolean {
    const s = this.host.state();
    if (s.group || offer.group || s.phase !== 'outgoing' || offer.chatId !== s.chatId) return false;
    if (!this.host.offered(s.callId) || offer.callId < s.callId) this.mergeInto(offer);
    else this.host.remember(offer.callId);
    return true;
  }

  private mergeInto(offer: CallOffer): void {
    const old = this.host.state();
    this.host.remember(old.callId, 'merged');
    this.host.endPeer(old.callId, 'merged');
    this.host.forgetUnoffered(old.callId);
    this.host.clearRingTimer();
    this.host.clearLinkTimers();
    this.host.releaseMedia();
    this.host.replace({
      phase: 'connecting',
      callId: offer.callId,
      chatId: offer.chatId,
      peerId: offer.fromUserId,
      video: old.video || offer.video,
      micOn: old.micOn,
      cameraOn: old.cameraOn || offer.video,
      systemCallId: old.systemCallId || old.callId,
      noticeSeq: old.noticeSeq,
    });
    this.host.startConnectTimer(offer.callId);
    this.host.signals.notifyCallAnswer(offer.callId, offer.chatId);
    void this.host.joinRoom(offer.callId);
  }

  // ---------------------------------------------------------------- moving into a group call

  async moveToGroup(chatId: string, userIds: string[], expectedCallId?: string): Promise<void> {
    const s = this.host.state();
    if (s.group || (expectedCallId !== undefined && expectedCallId !== s.callId)) throw new CallMoveLost();
    if (s.phase !== 'active' || userIds.length === 0) return;
    if (!this.host.signals.connected) throw new CallError('call.noServer');
    const oldId = s.callId;
    let encrypted: boolean;
    try {
      await this.host.ensureChat(chatId);
      encrypted = await this.host.prepare(chatId, true);
    } catch (error) {
      const refused = callRefusedReason(error);
      if (refused) throw new CallError(refused === 'outdated' ? 'call.addUpdate' : 'call.addFailed');
      this.host.log('call move e2e failed', error);
      throw new CallError('call.addFailed');
    }
    if (!this.host.live(oldId)) throw new CallMoveLost();
    const callId = this.host.uuid().toLowerCase();
    this.movingFrom = oldId;
    const offer = { callId, chatId, video: s.video, group: true, invite: userIds, continueCallId: oldId };
    try {
      try {
        await this.host.signals.sendCallOffer(offer);
      } catch (error) {
        if (!(error instanceof WsError) || !CONNECTION_CODES.has(error.code)) throw error;
        if (!this.host.signals.connected) await this.host.signals.waitForOpen(CALL_TIMINGS.moveRetry);
        if (!this.host.live(oldId)) throw new CallMoveLost();
        await this.host.signals.sendCallOffer(offer);
      }
    } catch (error) {
      throw this.moveError(error);
    } finally {
      this.movingFrom = '';
    }
    if (!this.host.live(oldId)) {
      this.host.signals.notifyCallEnd(callId, chatId, 'hangup');
      return;
    }
    this.switchTo(callId, chatId, true, encrypted);
  }

  private moveError(error: unknown): Error {
    if (error instanceof CallMoveLost) return error;
    if (error instanceof WsError) {
      if (error.code === 'call_ended') return new CallMoveLost();
      if (error.code === 'blocked') return new CallBlocked(error.message.split(',').map((id) => id.trim()).filter(Boolean));
      if (!CONNECTION_CODES.has(error.code)) return new CallError(error.code === 'call_full' ? 'call.full' : 'call.addFailed');
    }
    return new CallError('call.noServer');
  }

  /**
   * A continuation offer for the current one-to-one call: the peer moved it into a group call. Only
   * a call this user is in (answered, not ringing) is continued, and only by its other participant:
   * a ringing call is never carried into a room the user did not accept.
   */
  follows(offer: CallOffer): boolean {
    const s = this.host.state();
    if (!offer.continueCallId || offer.continueCallId !== s.callId || s.group) return false;
    if (s.phase !== 'active' && s.phase !== 'connecting') return false;
    if (!offer.fromUserId || offer.fromUserId !== this.host.peer()) return false;
    this.host.signals.notifyCallAnswer(offer.callId, offer.chatId);
    this.switchTo(offer.callId, offer.chatId, false);
    return true;
  }

  /**
   * The peer moved the call into a group call, and its end came before the continuation offer:
   * wait a moment for the offer, which `follows` takes; without it the call ends "moved".
   */
  awaitContinuation(s: CallState): boolean {
    if (s.group || (s.phase !== 'active' && s.phase !== 'connecting')) return false;
    if (this.followTimer) return true;
    const callId = s.callId;
    this.followTimer = setTimeout(() => {
      this.followTimer = null;
      if (this.host.live(callId)) this.host.finish(callId, 'moved', false);
    }, CALL_TIMINGS.moveFollow);
    return true;
  }

  /** Enters the group call that continues the current one: active when the old one was, else connecting. */
  private switchTo(callId: string, chatId: string, outgoing: boolean, encrypted = false): void {
    const old = this.host.state();
    const phase = old.phase === 'active' ? 'active' : 'connecting';
    this.host.remember(old.callId, 'moved');
    this.host.clearRingTimer();
    this.host.clearLinkTimers();
    this.host.peerBack();
    this.host.set({
      phase,
      callId,
      chatId,
      group: true,
      outgoing,
      encrypted,
      systemCallId: old.systemCallId || old.callId,
      roster: {},
      code: [],
      peerAway: false,
      reconnecting: false,
      remoteVideo: false,
      peerMicOff: false,
      peerOnHold: false,
      peerReconnecting: false,
      peerWeakSignal: false,
      peerRinging: false,
      inRoom: false,
      peerVideoPause: 'none',
      videoRequest: 'none',
    });
    this.host.releaseMedia();
    if (phase === 'connecting') this.host.startConnectTimer(callId);
    if (this.host.live(callId)) void this.host.joinRoom(callId);
  }

  // ---------------------------------------------------------------- video upgrade

  async requestVideo(): Promise<void> {
    const s = this.host.state();
    const callId = s.callId;
    this.host.set({ videoRequest: 'sent', cameraOn: true });
    try {
      await this.host.signals.sendCallVideo(callId, s.chatId, CallVideoAction.REQUEST);
    } catch (error) {
      if (!this.host.live(callId) || this.host.state().videoRequest !== 'sent') return;
      if (error instanceof WsError && (error.code === 'unsupported' || error.code === 'invalid_argument')) this.goVideo();
      else {
        this.host.log('call video request failed', error);
        this.dropVideo('videoFailed');
      }
      return;
    }
    if (!this.host.live(callId) || this.host.state().videoRequest !== 'sent') return;
    this.restartVideoTimer(CALL_TIMINGS.videoAnswer, () => {
      if (!this.host.live(callId) || this.host.state().videoRequest !== 'sent') return;
      this.videoAnswer(CallVideoAction.CANCEL);
      this.dropVideo('videoNoAnswer');
    });
  }

  cancelVideo(): void {
    if (this.host.state().videoRequest !== 'sent') return;
    this.videoAnswer(CallVideoAction.CANCEL);
    this.dropVideo('');
  }

  acceptVideo(): void {
    const s = this.host.state();
    if (s.videoRequest !== 'received' || !this.host.live(s.callId)) return;
    this.videoAnswer(CallVideoAction.ACCEPT);
    this.goVideo();
  }

  declineVideo(): void {
    if (this.host.state().videoRequest !== 'received') return;
    this.clearVideoTimer();
    this.videoAnswer(CallVideoAction.DECLINE);
    this.host.set({ videoRequest: 'none' });
  }

  onVideo(push: CallVideo): void {
    const s = this.host.state();
    if (push.callId !== s.callId || s.group || !this.host.live(s.callId)) return;
    switch (push.action) {
      case CallVideoAction.REQUEST:
        if (s.video || s.videoRequest === 'sent') {
          this.videoAnswer(CallVideoAction.ACCEPT);
          if (!s.video) this.goVideo();
        } else if (s.phase === 'active') {
          this.host.set({ videoRequest: 'received' });
          this.restartVideoTimer(CALL_TIMINGS.videoAnswer, () => {
            if (this.host.state().callId === s.callId && this.host.state().videoRequest === 'received') this.host.set({ videoRequest: 'none' });
          });
        }
        return;
      case CallVideoAction.ACCEPT:
        if (s.videoRequest === 'sent') this.goVideo();
        return;
      case CallVideoAction.DECLINE:
        if (s.videoRequest === 'sent') this.dropVideo('videoDeclined');
        return;
      case CallVideoAction.CANCEL:
        if (s.videoRequest === 'received') {
          this.clearVideoTimer();
          this.host.set({ videoRequest: 'none' });
        }
        return;
      default:
    }
  }

  /** ACCEPT, DECLINE and CANCEL go out without waiting. */
  private videoAnswer(action: CallVideoAction): void {
    const s = this.host.state();
    this.host.signals.sendCallVideo(s.callId, s.chatId, action).catch((error) => this.host.log('call video', error));
  }

  private goVideo(): void {
    const callId = this.host.state().callId;
    this.clearVideoTimer();
    this.host.set({ video: true, cameraOn: true, videoRequest: 'none' });
    this.host.media()?.setCamera(true).catch((error) => {
      this.host.log('call camera failed', error);
      if (this.host.live(callId)) this.host.denied(false, true);
    });
  }

  private dropVideo(notice: CallNotice): void {
    this.clearVideoTimer();
    this.host.set({ videoRequest: 'none', cameraOn: false });
    if (notice) this.host.notice(notice);
    this.host.media()?.setCamera(false).catch(() => undefined);
  }

  // ---------------------------------------------------------------- encryption mismatch

  sealMismatch(callId: string, identity: string, sealed: boolean): void {
    if (!this.host.live(callId)) return;
    if (sealed) {
      void this.reseal(callId);
      return;
    }
    if (this.unsealed.has(identity) || this.unsealedTold.has(identity)) return;
    this.unsealed.set(
      identity,
      setTimeout(() => {
        this.unsealed.delete(identity);
        if (!this.host.live(callId)) return;
        if (this.host.state().group) {
          this.unsealedTold.add(identity);
          this.host.notice('peerOutdated', identity);
        } else {
          this.host.finish(callId, 'outdated', 'failed');
        }
      }, CALL_TIMINGS.sealGrace),
    );
  }

  unsealedLeft(identity: string): void {
    const timer = this.unsealed.get(identity);
    if (timer !== undefined) clearTimeout(timer);
    this.unsealed.delete(identity);
  }

  /** An unencrypted call met a peer that encrypts: join the room again, encrypted. */
  private async reseal(callId: string): Promise<void> {
    const s = this.host.state();
    if (this.resealing === callId || s.encrypted) return;
    this.resealing = callId;
    try {
      this.host.set({ reconnecting: true, inRoom: false, remoteVideo: false, peerVideoPause: 'none', tracksVersion: s.tracksVersion + 1 });
      this.host.syncLost(callId);
      this.host.releaseMedia();
      let encrypted: boolean;
      try {
        await this.host.ensureChat(s.chatId);
        encrypted = await this.host.prepare(s.chatId, s.outgoing);
      } catch (error) {
        if (!this.host.live(callId)) return;
        const reason = this.host.refusal(error);
        if (reason === 'failed') this.host.log('call reseal failed', error);
        this.host.finish(callId, reason, 'failed');
        return;
      }
      if (!this.host.live(callId)) return;
      if (!encrypted) {
        this.host.finish(callId, 'insecure', 'failed');
        return;
      }
      this.host.set({ encrypted: true });
      await this.host.joinRoom(callId, true);
      if (this.host.live(callId)) {
        this.host.set({ reconnecting: false });
        this.host.syncLost(callId);
      }
    } finally {
      if (this.resealing === callId) this.resealing = '';
    }
  }

  private clearVideoTimer(): void {
    if (this.videoTimer !== null) clearTimeout(this.videoTimer);
    this.videoTimer = null;
  }

  private restartVideoTimer(ms: number, fn: () => void): void {
    this.clearVideoTimer();
    this.videoTimer = setTimeout(() => {
      this.videoTimer = null;
      fn();
    }, ms);
  }
}
