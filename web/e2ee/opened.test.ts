import { create, toBinary } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { AttachmentSchema, ContentType, E2eContentSchema, MessageSchema, ReactionsSchema, type Message } from '../session';
import type { MessageInitShape } from '@bufbuild/protobuf';
import { openedBefore } from './openedHistory';
import type { ManagerCore } from './core';
import { e2eNoteIndex, e2eStart, mergeOwnCopy, openedRecordOf, validateOpened, viewRows, type OpenedRecord, type ViewState } from './opened';
import { firstSeqs } from './repeats';

const utf8 = (text: string) => new TextEncoder().encode(text);
const text = (m: Message | null | undefined) => (m ? new TextDecoder().decode(m.content) : null);

const row = (init: MessageInitShape<typeof MessageSchema> = {}): Message =>
  create(MessageSchema, { chatId: 'c', seq: 10n, senderId: 'u1', clientMsgId: 'k', contentType: ContentType.MLS, content: utf8('ciphertext'), ...init });

const plaintext = (init: Record<string, unknown>) =>
  toBinary(E2eContentSchema, create(E2eContentSchema, { contentType: ContentType.TEXT, content: utf8('hi'), ...init }));

describe('validateOpened', () => {
  it.each([
    ['another user as the MLS sender', row(), 'u2/d1', plaintext({}), false],
    ['a sender whose user id only starts the same', row(), 'u10/d1', plaintext({}), false],
    ['bytes that are no E2eContent', row(), 'u1/d1', Uint8Array.of(0xff, 0xff, 0xff), false],
    ['an EDIT in a row without a target', row(), 'u1/d1', plaintext({ contentType: ContentType.EDIT }), false],
    ['a TEXT in a row with a target', row({ targetSeq: 3n }), 'u1/d1', plaintext({ targetSeq: 3n }), false],
    ['a target that differs from the row', row({ targetSeq: 3n }), 'u1/d1', plaintext({ contentType: ContentType.REACTION, targetSeq: 4n }), false],
    ['a DELETE inside', row(), 'u1/d1', plaintext({ contentType: ContentType.DELETE }), false],
    ['attachments the row does not carry', row(), 'u1/d1', plaintext({ attachments: [create(AttachmentSchema, { name: 'a' })] }), false],
    ['a TEXT', row(), 'u1/d1', plaintext({}), true],
    ['a REACTION with its target', row({ targetSeq: 3n }), 'u1/d1', plaintext({ contentType: ContentType.REACTION, targetSeq: 3n }), true],
    ['a type this client does not know', row(), 'u1/d1', plaintext({ contentType: 99 }), true],
  ])('%s', (_name, carrier, sender, data, ok) => {
    expect(validateOpened(carrier, utf8(sender), data) !== null).toBe(ok);
  });

  it('takes the content from inside, the attachments completed by position, and drops what the server added', () => {
    const outer = create(AttachmentSchema, { id: 'att1', url: 'https://cdn/x', encrypted: true });
    const inner = create(AttachmentSchema, { id: 'local', name: 'photo.jpg', mime: 'image/jpeg', key: Uint8Array.of(1, 2), width: 4 });
    const carrier = row({ attachments: [outer], forwardCount: 2, editedAtMs: 5n, reactions: create(ReactionsSchema, { reactions: [{ userId: 'u3', emoji: '👍' }] }) });
    const opened = validateOpened(carrier, utf8('u1/d1'), plaintext({ contentType: ContentType.IMAGE, content: utf8('cap'), forwardCount: 1, replyToSeq: 4n, attachments: [inner] }))!;
    expect(opened).toMatchObject({ contentType: ContentType.IMAGE, replyToSeq: 4n, forwardCount: 1, editedAtMs: 0n, seq: 10n });
    expect(opened.reactions).toBeUndefined();
    expect(text(opened)).toBe('cap');
    expect(opened.attachments[0]).toMatchObject({ id: 'att1', url: 'https://cdn/x', name: 'photo.jpg', mime: 'image/jpeg', width: 4, encrypted: true });
    expect(opened.attachments[0].key).toEqual(Uint8Array.of(1, 2));
  });
});

