// Test controls: ways for a test to make the server misbehave on purpose.
import type { Reply, RouteContext } from './http';
import { apiError } from './http';
import type { FaultHooks } from './faults';

interface RestOverride {
  method: string;
  path: string;
  reply: Reply;
  /** How many matching requests it answers. */
  remaining: number;
}

/** What to do with the reply to a realtime request of one payload case. */
export type ReplyRule =
  /** The request is handled (a message is stored) but no reply is sent. */
  | { action: 'withhold' }
  /** The request is handled, then the socket drops before the reply goes out. */
  | { action: 'drop' }
  /** The reply is sent `ms` later. */
  | { action: 'delay'; ms: number }
  /** A message is not stored, yet acknowledged with the seq the chat's next stored row gets. */
  | { action: 'ackUnstored' }
  /**
   * A message is stored, yet refused as "mls_stale"; the sender's next send under the same client
   * id is stored as a new row (a server that does not recognise the repeat).
   */
  | { action: 'staleStored' }
  /**
   * An `error` reply is sent instead of the reply; the request itself is not handled, unless
   * `handled` (then it is, as when a server stores a message and fails before it answers).
   */
  | { action: 'error'; code: string; message?: string; retryAfterMs?: number; handled?: boolean };

export class Controls {
  private restOverrides: RestOverride[] = [];
  private replyRules = new Map<string, Array<{ rule: ReplyRule; remaining: number }>>();
  /** Realtime handshakes to refuse (HTTP status) before accepting again; 0 = accept. */
  refuseHandshakes = 0;
  refuseHandshakeStatus = 401;
  /** Sockets to accept and close at once, without a frame, before behaving again. */
  closeAfterOpen = 0;
  /** Sends (chat, sender, client id) whose next repeat is stored as a new row (see `staleStored`). */
  private repeatsStoredAnew = new Set<string>();
  /** Misbehaviour decided call by call (a fault plan); none unless a test sets it. */
  faults: FaultHooks | null = null;
  /** Hears the status of every REST answer and the device that was answered (a test watching the server). */
  onRestAnswer: ((method: string, path: string, status: number, deviceId?: string) => void) | null = null;

  /** Answers the next `times` REST requests to method+path with `reply` instead of the route. */
  overrideRest(method: string, path: string, reply: Reply, times = 1): void {
    this.restOverrides.push({ method: method.toUpperCase(), path, reply, remaining: times });
  }

  /** Shortcut: the next `times` requests answer 429 "rate_limited" with `retry_after` seconds. */
  rateLimitRest(method: string, path: string, retryAfterSec = 1, times = 1): void {
    this.overrideRest(method, path, apiError(429, 'rate_limited', 'slow down', retryAfterSec), times);
  }

  clearRest(): void {
    this.restOverrides = [];
  }

  takeRestOverride(ctx: RouteContext): Reply | undefined {
    const method = ctx.req.method ?? 'GET';
    const index = this.restOverrides.findIndex((o) => o.method === method && o.path === ctx.url.pathname);
    if (index < 0) return undefined;
    const override = this.restOverrides[index];
    override.remaining -= 1;
    if (override.remaining <= 0) this.restOverrides.splice(index, 1);
    return override.reply;
  }

  /** Applies `rule` to the next `times` realtime requests of `payloadCase` (e.g. "messageNew"). */
  replyRule(payloadCase: string, rule: ReplyRule, times = 1): void {
    const list = this.replyRules.get(payloadCase) ?? [];
    list.push({ rule, remaining: times });
    this.replyRules.set(payloadCase, list);
  }

  takeReplyRule(payloadCase: string, deviceId: string): ReplyRule | undefined {
    const list = this.replyRules.get(payloadCase);
    const first = list?.[0];
    if (!first) return this.faults?.reply?.(payloadCase, deviceId);
    first.remaining -= 1;
    if (first.remaining <= 0) list.shift();
    return first.rule;
  }

  clearReplyRules(): void {
    this.replyRules.clear();
    this.repeatsStoredAnew.clear();
  }

  /** The next send of this (chat, sender, client id) is stored again, not recognised as a repeat. */
  storeRepeatAnew(chatId: string, senderId: string, clientMsgId: string): void {
    this.repeatsStoredAnew.add(`${chatId}/${senderId}/${clientMsgId}`);
  }

  /** Whether this send is to be stored anew (once). */
  takeRepeatAnew(chatId: string, senderId: string, clientMsgId: string): boolean {
    return this.repeatsStoredAnew.delete(`${chatId}/${senderId}/${clientMsgId}`);
  }
}
