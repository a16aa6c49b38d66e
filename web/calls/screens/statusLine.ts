// The status line under the call screen's heading, and the live call timer.
import type { TranslateFn } from '../../core/i18n';
import { endReasonKey, type CallState } from '../controller/callState';

const two = (n: number) => String(n).padStart(2, '0');

/** "mm:ss", from one hour on "h:mm:ss"; never below zero. */
export function formatCallTimer(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

export function statusLine(s: CallState, now: number, t: TranslateFn, callerName?: string): string {
  switch (s.phase) {
    case 'outgoing':
      return t(s.peerRinging ? 'call.ringing' : 'call.calling');
    case 'incoming':
      if (s.group) {
        if (callerName) return t('call.groupFrom', { name: callerName });
        return t(s.video ? 'call.groupIncomingVideo' : 'call.groupIncoming');
      }
      return t(s.video ? 'call.incomingVideo' : 'call.incoming');
    case 'connecting':
      return t('call.connecting');
    case 'active':
      if (s.reconnecting) return t('call.reconnecting');
      if (s.videoRequest === 'sent') return t('call.videoRequesting');
      if (s.group && s.peerAway) return t(Object.values(s.roster).includes('ringing') ? 'call.calling' : 'call.waitingOthers');
      if (!s.group && (s.peerAway || s.peerReconnecting)) return t('call.peerReconnecting');
      if (s.peerOnHold) return t('call.onHold');
      return formatCallTimer(now - s.startedAt);
    case 'ended':
      return t(endReasonKey(s.endReason));
    default:
      return '';
  }
}

/** The tone that fits the call: ringback while the peer's device rings, the ringtone while ringing in. */
export function ringKind(s: CallState): 'ringback' | 'ringtone' | 'none' {
  if (s.phase === 'incoming') return 'ringtone';
  const someoneRinging = s.group ? Object.values(s.roster).includes('ringing') : s.peerRinging;
  if (s.phase === 'outgoing' && s.inRoom && someoneRinging) return 'ringback';
  return 'none';
}
