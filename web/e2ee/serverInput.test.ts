// What the server alone can put into an encrypted chat through the engine's merges: rows of its
// answers that claim another chat, plaintext at or after where encryption starts, plaintext in a
// first answer, and plain edits, reactions and votes pushed at decrypted messages. None of it may
// show, with the device's own view of the rows plugged in as the page plugs in the manager.
import { create, type MessageInitShape } from '@bufbuild/protobuf';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ChatSchema,
  ContentType,
  EnvelopeSchema,
  MessageSchema,
  RealtimeConnection,
  SyncEngine,
  SyncResultSchema,
  TimelineStore,
  ChatsStore,
  e2ee,
  emptyTimeline,
  fetchMessage,
  mergeRows,
  setE2eeManager,
  type Envelope,
  type Message,
} from '../session';
import { applySyncRound } from '../session/engine/chatDiff';
import { newRun } from '../session/engine/engineRun';
import { wirePushes } from '../session/engine/livePush';
import { json, scriptFetch } from '../session/testing/scriptedFetch';
import { resetEngineStores, signIn, viewingManager } from './testing/viewingManager';

const CHAT = 'enc';
const utf8 = (text: string) => new TextEncoder().encode(text);
const b64 = (text: string) => Buffer.from(text).toString('base64');

const row = (seq: number, init: MessageInitShape<typeof MessageSchema> = {}): Message =>
  create(MessageSchema, { chatId: CHAT, seq: BigInt(seq), senderId: 'bob', contentType: ContentType.TEXT, content: utf8(`m${seq}`), ...init });
const mls = (seq: number) => row(seq, { contentType: ContentType.MLS, content: utf8('ciphertext') });
const forged = (seq: number, init: MessageInitShape<typeof MessageSchema> = {}) => row(seq, { content: utf8('forged'), ...init });
/** A row as a REST page carries it. */
const wire = (seq: number, chatId: string, text: string) => ({ chat_id: chatId, seq: String(seq), sender_id: 'bob', content: b64(text), content_type: 'CONTENT_TYPE_TEXT' });

const standIn = e2ee();
/** Where the device knows each chat's encryption to start (its stored start). */
let starts: Map<string, number>;

beforeEach(() => {
  starts = new Map();
  setE2eeManager(viewingManager(standIn, starts));
  ChatsStore.setAll([create(ChatSchema, { id: CHAT, lastSeq: 20n }), create(ChatSchema, { id: 'plain', lastSeq: 20n })]);
});

