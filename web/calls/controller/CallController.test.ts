import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from '@bufbuild/protobuf';
import {
  ApiError,
  CallOfferSchema,
  CallParticipantStatus,
  CallVideoAction,
  WsError,
  type CallOffer,
} from '../../session';
import { CallError, CallMoveLost } from './callErrors';
import { makeRig, settle, type Rig } from './testing';

const CHAT = 'chat-1';
const PEER = 'peer';

function offer(init: Partial<Omit<CallOffer, '$typeName' | '$unknown'>> = {}): CallOffer {
  return create(CallOfferSchema, { callId: 'in-1', chatId: CHAT, fromUserId: PEER, ...init });
}

class CallRefused extends Error {
  constructor(readonly reason: string) {
    super(`call refused: ${reason}`);
    this.name = 'CallRefused';
  }
}

let rig: Rig;

beforeEach(() => {
  vi.useFakeTimers();
  rig = makeRig();
  rig.controller.start();
});
afterEach(() => {
  rig.controller.stop();
  vi.useRealTimers();
});

/** Places a one-to-one call and waits until its room is joined. */
async function placeCall(video = false): Promise<string> {
  await rig.controller.call(CHAT, { video });
  await settle();
  return rig.state().callId;
}

async function incoming(init: Parameters<typeof offer>[0] = {}): Promise<void> {
  rig.rt.emit('callOffer', offer(init));
  await settle();
}

async function activeOutgoing(): Promise<string> {
  const id = await placeCall();
  rig.engine().emit({ type: 'remoteJoined', identity: PEER });
  return id;
}

