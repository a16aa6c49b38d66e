// What the server alone can put into an encrypted chat through the engine's merges: rows of its
// answers that claim another chat, plaintext at or after where encryption starts, plaintext in a
// first answer, and plain edits, reactions and votes pushed at decrypted messages. None of it may
// show, with the device's own view of the rows plugged in as the page plugs in the manager.
import { create, type MessageInitShape } from '@bufbuild/protobuf';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ChatSchema,
  ContentType,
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

  it.each(pushes)('%s of a plaintext chat still applies', (_name, kind, value) => {
    handlers.get(kind)!(value);
    const item = TimelineStore.getTimeline(CHAT)!.items[0];
    expect(item.editedAt + item.reactions.length + item.votes.length).toBe(kind === 'messageEdit' ? 99 : 1);
  });
});
