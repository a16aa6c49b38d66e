// Calls as the messaging server keeps them: who takes part with which status, the relay of the
// call signals between the participants' devices (the user's own other devices included; an
// answer only to the caller and the answerer's own devices), the roster pushes of group calls, and
// the CALL message written into the chat when a call ends.
import { create, toJson } from '@bufbuild/protobuf';
import type { Connection, PayloadInit, Realtime } from './realtime';
import type { FakeChat } from './chats';
import {
  CallMessageSchema,
  CallParticipantStatus,
  ChatType,
  ContentType,
  type CallAnswer,
  type CallEnd,
  type CallInvite,
  type CallOffer,
  type CallRinging,
  type CallVideo,
} from './wire';

export const MAX_GROUP_CALL = 32;
/** How long a joined participant may be without a realtime connection before its media is checked. */
export const GONE_AFTER_MS = 5_000;
/** How often a participant without a realtime connection is looked for again in the media room. */
export const MEDIA_RECHECK_MS = 2_000;
/** How long someone who just joined a call may take to reach its media room. */
export const JOIN_GRACE_MS = 10_000;

export interface FakeCall {
  id: string;
  chatId: string;
  group: boolean;
  video: boolean;
  initiator: string;
  startedAt: number;
  /** When somebody other than the initiator first joined. */
  answeredAt: number;
  participants: Map<string, { status: CallParticipantStatus; invitedBy: string }>;
  /** Everybody who joined at some point. */
  joinedEver: Set<string>;
  /** When each participant last joined. */
  joinedAt: Map<string, number>;
  ended: boolean;
}

function unrefTimer(fn: () => void, ms: number): ReturnType<typeof setTimeout> {
  const timer = setTimeout(fn, ms);
  timer.unref?.();
  return timer;
}

const errorReply = (code: string, message = ''): PayloadInit => ({ case: 'error', value: { code, message } });
const ack: PayloadInit = { case: 'ack', value: {} };

export class CallWorld {
  readonly calls = new Map<string, FakeCall>();
  /** Offers held back so that they cross on the way (a test control): how many to gather, and their relays. */
  private crossing = { count: 0, relays: [] as Array<() => void> };
  /** Whether the user is in the call's media room; answers undefined when that cannot be told. */
  inMediaRoom: (callId: string, userId: string) => Promise<boolean | undefined> = async () => undefined;
  /** Participants being checked for having gone (user id -> timer). */
  private readonly goneChecks = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(private readonly rt: Realtime) {
    rt.closeHooks.push((connection) => this.socketClosed(connection.session.userId));
  }

  private connected(userId: string): boolean {
    return this.rt.socketsOf(userId).length > 0;
  }

  /**
   * Whether someone who joined the call is still there: connected, and in its media room or just
   * joined (still on the way there).
   */
  private async hasLiveParticipant(call: FakeCall): Promise<boolean> {
    for (const [id, p] of call.participants) {
      if (p.status !== CallParticipantStatus.JOINED || !this.connected(id)) continue;
      if (Date.now() - (call.joinedAt.get(id) ?? 0) < JOIN_GRACE_MS) return true;
      if ((await this.inMediaRoom(call.id, id)) !== false) return true;
    }
    return false;
  }

  /**
   * A participant's last realtime connection closed. If it does not come back, and the media room
   * does not have it either, it is gone from its calls: a page that crashed or went offline keeps no
   * call alive and leaves nobody ringing.
   */
  private socketClosed(userId: string): void {
    if (this.connected(userId) || this.goneChecks.has(userId)) return;
    const check = async () => {
      this.goneChecks.delete(userId);
      if (this.connected(userId)) return;
      const joinedTo = () =>
        [...this.calls.values()].filter((call) => !call.ended && call.participants.get(userId)?.status === CallParticipantStatus.JOINED);
      let stillInMedia = false;
      for (const call of joinedTo()) {
        if (await this.inMediaRoom(call.id, userId)) {
          stillInMedia = true;
          continue;
        }
        if (call.ended || this.connected(userId) || call.participants.get(userId)?.status !== CallParticipantStatus.JOINED) continue;
        this.gone(call, userId);
      }
      if (stillInMedia && !this.connected(userId)) this.goneChecks.set(userId, unrefTimer(() => void check(), MEDIA_RECHECK_MS));
    };
    this.goneChecks.set(userId, unrefTimer(() => void check(), GONE_AFTER_MS));
  }