it('an own copy takes the row attachments by position, or its own when the row has none', () => {
  const copy = create(MessageSchema, { contentType: ContentType.FILE, content: utf8('doc'), attachments: [create(AttachmentSchema, { id: 'a1', name: 'f.pdf', key: Uint8Array.of(7) })] });
  expect(mergeOwnCopy(copy, row()).attachments.map((a) => a.name)).toEqual(['f.pdf']);
  const merged = mergeOwnCopy(copy, row({ attachments: [create(AttachmentSchema, { id: 'srv', url: 'u' })] }));
  expect(merged.attachments[0]).toMatchObject({ id: 'srv', url: 'u', name: 'f.pdf', encrypted: true });
});

describe('attachments outside the sealed content', () => {
  const picture = create(AttachmentSchema, { id: 'srv-pic', name: 'server.jpg', url: 'https://cdn/server.jpg' });
  const extra = create(AttachmentSchema, { id: 'srv-extra', name: 'extra.jpg', url: 'https://cdn/extra.jpg' });
  const ownFile = create(AttachmentSchema, { id: 'a1', name: 'f.pdf', key: Uint8Array.of(7) });
  const sealedFile = create(AttachmentSchema, { id: 'a1', url: 'https://cdn/a1', encrypted: true });
  const opened = (carrier: Message, inner: Record<string, unknown>) => validateOpened(carrier, utf8('u1/d1'), plaintext(inner))!;
  const copyOf = (init: Record<string, unknown>) => create(MessageSchema, { contentType: ContentType.TEXT, content: utf8('mine'), ...init });

  it.each([
    ['a text the server gave a picture', () => opened(row({ attachments: [picture] }), {}), []],
    ['a plain picture forwarded into the chat', () => opened(row({ attachments: [picture] }), { contentType: ContentType.IMAGE, forwardCount: 1 }), ['server.jpg']],
    ['a forwarded picture the server gave a second one', () => opened(row({ attachments: [picture, extra] }), { contentType: ContentType.IMAGE, forwardCount: 1 }), ['server.jpg']],
    ['a plain picture outside a message that is no forward: a placeholder without name', () => opened(row({ attachments: [picture] }), { contentType: ContentType.IMAGE }), ['']],
    ['an own text whose row gained a picture', () => mergeOwnCopy(copyOf({}), row({ attachments: [picture] })), []],
    ['an own file whose row gained a second attachment', () => mergeOwnCopy(copyOf({ contentType: ContentType.FILE, attachments: [ownFile] }), row({ attachments: [sealedFile, extra] })), ['f.pdf']],
    ['an own copy of a plain picture forwarded into the chat', () => mergeOwnCopy(copyOf({ contentType: ContentType.IMAGE, forwardCount: 1, attachments: [create(AttachmentSchema, { id: 'srv-pic', name: 'kept.jpg', url: 'https://cdn/old' })] }), row({ attachments: [picture] })), ['server.jpg']],
  ])('%s', (_name, build, names) => {
    const attachments = build().attachments;
    expect(attachments.map((a) => a.name)).toEqual(names);
    // What can be fetched and shown as a file is either plain or has its key (a placeholder has no address).
    expect(attachments.some((a) => a.encrypted && a.key.length === 0 && a.url !== '')).toBe(false);
  });

  it('never shows a plain file outside a message that is no forward as the sender\'s file', () => {
    const [shown] = opened(row({ attachments: [picture] }), { contentType: ContentType.IMAGE }).attachments;
    expect(shown).toMatchObject({ id: 'srv-pic', url: '', thumbUrl: '', encrypted: true });
    expect(shown.key).toHaveLength(0);
  });
});

