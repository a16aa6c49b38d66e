// How the current call's link is doing: the lost-call timer (reconnecting, a one-to-one peer gone
// from the room, or alone in a group call), the away mark of a departed peer, the weak-signal marks
// that show at once and clear only after a calm spell, and the peer's marks copied from the media
// engine. The controller tells it what the media engine reports; it ends a lost call through `end`.
import { CALL_TIMINGS, type CallState, type EndReason, type EndWord, type OtherEndWord } from './callState';
import type { CallMediaApi, Quality } from '../media/mediaTypes';

type Timer = ReturnType<typeof setTimeout>;

export interface LinkHost {
  state(): CallState;
  set(partial: Partial<CallState>): void;
  live(callId: string): boolean;
  media(): CallMediaApi | null;
  end(callId: string, reason: EndReason, tellPeer: EndWord | false): void;
}

export class LinkHealth {
  private lostTimer: Timer | null = null;
  private awayTimer: Timer | null = null;
  private calmTimer: Timer | null = null;
  /** The one-to-one peer left the room. */
  private peerGone = false;
  private mineQuality: Quality = 'good';
  private peerQuality: Quality = 'good';

  constructor(private readonly host: LinkHost) {}

  /** A new room join: nobody has gone and the link is good. */
  reset(): void {
    this.peerGone = false;
    this.mineQuality = 'good';
    this.peerQuality = 'good';
  }

  /** The call ended or is being replaced: every link timer stops. */
  clear(): void {
    this.stop('lostTimer');
    this.stop('awayTimer');
    this.stop('calmTimer');
    this.peerGone = false;
  }

  /** The one-to-one peer is in the room (again). */
  peerBack(): void {
    if (!this.peerGone) return;
    this.peerGone = false;
    this.stop('awayTimer');
    this.host.set({ peerAway: false });
  }

  /** The one-to-one peer left the room of an active call: away after a moment, lost after a while. */
  peerLeft(callId: string): void {
    this.peerGone = true;
    this.restart('awayTimer', CALL_TIMINGS.peerAway, () => {
      if (this.host.live(callId) && this.peerGone) this.host.set({ peerAway: true });
    });
    this.syncLost(callId);
  }

  /** New qualities from the media engine (a group call reports only its own). */
  quality(mine: Quality, peer?: Quality): void {
    this.mineQuality = mine;
    if (peer !== undefined) this.peerQuality = peer;
    if (this.host.state().phase !== 'ended') this.applyQuality();
  }

  /** Runs or stops the lost-call timer, and keeps a group call's away mark. */
  syncLost(callId: string): void {
    const s = this.host.state();
    if (s.callId !== callId) return;
    const alone = s.group && (this.host.media()?.peers.length ?? 0) === 0 && !Object.values(s.roster).includes('ringing');
    if (s.group && s.phase === 'active' && s.peerAway !== alone) this.host.set({ peerAway: alone });
    const mustRun = s.phase === 'active' && (s.reconnecting || (s.group && alone) || (!s.group && this.peerGone));
    if (!mustRun) {
      this.stop('lostTimer');
      return;
    }
    if (this.lostTimer) return;
    this.lostTimer = setTimeout(() => {
      this.lostTimer = null;
      if (!this.host.live(callId)) return;
      // Left alone in a group call: a hang-up. Otherwise the link is lost.
      if (this.host.state().group && !this.host.state().reconnecting) this.host.end(callId, 'hangup', 'hangup');
      else this.host.end(callId, 'lost', 'failed');
    }, CALL_TIMINGS.reconnect);
  }

  /** Copies the peer's marks from the media engine when any changed. */
  syncPeer(): void {
    const media = this.host.media();
    const s = this.host.state();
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
      this.host.set(next);
    }
  }

  /** A weak link shows at once and clears only after a calm spell of good quality. */
  private applyQuality(): void {
    const s = this.host.state();
    const raise: Partial<CallState> = {};
    if (this.mineQuality !== 'good' && !s.weakSignal) raise.weakSignal = true;
    if (!s.group && this.peerQuality !== 'good' && !s.peerWeakSignal) raise.peerWeakSignal = true;
    if (Object.keys(raise).length > 0) this.host.set(raise);
    const after = this.host.state();
    const calming = (after.weakSignal && this.mineQuality === 'good') || (after.peerWeakSignal && this.peerQuality === 'good');
    if (!calming) return;
    const callId = after.callId;
    this.restart('calmTimer', CALL_TIMINGS.calm, () => {
      if (this.host.state().callId !== callId) return;
      this.host.set({
        weakSignal: this.mineQuality !== 'good',
        peerWeakSignal: !this.host.state().group && this.peerQuality !== 'good',
      });
    });
  }

  private stop(name: 'lostTimer' | 'awayTimer' | 'calmTimer'): void {
    const timer = this[name];
    if (timer !== null) clearTimeout(timer);
    this[name] = null;
  }

  private restart(name: 'awayTimer' | 'calmTimer', ms: number, fn: () => void): void {
    this.stop(name);
    this[name] = setTimeout(() => {
      this[name] = null;
      fn();
    }, ms);
  }
}
