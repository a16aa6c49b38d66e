import { describe, expect, it } from 'vitest';
import { ContentType } from '../../session';
import {
  callLogSubtitle,
  callPreview,
  callSubtitle,
  callTitle,
  formatCallDuration,
  isMissedCall,
  parseCallMessage,
  type CallEntry,
} from './callMessage';

const ME = 'me';
const bytes = (text: string) => new TextEncoder().encode(text);
const message = (content: string, senderId = 'peer', type: number = ContentType.CALL) => ({
  type,
  content: bytes(content),
  senderId,
});
// Keys with their values, so each case shows which text it picked.
const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);

const entry = (over: Partial<CallEntry>): CallEntry => ({
  callId: 'c',
  outgoing: false,
  video: false,
  answered: false,
  durationMs: 0,
  reason: '',
  group: false,
  missedByMe: false,
  ...over,
});

describe('parseCallMessage', () => {
  it('reads both JSON spellings, a string duration and the missed list', () => {
    const parsed = parseCallMessage(
      message('{"callId":"c1","video":true,"answered":true,"duration_ms":"65000","reason":"hangup","missed_user_ids":["x","me"],"extra":1}'),
      ME,
    );
    expect(parsed).toEqual({
      callId: 'c1',
      outgoing: false,
      video: true,
      answered: true,
      durationMs: 65_000,
      reason: 'hangup',
      group: false,
      missedByMe: true,
    });
    expect(parseCallMessage({ contentType: ContentType.CALL, content: bytes('{"call_id":"c2"}'), senderId: ME }, ME)).toMatchObject({
      callId: 'c2',
      outgoing: true,
    });
  });

  it.each([
    ['another content type', message('{"call_id":"c"}', 'peer', ContentType.TEXT)],
    ['text that is not JSON', message('call')],
    ['a JSON array', message('[1]')],
    ['a JSON null', message('null')],
    ['a field of the wrong type', message('{"video":"yes"}')],
    ['bytes that are not UTF-8', { type: ContentType.CALL, content: new Uint8Array([0xff, 0xfe]), senderId: 'p' }],
  ])('gives nothing for %s', (_name, input) => {
    expect(parseCallMessage(input, ME)).toBeUndefined();
  });
});

describe('missed calls and call texts', () => {
  it.each([
    // [case, entry, missed, title, subtitle, log subtitle]
    ['answered incoming', { answered: true, durationMs: 65_000 }, false, 'call.incoming', '1:05', 'calls.logIncoming{"duration":"1:05"}'],
    ['answered outgoing video', { outgoing: true, video: true, answered: true, durationMs: 3_600_000 }, false, 'call.outgoingVideo', '1:00:00', 'calls.logOutgoing{"duration":"1:00:00"}'],
    ['unanswered incoming', { reason: 'hangup' }, true, 'call.missed', 'call.tapToCallBack', 'calls.logMissed'],
    ['incoming timeout video', { reason: 'timeout', video: true }, true, 'call.missedVideo', 'call.tapToCallBack', 'calls.logMissed'],
    ['declined incoming', { reason: 'declined' }, false, 'call.incoming', 'call.declined', 'call.declined'],
    ['failed incoming', { reason: 'failed' }, false, 'call.incoming', 'call.failed', 'call.failed'],
    ['outgoing hang-up before the answer', { outgoing: true, reason: 'hangup' }, false, 'call.outgoing', 'call.cancelled', 'call.cancelled'],
    ['outgoing timeout', { outgoing: true, reason: 'timeout' }, false, 'call.outgoing', 'call.noAnswer', 'call.noAnswer'],
    ['outgoing busy', { outgoing: true, reason: 'busy' }, false, 'call.outgoing', 'call.busy', 'call.busy'],
    ['outgoing declined', { outgoing: true, reason: 'declined' }, false, 'call.outgoing', 'call.declined', 'call.declined'],
    ['group call missed by me', { group: true, missedByMe: true }, true, 'call.missedGroup', 'call.tapToCallBack', 'calls.logMissed'],
    ['group call missed by others', { group: true, video: true }, false, 'call.groupVideo', 'call.noAnswer', 'call.noAnswer'],
    ['own group call missed by me', { group: true, outgoing: true, missedByMe: true, reason: 'hangup' }, false, 'call.group', 'call.cancelled', 'call.cancelled'],
  ])('%s', (_name, over, missed, title, subtitle, logSubtitle) => {
    const call = entry(over);
    expect(isMissedCall(call)).toBe(missed);
    expect(callTitle(call)).toBe(title);
    expect(callSubtitle(call, t)).toBe(subtitle);
    expect(callLogSubtitle(call, t)).toBe(logSubtitle);
  });

  it('previews a missed call without a subtitle and others with one', () => {
    expect(callPreview(entry({ video: true }), t)).toBe('📹 call.missedVideo');
    expect(callPreview(entry({ outgoing: true, answered: true, durationMs: 5_000 }), t)).toBe('📞 call.outgoing · 0:05');
  });

  it.each([
    [0, '0:00'],
    [-5_000, '0:00'],
    [59_999, '0:59'],
    [600_000, '10:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [36_061_000, '10:01:01'],
  ])('duration %i ms reads %s', (ms, text) => {
    expect(formatCallDuration(ms)).toBe(text);
  });
});