describe('viewRows', () => {
  const ok = create(MessageSchema, { chatId: 'c', seq: 10n, contentType: ContentType.TEXT, content: utf8('opened') });
  const state = (records: Record<string, OpenedRecord>, extra: Partial<ViewState> = {}): ViewState => ({
    me: 'me',
    opened: (chatId, seq) => records[`${chatId}/${seq}`],
    ownCopy: () => undefined,
    cursor: () => undefined,
    from: () => undefined,
    ...extra,
  });
  const shown = (rows: Message[], s: ViewState) => viewRows(rows, s).map((m) => `${m.seq}:${ContentType[m.contentType]}:${text(m)}`);

  it.each([
    ['an opened row', [row()], state({ 'c/10': { s: 'ok', m: ok } }), ['10:TEXT:opened']],
    ['a row not opened yet', [row()], state({}), ['10:MLS:ciphertext']],
    ['a side entry not opened yet', [row({ targetSeq: 3n })], state({}), []],
    ['a failed row', [row()], state({ 'c/10': { s: 'failed' } }), ['10:MLS:']],
    ['a failed side entry', [row({ targetSeq: 3n })], state({ 'c/10': { s: 'failed' } }), []],
    ['an early row', [row()], state({ 'c/10': { s: 'early' } }), ['10:MLS:early']],
    ['a row below the cursor without a record', [row()], state({}, { cursor: () => 10 }), ['10:MLS:early']],
    ['a deleted MLS row', [row({ deleted: true })], state({ 'c/10': { s: 'ok', m: ok } }), ['10:MLS:ciphertext']],
  ])('%s', (_name, rows, s, expected) => {
    expect(shown(rows, s)).toEqual(expected);
  });

  it('an own row is rebuilt from the own copy', () => {
    const copy = create(MessageSchema, { contentType: ContentType.TEXT, content: utf8('mine') });
    const s = state({}, { ownCopy: (id) => (id === 'k' ? copy : undefined) });
    expect(shown([row({ senderId: 'me' })], s)).toEqual(['10:TEXT:mine']);
    expect(shown([row({ senderId: 'u1' })], s)).toEqual(['10:MLS:ciphertext']);
  });

  it('plaintext after the chat became encrypted is refused; system rows, calls, deletions pass', () => {
    const s = state({}, { from: () => 5 });
    const rows = [
      row({ seq: 4n, contentType: ContentType.TEXT, content: utf8('before') }),
      row({ seq: 6n, contentType: ContentType.TEXT, content: utf8('after'), replyToSeq: 2n, attachments: [create(AttachmentSchema, { id: 'x' })] }),
      row({ seq: 7n, contentType: ContentType.SYSTEM, content: utf8('{}') }),
      row({ seq: 8n, contentType: ContentType.CALL, content: utf8('{}') }),
      row({ seq: 9n, contentType: ContentType.DELETE, targetSeq: 6n, content: new Uint8Array() }),
      row({ seq: 11n, contentType: ContentType.DELETE, content: new Uint8Array() }),
      row({ seq: 12n, contentType: ContentType.TEXT, deleted: true, content: new Uint8Array() }),
    ];
    expect(shown(rows, s)).toEqual(['4:TEXT:before', '6:MLS:plain', '7:SYSTEM:{}', '8:CALL:{}', '9:DELETE:', '11:MLS:plain', '12:TEXT:']);
    const refused = viewRows([rows[1]], s)[0];
    expect(refused.attachments).toEqual([]);
    expect(refused.replyToSeq).toBe(0n);
  });
});

describe('e2eNoteIndex', () => {
  const seqs = (...list: number[]) => list.map((seq) => ({ seq }));
  it.each([
    [seqs(3, 4, 5), null, false, 0],
    [seqs(3, 4, 5), 4, false, 1],
    [seqs(3, 4, 0), 9, false, 2],
    [seqs(3, 4, 5), 9, false, 3],
    [seqs(5, 6), 4, true, null],
    [seqs(5, 6), 4, false, 0],
  ])('%j from %s (older pages: %s) -> %s', (items, start, older, index) => {
    expect(e2eNoteIndex(items, start, older)).toBe(index);
  });
});

