import { describe, expect, it } from 'vitest';
import { create } from '@bufbuild/protobuf';
import { ApiError, CallParticipantsSchema, CallParticipantStatus, WsError } from '../../session';
import { applyParticipants } from './activeCalls';
import { blockedUserIds, rewriteLiveKitUrl } from './callApi';

const page = { protocol: 'https:', host: 'web.velmor.kg' };

describe('media server address', () => {
  it.each([
    ['personal account with an API base: as given', 'wss://media.velmor.kg/livekit', 'https://api.velmor.kg', false, 'wss://media.velmor.kg/livekit'],
    ['no API base: the page host', 'wss://media.velmor.kg/livekit/', '', false, 'wss://web.velmor.kg/livekit'],
    ['no API base, another path: as given', 'wss://media.velmor.kg/rtc', '', false, 'wss://media.velmor.kg/rtc'],
    ['no API base, unparsable: as given', 'not a url', '', false, 'not a url'],
    ['work account on its server host: as given', 'wss://corp.example/livekit', 'https://corp.example/base', true, 'wss://corp.example/livekit'],
    ['work account on another host: the page host', 'wss://other.example/livekit', 'https://corp.example', true, 'wss://web.velmor.kg/livekit'],
    ['work account, unparsable API base: the page host', 'wss://other.example/livekit', '::', true, 'wss://web.velmor.kg/livekit'],
  ])('%s', (_name, url, apiBase, work, expected) => {
    expect(rewriteLiveKitUrl(url, page, apiBase, work)).toBe(expected);
  });

  it('a page on http gets ws:', () => {
    expect(rewriteLiveKitUrl('wss://x/livekit', { protocol: 'http:', host: '127.0.0.1:5173' }, '', false)).toBe('ws://127.0.0.1:5173/livekit');
  });
});

describe('blocked users of an error', () => {
  it.each([
    [new ApiError(403, 'blocked', ' u1, ,u2 '), ['u1', 'u2']],
    [new ApiError(403, 'blocked'), []],
    [new WsError('blocked', 'u1'), []],
    [new Error('u1'), []],
  ])('%o names %j', (error, ids) => expect(blockedUserIds(error)).toEqual(ids));
});

describe('active group calls', () => {
  const push = (callId: string, statuses: CallParticipantStatus[], ended = false) =>
    create(CallParticipantsSchema, {
      callId,
      chatId: 'g',
      ended,
      participants: statuses.map((status, i) => ({ userId: `u${i}`, status })),
    });
  const { JOINED, RINGING, LEFT } = CallParticipantStatus;

  it('a call with someone in it is shown; nobody joined or ended removes it; another call\'s empty roster does not', () => {
    const shown = applyParticipants({}, push('k1', [JOINED, RINGING]));
    expect(Object.keys(shown)).toEqual(['g']);
    expect(applyParticipants(shown, push('k0', [LEFT]))).toBe(shown);
    expect(applyParticipants(shown, push('k1', [LEFT, RINGING]))).toEqual({});
    expect(applyParticipants(shown, push('k0', [JOINED], true))).toEqual({});
    expect(applyParticipants({}, push('k1', [RINGING]))).toEqual({});
  });
});