describe('placing a call', () => {
  it('rings out, becomes active when the peer joins the room, and a hang-up tells the peer', async () => {
    const id = await placeCall();
    expect(rig.state()).toMatchObject({ phase: 'outgoing', outgoing: true, callId: id.toLowerCase() });
    expect(rig.rt.of('callOffer')).toEqual([
      expect.objectContaining({ callId: id, chatId: CHAT, video: false, group: false, earlyJoin: true }),
    ]);
    expect(rig.tokens).toEqual([[CHAT, id]]);
    expect(rig.engine().connectedWith).toMatchObject({ mic: true, camera: false, caller: true, group: false });

    rig.rt.emit('callRinging', { callId: id, chatId: CHAT });
    expect(rig.state().peerRinging).toBe(true);

    rig.engine().emit({ type: 'remoteJoined', identity: PEER });
    expect(rig.state()).toMatchObject({ phase: 'active', startedAt: Date.now() });
    expect(rig.engine().allowed).toBe(1);

    rig.controller.hangup();
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'hangup' });
    expect(rig.rt.ends()).toEqual([[id, 'hangup']]);
    vi.advanceTimersByTime(150);
    expect(rig.engine().disconnected).toBe(true);
    vi.advanceTimersByTime(1_350);
    expect(rig.state().phase).toBe('idle');
  });

  it('an answer while the peer already sits in the room makes the call active at once; otherwise it connects', async () => {
    const id = await placeCall();
    rig.engine().peerPresent = true;
    rig.rt.emit('callAnswer', { callId: id, chatId: CHAT });
    expect(rig.state().phase).toBe('active');

    rig.controller.hangup();
    vi.advanceTimersByTime(1_500);
    const second = await placeCall();
    rig.rt.emit('callAnswer', { callId: second, chatId: CHAT });
    expect(rig.state().phase).toBe('connecting');
    vi.advanceTimersByTime(30_000);
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'failed' });
    expect(rig.rt.ends()).toContainEqual([second, 'failed']);
  });

  it.each([
    ['a one-to-one call', false, 45_000],
    ['a group call', true, 60_000],
  ])('%s unanswered ends "timeout" after its ringing limit and tells the peer', async (_name, group, limit) => {
    await rig.controller.call(CHAT, { video: false, group });
    await settle();
    const id = rig.state().callId;
    vi.advanceTimersByTime(limit - 1);
    expect(rig.state().phase).toBe('outgoing');
    vi.advanceTimersByTime(1);
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'timeout' });
    expect(rig.rt.ends()).toEqual([[id, 'timeout']]);
  });

  it.each([
    ['declined', 'declined'],
    ['busy', 'busy'],
    ['timeout', 'timeout'],
    ['', 'hangup'],
    ['something new', 'something new'],
  ])('an end push "%s" while ringing out ends with %s', async (pushed, reason) => {
    const id = await placeCall();
    rig.rt.emit('callEnd', { callId: id, chatId: CHAT, reason: pushed });
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: reason });
    expect(rig.rt.ends()).toEqual([]);
  });

  it('an end push "failed" ends an active call as "lost"; an end for another call changes nothing', async () => {
    const id = await activeOutgoing();
    rig.rt.emit('callEnd', { callId: 'other', chatId: CHAT, reason: 'hangup' });
    expect(rig.state().phase).toBe('active');
    rig.rt.emit('callEnd', { callId: id, chatId: CHAT, reason: 'failed' });
    expect(rig.state().endReason).toBe('lost');
  });

  it('refuses a second call and a call without the server', async () => {
    await placeCall();
    await expect(rig.controller.call('other', { video: false })).rejects.toThrow(CallError);
    rig.controller.hangup();
    vi.advanceTimersByTime(1_500);
    rig.rt.connected = false;
    await expect(rig.controller.call(CHAT, { video: false })).rejects.toMatchObject({ key: 'call.noServer' });
  });

  it.each([
    ['a refusal "outdated"', new CallRefused('outdated'), true, 'outdated', 4_500],
    ['a refusal "insecure"', new CallRefused('insecure'), true, 'insecure', 4_500],
    ['a browser that cannot encrypt', undefined, false, 'browser', 4_500],
    ['an unexpected failure', new Error('boom'), true, 'failed', 1_500],
  ])('the encryption decision failing with %s ends the call without offering it', async (_name, refuse, canEncrypt, reason, linger) => {
    rig.controller.stop();
    rig = makeRig({ canEncrypt: () => canEncrypt });
    rig.controller.start();
    rig.e2ee.encrypted = true;
    rig.e2ee.refuse = refuse;
    await placeCall();
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: reason });
    expect(rig.rt.sent).toEqual([]);
    vi.advanceTimersByTime(linger - 1);
    expect(rig.state().phase).toBe('ended');
    vi.advanceTimersByTime(1);
    expect(rig.state().phase).toBe('idle');
  });

  it('the connection dropping while ringing out ends "offline" and queues the hang-up for the next opening', async () => {
    const id = await placeCall();
    rig.rt.setStatus('offline');
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'offline' });
    expect(rig.rt.ends()).toEqual([]);
    rig.rt.setStatus('online');
    expect(rig.rt.ends()).toEqual([[id, 'hangup']]);
  });

  it('a queued end is sent once the connection is back, however long it was down, and only once', async () => {
    const id = await placeCall();
    rig.rt.setStatus('offline');
    vi.advanceTimersByTime(60_000);
    rig.rt.setStatus('online');
    rig.rt.setStatus('offline');
    rig.rt.setStatus('online');
    expect(rig.rt.ends()).toEqual([[id, 'hangup']]);
  });

  it.each([
    ['call_full', 'full', 0],
    ['call_ended', 'gone', 0],
    ['internal', 'failed', 1],
  ])('a media token refused with %s ends the call %s', async (code, reason, ends) => {
    rig.controller.stop();
    rig = makeRig({ requestToken: async () => Promise.reject(new ApiError(409, code)) });
    rig.controller.start();
    await placeCall();
    expect(rig.state().endReason).toBe(reason);
    expect(rig.rt.ends().length).toBe(ends);
  });

  it('a group offer answered "call_exists" joins the running call and keeps the own id for the screens', async () => {
    rig.rt.replies.set('callOffer', async () => Promise.reject(new WsError('call_exists', 'running-call')));
    await rig.controller.call(CHAT, { video: true, group: true });
    await settle();
    const own = 'c001';
    expect(rig.state()).toMatchObject({ callId: 'running-call', systemCallId: own, group: true, phase: 'active' });
    expect(rig.rt.of('callAnswer')).toEqual([expect.objectContaining({ callId: 'running-call' })]);
    expect(rig.tokens).toEqual([[CHAT, 'running-call']]);
    expect(rig.controller.hasFinished(own)).toBe(true);
  });
});

