// The observable record of the page's one current call, which the call screens render.
import { create } from 'zustand';

export type CallPhase = 'idle' | 'outgoing' | 'incoming' | 'connecting' | 'active' | 'ended';
export type RosterStatus = 'ringing' | 'joined' | 'declined' | 'left' | 'missed' | 'busy';
export type VideoPause = 'none' | 'peerNetwork' | 'myNetwork';
export type VideoRequest = 'none' | 'sent' | 'received';
export type CallNotice =
  | ''
  | 'missedWhileBusy'
  | 'peerOutdated'
  | 'micDenied'
  | 'cameraDenied'
  | 'videoFailed'
  | 'videoNoAnswer'
  | 'videoDeclined';

export interface CallState {
  phase: CallPhase;
  callId: string;
  chatId: string;
  /** The caller of an incoming call. */
  peerId: string;
  video: boolean;
  outgoing: boolean;
  micOn: boolean;
  cameraOn: boolean;
  remoteVideo: boolean;
  startedAt: number;
  endReason: string;
  /** Raised on every track change: the screens re-read the media engine then. */
  tracksVersion: number;
  peerMicOff: boolean;
  peerOnHold: boolean;
  /** One-to-one: the peer's media cannot be decrypted here yet (its key epoch has not arrived). */
  peerReconnecting: boolean;
  encrypted: boolean;
  /** Verification symbols (ornament indexes) once derived. */
  code: number[];
  reconnecting: boolean;
  peerRinging: boolean;
  peerAway: boolean;
  weakSignal: boolean;
  peerWeakSignal: boolean;
  peerVideoPause: VideoPause;
  group: boolean;
  roster: Record<string, RosterStatus>;
  videoRequest: VideoRequest;
  notice: CallNotice;
  noticeSeq: number;
  noticeUser: string;
  micDenied: boolean;
  /** The first call of a chain of merges and moves: what the screens key their own state on. */
  systemCallId: string;
  inRoom: boolean;
  audioBlocked: boolean;
}

export const INITIAL_CALL_STATE: Readonly<CallState> = Object.freeze({
  phase: 'idle',
  callId: '',
  chatId: '',
  peerId: '',
  video: false,
  outgoing: false,
  micOn: true,
  cameraOn: false,
  remoteVideo: false,
  startedAt: 0,
  endReason: '',
  tracksVersion: 0,
  peerMicOff: false,
  peerOnHold: false,
  peerReconnecting: false,
  encrypted: false,
  code: [],
  reconnecting: false,
  peerRinging: false,
  peerAway: false,
  weakSignal: false,
  peerWeakSignal: false,
  peerVideoPause: 'none',
  group: false,
  roster: {},
  videoRequest: 'none',
  notice: '',
  noticeSeq: 0,
  noticeUser: '',
  micDenied: false,
  systemCallId: '',
  inRoom: false,
  audioBlocked: false,
} satisfies CallState);

export const useCallState = create<CallState>()(() => ({ ...INITIAL_CALL_STATE }));

export const isRingingPhase = (state: Pick<CallState, 'phase'>): boolean =>
  state.phase === 'outgoing' || state.phase === 'incoming';

export const hasRingingInvitee = (state: Pick<CallState, 'roster'>): boolean =>
  Object.values(state.roster).includes('ringing');

export const isInCall = (state: Pick<CallState, 'phase'>): boolean =>
  state.phase === 'outgoing' || state.phase === 'connecting' || state.phase === 'active';

/** Call timings, in milliseconds. */
export const CALL_TIMINGS = {
  ring: 45_000,
  groupRingGrace: 15_000,
  connect: 30_000,
  linger: 1_500,
  release: 150,
  reconnect: 30_000,
  peerAway: 1_500,
  calm: 4_000,
  videoAnswer: 30_000,
  sealGrace: 10_000,
  moveRetry: 10_000,
  /** After a "moved" end, how long the continuation offer may take to arrive before the call ends. */
  moveFollow: 3_000,
} as const;

/** Why a call ended here (`CallState.endReason`, and through the server the call message's reason). */
export type EndReason =
  | 'declined'
  | 'busy'
  | 'timeout'
  | 'missed'
  | 'failed'
  | 'offline'
  | 'elsewhere'
  | 'outdated'
  | 'insecure'
  | 'browser'
  | 'lost'
  | 'full'
  | 'gone'
  | 'hangup'
  | 'moved'
  | 'merged';

/** The word of a `CallEnd` that this client sends the other side. */
export type EndWord = 'declined' | 'busy' | 'timeout' | 'failed' | 'hangup' | 'merged';

/** A word from the other side or the server that is none of the reasons above: kept as said, shown as a plain end. */
export type OtherEndWord = string & { readonly otherEndWord: true };

/** The end reason of a word the other side or the server sent; an empty word is a hang-up. */
export function endReasonOf(word: string): EndReason | OtherEndWord {
  return (word || 'hangup') as EndReason | OtherEndWord;
}

/** End reasons whose screen stays three times as long. */
export const LONG_LINGER_REASONS: ReadonlySet<string> = new Set(['outdated', 'insecure', 'browser']);

export const FINISHED_CALLS_KEPT = 16;
export const SOCKET_WAIT_MS = 10_000;
export const MAX_GROUP_CALL = 32;

/** Text key of an end reason on the call screen. */
export function endReasonKey(reason: string): string {
  return (END_REASON_KEYS as Record<string, string>)[reason] ?? 'call.ended';
}

const END_REASON_KEYS: Record<EndReason, string> = {
  declined: 'call.reasonDeclined',
  busy: 'call.busy',
  timeout: 'call.noAnswer',
  missed: 'call.missed',
  failed: 'call.failed',
  offline: 'call.offline',
  elsewhere: 'call.elsewhere',
  outdated: 'call.peerOutdated',
  insecure: 'call.insecure',
  browser: 'call.browserUnsupported',
  lost: 'call.lost',
  full: 'call.full',
  gone: 'call.gone',
  hangup: 'call.ended',
  moved: 'call.ended',
  merged: 'call.ended',
};
