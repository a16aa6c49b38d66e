// Misbehaviour decided call by call: a test (a fault plan drawn from a seed) sets these hooks on
// `Controls.faults`, and the server asks them at each REST call, realtime request, push and
// handshake. Without hooks the server behaves.
import type { Reply } from './http';
import type { ReplyRule } from './controls';
import type { PayloadInit } from './realtime';

/** A REST call answered with `reply` and not handled, or handled and its answer lost on the way. */
export type RestFault = { kind: 'refuse'; reply: Reply } | { kind: 'lose' };

/** A push to one socket dropped, sent twice, or sent `ms` later. */
export type PushFault = { kind: 'drop' } | { kind: 'duplicate' } | { kind: 'delay'; ms: number };

export interface FaultHooks {
  /** A REST call, of the device whose access token it carries when it carries a valid one. */
  rest?(method: string, path: string, deviceId?: string): RestFault | undefined;
  /** A realtime request of this payload case from this device (asked after the rules queued by `replyRule`). */
  reply?(payloadCase: string, deviceId: string): ReplyRule | undefined;
  push?(userId: string, payload: PayloadInit): PushFault | undefined;
  /** An HTTP status to refuse a realtime handshake with. */
  handshake?(): number | undefined;
  /** The user a sent message is stored and pushed under (its sender unless the hook says otherwise). */
  storeAs?(senderId: string, message: { contentType: number; clientMsgId: string }): string | undefined;
}