describe('answering a call', () => {
  it('rings in, tells the caller it rings, and connects on accept', async () => {
    await incoming({ video: true });
    expect(rig.state()).toMatchObject({ phase: 'incoming', peerId: PEER, video: true, cameraOn: true });
    expect(rig.rt.of('callRinging')).toEqual([expect.objectContaining({ callId: 'in-1' })]);
    rig.controller.accept();
    await settle();
    expect(rig.state().phase).toBe('connecting');
    expect(rig.rt.of('callAnswer')).toEqual([expect.objectContaining({ callId: 'in-1' })]);
    expect(rig.e2ee.prepared).toEqual([[CHAT, false]]);
    expect(rig.engine().connectedWith).toMatchObject({ caller: false, camera: true });
    rig.engine().emit({ type: 'remoteJoined', identity: PEER });
    expect(rig.state().phase).toBe('active');
  });

  it('an unanswered call is missed after 45 s without telling the caller', async () => {
    await incoming();
    vi.advanceTimersByTime(45_000);
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'missed' });
    expect(rig.rt.ends()).toEqual([]);
  });

  it.each([
    ['the caller gives up ("timeout")', 'callEnd', 'timeout', 'missed'],
    ['another own device declines it', 'callEnd', 'declined', 'declined'],
    ['another own device answers it', 'callAnswer', '', 'elsewhere'],
    ['another own device declines the group call', 'callEnd', 'declined', 'declined', true],
  ])('ends when %s', async (_name, kind, reason, endReason, group = false) => {
    await incoming({ group });
    rig.rt.emit(kind, { callId: 'in-1', chatId: CHAT, reason });
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason });
    expect(rig.rt.ends()).toEqual([]);
  });

  it('a decline tells the caller; a repeated offer of a finished call does not ring again', async () => {
    await incoming();
    rig.controller.decline();
    expect(rig.rt.ends()).toEqual([['in-1', 'declined']]);
    vi.advanceTimersByTime(1_500);
    await incoming();
    expect(rig.state().phase).toBe('idle');
  });

  it('a continuation of a call answered elsewhere is ignored; of another finished call it is declined', async () => {
    await incoming();
    rig.rt.emit('callAnswer', { callId: 'in-1', chatId: CHAT });
    vi.advanceTimersByTime(1_500);
    await incoming({ callId: 'g-1', chatId: 'call-chat', group: true, continueCallId: 'in-1' });
    expect(rig.state().phase).toBe('idle');
    expect(rig.rt.ends()).toEqual([]);

    await incoming({ callId: 'in-2' });
    rig.controller.decline();
    vi.advanceTimersByTime(1_500);
    await incoming({ callId: 'g-2', chatId: 'call-chat', group: true, continueCallId: 'in-2' });
    expect(rig.state().phase).toBe('idle');
    expect(rig.rt.ends()).toContainEqual(['g-2', 'declined']);
  });

  it('a refusal of the encryption while answering ends the call with its reason and tells the caller', async () => {
    rig.e2ee.refuse = new CallRefused('insecure');
    await incoming();
    rig.controller.accept();
    await settle();
    expect(rig.state().endReason).toBe('insecure');
    expect(rig.rt.ends()).toEqual([['in-1', 'failed']]);
  });
});

describe('busy', () => {
  it('an offer during a call is answered "busy" with a notice naming the caller', async () => {
    await activeOutgoing();
    await incoming({ callId: 'in-9', chatId: 'other', fromUserId: 'u9' });
    expect(rig.rt.ends()).toEqual([['in-9', 'busy']]);
    expect(rig.state()).toMatchObject({ phase: 'active', notice: 'missedWhileBusy', noticeUser: 'u9', noticeSeq: 1 });
  });

  it('an offer during the linger after a call is answered "busy" without a notice', async () => {
    await activeOutgoing();
    rig.controller.hangup();
    await incoming({ callId: 'in-9', chatId: 'other' });
    expect(rig.rt.ends()).toContainEqual(['in-9', 'busy']);
    expect(rig.state().noticeSeq).toBe(0);
  });
});

