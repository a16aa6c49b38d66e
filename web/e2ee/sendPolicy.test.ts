// The send policy, one row per rule: what a send does from what the device knows of the chat.
import { describe, expect, it } from 'vitest';
import { decideSend, type SendFacts, type SendStep } from './sendPolicy';

/** A message in a direct chat, the device open, the server with MLS, nothing known of the chat yet. */
const base: SendFacts = {
  purpose: 'message',
  kind: 'direct',
  device: 'open',
  server: 'yes',
  required: false,
  hasGroup: false,
  encrypted: false,
  recheckDue: false,
  plainDecided: false,
  serverGroup: { kind: 'unasked' },
};

const absent = (unready: number, others: number) => ({ kind: 'absent', unready, others }) as const;

const rows: Array<[string, Partial<SendFacts>, SendStep]> = [
  // the chat and the device
  ['a channel or business chat is never encrypted', { kind: 'notEncryptable', encrypted: true }, { do: 'plain' }],
  ['while the device is being opened or held by another tab nothing goes plain', { device: 'undecided' }, { do: 'refuse', reason: 'end-to-end encryption is not ready' }],
  ['without a device, a chat known encrypted is refused', { device: 'unavailable', encrypted: true }, { do: 'refuse', reason: 'end-to-end encryption is not ready' }],
  ['without a device, the server is asked whether the chat has a group', { device: 'unavailable' }, { do: 'askServer' }],
  ['without a device, a group on the server refuses the send', { device: 'unavailable', serverGroup: { kind: 'exists' } }, { do: 'refuse', reason: 'end-to-end encryption is not ready' }],
  ['without a device, a server that cannot be asked refuses the send', { device: 'unavailable', serverGroup: { kind: 'unreachable' } }, { do: 'refuse', reason: 'end-to-end encryption is not ready' }],
  ['without a device, a chat without a group goes plain', { device: 'unavailable', serverGroup: { kind: 'none' } }, { do: 'plain' }],
  ['without a device, a call in a chat known encrypted is insecure', { purpose: 'placeCall', device: 'undecided' }, { do: 'refuse', reason: 'insecure' }],
  // the server's MLS
  ['the server not asked yet: the device is published first', { server: 'unasked' }, { do: 'publish' }],
  ['the server still unknown after publishing: refused', { server: 'unknown' }, { do: 'refuse', reason: 'end-to-end encryption state unknown' }],
  ['a server without MLS takes a chat never encrypted in plaintext', { server: 'no' }, { do: 'plain' }],
  ['a server without MLS never takes a chat known encrypted', { server: 'no', encrypted: true }, { do: 'refuse', reason: 'server without end-to-end encryption' }],
  ['a server without MLS that demanded encryption gets nothing plain', { server: 'no', required: true }, { do: 'refuse', reason: 'server without end-to-end encryption' }],
  ['a server without MLS: a call in a chat known encrypted is insecure', { purpose: 'answerCall', server: 'no', encrypted: true }, { do: 'refuse', reason: 'insecure' }],
  // the group held here
  ['a group held here and in line: seal', { hasGroup: true }, { do: 'seal' }],
  ['a group held here that is due for a re-check: re-check, then seal', { hasGroup: true, recheckDue: true }, { do: 'recheckThenSeal' }],
  ['a recent plaintext decision stands for messages', { plainDecided: true }, { do: 'plain' }],
  ['a plaintext decision is void once the chat is known encrypted', { plainDecided: true, encrypted: true }, { do: 'askServer' }],
  ['a call asks the server even after a plaintext decision', { purpose: 'placeCall', plainDecided: true }, { do: 'askServer' }],
  ['no group here: the server is asked', {}, { do: 'askServer' }],
  // the server's word on the chat's group
  ['no MLS for the chat on the server: plain', { serverGroup: { kind: 'none' } }, { do: 'plain' }],
  ['no MLS for a direct chat while encryption is demanded: refused', { serverGroup: { kind: 'none' }, required: true }, { do: 'refuse', reason: 'direct chat not encrypted' }],
  ['no MLS for a group chat while encryption is demanded: plain', { kind: 'group', serverGroup: { kind: 'none' }, required: true }, { do: 'plain' }],
  ['the server hides the group of a chat known encrypted: join, or refuse', { serverGroup: { kind: 'none' }, encrypted: true }, { do: 'join', orElse: 'encrypted chat has no group' }],
  ['the server hides the group of a chat known encrypted: a call is insecure', { purpose: 'placeCall', serverGroup: { kind: 'none' }, encrypted: true }, { do: 'refuse', reason: 'insecure' }],
  ['a group on the server: join it', { serverGroup: { kind: 'exists' } }, { do: 'join', orElse: 'cannot join the group' }],
  ['a group on the server: a call joins it or is insecure', { purpose: 'answerCall', serverGroup: { kind: 'exists' } }, { do: 'join', orElse: 'insecure' }],
  ['no group yet, every other device ready: create it', { serverGroup: absent(0, 2) }, { do: 'create' }],
  ['no group yet and a member without keys: plain', { serverGroup: absent(1, 2) }, { do: 'plain' }],
  ['no group yet and nobody else to add: plain', { serverGroup: absent(0, 0) }, { do: 'plain' }],
  ['members without keys while encryption is demanded: refused', { serverGroup: absent(1, 2), required: true }, { do: 'refuse', reason: 'members without keys' }],
  ['a chat with myself while encryption is demanded: plain', { kind: 'directWithMyself', serverGroup: absent(0, 0), required: true }, { do: 'plain' }],
  ['members without keys in a chat known encrypted: refused', { serverGroup: absent(1, 2), encrypted: true }, { do: 'refuse', reason: 'members without keys' }],
  ['members without keys: a call is outdated', { purpose: 'placeCall', serverGroup: absent(1, 2) }, { do: 'refuse', reason: 'outdated' }],
  ['no group yet: answering a call never creates one', { purpose: 'answerCall', serverGroup: absent(0, 2) }, { do: 'refuse', reason: 'insecure' }],
  // what creating answered
  ['another device created the group first: join it', { serverGroup: absent(0, 2), created: 'lost' }, { do: 'join', orElse: 'cannot join the group' }],
  ['nobody could be added: plain', { serverGroup: absent(0, 2), created: 'plain' }, { do: 'plain' }],
  ['nobody could be added while encryption is demanded: refused', { serverGroup: absent(0, 2), created: 'plain', required: true }, { do: 'refuse', reason: 'cannot create the group yet' }],
  ['nobody could be added to a chat known encrypted: refused', { serverGroup: absent(0, 2), created: 'plain', encrypted: true }, { do: 'refuse', reason: 'encrypted chat has no group' }],
  ['nobody could be added to a call: insecure', { purpose: 'placeCall', serverGroup: absent(0, 2), created: 'plain' }, { do: 'refuse', reason: 'insecure' }],
];

describe('decideSend', () => {
  it.each(rows)('%s', (_rule, facts, step) => {
    expect(decideSend({ ...base, ...facts })).toEqual(step);
  });
});
