// CALL messages (written by the server when a call ends) and the texts that bubbles, previews and
// the call log make of them. Pure: no stores, no rendering.
import { translate, type TranslateFn } from '../../core/i18n';
import { CallMessageSchema, ContentType, decodeJson } from '../../session';

/** One finished call as the user sees it. */
export interface CallEntry {
  callId: string;
  /** The message's sender (the caller) is the user. */
  outgoing: boolean;
  video: boolean;
  answered: boolean;
  durationMs: number;
  /** The end reason word. */
  reason: string;
  group: boolean;
  /** The user is listed among those who missed the call. */
  missedByMe: boolean;
}

/** What `parseCallMessage` reads of a timeline item or a wire message. */
export interface CallMessageLike {
  type?: number;
  contentType?: number;
  content: Uint8Array;
  senderId: string;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

/** The call a CALL message describes; undefined for other content or content that does not parse. */
export function parseCallMessage(message: CallMessageLike, myUserId: string | undefined): CallEntry | undefined {
  if ((message.type ?? message.contentType) !== ContentType.CALL) return undefined;
  try {
    const json: unknown = JSON.parse(utf8.decode(message.content));
    if (json === null || typeof json !== 'object' || Array.isArray(json)) return undefined;
    const call = decodeJson(CallMessageSchema, json);
    return {
      callId: call.callId,
      outgoing: myUserId !== undefined && message.senderId === myUserId,
      video: call.video,
      answered: call.answered,
      durationMs: Number(call.durationMs),
      reason: call.reason,
      group: call.group,
      missedByMe: myUserId !== undefined && call.missedUserIds.includes(myUserId),
    };
  } catch {
    return undefined;
  }
}

/** Group calls count as missed only for those the server lists; declined or failed calls are not missed. */
export function isMissedCall(entry: CallEntry): boolean {
  if (entry.outgoing) return false;
  if (entry.group) return entry.missedByMe;
  return !entry.answered && entry.reason !== 'declined' && entry.reason !== 'failed';
}

/** Title key of a call. */
export function callTitle(entry: CallEntry): string {
  if (isMissedCall(entry)) {
    if (entry.group) return entry.video ? 'call.missedGroupVideo' : 'call.missedGroup';
    return entry.video ? 'call.missedVideo' : 'call.missed';
  }
  if (entry.group) return entry.video ? 'call.groupVideo' : 'call.group';
  if (entry.outgoing) return entry.video ? 'call.outgoingVideo' : 'call.outgoing';
  return entry.video ? 'call.incomingVideo' : 'call.incoming';
}

const OUTGOING_REASON_KEYS: Record<string, string> = {
  declined: 'call.declined',
  busy: 'call.busy',
  timeout: 'call.noAnswer',
  failed: 'call.failed',
};

const outgoingReasonKey = (reason: string): string => OUTGOING_REASON_KEYS[reason] ?? 'call.cancelled';

/** Subtitle of bubbles and previews. */
export function callSubtitle(entry: CallEntry, t: TranslateFn = translate): string {
  if (entry.answered) return formatCallDuration(entry.durationMs);
  if (isMissedCall(entry)) return t('call.tapToCallBack');
  if (!entry.outgoing) {
    if (entry.group) return t('call.noAnswer');
    return t(entry.reason === 'declined' ? 'call.declined' : 'call.failed');
  }
  return t(outgoingReasonKey(entry.reason));
}

/** Subtitle of a call log row. */
export function callLogSubtitle(entry: CallEntry, t: TranslateFn = translate): string {
  if (entry.answered) {
    return t(entry.outgoing ? 'calls.logOutgoing' : 'calls.logIncoming', {
      duration: formatCallDuration(entry.durationMs),
    });
  }
  if (entry.outgoing) return t(outgoingReasonKey(entry.reason));
  if (entry.reason === 'declined') return t('call.declined');
  if (entry.reason === 'failed') return t('call.failed');
  if (isMissedCall(entry)) return t('calls.logMissed');
  return t('call.noAnswer');
}

/** One-line preview: icon, title and, unless missed, " · " and the subtitle. */
export function callPreview(entry: CallEntry, t: TranslateFn = translate): string {
  const head = `${entry.video ? '📹' : '📞'} ${t(callTitle(entry))}`;
  return isMissedCall(entry) ? head : `${head} · ${callSubtitle(entry, t)}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "m:ss" below an hour (minutes unpadded), else "h:mm:ss". */
export function formatCallDuration(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (total < 3600) return `${minutes}:${two(seconds)}`;
  return `${hours}:${two(minutes)}:${two(seconds)}`;
}