describe('link health', () => {
  it('a one-to-one peer leaving shows away after 1.5 s and ends the call "lost" after 30 s', async () => {
    const id = await activeOutgoing();
    rig.engine().emit({ type: 'remoteLeft', identity: PEER });
    vi.advanceTimersByTime(1_499);
    expect(rig.state().peerAway).toBe(false);
    vi.advanceTimersByTime(1);
    expect(rig.state().peerAway).toBe(true);
    vi.advanceTimersByTime(28_500);
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'lost' });
    expect(rig.rt.ends()).toEqual([[id, 'failed']]);
  });

  it('a peer coming back in time keeps the call', async () => {
    await activeOutgoing();
    rig.engine().emit({ type: 'remoteLeft', identity: PEER });
    vi.advanceTimersByTime(10_000);
    rig.engine().emit({ type: 'remoteJoined', identity: PEER });
    expect(rig.state().peerAway).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(rig.state().phase).toBe('active');
  });

  it('reconnecting for 30 s ends "lost"; disconnecting ends at once', async () => {
    await activeOutgoing();
    rig.engine().emit({ type: 'reconnecting' });
    expect(rig.state().reconnecting).toBe(true);
    vi.advanceTimersByTime(30_000);
    expect(rig.state().endReason).toBe('lost');

    vi.advanceTimersByTime(1_500);
    await placeCall();
    rig.engine().emit({ type: 'disconnected' });
    expect(rig.state().endReason).toBe('failed');
  });

  it('alone in an active group call for 30 s hangs up; a ringing invitee keeps it going', async () => {
    rig.controller.join(CHAT, 'g-1', false);
    await settle();
    expect(rig.state()).toMatchObject({ phase: 'active', peerAway: true });
    rig.rt.emit('callParticipants', {
      callId: 'g-1',
      chatId: CHAT,
      ended: false,
      participants: [{ userId: 'u2', status: CallParticipantStatus.RINGING }, { userId: 'u3', status: 99 }],
    });
    expect(rig.state().roster).toEqual({ u2: 'ringing' });
    vi.advanceTimersByTime(40_000);
    expect(rig.state().phase).toBe('active');
    rig.rt.emit('callParticipants', {
      callId: 'g-1',
      chatId: CHAT,
      participants: [{ userId: 'u2', status: CallParticipantStatus.DECLINED }],
    });
    vi.advanceTimersByTime(30_000);
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'hangup' });
    expect(rig.rt.ends()).toEqual([['g-1', 'hangup']]);
  });

  it('weak signal shows at once and clears after 4 s of good quality', async () => {
    await activeOutgoing();
    rig.engine().emit({ type: 'quality', mine: 'poor', peer: 'good' });
    expect(rig.state().weakSignal).toBe(true);
    rig.engine().emit({ type: 'quality', mine: 'good', peer: 'good' });
    vi.advanceTimersByTime(3_999);
    expect(rig.state().weakSignal).toBe(true);
    vi.advanceTimersByTime(1);
    expect(rig.state().weakSignal).toBe(false);
  });
});

describe('microphone and camera', () => {
  it('changes made while joining reach the engine after the join', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    rig.controller.stop();
    rig = makeRig();
    const load = rig.deps.loadMedia;
    rig.deps.loadMedia = async () => {
      const module = await load();
      return {
        createCallMedia: () => {
          const engine = module.createCallMedia() as ReturnType<Rig['engine']>;
          engine.connectResult = () => held;
          return engine;
        },
      };
    };
    rig.controller.start();
    void rig.controller.call(CHAT, { video: false });
    await settle();
    expect(rig.engine().connectedWith).toMatchObject({ mic: true, camera: false });
    rig.controller.toggleMic();
    rig.controller.toggleCamera();
    release();
    await settle();
    expect(rig.state()).toMatchObject({ micOn: false, cameraOn: true, inRoom: true });
    expect(rig.engine().calls).toEqual(['mic false', 'camera true']);
  });

  it('a denied microphone turns it off with a notice', async () => {
    await activeOutgoing();
    rig.engine().emit({ type: 'deviceDenied', mic: true, camera: false });
    expect(rig.state()).toMatchObject({ micOn: false, micDenied: true, notice: 'micDenied' });
    rig.controller.toggleMic();
    await settle();
    expect(rig.state()).toMatchObject({ micOn: true, micDenied: false });
    expect(rig.engine().calls).toEqual(['mic true']);
  });
});