  /**
   * A participant is gone for good: it leaves a group call; a one-to-one call ends for the other side
   * ("failed" once answered, else the caller is gone and the call is cancelled), written like any end.
   */
  private gone(call: FakeCall, userId: string): void {
    const entry = call.participants.get(userId)!;
    if (call.group) {
      call.participants.set(userId, { ...entry, status: CallParticipantStatus.LEFT });
      this.afterLeave(call);
      return;
    }
    const reason = call.answeredAt > 0 ? 'failed' : 'hangup';
    call.ended = true;
    const others = [...call.participants.keys()].filter((id) => id !== userId);
    this.rt.push(others, { case: 'callEnd', value: { callId: call.id, chatId: call.chatId, reason } });
    this.writeCallMessage(call, reason);
  }

  private get world() {
    return this.rt.state.chats;
  }

  /** The running group call of a chat. */
  groupCallOf(chatId: string): FakeCall | undefined {
    return [...this.calls.values()].find((call) => call.chatId === chatId && call.group && !call.ended);
  }

  /** The newest running one-to-one call of a chat that the user takes part in. */
  personalCallOf(chatId: string, userId: string): FakeCall | undefined {
    return [...this.calls.values()]
      .filter((call) => call.chatId === chatId && !call.group && !call.ended && call.participants.has(userId))
      .at(-1);
  }

  private rosterInit(call: FakeCall) {
    return {
      callId: call.id,
      chatId: call.chatId,
      video: call.video,
      initiatorId: call.initiator,
      startedAtMs: BigInt(call.startedAt),
      ended: call.ended,
      participants: [...call.participants].map(([userId, p]) => ({ userId, status: p.status, invitedBy: p.invitedBy })),
    };
  }

  private pushRoster(call: FakeCall): void {
    const chat = this.world.chats.get(call.chatId);
    if (!chat) return;
    this.rt.push(chat.members, { case: 'callParticipants', value: this.rosterInit(call) });
  }

  activeFor(userId: string): ReturnType<CallWorld['rosterInit']>[] {
    return [...this.calls.values()]
      .filter((call) => call.group && !call.ended && this.world.isMember(call.chatId, userId))
      .filter((call) => [...call.participants.values()].some((p) => p.status === CallParticipantStatus.JOINED))
      .map((call) => this.rosterInit(call));
  }

  /**
   * A call offer. A group offer in a chat whose call is still running is "call_exists", unless
   * nobody who joined that call is still there: then it ends and the new one rings (the answer
   * then comes once that is known, through `reply`).
   */
  offer(connection: Connection, offer: CallOffer, reply: (payload: PayloadInit) => void): PayloadInit | null {
    const running = offer.group ? this.groupCallOf(offer.chatId) : undefined;
    if (!running || !this.world.isMember(offer.chatId, connection.session.userId)) return this.place(connection, offer);
    void this.hasLiveParticipant(running).then((live) => {
      if (live && !running.ended) return reply(errorReply('call_exists', running.id));
      if (!running.ended) this.endAbandoned(running);
      reply(this.place(connection, offer));
    });
    return null;
  }

  private place(connection: Connection, offer: CallOffer): PayloadInit {
    const userId = connection.session.userId;
    const chat = this.world.chats.get(offer.chatId);
    if (!chat || !chat.members.includes(userId)) return errorReply('not_found', 'no such chat');
    if (!offer.callId || this.calls.has(offer.callId)) return errorReply('invalid_argument', 'call id missing or taken');
    let continued: FakeCall | undefined;
    if (offer.continueCallId) {
      continued = this.calls.get(offer.continueCallId);
      if (!continued || continued.ended) return errorReply('call_ended', offer.continueCallId);
      // Only someone in the call may carry it on: a ringing invitee cannot pull the caller along.
      if (continued.participants.get(userId)?.status !== CallParticipantStatus.JOINED) {
        return errorReply('forbidden', 'not in the call');
      }
    }
    if (offer.group) {
      const running = this.groupCallOf(chat.id);
      if (running) return errorReply('call_exists', running.id);
    } else if (chat.type !== ChatType.DIRECT && chat.type !== ChatType.BUSINESS) {
      return errorReply('invalid_argument', 'one-to-one calls need a personal chat');
    }
    const invitees = offer.group
      ? (offer.inviteUserIds.length > 0 ? offer.inviteUserIds : chat.members).filter((id) => id !== userId)
      : chat.members.filter((id) => id !== userId);
    if (invitees.some((id) => !chat.members.includes(id))) return errorReply('not_found', 'invitee is not a member');
    const kept = continued ? [...continued.participants.keys()].filter((id) => id !== userId) : [];
    if (1 + new Set([...kept, ...invitees]).size > MAX_GROUP_CALL) return errorReply('call_full');

    const call: FakeCall = {
      id: offer.callId,
      chatId: chat.id,
      group: offer.group,
      video: offer.video,
      initiator: userId,
      startedAt: Date.now(),
      answeredAt: 0,
      participants: new Map([[userId, { status: CallParticipantStatus.JOINED, invitedBy: '' }]]),
      joinedEver: new Set([userId]),
      joinedAt: new Map([[userId, Date.now()]]),
      ended: false,
    };
    this.calls.set(call.id, call);
    const ringing = invitees.filter((id) => !kept.includes(id));
    for (const id of ringing) call.participants.set(id, { status: CallParticipantStatus.RINGING, invitedBy: userId });

    const forwarded = { ...offer, fromUserId: userId, toUserId: offer.group ? '' : (ringing[0] ?? '') };
    if (continued) {
      // The peer of the one-to-one call follows into the group call; the old call ends "moved".
      for (const id of kept) {
        call.participants.set(id, { status: CallParticipantStatus.RINGING, invitedBy: userId });
      }
      continued.ended = true;
      // The continuation first, so that the peer follows it rather than taking the end as a hang-up.
      this.rt.push(kept, { case: 'callOffer', value: forwarded });
      const both = [...continued.participants.keys()];
      this.rt.push(both, { case: 'callEnd', value: { callId: continued.id, chatId: continued.chatId, reason: 'moved' } });
    }
    this.relay(() => {
      this.rt.push(ringing, { case: 'callOffer', value: forwarded });
      if (call.group) this.pushRoster(call);
    });
    return ack;
  }