afterEach(() => {
  setE2eeManager(standIn);
  resetEngineStores();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const shownTexts = () => TimelineStore.getTimeline(CHAT)?.items.map((item) => item.text) ?? [];

function syncAnswer(messages: Message[], changed: Message[] = []): void {
  const run = newRun(() => ({ cursors: () => [], applyRound: () => false }));
  const chat = ChatsStore.getChat(CHAT)!;
  applySyncRound(run, create(SyncResultSchema, { chats: [{ chat, messages, changed }] }));
}

describe('server answers into an encrypted chat', () => {
  it.each<[string, number | undefined, () => Promise<string[]>]>([
    ['a sync row that claims another (plaintext) chat', 5, async () => {
      syncAnswer([mls(6), forged(7, { chatId: 'plain' })]);
      return shownTexts();
    }],
    ['a plain row at exactly the encryption start', 6, async () => {
      syncAnswer([forged(6)]);
      return shownTexts();
    }],
    ['plaintext after the first MLS row of a first answer', undefined, async () => {
      syncAnswer([row(4), mls(5), forged(6)]);
      return shownTexts();
    }],
    ['a changed row after the first MLS row of a first answer', undefined, async () => {
      syncAnswer([mls(5), mls(6)], [forged(6)]);
      return shownTexts();
    }],
    ['an older page with a row that claims another chat', 5, async () => {
      TimelineStore.init(CHAT, mergeRows(emptyTimeline(9), [mls(10)], false, 'me'));
      signIn();
      scriptFetch(json(200, { messages: [wire(3, 'plain', 'forged')] }));
      await SyncEngine.loadOlder(CHAT);
      return shownTexts();
    }],
    ['a pinned message fetched as a row of another chat', 5, async () => {
      signIn();
      scriptFetch(json(200, { messages: [wire(7, 'plain', 'forged')] }));
      const pinned = await fetchMessage(CHAT, 7);
      return pinned ? [new TextDecoder().decode(pinned.content)] : [];
    }],
  ])('%s shows nothing of it', async (_name, start, deliver) => {
    if (start !== undefined) starts.set(CHAT, start);
    expect(await deliver()).not.toContain('forged');
  });

  it('plaintext below the first MLS row of a first answer stays', () => {
    syncAnswer([row(4), mls(5), forged(6)]);
    expect(TimelineStore.getTimeline(CHAT)!.items.map((item) => [item.seq, item.text])).toEqual([
      [4, 'm4'],
      [5, ''],
      [6, ''],
    ]);
  });
});

describe('plain pushes at a decrypted message of an encrypted chat', () => {
  type Handler = (value: unknown) => void;
  let handlers: Map<string, Handler>;

  beforeEach(() => {
    handlers = new Map();
    vi.spyOn(RealtimeConnection, 'on').mockImplementation(((name: string, fn: Handler) => {
      handlers.set(name, fn);
      return () => undefined;
    }) as unknown as typeof RealtimeConnection.on);
    const run = newRun(() => ({ cursors: () => [], applyRound: () => false }));
    wirePushes(run, { onOpen: () => undefined, revoke: () => undefined });
    // The decrypted poll at seq 6, as the manager handed it over.
    TimelineStore.init(CHAT, mergeRows(emptyTimeline(5), [row(6, { content: utf8('decrypted'), contentType: ContentType.POLL })], false, 'me'));
  });

  const pushes: Array<[string, string, Record<string, unknown>]> = [
    ['an edit', 'messageEdit', { chatId: CHAT, seq: 6n, content: utf8('server words'), contentType: ContentType.TEXT, editedAtMs: 99n }],
    ['a reaction', 'messageReact', { chatId: CHAT, seq: 6n, reactions: { reactions: [{ userId: 'bob', emoji: '💩', reactedAtMs: 99n }] } }],
    ['a vote', 'pollVote', { chatId: CHAT, seq: 6n, results: { votes: [{ userId: 'bob', options: [1] }] } }],
  ];

  it.each(pushes)('%s changes nothing', (_name, kind, value) => {
    starts.set(CHAT, 5);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    handlers.get(kind)!(value);
    const item = TimelineStore.getTimeline(CHAT)!.items[0];
    expect([item.editedAt, item.reactions, item.votes]).toEqual([0, [], []]);
    expect(new TextDecoder().decode(item.content)).toBe('decrypted');
  });

  it('the engine tells the device where the MLS rows on screen begin (all it knows when no device could be opened)', () => {
    TimelineStore.update(CHAT, (t) => mergeRows(t, [mls(9), mls(8)], false, 'me'));
    expect([e2ee().encryptedHint(CHAT), e2ee().encryptedHint('plain')]).toEqual([8, null]);
  });

  it.each(pushes)('%s of a plaintext chat still applies', (_name, kind, value) => {
    handlers.get(kind)!(value);
    const item = TimelineStore.getTimeline(CHAT)!.items[0];
    expect(item.editedAt + item.reactions.length + item.votes.length).toBe(kind === 'messageEdit' ? 99 : 1);
  });
});

describe('every input the server controls takes a side', () => {
  /**
   * In an encrypted chat an input is either held to the encryption rules, proven by the named test
   * (`file`, a fragment of its title), or metadata the server owns. A realtime kind added later
   * fails the first check until it takes a side here.
   */
  type Proof = { file: string; test: string };
  type Side = { held: string; by: Proof[] } | { owned: string } | { request: string };

  const messages = 'e2ee/e2e/messages.devices.e2e.ts';
  const membership = 'e2ee/e2e/membership.devices.e2e.ts';
  const journeys = 'e2ee/e2e/journeys.page.e2e.ts';
  const history = 'e2ee/e2e/history.page.e2e.ts';
  const here = 'e2ee/serverInput.test.ts';
  const sealedPushes: Proof[] = [{ file: here, test: 'plain pushes at a decrypted message of an encrypted chat' }];
  const calls = { owned: 'call signalling: the media keys come from the chat\'s group, never from the server' };

  const PUSHES: Record<NonNullable<Envelope['payload']['case']>, Side> = {
    ack: {
      held: 'names a seq only: the own message counts there once the row comes back as this user\'s own, and stays unsent when another row does',
      by: [
        { file: messages, test: 'an Ack that names %s leaves the peer' },
        { file: journeys, test: 'an own message the server acknowledged and stored nowhere' },
      ],
    },
    error: {
      held: 'a refusal never sends a sealed message in plaintext: catch up, then one retry; a refused message the server stored all the same shows once',
      by: [
        { file: messages, test: 'a stale refusal is recovered once' },
        { file: journeys, test: 'a message the server stored and still refused as stale' },
      ],
    },
    ping: { request: 'the page\'s keep-alive' },
    pong: { owned: 'the server\'s clock' },
    clientState: { request: 'the page tells whether it is on screen' },
    messageNew: {
      held: 'a plaintext row at or after the encryption start is refused, with or without a device',
      by: [
        { file: journeys, test: 'plaintext after encryption is refused' },
        { file: messages, test: 'without a device, plaintext at or after the first MLS row' },
        { file: messages, test: 'a new device refuses plaintext after the group the server lists' },
      ],
    },
    messageEdit: { held: 'edits travel sealed', by: sealedPushes },
    messageRead: { owned: 'read marks' },
    messageDelete: { owned: 'deletions for everyone go out in plaintext by design' },
    messageDelivered: { owned: 'delivery marks' },
    pollVote: { held: 'votes travel sealed', by: sealedPushes },
    messageReact: { held: 'reactions travel sealed', by: sealedPushes },
    messagePlayed: { owned: 'played marks' },
    messagePin: { owned: 'pins' },
    messageImportant: { owned: 'the page applies nothing of it' },
    sync: { request: 'the page asks for rows' },
    syncResult: {
      held: 'its rows are viewed and opened by the device: rows of another chat, plaintext after the start, plaintext before the group began kept; a history start past the join lets no phone words in',
      by: [
        { file: here, test: 'server answers into an encrypted chat' },
        { file: messages, test: 'plaintext written before the group began stays' },
        { file: history, test: 'a history start the server raises past the browser' },
      ],
    },
    syncRequired: { owned: 'a hint to sync' },
    typing: { owned: 'typing marks' },
    presence: { owned: 'presence' },
    callOffer: calls,
    callAnswer: calls,
    callIce: calls,
    callEnd: calls,
    callParticipants: calls,
    callInvite: calls,
    callVideo: calls,
    callRinging: calls,
    chatMembership: { owned: 'the directory of members: the group follows it' },
    chatTopics: { owned: 'topic names' },
    chatFolders: { owned: 'folders' },
    mlsWelcome: { held: 'a welcome opens only its own chat\'s group', by: [{ file: membership, test: 'of another chat\\\'s group, handed out in a shared chat' }] },
    mlsChanged: { held: 'a hint: the group changes only by commits the module checks', by: [{ file: membership, test: 'a change of members that no `mlsChanged` announces' }] },
    historyRequested: { owned: 'addressed to the phone; the page does nothing with it' },
    historyReady: {
      held: 'a hint to poll: a part stands only for a row sent before this device joined',
      by: [
        { file: history, test: 'never a row the server stores after it' },
        { file: history, test: 'a part that forges a sender or covers a row the browser can decrypt' },
      ],
    },
  };

  const REST: Record<string, Side> = {
    'message pages': { held: 'viewed and received like a sync', by: [{ file: here, test: 'an older page with a row that claims another chat' }] },
    loadNewest: { held: 'viewed and received like a sync', by: [{ file: here, test: 'server answers into an encrypted chat' }] },
    fetchMessage: { held: 'a row of another chat is not this chat\'s', by: [{ file: here, test: 'a pinned message fetched as a row of another chat' }] },
    'gap fetch': { held: 'rows claiming another chat are skipped; the rest are opened in order', by: [{ file: messages, test: 'rows that a push overtook are still opened' }] },
    'chat list last seq': {
      held: 'bounds the seqs a history part may name; a stale one never refuses plaintext from before the group',
      by: [{ file: messages, test: 'plaintext written before the group began stays' }],
    },
    'MLS calls': {
      held: 'welcomes, group infos and key packages are checked by the module; which devices a user has is the server\'s directory; a hidden group never makes a known encrypted chat plain',
      by: [
        { file: membership, test: 'a claimed key package that is not the listed device' },
        { file: journeys, test: 'hides the group of an encrypted chat sends nothing of it in plaintext' },
      ],
    },
    'media records and downloads': { held: 'sealed files open only with the keys inside the message; files the server adds are dropped', by: [{ file: 'e2ee/opened.test.ts', test: 'drops what the server added' }] },
    'history parts': { held: 'sealed for this link, numbered, screened and bound to early rows', by: [{ file: 'e2ee/history/phoneHistory.test.ts', test: 'a part listed under another number' }, { file: history, test: 'never a row the server stores after it' }] },
    'send answer': { held: 'as the Ack', by: [{ file: messages, test: 'an Ack that names %s leaves the peer' }] },
  };

  it('names every kind of the realtime envelope', () => {
    const kinds = EnvelopeSchema.fields.filter((field) => field.oneof?.localName === 'payload').map((field) => field.localName);
    expect(Object.keys(PUSHES).sort()).toEqual(kinds.sort());
  });

  const held = [...Object.entries(PUSHES), ...Object.entries(REST)].flatMap(([kind, side]) => ('by' in side ? side.by.map((proof) => [kind, proof] as const) : []));
  it.each(held)('%s is held by a test that exists: %o', (_kind, proof) => {
    const source = readFileSync(join(import.meta.dirname, '..', proof.file), 'utf8');
    expect(source).toContain(proof.test);
  });
});