describe('a call that ended or lost its member out of sight', () => {
  it.each([
    ['a one-to-one call the peer hung up', false, 'call_ended', 'gone'],
    ['a group call that ended', true, 'call_ended', 'gone'],
    ['a call that still runs', false, '', 'active'],
    ['a call the server could not tell about', false, 'unavailable', 'active'],
  ])('the connection coming back during %s asks the server and ends only a call it says ended', async (_name, group, code, outcome) => {
    rig.controller.stop();
    const asked: Array<[string, string | undefined]> = [];
    let down = false;
    rig = makeRig({
      requestToken: async (chatId, callId) => {
        if (down) asked.push([chatId, callId]);
        if (down && code) throw new ApiError(410, code);
        return { url: 'ws://media.test', token: 't' };
      },
    });
    rig.controller.start();
    await rig.controller.call(CHAT, { video: false, group });
    await settle();
    const id = rig.state().callId;
    rig.engine().emit({ type: 'remoteJoined', identity: PEER });
    expect(rig.state().phase).toBe('active');
    rig.rt.setStatus('offline');
    down = true;
    rig.rt.setStatus('online');
    await settle();
    expect(asked).toEqual([[CHAT, id]]);
    expect(outcome === 'active' ? rig.state().phase : rig.state().endReason).toBe(outcome);
    expect(rig.rt.ends()).toEqual([]);
  });

  it('leaving the chat of the call ends the call; news of another chat or a join does not', async () => {
    await rig.controller.call(CHAT, { video: false, group: true });
    await settle();
    const id = rig.state().callId;
    rig.engine().emit({ type: 'remoteJoined', identity: PEER });
    rig.rt.emit('chatMembership', { chatId: 'other', member: false, deleted: false });
    rig.rt.emit('chatMembership', { chatId: CHAT, member: true, deleted: false });
    expect(rig.state().phase).toBe('active');
    rig.rt.emit('chatMembership', { chatId: CHAT, member: false, deleted: false });
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'hangup' });
    expect(rig.rt.ends()).toEqual([[id, 'hangup']]);
    vi.advanceTimersByTime(150);
    expect(rig.engine().disconnected).toBe(true);
  });
});