  /** The next `count` offers reach their callees together, when the last of them has come in. */
  holdOffers(count: number): void {
    this.crossing = { count, relays: [] };
  }

  private relay(deliver: () => void): void {
    const { crossing } = this;
    if (crossing.count === 0) return deliver();
    crossing.relays.push(deliver);
    if (crossing.relays.length < crossing.count) return;
    this.crossing = { count: 0, relays: [] };
    for (const held of crossing.relays) held();
  }

  answer(connection: Connection, answer: CallAnswer): null {
    const userId = connection.session.userId;
    const call = this.calls.get(answer.callId);
    if (!call || call.ended) return null;
    const entry = call.participants.get(userId);
    if (!entry && !(call.group && this.world.isMember(call.chatId, userId))) return null;
    call.participants.set(userId, { status: CallParticipantStatus.JOINED, invitedBy: entry?.invitedBy ?? '' });
    call.joinedEver.add(userId);
    call.joinedAt.set(userId, Date.now());
    if (userId !== call.initiator && call.answeredAt === 0) call.answeredAt = Date.now();
    const value = { callId: call.id, chatId: call.chatId, sdp: '' };
    // The caller hears that the call was taken, and the answerer's other devices stop ringing
    // (answered elsewhere); other invitees of a group call ring on.
    if (userId !== call.initiator) this.rt.push([call.initiator], { case: 'callAnswer', value });
    this.rt.push([userId], { case: 'callAnswer', value }, { skip: connection });
    if (call.group) this.pushRoster(call);
    return null;
  }

  ringing(connection: Connection, ringing: CallRinging): null {
    const call = this.calls.get(ringing.callId);
    if (!call || call.ended || call.group) return null;
    this.rt.push([call.initiator], {
      case: 'callRinging',
      value: { callId: call.id, chatId: call.chatId, fromUserId: connection.session.userId },
    });
    return null;
  }

  end(connection: Connection, end: CallEnd): null {
    const userId = connection.session.userId;
    const call = this.calls.get(end.callId);
    if (!call || call.ended || !call.participants.has(userId)) return null;
    const value = { callId: call.id, chatId: call.chatId, reason: end.reason };
    if (!call.group) {
      call.ended = true;
      const others = [...call.participants.keys()].filter((id) => id !== userId);
      this.rt.push(others, { case: 'callEnd', value });
      this.rt.push([userId], { case: 'callEnd', value }, { skip: connection });
      if (end.reason !== 'merged') this.writeCallMessage(call, end.reason);
      return null;
    }
    const status =
      end.reason === 'declined'
        ? CallParticipantStatus.DECLINED
        : end.reason === 'busy'
          ? CallParticipantStatus.BUSY
          : CallParticipantStatus.LEFT;
    const entry = call.participants.get(userId)!;
    call.participants.set(userId, { ...entry, status });
    this.rt.push([userId], { case: 'callEnd', value }, { skip: connection });
    this.afterLeave(call);
    return null;
  }

