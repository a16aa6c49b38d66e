import { describe, expect, it } from 'vitest';
import { INITIAL_CALL_STATE, type CallState } from '../controller/callState';
import { formatCallTimer, ringKind, statusLine } from './statusLine';

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}${JSON.stringify(values)}` : key);
const state = (over: Partial<CallState>): CallState => ({ ...INITIAL_CALL_STATE, ...over });
const active = { phase: 'active', startedAt: 1_000 } as const;

describe('call status line', () => {
  it.each([
    ['ringing out', { phase: 'outgoing' }, 'call.calling'],
    ['the peer\'s device rings', { phase: 'outgoing', peerRinging: true }, 'call.ringing'],
    ['a group call rings in from a known caller', { phase: 'incoming', group: true }, 'call.groupFrom{"name":"Aida"}'],
    ['a video call rings in', { phase: 'incoming', video: true }, 'call.incomingVideo'],
    ['connecting', { phase: 'connecting' }, 'call.connecting'],
    ['reconnecting wins over the rest', { ...active, reconnecting: true, peerAway: true }, 'call.reconnecting'],
    ['an own video request', { ...active, videoRequest: 'sent' }, 'call.videoRequesting'],
    ['alone in a group call', { ...active, group: true, peerAway: true }, 'call.waitingOthers'],
    ['alone while someone rings', { ...active, group: true, peerAway: true, roster: { u: 'ringing' } }, 'call.calling'],
    ['the peer is away', { ...active, peerAway: true }, 'call.peerReconnecting'],
    ['the peer\'s media cannot be decrypted yet', { ...active, peerReconnecting: true }, 'call.peerReconnecting'],
    ['the peer holds', { ...active, peerOnHold: true }, 'call.onHold'],
    ['talking', active, '00:59'],
    ['ended unanswered', { phase: 'ended', endReason: 'timeout' }, 'call.noAnswer'],
    ['ended with a new word', { phase: 'ended', endReason: 'whatever' }, 'call.ended'],
  ] as const)('%s', (_name, over, text) => {
    expect(statusLine(state(over as Partial<CallState>), 60_000, t, 'Aida')).toBe(text);
  });

  it.each([
    [0, '00:00'],
    [-3_000, '00:00'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
  ])('timer %i ms reads %s', (ms, text) => expect(formatCallTimer(ms)).toBe(text));

  it.each([
    ['ringing in', { phase: 'incoming' }, 'ringtone'],
    ['ringing out before the room is joined', { phase: 'outgoing', peerRinging: true }, 'none'],
    ['ringing out, room joined, device rings', { phase: 'outgoing', peerRinging: true, inRoom: true }, 'ringback'],
    ['a group invitee rings', { phase: 'outgoing', group: true, inRoom: true, roster: { u: 'ringing' } }, 'ringback'],
    ['talking', active, 'none'],
  ] as const)('tone while %s: %s', (_name, over, kind) => {
    expect(ringKind(state(over as Partial<CallState>))).toBe(kind);
  });
});