describe('glare, moves, video upgrade and encryption mismatch', () => {
  it('glare: the larger call id joins the smaller one; the smaller keeps its call', async () => {
    const own = await placeCall(); // "c001"
    await incoming({ callId: 'c000' });
    expect(rig.state()).toMatchObject({ phase: 'connecting', callId: 'c000', systemCallId: own });
    expect(rig.rt.ends()).toEqual([[own, 'merged']]);
    expect(rig.rt.of('callAnswer')).toEqual([expect.objectContaining({ callId: 'c000' })]);
    expect(rig.engines[0].disconnected).toBe(true);
    await settle();
    // The room is the one of the call joined, whichever of the two the server saw last.
    expect(rig.tokens).toEqual([[CHAT, own], [CHAT, 'c000']]);

    rig.controller.hangup();
    vi.advanceTimersByTime(1_500);
    const mine = await placeCall(); // "c002"
    await incoming({ callId: 'c999' });
    expect(rig.state()).toMatchObject({ phase: 'outgoing', callId: mine });
    expect(rig.controller.hasFinished('c999')).toBe(true);
  });

  it('glare while the own call is still being prepared: the peer\'s call wins whatever the ids, and the own offer never goes out', async () => {
    rig.controller.stop();
    const preparing: Array<(encrypted: boolean) => void> = [];
    rig = makeRig({
      e2ee: () => ({ prepareCall: () => new Promise<boolean>((resolve) => preparing.push(resolve)), watchCall: () => () => undefined }),
    });
    rig.controller.start();
    const placing = rig.controller.call(CHAT, { video: false }); // "c001", still preparing
    await settle();
    await incoming({ callId: 'c999' });
    expect(rig.state()).toMatchObject({ phase: 'connecting', callId: 'c999' });
    preparing.forEach((resolve) => resolve(false));
    await placing;
    await settle();
    expect(rig.rt.of('callOffer')).toEqual([]);
    expect(rig.rt.ends()).toEqual([]);
    expect(rig.rt.of('callAnswer')).toEqual([expect.objectContaining({ callId: 'c999' })]);
    expect(rig.state()).toMatchObject({ phase: 'connecting', callId: 'c999' });
  });

  it('moving into a group call switches both sides to the new call and ignores the old call\'s "moved" end', async () => {
    const old = await activeOutgoing();
    const move = rig.controller.moveToGroup('call-chat', ['u3']);
    await settle();
    rig.rt.emit('callEnd', { callId: old, chatId: CHAT, reason: 'moved' });
    await move;
    await settle();
    expect(rig.rt.of('callOffer')[1]).toMatchObject({ chatId: 'call-chat', group: true, inviteUserIds: ['u3'], continueCallId: old });
    expect(rig.state()).toMatchObject({ phase: 'active', group: true, chatId: 'call-chat', systemCallId: old, callId: 'c002' });
    expect(rig.tokens.at(-1)).toEqual(['call-chat', 'c002']);
    await expect(rig.controller.moveToGroup('call-chat', ['u4'])).rejects.toBeInstanceOf(CallMoveLost);
  });

  it('the follower switches on the continuation offer', async () => {
    await incoming();
    rig.controller.accept();
    await settle();
    rig.engine().emit({ type: 'remoteJoined', identity: PEER });
    await incoming({ callId: 'g-1', chatId: 'call-chat', group: true, continueCallId: 'in-1' });
    expect(rig.state()).toMatchObject({ callId: 'g-1', group: true, outgoing: false, systemCallId: 'in-1', phase: 'active' });
    expect(rig.rt.of('callAnswer').at(-1)).toMatchObject({ callId: 'g-1' });
    expect(rig.controller.hasFinished('in-1')).toBe(true);
  });

  it.each([
    ['ringing out', async () => placeCall(), PEER],
    ['ringing in', async () => (await incoming(), 'in-1'), PEER],
    ['in the call, from someone else', async () => activeOutgoing(), 'u3'],
  ])('a continuation offer while %s is refused: no answer, no room, the call goes on', async (_name, setUp, from) => {
    const id = await setUp();
    const before = rig.state();
    const engines = rig.engines.length;
    await incoming({ callId: 'g-1', chatId: 'call-chat', group: true, continueCallId: id, fromUserId: from });
    expect(rig.state()).toMatchObject({ phase: before.phase, callId: id, group: false });
    expect(rig.rt.of('callAnswer').filter((a) => a.callId === 'g-1')).toEqual([]);
    expect(rig.rt.ends()).toContainEqual(['g-1', 'busy']);
    expect(rig.engines.length).toBe(engines);
    expect(rig.tokens.filter(([chat]) => chat === 'call-chat')).toEqual([]);
  });

  it('a follower still connecting enters the group call connecting, under the connect limit', async () => {
    rig.controller.stop();
    // The group call's room never answers.
    rig = makeRig({ requestToken: async (chatId) => (chatId === 'call-chat' ? new Promise(() => undefined) : { url: 'ws://media.test', token: 't' }) });
    rig.controller.start();
    await incoming();
    rig.controller.accept();
    await settle();
    expect(rig.state().phase).toBe('connecting');
    await incoming({ callId: 'g-1', chatId: 'call-chat', group: true, continueCallId: 'in-1' });
    expect(rig.state()).toMatchObject({ callId: 'g-1', group: true, phase: 'connecting' });
    vi.advanceTimersByTime(29_999);
    expect(rig.state().phase).toBe('connecting');
    vi.advanceTimersByTime(1);
    expect(rig.state()).toMatchObject({ callId: 'g-1', phase: 'ended', endReason: 'failed' });
  });

  it('the old call\'s "moved" end may come before the continuation offer: the follower waits for it, and ends only without it', async () => {
    const followerInCall = async () => {
      await incoming();
      rig.controller.accept();
      await settle();
      rig.engine().emit({ type: 'remoteJoined', identity: PEER });
      rig.rt.emit('callEnd', { callId: 'in-1', chatId: CHAT, reason: 'moved' });
    };
    await followerInCall();
    vi.advanceTimersByTime(2_000);
    await incoming({ callId: 'g-1', chatId: 'call-chat', group: true, continueCallId: 'in-1' });
    expect(rig.state()).toMatchObject({ callId: 'g-1', group: true, phase: 'active', systemCallId: 'in-1' });
    vi.advanceTimersByTime(5_000);
    expect(rig.state()).toMatchObject({ callId: 'g-1', phase: 'active' });
    expect(rig.rt.ends()).toEqual([]);

    rig.controller.stop();
    rig = makeRig();
    rig.controller.start();
    await followerInCall();
    vi.advanceTimersByTime(2_999);
    expect(rig.state().phase).toBe('active');
    vi.advanceTimersByTime(1);
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'moved' });
  });

  it('a ringing group call stops for the user\'s own answer on another device, not for another invitee\'s', async () => {
    await incoming({ callId: 'g-1', chatId: 'call-chat', group: true });
    const roster = (...joined: string[]) => ({
      callId: 'g-1',
      chatId: 'call-chat',
      participants: [PEER, 'u3', 'me'].map((userId) => ({
        userId,
        status: userId === PEER || joined.includes(userId) ? CallParticipantStatus.JOINED : CallParticipantStatus.RINGING,
      })),
    });
    rig.rt.emit('callAnswer', { callId: 'g-1', chatId: 'call-chat' });
    rig.rt.emit('callParticipants', roster('u3'));
    expect(rig.state()).toMatchObject({ phase: 'incoming', roster: { u3: 'joined', me: 'ringing' } });
    rig.controller.accept();
    await settle();
    expect(rig.state()).toMatchObject({ phase: 'active', callId: 'g-1' });

    rig.controller.hangup();
    vi.advanceTimersByTime(1_500);
    await incoming({ callId: 'g-2', chatId: 'call-chat', group: true });
    rig.rt.emit('callAnswer', { callId: 'g-2', chatId: 'call-chat' });
    rig.rt.emit('callParticipants', { ...roster('me'), callId: 'g-2' });
    expect(rig.state()).toMatchObject({ phase: 'ended', endReason: 'elsewhere' });
    expect(rig.rt.ends()).toEqual([['g-1', 'hangup']]);
  });

  it('video requests crossing each other turn into video on both sides', async () => {
    const id = await activeOutgoing();
    rig.controller.toggleCamera();
    await settle();
    expect(rig.state()).toMatchObject({ videoRequest: 'sent', cameraOn: true });
    rig.rt.emit('callVideo', { callId: id, chatId: CHAT, action: CallVideoAction.REQUEST });
    expect(rig.state()).toMatchObject({ video: true, videoRequest: 'none' });
    expect(rig.rt.of('callVideo').map((v) => v.action)).toEqual([CallVideoAction.REQUEST, CallVideoAction.ACCEPT]);
    expect(rig.engine().calls).toContain('camera true');
  });

  it('an unanswered video request is cancelled after 30 s with a notice', async () => {
    await activeOutgoing();
    rig.controller.toggleCamera();
    await settle();
    vi.advanceTimersByTime(30_000);
    expect(rig.state()).toMatchObject({ videoRequest: 'none', cameraOn: false, notice: 'videoNoAnswer' });
    expect(rig.rt.of('callVideo').map((v) => v.action)).toEqual([CallVideoAction.REQUEST, CallVideoAction.CANCEL]);
  });

  it('a peer sending unencrypted media ends an encrypted one-to-one call "outdated" after 10 s', async () => {
    rig.e2ee.encrypted = true;
    const id = await activeOutgoing();
    expect(rig.state().encrypted).toBe(true);
    rig.engine().emit({ type: 'sealMismatch', identity: PEER, sealed: false });
    vi.advanceTimersByTime(9_999);
    expect(rig.state().phase).toBe('active');
    vi.advanceTimersByTime(1);
    expect(rig.state().endReason).toBe('outdated');
    expect(rig.rt.ends()).toEqual([[id, 'failed']]);
  });

  it('an encrypted call lets the engine catch the group up, and shows the peer reconnecting while its media cannot be decrypted', async () => {
    rig.e2ee.encrypted = true;
    await activeOutgoing();
    rig.engine().connectedWith?.catchUp?.();
    expect(rig.e2ee.caughtUp).toEqual([CHAT]);
    rig.engine().peerUnreadable = true;
    rig.engine().emit({ type: 'peerChanged' });
    expect(rig.state()).toMatchObject({ phase: 'active', peerReconnecting: true });
    rig.engine().peerUnreadable = false;
    rig.engine().emit({ type: 'peerChanged' });
    expect(rig.state().peerReconnecting).toBe(false);
  });

  it('an unencrypted call meeting an encrypting peer joins again encrypted', async () => {
    await activeOutgoing();
    rig.e2ee.encrypted = true;
    rig.engine().emit({ type: 'sealMismatch', identity: PEER, sealed: true });
    await settle();
    expect(rig.engines).toHaveLength(2);
    expect(rig.engines[0].disconnected).toBe(true);
    expect(rig.state()).toMatchObject({ encrypted: true, reconnecting: false, inRoom: true });
    expect(rig.engine().connectedWith?.crypto).toBeDefined();
  });

  it('re-joining finds the chat not encryptable and ends "insecure"', async () => {
    await activeOutgoing();
    rig.engine().emit({ type: 'sealMismatch', identity: PEER, sealed: true });
    await settle();
    expect(rig.state().endReason).toBe('insecure');
  });
});