it.each([
  [8, 5, 5],
  [3, 5, 3],
  [8, undefined, 8],
  [0, 5, 5],
  [0, undefined, undefined],
  [undefined, 5, null],
  [undefined, undefined, undefined],
])('the note starts for phone %s and encrypted %s at %s', (phone, encrypted, start) => {
  expect(e2eStart(phone, encrypted)).toBe(start);
});

it('openedBefore answers the highest opened rows between the bounds, ascending', () => {
  const opened = new Map<string, OpenedRecord>();
  for (let seq = 5; seq <= 99; seq++) opened.set(`c/${seq}`, { s: 'ok', m: create(MessageSchema, { chatId: 'c', seq: BigInt(seq) }) });
  opened.set('c/7', { s: 'failed' });
  opened.set('other/60', { s: 'ok', m: create(MessageSchema, { chatId: 'other', seq: 60n }) });
  const core = { state: { opened } } as unknown as ManagerCore;
  const rows = openedBefore(core, 'c', 100, 10, 50, 0);
  expect(rows.map((m) => Number(m.seq))).toEqual(Array.from({ length: 50 }, (_, i) => 50 + i));
  expect(openedBefore(core, 'c', 12, 4, 50, 0).map((m) => Number(m.seq))).toEqual([5, 6, 8, 9, 10, 11]);
});

describe('a resend the server stored twice', () => {
  const sealedBy = (clientMsgId: string) => plaintext({ clientMsgId });
  const at = (seq: number, clientMsgId = 'k') => row({ seq: BigInt(seq), clientMsgId });
  /** The records as the device stores them after opening rows 3 and 5, one message sent twice. */
  const twice = (): Map<string, OpenedRecord> =>
    new Map<string, OpenedRecord>([
      ['c/3', openedRecordOf(at(3), utf8('u1/d1'), sealedBy('k'))!],
      ['c/5', openedRecordOf(at(5, 'server-chosen'), utf8('u1/d1'), sealedBy('k'))!],
    ]);
  const viewOf = (opened: Map<string, OpenedRecord>): ViewState => ({
    me: 'me',
    opened: (chatId, seq) => opened.get(`${chatId}/${seq}`),
    ownCopy: () => undefined,
    cursor: () => undefined,
    from: () => undefined,
    firstSeq: (chatId, key) => firstSeqs(opened, chatId).get(key),
  });

  it('the opened message carries the client id sealed inside it, not the row\'s', () => {
    const record = twice().get('c/5');
    expect([record?.s === 'ok' && record.m.clientMsgId, record?.s === 'ok' && record.sealedId]).toEqual(['k', true]);
    const older = openedRecordOf(at(3), utf8('u1/d1'), plaintext({}));
    expect(older).toEqual({ s: 'ok', m: expect.objectContaining({ clientMsgId: 'k' }) });
  });

  it('shows only at the first row that holds it, in the view and in earlier history', () => {
    const opened = twice();
    expect(viewRows([at(3), at(5)], viewOf(opened)).map((m) => Number(m.seq))).toEqual([3]);
    const core = { state: { opened } } as unknown as ManagerCore;
    expect(openedBefore(core, 'c', 10, 0, 50, 0).map((m) => Number(m.seq))).toEqual([3]);
  });

  it.each<[string, (opened: Map<string, OpenedRecord>) => void]>([
    ['another sender with the same client id', (o) => o.set('c/5', openedRecordOf(row({ seq: 5n, senderId: 'u2' }), utf8('u2/d1'), sealedBy('k'))!)],
    ['a message whose sender sealed no client id (an older version)', (o) => o.set('c/3', openedRecordOf(at(3), utf8('u1/d1'), plaintext({}))!)],
    ['a copy from the phone', (o) => o.set('c/3', { ...(o.get('c/3') as { s: 'ok'; m: Message }), phone: true })],
  ])('is not taken for a repeat of %s', (_name, change) => {
    const opened = twice();
    change(opened);
    expect(viewRows([at(3), at(5)], viewOf(opened)).map((m) => Number(m.seq))).toEqual([3, 5]);
  });
});