  /**
   * Someone was taken out of the chat: out of its running group calls too (joined ones leave,
   * ringing ones missed it). Answers the calls whose media room the user must leave.
   */
  memberLeft(chatId: string, userId: string): FakeCall[] {
    const left: FakeCall[] = [];
    for (const call of this.calls.values()) {
      const entry = call.participants.get(userId);
      if (call.chatId !== chatId || call.ended || !call.group || !entry) continue;
      if (entry.status === CallParticipantStatus.JOINED) {
        call.participants.set(userId, { ...entry, status: CallParticipantStatus.LEFT });
        left.push(call);
      } else if (entry.status === CallParticipantStatus.RINGING) {
        call.participants.set(userId, { ...entry, status: CallParticipantStatus.MISSED });
        this.rt.push([userId], { case: 'callEnd', value: { callId: call.id, chatId: call.chatId, reason: 'hangup' } });
      } else continue;
      this.afterLeave(call);
    }
    return left;
  }

  /** A group call that someone left: it ends when nobody is joined any more, else the roster says so. */
  private afterLeave(call: FakeCall): void {
    const joined = [...call.participants.values()].some((p) => p.status === CallParticipantStatus.JOINED);
    if (!joined) this.endGroupCall(call);
    else this.pushRoster(call);
  }

  /** A group call whose joined participants are all gone: they left it, and it ends. */
  private endAbandoned(call: FakeCall): void {
    for (const [id, p] of call.participants) {
      if (p.status === CallParticipantStatus.JOINED) call.participants.set(id, { ...p, status: CallParticipantStatus.LEFT });
    }
    this.endGroupCall(call);
  }

  /** Nobody is left in the group call: it ends for those still ringing too. */
  private endGroupCall(call: FakeCall): void {
    call.ended = true;
    const ringing = [...call.participants].filter(([, p]) => p.status === CallParticipantStatus.RINGING).map(([id]) => id);
    for (const id of ringing) call.participants.set(id, { ...call.participants.get(id)!, status: CallParticipantStatus.MISSED });
    this.rt.push(ringing, { case: 'callEnd', value: { callId: call.id, chatId: call.chatId, reason: 'hangup' } });
    this.pushRoster(call);
    this.writeCallMessage(call, 'hangup');
  }

  invite(connection: Connection, invite: CallInvite): PayloadInit {
    const userId = connection.session.userId;
    const call = this.calls.get(invite.callId);
    if (!call || call.ended) return errorReply('call_ended');
    if (!call.group || !call.participants.has(userId)) return errorReply('forbidden');
    const chat = this.world.chats.get(call.chatId)!;
    const fresh = invite.userIds.filter((id) => !call.participants.has(id) || call.participants.get(id)!.status !== CallParticipantStatus.JOINED);
    if (fresh.some((id) => !chat.members.includes(id))) return errorReply('not_found', 'invitee is not a member');
    const active = [...call.participants.values()].filter(
      (p) => p.status === CallParticipantStatus.JOINED || p.status === CallParticipantStatus.RINGING,
    ).length;
    if (active + fresh.length > MAX_GROUP_CALL) return errorReply('call_full');
    for (const id of fresh) call.participants.set(id, { status: CallParticipantStatus.RINGING, invitedBy: userId });
    this.rt.push(fresh, {
      case: 'callOffer',
      value: { callId: call.id, chatId: call.chatId, fromUserId: userId, video: call.video, group: true },
    });
    this.pushRoster(call);
    return ack;
  }

  video(connection: Connection, video: CallVideo): PayloadInit {
    const userId = connection.session.userId;
    const call = this.calls.get(video.callId);
    if (!call || call.ended) return errorReply('call_ended');
    if (call.group || !call.participants.has(userId)) return errorReply('invalid_argument');
    const others = [...call.participants.keys()].filter((id) => id !== userId);
    this.rt.push(others, { case: 'callVideo', value: { callId: call.id, chatId: call.chatId, action: video.action } });
    return ack;
  }

  /** The finished call in its chat, sent by the caller, pushed to every member's devices. */
  private writeCallMessage(call: FakeCall, reason: string): void {
    const chat: FakeChat | undefined = this.world.chats.get(call.chatId);
    if (!chat) return;
    const answered = call.answeredAt > 0;
    const body = toJson(
      CallMessageSchema,
      create(CallMessageSchema, {
        callId: call.id,
        video: call.video,
        answered,
        durationMs: BigInt(answered ? Date.now() - call.answeredAt : 0),
        reason,
        group: call.group,
        joinedUserIds: [...call.joinedEver],
        missedUserIds: call.group ? [...call.participants.keys()].filter((id) => !call.joinedEver.has(id)) : [],
      }),
    );
    const { message } = this.world.addMessage({
      chatId: chat.id,
      senderId: call.initiator,
      contentType: ContentType.CALL,
      content: new TextEncoder().encode(JSON.stringify(body)),
    });
    this.rt.push(chat.members, { case: 'messageNew', value: { message } });
  }
}
