// The fake server's misbehaviour during a fault plan: each fault step adds to a count, and the
// server's hooks spend the counts on the next matching calls, requests, pushes and handshakes.
import type { FaultHooks, PushFault, RestFault } from '../../../tests/server/faults';
import type { ReplyRule } from '../../../tests/server/controls';
import { apiError } from '../../../tests/server/http';
import { ContentType } from '../../session';
import type { Step } from './faultPlan';

const COMMIT = /^\/v1\/chats\/[^/]+\/mls\/commit$/;
/** A message sent over REST (while the socket is down). */
const SEND = /^\/v1\/chats\/[^/]+\/messages$/;
/** The MLS service's other calls: welcomes, claims, group infos and the chat's state. */
const MLS_CALL = /^\/v1\/(mls\/welcomes(\/[^/]+)?|chats\/[^/]+\/mls(\/claim|\/group-info)?)$/;

export class FaultBoard implements FaultHooks {
  private commitRefusals: Array<{ status: number; code: string }> = [];
  private lostCommitAnswers = 0;
  private brokenMlsCalls: boolean[] = [];
  private lostAcks = 0;
  private failedSends: boolean[] = [];
  private refusedHandshakes = 0;
  private pushFaults: Array<'drop' | 'duplicate' | 'delay'> = [];
  private lostRefreshes = 0;
  private reattributions: string[] = [];
  /** `<sender>/<clientMsgId>` of the messages stored under another member's name. */
  readonly reattributed = new Set<string>();
  /**
   * Per device, the sends and calls of the MLS service it was answered an error to, by the plan's
   * faults or by the server's own refusals (a send to a chat its user has left, one sealed in a
   * past epoch): the most messages its user may find failed. The runner reports them. An internal
   * error of the MLS service is not counted: nothing of the message went out, so it waits.
   */
  readonly refusedSends = new Map<string, number>();

  /** Counts an error answered to this device's send or call. */
  refused(deviceId: string | undefined): void {
    if (deviceId !== undefined) this.refusedSends.set(deviceId, (this.refusedSends.get(deviceId) ?? 0) + 1);
  }

  /** A REST answer: an error to a send, or a refusal of a call of the MLS service, counts. */
  answered(method: string, path: string, status: number, deviceId?: string): void {
    const send = method === 'POST' && SEND.test(path);
    const mlsRefusal = (COMMIT.test(path) || MLS_CALL.test(path)) && status < 500;
    if (status >= 400 && (send || mlsRefusal)) this.refused(deviceId);
  }

  /** `spared`: a user whose messages are never reattributed (the page's, whose client ids are not known here). */
  constructor(
    private readonly random: () => number,
    private readonly spared: string | null = null,
  ) {}

  /** The next sealed message of another member goes under `userId`'s name. */
  reattributeNext(userId: string): void {
    this.reattributions.push(userId);
  }

  storeAs(senderId: string, message: { contentType: number; clientMsgId: string }): string | undefined {
    const as = this.reattributions[0];
    if (as === undefined || as === senderId || senderId === this.spared || message.contentType !== ContentType.MLS) return undefined;
    this.reattributions.shift();
    this.reattributed.add(`${senderId}/${message.clientMsgId}`);
    return as;
  }

  /** Takes a fault step on; answers false for steps that are not faults of the server. */
  add(step: Step): boolean {
    const repeat = <T>(times: number, value: T) => Array.from({ length: times }, () => value);
    switch (step.kind) {
      case 'refuseCommits':
        this.commitRefusals.push(...repeat(step.times, { status: step.status, code: step.code }));
        return true;
      case 'loseCommitAnswers':
        this.lostCommitAnswers += step.times;
        return true;
      case 'breakMlsCalls':
        this.brokenMlsCalls.push(...repeat(step.times, step.lose));
        return true;
      case 'loseAcks':
        this.lostAcks += step.times;
        return true;
      case 'failSends':
        this.failedSends.push(...repeat(step.times, step.stored));
        return true;
      case 'refuseHandshakes':
        this.refusedHandshakes += step.times;
        return true;
      case 'pushes':
        this.pushFaults.push(...repeat(step.times, step.mode));
        return true;
      case 'loseRefresh':
        this.lostRefreshes += 1;
        return true;
      default:
        return false;
    }
  }

  rest(method: string, path: string): RestFault | undefined {
    if (method === 'POST' && COMMIT.test(path)) {
      const refusal = this.commitRefusals.shift();
      if (refusal) return { kind: 'refuse', reply: apiError(refusal.status, refusal.code, 'refused by the fault plan') };
      if (this.lostCommitAnswers > 0) {
        this.lostCommitAnswers -= 1;
        return { kind: 'lose' };
      }
      return undefined;
    }
    if (MLS_CALL.test(path) && this.brokenMlsCalls.length > 0) {
      const lose = this.brokenMlsCalls.shift();
      if (lose) return { kind: 'lose' };
      return { kind: 'refuse', reply: apiError(500, 'internal', 'refused by the fault plan') };
    }
    if (method === 'POST' && path === '/v1/auth/refresh' && this.lostRefreshes > 0) {
      this.lostRefreshes -= 1;
      return { kind: 'lose' };
    }
    return undefined;
  }

  reply(payloadCase: string, deviceId: string): ReplyRule | undefined {
    if (payloadCase !== 'messageNew') return undefined;
    if (this.lostAcks > 0) {
      this.lostAcks -= 1;
      return { action: 'drop' };
    }
    const stored = this.failedSends.shift();
    if (stored === undefined) return undefined;
    return { action: 'error', code: 'internal', message: 'refused by the fault plan', handled: stored };
  }

  push(): PushFault | undefined {
    const mode = this.pushFaults.shift();
    if (mode === 'delay') return { kind: 'delay', ms: 50 + Math.floor(this.random() * 700) };
    return mode ? { kind: mode } : undefined;
  }

  handshake(): number | undefined {
    if (this.refusedHandshakes === 0) return undefined;
    this.refusedHandshakes -= 1;
    return 503;
  }
}

/** The longest a delayed push waits. */
export const LONGEST_PUSH_DELAY_MS = 750;
